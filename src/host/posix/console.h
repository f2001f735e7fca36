// Standard output and standard error. The program speaks code page 932; a
// UTF-8 terminal gets the same text in UTF-8, anything else the bytes as
// they are.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

#include "host/posix/calls.h"

namespace logput {

// Converts code page 932 to UTF-8 as a stream: a lead byte that ends one
// piece waits for its trail byte in the next, and a sequence that cannot be
// converted becomes U+FFFD.
class cp932_to_utf8_stream {
 public:
  cp932_to_utf8_stream();
  ~cp932_to_utf8_stream();
  cp932_to_utf8_stream(const cp932_to_utf8_stream&) = delete;
  cp932_to_utf8_stream& operator=(const cp932_to_utf8_stream&) = delete;

  void convert(std::string_view in, std::string& out);
  // The end of the stream: a lead byte still waiting becomes U+FFFD.
  void finish(std::string& out);

 private:
  iconv_t cd_;
  bool tried_ = false;  // whether cd_ has been opened (or failed to)
  std::string carry_;  // an incomplete sequence from the last piece
};

// One output stream on a file descriptor, buffered (line by line on a
// terminal, so that a run that is stopped has shown what it did); converts
// when asked to.
class console_stream {
 public:
  console_stream(int fd, bool to_utf8, posix_calls& calls = system_calls());
  ~console_stream();
  console_stream(const console_stream&) = delete;
  console_stream& operator=(const console_stream&) = delete;

  void write(std::string_view cp932);
  // Writes out everything, the end of the stream included; false when some
  // write failed since the start.
  bool flush();
  bool to_terminal() const { return line_buffered_; }
  // Why the first write that failed failed, in the system's words.
  std::string failure() const;

 private:
  bool drain();

  int fd_;
  posix_calls& calls_;
  bool to_utf8_;
  bool line_buffered_;
  cp932_to_utf8_stream converter_;
  std::string buffer_;
  bool failed_ = false;
  int error_ = 0;
};

// Whether the locale the user chose names UTF-8: the first of LC_ALL,
// LC_CTYPE and LANG that is set, read as the user wrote it, so that a locale
// that is not installed still counts. A name without a character set is
// asked of the C library.
bool locale_is_utf8();
bool locale_names_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace logput
