// Standard output and standard error on Windows. A console window gets the
// program's code page 932 texts as UTF-16 (WriteConsoleW), so Japanese
// shows whatever the console's code page; a file or a pipe gets the code
// page 932 bytes unchanged, with CR LF line ends, as DOS wrote them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace logput {

// Code page 932 to UTF-16 as a stream: a lead byte that ends one piece
// waits for its trail byte in the next. What is no character comes out as
// the system's default character.
class cp932_to_wide_stream {
 public:
  void convert(std::string_view in, std::wstring& out);
  // The end of the stream: a lead byte still waiting becomes U+FFFD.
  void finish(std::wstring& out);

 private:
  std::string carry_;
};

// Every LF as CR LF; all other bytes as they are.
std::string with_crlf(std::string_view text);

// One output stream on a standard handle, buffered.
class windows_stream {
 public:
  // A console when the handle is one (GetConsoleMode answers), else a file.
  explicit windows_stream(HANDLE handle);
  windows_stream(HANDLE handle, bool console);
  ~windows_stream();
  windows_stream(const windows_stream&) = delete;
  windows_stream& operator=(const windows_stream&) = delete;

  void write(std::string_view cp932);
  // Writes out everything, the end of the stream included; false when some
  // write failed since the start.
  bool flush();
  bool to_terminal() const { return console_; }  // a console window
  // Why the first write that failed failed, in the system's words.
  std::string failure() const;

 private:
  bool drain();
  bool write_console(std::wstring_view text);
  bool write_file(std::string_view bytes);

  HANDLE handle_;
  bool console_;
  std::string buffer_;  // code page 932, LF line ends
  cp932_to_wide_stream converter_;
  bool failed_ = false;
  DWORD error_ = 0;
};

}  // namespace logput
