// The host layer on POSIX systems: the lookup of DOS paths (lookup.h),
// files (files.h), guards and signals (guards.h), the console in code page
// 932 or UTF-8 (console.h), every call through `posix_calls` (calls.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/system_host.h"
#include "host/host.h"
#include "host/posix/calls.h"
#include "host/posix/console.h"
#include "host/posix/files.h"
#include "host/posix/guards.h"
#include "host/posix/lookup.h"
#include "host/posix/other_records.h"

namespace logput {

class posix_host : public system_host<posix_lookup, console_stream> {
 public:
  // Takes the drive variables from the environment; the console converts
  // to UTF-8 when the locale says so. Files are reached through `calls`.
  posix_host();
  posix_host(posix_calls& calls, bool console_utf8);
  ~posix_host() override;

  std::optional<std::string> get_env(std::string_view name) override;
  std::unique_ptr<input_file> open_read(std::string_view dos_path, host_error& why) override;
  std::unique_ptr<output_file> open_append(std::string_view dos_path, host_error& why) override;
  guard_result lock_run() override;
  std::optional<std::string> load_intent(host_error& why) override;
  bool save_intent(std::string_view bytes, bool durable, host_error& why) override;
  bool clear_intent(host_error& why) override;
  std::string run_dir_name() override;
  std::vector<std::unique_ptr<other_record>> other_records(host_error& why) override;
  std::unique_ptr<input_file> open_recorded(std::string_view host_name, std::uint64_t offset,
                                            std::uint64_t& size, host_error& why) override;
  std::string set_aside_of(std::string_view host_name) override;
  std::unique_ptr<output_file> open_recorded_target(std::string_view host_name,
                                                    host_error& why) override;
  std::optional<name_facts> look_at(std::string_view host_name, host_error& why) override;
  bool put_back(std::string_view host_name, host_error& why) override;
  bool sync_dir_of(std::string_view host_name, host_error& why) override;
  std::string shown_name(std::string_view host_name) override;
  std::optional<std::string> set_aside_log(std::string_view host_name, file_identity id) override;
  int interruption() override;
  void pause(unsigned milliseconds) override;
  void pause_briefly(unsigned microseconds) override;
  path_facts examine(std::string_view dos_path) override;
  path_outlook look_ahead(std::string_view dos_path) override;
  std::optional<std::string> peek_intent(host_error& why) override;
  void look_afresh() override;
  std::unique_ptr<dir_watcher> watch_current_dir(host_error& why) override;

  // The host path a DOS path names (posix_lookup::resolve).
  std::optional<resolved_path> resolve(std::string_view dos_path, bool directory = false,
                                       host_error* why = nullptr) {
    return lookup_.resolve(dos_path, directory, why);
  }

 private:
  using lookup_for = posix_lookup::lookup_for;
  std::unique_ptr<input_file> open_input(std::string_view dos_path, lookup_for purpose,
                                         host_error& why, bool& unchecked);
  // The intent record's file, opened the first time it is wanted.
  intent_file* intents(host_error& why);

  // What other processes hold open, for the dry run; taken when first asked.
  const std::vector<file_identity>& files_open_elsewhere();
  std::optional<std::vector<file_identity>> open_elsewhere_;

  posix_calls& calls_;
  int run_dir_fd_ = -1;  // the current directory, locked for this run
  bool run_locked_ = false;
  intent_file intents_;
  other_record_store others_;
};

}  // namespace logput
