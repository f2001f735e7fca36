// What every host does alike with its two standard streams: standard
// output buffered and written out before anything goes to standard error,
// so that the two keep their order on a terminal and in a shared file.
// The streams, each with write(cp932) and flush(), are the host's own.
#pragma once

#include <string_view>
#include <tuple>

#include "host/host.h"

namespace logput {

template <class stream>
class console_host : public host {
 public:
  void write_out(std::string_view text) override { out_.write(text); }
  void write_err(std::string_view text) override {
    out_.flush();
    err_.write(text);
    err_.flush();
  }
  bool flush_out() override { return out_.flush(); }

 protected:
  // Each stream made from its own arguments.
  template <class... out_args, class... err_args>
  console_host(std::tuple<out_args...> out, std::tuple<err_args...> err)
      : out_(std::make_from_tuple<stream>(out)), err_(std::make_from_tuple<stream>(err)) {}

 private:
  stream out_;
  stream err_;
};

}  // namespace logput
