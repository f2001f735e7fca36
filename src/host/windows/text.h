// Windows names and texts: UTF-16 on the system's side, code page 932 on
// DOS's. The conversions are the system's own (MultiByteToWideChar and
// WideCharToMultiByte), never a table of ours.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace logput {

// nullopt when a byte sequence is no code page 932 character.
std::optional<std::wstring> cp932_to_wide(std::string_view cp932);

// The code page 932 form of a UTF-16 text when it has one that converts
// back to the same text: no best-fit look-alikes (U+00A5 is no 0x5C), no
// default character. nullopt otherwise.
std::optional<std::string> wide_to_cp932(std::wstring_view wide);

// For messages only: what has no code page 932 form becomes "?".
std::string wide_to_cp932_lossy(std::wstring_view wide);

std::optional<std::wstring> utf8_to_wide(std::string_view utf8);
std::optional<std::string> wide_to_utf8(std::wstring_view wide);

}  // namespace logput
