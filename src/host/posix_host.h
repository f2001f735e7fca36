// The host layer on POSIX systems: DOS drives mapped onto host directories
// through LOGPUT_DRIVE_<L>, DOS names found without regard to letter case,
// and the console in code page 932 or UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/console.h"
#include "host/host.h"
#include "host/posix_calls.h"
#include "host/posix_files.h"

namespace logput {

class posix_host : public host {
 public:
  // Takes the drive variables from the environment; the console converts
  // to UTF-8 when the locale says so. Files are reached through `calls`.
  posix_host();
  posix_host(posix_calls& calls, bool console_utf8);
  ~posix_host() override;

  std::optional<std::string> get_env(std::string_view name) override;
  std::optional<std::string> get_current_dir() override;
  bool current_dir_within(std::string_view dos_path) override;
  std::optional<std::vector<std::string>> list_current_dir() override;
  std::unique_ptr<input_file> open_read(std::string_view dos_path, host_error& why) override;
  std::unique_ptr<output_file> open_append(std::string_view dos_path, host_error& why) override;
  delete_result delete_file(std::string_view dos_path, file_identity id, std::uint64_t size,
                            host_error& why) override;
  path_facts examine(std::string_view dos_path) override;
  void write_out(std::string_view text) override;
  void write_err(std::string_view text) override;
  bool flush_out() override;

  // The host path a DOS path names: the drive, then each component found
  // exactly or as the one entry whose DOS view matches, a plain file at the
  // end unless `directory`. nullopt when a directory on the way is missing
  // or the drive is not mapped.
  std::optional<resolved_path> resolve(std::string_view dos_path, bool directory = false);

 private:
  // One component of a path to look up: the host name to try exactly, and
  // the DOS form to compare DOS views with (none when it has no DOS form).
  struct component {
    std::string exact;
    std::optional<std::string> dos;
  };
  static std::vector<component> components_of(std::string_view rest, bool host_names);

  void warn(const std::string& text);
  std::optional<std::string> drive_root(char letter);
  std::optional<std::pair<char, std::string>> current_drive(const std::string& cwd);
  std::optional<std::string> find_entry(const std::string& dir, const component& part,
                                        bool want_directory);

  std::array<std::optional<std::string>, 26> drives_;  // host roots, as given
  std::set<std::string> warned_;  // each warning once a run
  posix_calls& calls_;
  console_stream out_;
  console_stream err_;
};

}  // namespace logput
