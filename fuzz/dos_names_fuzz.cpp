// Names as the host's directory and command line give them: UTF-8, raw
// Shift-JIS or any bytes. The input is two names, split at the first zero
// byte.
//
// A name is shown on the console with no byte that could break the line or
// move the cursor, each byte from 0x80 up a part of a code page 932
// character, and two different names never look alike. A UTF-8 name's DOS
// view, when it has one, names the same host entry (its ASCII letters upper
// case); any other name is its own view, upper-cased. An 8.3 name is a base
// name and an extension that fit their buffers.
#include <string>

#include "fuzz_support.h"
#include "host/dos_names.h"
#include "host/dos_path.h"

namespace logput {
namespace {

using fuzzing::check;

// Whether a byte from 0x80 up starts a character of code page 932 that
// `shown` holds whole from `i` on; the index behind it, or 0.
std::size_t cp932_character_end(std::string_view shown, std::size_t i) {
  const auto c = static_cast<unsigned char>(shown[i]);
  if (c >= 0xA1 && c <= 0xDF) return i + 1;  // half-width katakana
  if (is_sjis_lead(c) && i + 1 < shown.size() &&
      is_sjis_trail(static_cast<unsigned char>(shown[i + 1])))
    return i + 2;
  return 0;
}

void check_shown(std::string_view name) {
  const std::string shown = shown_host_path(name);
  for (std::size_t i = 0; i < shown.size();) {
    const auto c = static_cast<unsigned char>(shown[i]);
    check(c >= 0x20 && c != 0x7F, "a name shown holds no control byte");
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t end = cp932_character_end(shown, i);
    check(end != 0, "each byte from 0x80 up shown is part of a code page 932 character");
    i = end;
  }
}

void check_view(std::string_view name) {
  const auto view = dos_view(name);
  if (is_ascii(name) || !is_valid_utf8(name)) {
    check(view == dos_upper(name), "a name that is no UTF-8 is its own view");
    return;
  }
  if (!view) return;
  // UTF-8 hides no ASCII byte in a character.
  check(host_name_for(*view) == fuzzing::ascii_upper_bytes(name),
        "a UTF-8 name's view names the same entry");
}

// A name the directory's listing passes is a base name and an extension
// that fit their buffers, with no drive or directory.
void check_8_3(std::string_view name) {
  if (!fits_8_3(name)) return;
  const split_parts parts = split_path(name);
  check(name.size() <= 12 && parts.drive.empty() && parts.directory.empty() &&
            std::string(parts.name) + std::string(parts.extension) == name,
        "an 8.3 name is a base name and an extension");
  check(!parts.name.empty() && parts.extension.size() != 1,
        "an 8.3 name has a base, and its dot an extension");
}

}  // namespace
}  // namespace logput

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace logput;
  fuzzing::input_reader in(data, size);
  const std::string a(in.piece());
  const std::string b(in.rest());
  check_shown(a);
  check_view(a);
  check_8_3(a);
  check(a == b || shown_host_path(a) != shown_host_path(b), "two names never look alike");
  return 0;
}
