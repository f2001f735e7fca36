// Code page 932 and UTF-8 through iconv, whose "CP932" keeps 0x5C a
// backslash where "SHIFT_JIS" would make it a yen sign.
#include <iconv.h>

#include <cerrno>

#include "host/dos_names.h"

namespace logput {

namespace {

// One converter each way, opened on first use and kept for the run: opening
// one costs far more than a name's conversion.
class converter {
 public:
  converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~converter() {
    if (usable()) iconv_close(cd_);
  }
  converter(const converter&) = delete;
  converter& operator=(const converter&) = delete;

  std::optional<std::string> operator()(std::string_view in) {
    if (!usable()) return std::nullopt;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a failed call may leave state behind
    std::string out;
    char buffer[256];
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    for (;;) {
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      // A null source flushes the converter's state at the end.
      const std::size_t r = src_left > 0 ? iconv(cd_, &src, &src_left, &dst, &dst_left)
                                         : iconv(cd_, nullptr, nullptr, &dst, &dst_left);
      out.append(buffer, sizeof buffer - dst_left);
      if (r == static_cast<std::size_t>(-1)) {
        if (errno != E2BIG) return std::nullopt;
      } else if (src_left == 0 && dst == buffer) {
        return out;
      }
    }
  }

 private:
  bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd_;
};

}  // namespace

std::optional<std::string> cp932_to_utf8(std::string_view cp932) {
  if (is_ascii(cp932)) return std::string(cp932);
  thread_local converter to_utf8("UTF-8", "CP932");
  return to_utf8(cp932);
}

std::optional<std::string> utf8_to_cp932(std::string_view utf8) {
  if (is_ascii(utf8)) return std::string(utf8);
  thread_local converter to_cp932("CP932", "UTF-8");
  return to_cp932(utf8);
}

}  // namespace logput
