// Byte-string services of the DOS run-time that LOGPUT relies on: the
// Shift-JIS lead-byte table, path splitting and the ASCII-only case and
// number helpers. Pure functions; nothing here touches the system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace logput {

// Code page 932 lead bytes: the first byte of a double-byte character.
constexpr bool is_sjis_lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Bytes that can follow a lead byte as the second half of a character.
constexpr bool is_sjis_trail(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// The longest DOS path: the original's buffers hold 79 bytes and a zero.
inline constexpr std::size_t max_dos_path = 79;

constexpr bool is_separator(unsigned char c) { return c == '\\' || c == '/'; }

// ASCII only: bytes from 0x80 up are never letters or digits.
constexpr char ascii_tolower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_toupper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr bool ascii_isdigit(char c) { return c >= '0' && c <= '9'; }

// Appends `c` as the four bytes \xNN: how a byte that is no character
// shows in a note.
inline void append_hex_escape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

// Parts of the path split, which they point into: it is split for every
// name of a directory, most of them no log.
struct split_parts {
  std::string_view drive;      // at most 2 bytes: "C:" or empty
  std::string_view directory;  // at most 65 bytes, with its trailing separator
  std::string_view name;       // at most 8 bytes
  std::string_view extension;  // at most 4 bytes, with its dot, or empty
};

// Splits a DOS path the way the run-time's splitter does: the last "."
// behind the last separator starts the extension, and a 0x5C or 0x2F that
// is the second byte of a double-byte character separates nothing. Each
// part is cut to the size of its buffer there.
split_parts split_path(std::string_view path);

// 0 when the first n bytes of a and b agree, ASCII letters compared without
// case; 0 when n is 0. Stops at the end of a (a shorter a differs).
int compare_prefix_nocase(std::string_view a, std::string_view b, std::size_t n);

// atoi of the run-time: white space and one sign skipped, then decimal
// digits up to the first other byte; no digits give 0.
int dos_atoi(std::string_view text);

// Whether the path ends in a backslash that is one: a 0x5C that is the trail
// byte of a double-byte character does not count.
bool ends_with_backslash(std::string_view path);

// The components of a path between separators, double-byte aware; empty
// components (doubled or trailing separators) are left out. Views into
// `path`.
std::vector<std::string_view> path_components(std::string_view path);

// The directory a DOS path lies in: everything before its last backslash
// (a 0x5C that ends a double-byte character is none); a drive's root keeps
// its own. Empty when the path names no directory.
std::string directory_of(std::string_view path);

// ASCII letters upper-cased, never a trail byte of a double-byte character.
std::string dos_upper(std::string_view name);

// A path taken apart the way DOS reads it, before any name is looked up.
struct dos_path_form {
  enum class start {
    drive,          // "C:..."
    current_drive,  // "\...": the root of the current drive
    host_root,      // "/...": a host path
    current_dir,    // anything else
  };
  start from = start::current_dir;
  char drive = 0;  // for start::drive, upper case
  // For start::current_dir: how many ".." climb above it; the caller stops
  // them at the root of its drive. From a root, ".." goes nowhere.
  std::size_t climbs = 0;
  // The names after it: "." and empty names gone, ".." taken against the
  // name before it, each name without the trailing dots and spaces DOS
  // ignores.
  std::vector<std::string> names;
  bool operator==(const dos_path_form&) const = default;
};

// `split_every_separator` splits a host path at every "/" and "\" byte (for
// UTF-8, whose bytes never hide one); otherwise a 0x5C or 0x2F that is the
// trail byte of a double-byte character separates nothing. nullopt for a
// drive that is no letter.
std::optional<dos_path_form> normalise_dos_path(std::string_view path,
                                                bool split_every_separator = false);

}  // namespace logput
