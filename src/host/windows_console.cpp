/*
 * Buffers code page 932 output and sends it on as UTF-16 to a console, or as bytes with CRLF line
 * ends to anything else. Writes gather until the threshold drains them; a flush drains the rest
 * and also ends the converter's text. A character cut by a drain waits in the converter for its
 * second byte.
 */
#include "host/windows_console.h"

#include <algorithm>
#include <climits>

#include "host/dos_path.h"

namespace logput {

namespace {
constexpr std::size_t flush_threshold = 64 * 1024;
constexpr DWORD max_chunk = 32 * 1024;  // old consoles refuse larger writes

// GetConsoleMode fails for a file or a pipe, so redirected output takes the byte path.
bool console_handle(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}
}  // namespace

void cp932_to_wide_stream::convert(std::string_view in, std::wstring& out) {
  std::string pending = carry_;
  pending += in;
  carry_.clear();
  // Find where the last whole character ends.
  std::size_t whole = 0;
  // Walks from the start because a second byte can look like a lead byte. With 41 83, the walk
  // stops at 1 and carries 83; if 5C comes next, 83 5C is converted as one character.
  while (whole < pending.size()) {
    const bool lead = is_sjis_lead(static_cast<unsigned char>(pending[whole]));
    if (lead && whole + 1 == pending.size()) break;
    whole += lead ? 2 : 1;
  }
  carry_ = pending.substr(whole);
  for (std::size_t done = 0; done < whole;) {
    const int size = static_cast<int>(std::min<std::size_t>(whole - done, INT_MAX / 2));
    const int n = ::MultiByteToWideChar(932, 0, pending.data() + done, size, nullptr, 0);
    if (n <= 0) return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    ::MultiByteToWideChar(932, 0, pending.data() + done, size, out.data() + at, n);
    done += static_cast<std::size_t>(size);
  }
}

void cp932_to_wide_stream::finish(std::wstring& out) {
  if (!carry_.empty()) out += L'\xFFFD';
  carry_.clear();
}

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    // Adds a '\r' even after an existing one, so the text must come with bare '\n'.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

windows_stream::windows_stream(HANDLE handle) : windows_stream(handle, console_handle(handle)) {}

windows_stream::windows_stream(HANDLE handle, bool console) : handle_(handle), console_(console) {}

// The result is lost here; a caller who needs it must flush first.
windows_stream::~windows_stream() { flush(); }

void windows_stream::write(std::string_view cp932) {
  buffer_ += cp932;
  if (buffer_.size() >= flush_threshold) drain();
}

bool windows_stream::drain() {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
    failed_ = failed_ || !buffer_.empty();
    buffer_.clear();
    return !failed_;
  }
  if (console_) {
    std::wstring wide;
    converter_.convert(buffer_, wide);
    buffer_.clear();
    for (std::size_t done = 0; done < wide.size();) {
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, max_chunk));
      DWORD written = 0;
      // Zero characters written counts as failure, or the loop would never end.
      if (!::WriteConsoleW(handle_, wide.data() + done, size, &written, nullptr) || written == 0) {
        failed_ = true;
        break;
      }
      done += written;
    }
    return !failed_;
  }
  const std::string bytes = with_crlf(buffer_);
  buffer_.clear();
  for (std::size_t done = 0; done < bytes.size();) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(handle_, bytes.data() + done, size, &written, nullptr) || written == 0) {
      failed_ = true;
      break;
    }
    done += written;
  }
  return !failed_;
}

// On a console, flushing between the two bytes of a character writes U+FFFD for the first.
bool windows_stream::flush() {
  const bool ok = drain();
  if (!console_) return ok;
  std::wstring rest;
  converter_.finish(rest);
  if (rest.empty()) return ok;
  DWORD written = 0;
  if (!::WriteConsoleW(handle_, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr))
    failed_ = true;
  return !failed_;
}

}  // namespace logput
