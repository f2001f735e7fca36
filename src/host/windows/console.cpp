/*
 * Collects CP932 text in a buffer and sends it on when the buffer fills, on flush or at
 * destruction. For a console the text is converted to UTF-16, with a split character carried over
 * to the next round; for anything else the bytes stay CP932 and line ends become CRLF. The first
 * failure sticks: later text is dropped and flush goes on returning false.
 */
#include "host/windows/console.h"

#include <algorithm>

#include "host/dos_path.h"
#include "host/windows/files.h"

namespace logput {

namespace {
constexpr std::size_t flush_threshold = 64 * 1024;
constexpr DWORD max_chunk = 32 * 1024;  // old consoles refuse larger writes

bool console_handle(HANDLE handle) {
  DWORD mode = 0;
  // GetConsoleMode fails for files and pipes, which is what tells a console from a redirected
  // stream.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}
}  // namespace

void cp932_to_wide_stream::convert(std::string_view in, std::wstring& out) {
  std::string pending = carry_;
  pending += in;
  carry_.clear();
  // Find where the last whole character ends.
  std::size_t whole = 0;
  while (whole < pending.size()) {
    const bool lead = is_sjis_lead(static_cast<unsigned char>(pending[whole]));
    // A lead byte at the very end waits for its partner: 0x83 ending one call and 0x41 starting
    // the next are converted together as one character.
    if (lead && whole + 1 == pending.size()) break;
    whole += lead ? 2 : 1;
  }
  carry_ = pending.substr(whole);
  if (whole == 0) return;
  // The buffer is drained at 64 KiB: far below what an int counts.
  const int size = static_cast<int>(whole);
  const int n = ::MultiByteToWideChar(932, 0, pending.data(), size, nullptr, 0);
  if (n <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  ::MultiByteToWideChar(932, 0, pending.data(), size, out.data() + at, n);
}

void cp932_to_wide_stream::finish(std::wstring& out) {
  if (!carry_.empty()) out += L'\xFFFD';
  carry_.clear();
}

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    // Testing single bytes is enough, as no CP932 trail byte has the value of '\n'.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

windows_stream::windows_stream(HANDLE handle) : windows_stream(handle, console_handle(handle)) {}

windows_stream::windows_stream(HANDLE handle, bool console) : handle_(handle), console_(console) {}

// The result is lost here, so a caller that must know of a failure flushes first.
windows_stream::~windows_stream() { flush(); }

void windows_stream::write(std::string_view cp932) {
  buffer_ += cp932;
  if (buffer_.size() >= flush_threshold) drain();
}

bool windows_stream::drain() {
  if (console_) {
    std::wstring wide;
    converter_.convert(buffer_, wide);
    buffer_.clear();
    return write_console(wide);
  }
  const std::string bytes = with_crlf(buffer_);
  // Cleared whether or not the write succeeds, so failed text is not tried again.
  buffer_.clear();
  return write_file(bytes);
}

bool windows_stream::write_console(std::wstring_view text) {
  for (std::size_t done = 0; done < text.size() && !failed_;) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, max_chunk));
    DWORD written = 0;
    if (!::WriteConsoleW(handle_, text.data() + done, size, &written, nullptr))
      error_ = ::GetLastError();
    // A call that succeeds but takes nothing counts as a failure, or the loop would never end. It
    // leaves error_ at 0, which failure() reports as ERROR_WRITE_FAULT.
    failed_ = error_ != 0 || written == 0;
    done += written;
  }
  return !failed_;
}

bool windows_stream::write_file(std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size() && !failed_;) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(handle_, bytes.data() + done, size, &written, nullptr))
      error_ = ::GetLastError();
    failed_ = error_ != 0 || written == 0;
    done += written;
  }
  return !failed_;
}

std::string windows_stream::failure() const {
  return windows_error(error_ != 0 ? error_ : ERROR_WRITE_FAULT).reason;
}

bool windows_stream::flush() {
  drain();
  if (!console_) return !failed_;
  std::wstring rest;
  // Ends any carried character, so on a console flush belongs between whole characters: a lead
  // byte left waiting is shown as U+FFFD.
  converter_.finish(rest);
  return write_console(rest);
}

}  // namespace logput
