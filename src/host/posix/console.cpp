#include "host/posix/console.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/dos_path.h"
#include "host/posix/calls.h"

namespace logput {

namespace {
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::size_t flush_threshold = 64 * 1024;
}  // namespace

namespace {
const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);
}

cp932_to_utf8_stream::cp932_to_utf8_stream() : cd_(no_converter) {}

cp932_to_utf8_stream::~cp932_to_utf8_stream() {
  if (cd_ != no_converter) iconv_close(cd_);
}

void cp932_to_utf8_stream::convert(std::string_view in, std::string& out) {
  // Opened on first use: a console that passes bytes through never needs it.
  if (!tried_) cd_ = iconv_open("UTF-8", "CP932");
  tried_ = true;
  if (cd_ == no_converter) {
    out += in;  // no converter on this host: the bytes as they are
    return;
  }
  std::string pending = carry_;
  pending += in;
  carry_.clear();
  char* src = pending.data();
  std::size_t left = pending.size();
  char buffer[1024];
  while (left > 0) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t r = iconv(cd_, &src, &left, &dst, &room);
    out.append(buffer, sizeof buffer - room);
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    const auto c = static_cast<unsigned char>(*src);
    // A lead byte at the end waits for its second byte in the next piece.
    if (errno == EINVAL || (is_sjis_lead(c) && left == 1)) {
      carry_.assign(1, *src);
      return;
    }
    // EILSEQ: a byte that leads nowhere, or a double-byte code with no
    // character; either is one U+FFFD. A lead byte only takes its second
    // byte along when that can be one, so a line feed after it survives.
    const std::size_t skip =
        is_sjis_lead(c) && is_sjis_trail(static_cast<unsigned char>(src[1])) ? 2 : 1;
    out += replacement;
    src += skip;
    left -= skip;
  }
}

void cp932_to_utf8_stream::finish(std::string& out) {
  if (!carry_.empty()) out += replacement;
  carry_.clear();
}

console_stream::console_stream(int fd, bool to_utf8, posix_calls& calls)
    : fd_(fd), calls_(calls), to_utf8_(to_utf8), line_buffered_(::isatty(fd) == 1) {}

console_stream::~console_stream() { flush(); }

void console_stream::write(std::string_view cp932) {
  if (to_utf8_) {
    converter_.convert(cp932, buffer_);
  } else {
    buffer_ += cp932;
  }
  if (buffer_.size() >= flush_threshold ||
      (line_buffered_ && cp932.find('\n') != std::string_view::npos))
    drain();
}

bool console_stream::drain() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = calls_.write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!failed_) error_ = n < 0 ? errno : EIO;
      failed_ = true;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return !failed_;
}

std::string console_stream::failure() const { return system_error(error_).reason; }

bool console_stream::flush() {
  if (to_utf8_) converter_.finish(buffer_);
  return drain();
}

bool locale_names_utf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* chosen = nullptr;
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value != nullptr && *value != '\0') {
      chosen = value;
      break;
    }
  }
  if (chosen == nullptr) return false;  // the C locale
  std::string_view name(chosen);
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    // Asked of a locale object of its own: the program's locale stays as it is.
    const locale_t named = ::newlocale(LC_CTYPE_MASK, chosen, static_cast<locale_t>(0));
    if (named == static_cast<locale_t>(0)) return false;
    const std::string codeset = "x." + std::string(::nl_langinfo_l(CODESET, named));
    ::freelocale(named);
    return locale_names_utf8(codeset.c_str(), nullptr, nullptr);
  }
  std::string codeset(name.substr(dot + 1, name.find('@', dot) - dot - 1));
  for (char& c : codeset) c = ascii_tolower(c);
  return codeset == "utf-8" || codeset == "utf8";
}

bool locale_is_utf8() {
  return locale_names_utf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

}  // namespace logput
