/*
 * Converts text between UTF-16, code page 932 and UTF-8 with the system's converters. Two helpers
 * do the work, and the named functions pick the code page and how strict to be. Text going between
 * code page 932 and UTF-8 passes through UTF-16, and a failure in either step gives nullopt.
 * Nothing is kept between calls.
 */
#include "host/windows/text.h"

#include <windows.h>

#include <climits>

#include "host/dos_names.h"

namespace logput {

namespace {

constexpr UINT cp932 = 932;

std::optional<std::wstring> to_wide(UINT code_page, std::string_view in) {
  // The system call returns 0 for empty input, as it does for a failure, so empty text is answered
  // here.
  if (in.empty()) return std::wstring();
  if (in.size() > INT_MAX) return std::nullopt;
  const int in_size = static_cast<int>(in.size());
  // This call only measures, and MB_ERR_INVALID_CHARS makes it fail on an invalid sequence; the
  // second call fills a string of that size.
  const int n = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), in_size,
                                      nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), in_size, out.data(),
                            n) != n)
    return std::nullopt;
  return out;
}

// `strict`: fail on any character without an exact counterpart.
std::optional<std::string> from_wide(UINT code_page, std::wstring_view in, bool strict) {
  if (in.empty()) return std::string();
  if (in.size() > INT_MAX) return std::nullopt;
  const int in_size = static_cast<int>(in.size());
  // UTF-8 takes neither flag nor default character.
  const bool is_utf8 = code_page == CP_UTF8;
  const DWORD flags = is_utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used = is_utf8 ? nullptr : &used_default;
  const int n = ::WideCharToMultiByte(code_page, flags, in.data(), in_size, nullptr, 0,
                                      is_utf8 ? nullptr : "?", used);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  if (::WideCharToMultiByte(code_page, flags, in.data(), in_size, out.data(), n,
                            is_utf8 ? nullptr : "?", used) != n)
    return std::nullopt;
  // Only code page 932 can set used_default. With UTF-8 it stays FALSE, and an unpaired surrogate
  // has already failed the call.
  if (strict && used_default) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::wstring> cp932_to_wide(std::string_view cp932_text) {
  return to_wide(cp932, cp932_text);
}

std::optional<std::string> wide_to_cp932(std::wstring_view wide) {
  auto out = from_wide(cp932, wide, true);
  // Best fit is off, yet a character may still have a form that reads back
  // as another one: only an exact round trip counts.
  if (!out || cp932_to_wide(*out) != wide) return std::nullopt;
  return out;
}

std::string wide_to_cp932_lossy(std::wstring_view wide) {
  // A character without a counterpart becomes "?" by itself; a conversion that fails outright
  // gives one "?" for the whole text.
  return from_wide(cp932, wide, false).value_or("?");
}

std::optional<std::wstring> utf8_to_wide(std::string_view utf8) { return to_wide(CP_UTF8, utf8); }

std::optional<std::string> wide_to_utf8(std::wstring_view wide) {
  return from_wide(CP_UTF8, wide, true);
}

// dos_names.h, as this host converts.
std::optional<std::string> cp932_to_utf8(std::string_view cp932_text) {
  if (is_ascii(cp932_text)) return std::string(cp932_text);
  const auto wide = cp932_to_wide(cp932_text);
  if (!wide) return std::nullopt;
  return wide_to_utf8(*wide);
}

std::optional<std::string> utf8_to_cp932(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  const auto wide = utf8_to_wide(utf8);
  if (!wide) return std::nullopt;
  return wide_to_cp932(*wide);
}

}  // namespace logput
