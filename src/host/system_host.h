// What every host has alike: its lookup, which answers for the current
// directory and the scan, and its two standard streams, standard output
// buffered and written out before anything goes to standard error, so that
// the two keep their order on a terminal and in a shared file. The lookup
// (with get_current_dir, current_dir_within and list_current_dir) and the
// streams (with write(cp932), flush(), to_terminal() and failure(), why a
// write failed) are the host's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/host.h"

namespace logput {

template <class lookup_type, class stream>
class system_host : public host {
 public:
  std::optional<std::string> get_current_dir() override { return lookup_.get_current_dir(); }
  bool current_dir_within(std::string_view dos_path) override {
    return lookup_.current_dir_within(dos_path);
  }
  std::optional<std::vector<std::string>> list_current_dir(const name_filter& wanted) override {
    return lookup_.list_current_dir(wanted);
  }

  void write_out(std::string_view text) override {
    if (!text.empty()) out_line_open_ = text.back() != '\n';
    out_.write(text);
  }
  void write_err(std::string_view text) override {
    out_.flush();
    // A note on the terminal where standard output left a line open (the
    // original's "AIR" message has no line end) starts a line of its own;
    // standard output's bytes stay as they are.
    if (out_line_open_ && out_.to_terminal() && err_.to_terminal()) err_.write("\n");
    out_line_open_ = false;
    err_.write(text);
    err_.flush();
  }
  bool flush_out() override { return out_.flush(); }
  std::string out_failure() override { return out_.failure(); }

 protected:
  // The lookup writes its warnings through this host; each stream is made
  // from its own arguments.
  template <class... out_args, class... err_args>
  system_host(std::tuple<out_args...> out, std::tuple<err_args...> err)
      : lookup_(*this),
        out_(std::make_from_tuple<stream>(out)),
        err_(std::make_from_tuple<stream>(err)) {}

  lookup_type lookup_;

 private:
  stream out_;
  stream err_;
  bool out_line_open_ = false;  // the last byte standard output took was no line end
};

}  // namespace logput
