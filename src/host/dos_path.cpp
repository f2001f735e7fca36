/*
 * Takes DOS paths apart byte by byte without mistaking half of a double-byte character for a
 * separator, dot or letter. In Shift-JIS the second byte may equal 0x5C, so the scans go forward
 * from the start and step over the byte after a lead byte; looking at a single byte from the end
 * would not do. split_path and path_components return views into the caller's path, which must
 * outlive them, while normalise_dos_path, dos_upper and directory_of return copies.
 */
#include "host/dos_path.h"

#include <climits>
#include <cstdint>

#include "host/dos_names.h"

namespace logput {

namespace {

// Index of the byte after the character that starts at i.
std::size_t next_char(std::string_view s, std::size_t i) {
  // A lead byte that ends the string counts as one byte, so the index never passes the end.
  if (is_sjis_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) return i + 2;
  return i + 1;
}

std::string_view cut(std::string_view s, std::size_t size) { return s.substr(0, size); }

// Hands `each` the components of `path` between separators, empty ones
// left out. With `double_byte`, a 0x5C or 0x2F behind a lead byte is the
// second half of a character, no separator.
template <typename Each>
void each_component(std::string_view path, bool double_byte, Each&& each) {
  std::size_t start = 0;
  // The end of the path acts as one more separator, which is what hands over the last component.
  for (std::size_t i = 0; i <= path.size();) {
    if (i == path.size() || is_separator(static_cast<unsigned char>(path[i]))) {
      if (i > start) each(path.substr(start, i - start));
      start = ++i;
    } else {
      i = double_byte ? next_char(path, i) : i + 1;
    }
  }
}

}  // namespace

split_parts split_path(std::string_view path) {
  split_parts parts;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = cut(path, 2);
    path.remove_prefix(2);
  }
  std::size_t name_start = 0;
  std::size_t last_dot = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80) {
      // A separator or dot behind a lead byte is the second half of a character.
      if (is_sjis_lead(c)) ++i;
    } else if (c == '.') {
      last_dot = i;
    } else if (is_separator(c)) {
      name_start = i + 1;
      // A dot in a directory starts no extension: "A.B\C" has the name "C" and an empty extension.
      last_dot = std::string_view::npos;
    }
  }
  // The parts are cut by bytes, after the boundaries are found: LONGFILENAME.TEXT gives "LONGFILE"
  // and ".TEX", the dot counting among the four.
  parts.directory = cut(path.substr(0, name_start), 65);
  std::string_view file = path.substr(name_start);
  if (last_dot != std::string_view::npos) {
    const std::size_t dot = last_dot - name_start;
    parts.extension = cut(file.substr(dot), 4);
    file = file.substr(0, dot);
  }
  parts.name = cut(file, 8);
  return parts;
}

int compare_prefix_nocase(std::string_view a, std::string_view b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // When one string ends before n bytes, the shorter sorts first, and two that end together are
    // equal: "AB" against "abc" is -1 for n = 3 but 0 for n = 2.
    if (i >= a.size() || i >= b.size()) return (i < a.size()) - (i < b.size());
    const auto x = static_cast<unsigned char>(ascii_toupper(a[i]));
    const auto y = static_cast<unsigned char>(ascii_toupper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Reads leading blanks, one sign and then digits up to the first other byte: " -12x" gives -12,
// and text without digits gives 0.
int dos_atoi(std::string_view text) {
  std::size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;  // long has 32 bits on Windows: too few for value * 10
  for (; i < text.size() && ascii_isdigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) value = INT_MAX;  // saturate: only 1 to 20 matter here
  }
  return static_cast<int>(negative ? -value : value);
}

// The last byte alone cannot tell: 0x83 0x5C is one character and gives false. So does an empty
// path.
bool ends_with_backslash(std::string_view path) {
  bool last_was_backslash = false;
  for (std::size_t i = 0; i < path.size(); i = next_char(path, i))
    last_was_backslash = path[i] == '\\';
  return last_was_backslash;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  each_component(path, true, [&](std::string_view part) { out.push_back(part); });
  return out;
}

std::string dos_upper(std::string_view name) {
  std::string out(name);
  // Through a pointer of its own: every name of a directory passes here.
  char* const bytes = out.data();
  const std::size_t size = out.size();
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      bytes[i] = ascii_toupper(bytes[i]);
    } else if (is_sjis_lead(c)) {
      ++i;  // the second byte of a double-byte character is no letter
    }
  }
  return out;
}

std::optional<dos_path_form> normalise_dos_path(std::string_view path,
                                                bool split_every_separator) {
  dos_path_form form;
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    form.from = dos_path_form::start::drive;
    form.drive = ascii_toupper(path[0]);
    // The only way to fail: a colon in second place must follow a letter.
    if (form.drive < 'A' || form.drive > 'Z') return std::nullopt;
    rest.remove_prefix(2);
  } else if (!path.empty() && path[0] == '/') {
    form.from = dos_path_form::start::host_root;
  } else if (!path.empty() && path[0] == '\\') {
    form.from = dos_path_form::start::current_drive;
  }
  // A path from the host's root may be UTF-8, where a byte in the lead range does not claim the
  // next one, so each separator byte splits.
  const bool host_bytes = split_every_separator && form.from == dos_path_form::start::host_root;
  each_component(rest, !host_bytes, [&](std::string_view part) {
    const std::string_view name = trim_dos_component(part, host_bytes);
    // Trimming can leave nothing, as with "...", and such a component is dropped like ".".
    if (name.empty() || name == ".") return;
    if (name != "..") {
      form.names.emplace_back(name);
    } else if (!form.names.empty()) {
      // ".." takes back the name before it: C:\AIR\..\LOG leaves only LOG.
      form.names.pop_back();
    } else if (form.from == dos_path_form::start::current_dir) {
      // Only a path relative to the current directory can climb above its start: A\..\..\B gives
      // one climb and the name B. Elsewhere a surplus ".." is ignored, as at a root.
      ++form.climbs;
    }
  });
  return form;
}

std::string directory_of(std::string_view target) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (is_sjis_lead(static_cast<unsigned char>(target[i]))) {
      ++i;
    } else if (target[i] == '\\') {
      last = i;
    }
  }
  if (last == std::string_view::npos) return {};
  std::string dir(target.substr(0, last));
  // The root keeps its backslash: C:\LOG.TXT gives "C:\", as "C:" alone would mean the drive's
  // current directory.
  if (dir.empty() || dir.back() == ':') dir += '\\';
  return dir;
}

}  // namespace logput
