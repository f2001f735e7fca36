// How host file names look from DOS, and back: code page 932 on one side,
// UTF-8 (or raw Shift-JIS bytes) on the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace logput {

// Converts between code page 932 and UTF-8, 0x5C a backslash and never a
// yen sign (iconv's "CP932" on POSIX, the system's code page 932 on
// Windows). nullopt when some character has no counterpart.
std::optional<std::string> cp932_to_utf8(std::string_view cp932);
std::optional<std::string> utf8_to_cp932(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);

// Code page 932 and UTF-8 agree on every byte below 0x80.
bool is_ascii(std::string_view bytes);

// The DOS view of a host name: valid UTF-8 converted to code page 932 (none
// when a character is missing there), anything else taken as Shift-JIS as it
// is; then ASCII letters upper-cased, never a trail byte.
std::optional<std::string> dos_view(std::string_view host_name);

// The host name that a DOS name is created under: its UTF-8 form, or the
// bytes as they are when they are no valid code page 932.
std::string host_name_for(std::string_view dos_name);

// A host path or name as the console shows it, in code page 932: each
// character that code page holds as itself, every other byte as \xNN, so
// that two different names never look alike.
std::string shown_host_path(std::string_view host_bytes);

// Whether a variable's value begins or ends in a double quote, as when
// `set AIR="C:\AIR"` keeps its quotes; and the note that says so.
bool in_quotes(std::string_view value);
std::string quotes_note(std::string_view variable, std::string_view shown_value);

// A DOS component without the trailing dots and spaces DOS ignores ("." and
// ".." stay as they are). In `host_bytes` (UTF-8, whose bytes never hide a
// dot or space) every such byte counts; otherwise one that is the second
// byte of a double-byte character stays.
std::string_view trim_dos_component(std::string_view component, bool host_bytes = false);

// Whether a DOS name is a plain 8.3 name: 1 to 8 bytes, optionally a dot
// and 1 to 3 more, no second dot, none of the bytes DOS refuses and every
// lead byte followed by a trail byte.
bool fits_8_3(std::string_view dos_name);

}  // namespace logput
