#include "host/dos_names.h"

#include <array>
#include <utility>

#include "host/dos_path.h"
#include "text/texts.h"

namespace logput {

bool in_quotes(std::string_view value) {
  return !value.empty() && (value.front() == '"' || value.back() == '"');
}

std::string quotes_note(std::string_view variable, std::string_view shown_value) {
  std::string note(variable);
  note += text::variable_is;
  note += shown_value;
  note += text::quotes_and_all;
  return note;
}

bool is_ascii(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = 0;
    unsigned min = 0;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { len = 1; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 2; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 3; min = 0x10000; }
    else return false;
    if (i + len >= bytes.size()) return false;
    unsigned value = c & (0x3F >> len);
    for (std::size_t k = 1; k <= len; ++k) {
      const auto t = static_cast<unsigned char>(bytes[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      value = value << 6 | (t & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += len + 1;
  }
  return true;
}

std::optional<std::string> dos_view(std::string_view host_name) {
  if (is_ascii(host_name) || !is_valid_utf8(host_name)) return dos_upper(host_name);
  const auto cp932 = utf8_to_cp932(host_name);
  // The converter also maps some characters onto look-alikes (U+00A5 onto
  // 0x5C, a separator; U+203E onto "~"). Those are not in code page 932:
  // only a name that comes back unchanged has a DOS view.
  if (!cp932 || cp932_to_utf8(*cp932) != host_name) return std::nullopt;
  return dos_upper(*cp932);
}

std::string host_name_for(std::string_view dos_name) {
  return cp932_to_utf8(dos_name).value_or(std::string(dos_name));
}

std::string shown_host_path(std::string_view host_bytes) {
  std::string out;
  const auto escape = [&](std::string_view bytes) {
    for (const char b : bytes) append_hex_escape(out, static_cast<unsigned char>(b));
  };
  std::size_t i = 0;
  while (i < host_bytes.size()) {
    const auto c = static_cast<unsigned char>(host_bytes[i]);
    // A backslash is escaped too: in a DOS path it would read as a separator.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    const std::string_view one = host_bytes.substr(i, len);
    if (len == 1 || one.size() < len || !is_valid_utf8(one)) {
      escape(host_bytes.substr(i, 1));
      ++i;
      continue;
    }
    const auto cp932 = utf8_to_cp932(one);
    if (cp932 && cp932_to_utf8(*cp932) == one) {
      out += *cp932;
    } else {
      escape(one);
    }
    i += len;
  }
  return out;
}

std::string_view trim_dos_component(std::string_view component, bool host_bytes) {
  if (component == "." || component == "..") return component;
  // Only a dot or space that is a character of its own goes: after a lead
  // byte it is the second half of one, and without it the lead byte would
  // take the separator that follows.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < component.size();) {
    const bool pair = !host_bytes && is_sjis_lead(static_cast<unsigned char>(component[i])) &&
                      i + 1 < component.size();
    const std::size_t next = i + (pair ? 2 : 1);
    if (pair || (component[i] != '.' && component[i] != ' ')) keep = next;
    i = next;
  }
  return component.substr(0, keep);
}

namespace {

// What a byte is to a DOS name: every name of a directory is asked about,
// a byte at a time, so the answer is one look in a table.
enum class name_byte : unsigned char { plain, lead, dot, refused };

constexpr std::array<name_byte, 256> name_bytes = [] {
  std::array<name_byte, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    name_byte kind = name_byte::plain;
    if (is_sjis_lead(b)) {
      kind = name_byte::lead;
    } else if (b == '.') {
      kind = name_byte::dot;
    } else if (b <= ' ') {
      kind = name_byte::refused;
    } else {
      // The characters a DOS name may not hold besides controls and space.
      for (const char r : std::string_view("\"*+,/:;<=>?[\\]|"))
        if (b == static_cast<unsigned char>(r)) kind = name_byte::refused;
    }
    table[c] = kind;
  }
  return table;
}();

}  // namespace

bool fits_8_3(std::string_view dos_name) {
  std::size_t width = 0;  // of the part being counted: the base name, then the extension
  std::size_t base = 0;
  bool dot = false;
  for (std::size_t i = 0; i < dos_name.size(); ++i) {
    const name_byte kind = name_bytes[static_cast<unsigned char>(dos_name[i])];
    if (kind == name_byte::plain) {
      ++width;
      continue;
    }
    if (kind == name_byte::refused) return false;
    if (kind == name_byte::dot) {
      if (dot || width == 0) return false;
      dot = true;
      base = std::exchange(width, 0);
      continue;
    }
    // A lead byte without a trail byte is no character, whatever follows.
    if (i + 1 >= dos_name.size() || !is_sjis_trail(static_cast<unsigned char>(dos_name[i + 1])))
      return false;
    width += 2;
    ++i;
  }
  if (!dot) return width >= 1 && width <= 8;
  return base <= 8 && width >= 1 && width <= 3;
}

}  // namespace logput
