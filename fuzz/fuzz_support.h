// What the fuzz targets share: the entry point libFuzzer calls (and the
// replay runner, in builds without libFuzzer), the check that stops a run
// on a broken property, a reader that takes a target's choices off the
// front of its input, and an in-memory host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace logput::fuzzing {

// Aborts when a property does not hold: libFuzzer keeps the input as a
// crash, and a replay of the corpus fails.
void check(bool holds, const char* property);

// The line-end repair done the obvious way, a byte at a time: each CR
// takes the byte after it, a second CR dropped, anything else kept.
std::string byte_loop_repair(std::string_view log);

// Every ASCII letter upper-cased, whatever byte stands before it.
std::string ascii_upper_bytes(std::string_view bytes);

// Reads an input from the front; past its end every byte is zero and every
// piece empty.
class input_reader {
 public:
  input_reader(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  std::uint8_t byte();
  // The bytes up to the next `end` byte (taken off too), or all that is left.
  std::string_view piece(char end = '\0');
  std::string_view rest() const { return rest_; }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A file's bytes in blocks whose sizes cycle through `blocks`, in units of
// `unit` bytes (a size of 0, or none, takes all that is left); when
// `fail_at` is set, that read (counted from 0) fails.
class memory_input : public read_only_input {
 public:
  memory_input(std::string content, std::string blocks = {},
               std::optional<std::size_t> fail_at = std::nullopt, std::size_t unit = 1);
  std::optional<byte_span> next_block() override;
  bool intact() override { return true; }
  file_identity identity() const override { return {1, 1}; }
  std::string host_name() const override { return {}; }
  std::uint64_t read_to() const override { return offset_; }

 private:
  std::string content_;
  std::string blocks_;
  std::optional<std::size_t> fail_at_;
  std::size_t unit_;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
};

// A host with files in memory that can only be read: the environment, the
// files by DOS path, an empty current directory, no intent record. What is
// written to standard output and error is kept.
class memory_host : public host {
 public:
  std::map<std::string, std::string, std::less<>> env;
  std::map<std::string, std::string, std::less<>> files;
  std::string blocks;  // block sizes of the files' reads, as memory_input
  std::size_t block_unit = 1;
  std::optional<std::size_t> failing_read;  // as memory_input's fail_at
  std::string out;
  std::string err;

  std::optional<std::string> get_env(std::string_view name) override;
  std::optional<std::string> get_current_dir() override { return std::string("C:\\WORK"); }
  bool current_dir_within(std::string_view) override { return false; }
  std::optional<std::vector<std::string>> list_current_dir(const name_filter&) override {
    return std::vector<std::string>{};
  }
  std::unique_ptr<input_file> open_read(std::string_view dos_path, host_error& why) override;
  std::unique_ptr<output_file> open_append(std::string_view dos_path, host_error& why) override;
  guard_result lock_run() override { return guard_result::held; }
  std::optional<std::string> load_intent(host_error&) override { return std::string(); }
  bool save_intent(std::string_view, bool, host_error&) override { return true; }
  bool clear_intent(host_error&) override { return true; }
  std::unique_ptr<input_file> open_recorded(std::string_view, std::uint64_t, std::uint64_t&,
                                            host_error& why) override;
  std::string set_aside_of(std::string_view) override { return {}; }
  std::optional<std::string> set_aside_log(std::string_view, file_identity) override {
    return std::nullopt;
  }
  std::unique_ptr<output_file> open_recorded_target(std::string_view,
                                                    host_error& why) override;
  std::string shown_name(std::string_view host_name) override { return std::string(host_name); }
  int interruption() override { return 0; }
  void pause(unsigned) override {}
  void pause_briefly(unsigned) override {}
  path_facts examine(std::string_view dos_path) override;
  path_outlook look_ahead(std::string_view dos_path) override {
    path_outlook outlook;
    outlook.facts = examine(dos_path);
    return outlook;
  }
  std::optional<std::string> peek_intent(host_error&) override { return std::string(); }
  void write_out(std::string_view text) override { out += text; }
  void write_err(std::string_view text) override { err += text; }
  bool flush_out() override { return true; }
  std::string out_failure() override { return {}; }
};

}  // namespace logput::fuzzing
