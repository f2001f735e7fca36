// The host layer on Windows: the lookup of DOS paths (lookup.h), files
// (files.h), guards and the console handler (guards.h), the console in
// UTF-16 or code page 932 bytes (console.h), names and texts (text.h),
// the file layer's calls through `windows_calls` (calls.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/system_host.h"
#include "host/host.h"
#include "host/windows/calls.h"
#include "host/windows/console.h"
#include "host/windows/guards.h"
#include "host/windows/lookup.h"
#include "host/windows/other_records.h"

namespace logput {

// The program's arguments in code page 932, from the UTF-16 command line;
// one with no such form in UTF-8, whose bytes no option letter matches.
std::vector<std::string> windows_arguments();

class windows_host : public system_host<windows_lookup, windows_stream> {
 public:
  // Takes the drive variables from the environment and the standard handles.
  windows_host();
  // For tests: standard output and error written to these handles, the
  // file layer's calls made through `calls`.
  windows_host(HANDLE out, HANDLE err, windows_calls& calls = system_windows_calls());
  ~windows_host() override;

  std::optional<std::string> get_env(std::string_view name) override;
  std::unique_ptr<input_file> open_read(std::string_view dos_path, host_error& why) override;
  std::unique_ptr<output_file> open_append(std::string_view dos_path, host_error& why) override;
  // The run lock lies on a hidden file of the directory itself, named so
  // that no scan lists it: other accounts and other PCs that share the
  // folder see it too, as they would not a lock in a per-user folder.
  guard_result lock_run() override;
  std::optional<std::string> load_intent(host_error& why) override;
  bool save_intent(std::string_view bytes, bool durable, host_error& why) override;
  bool clear_intent(host_error& why) override;
  // The current folder's full path, UTF-8 as host names are; the records
  // of other folders, in the store this folder's record is kept in.
  std::string run_dir_name() override;
  std::vector<std::unique_ptr<other_record>> other_records(host_error& why) override;
  // Host names are the UTF-8 form of the UTF-16 paths.
  std::unique_ptr<input_file> open_recorded(std::string_view host_name, std::uint64_t offset,
                                            std::uint64_t& size, host_error& why) override;
  // A move here sets no log aside: it is deleted through its own handle.
  std::string set_aside_of(std::string_view) override { return {}; }
  std::optional<std::string> set_aside_log(std::string_view, file_identity) override {
    return std::nullopt;
  }
  // look_at, put_back and sync_dir_of are left as the interface has them:
  // nothing is set aside to look at or put back, and NTFS logs a removal
  // with the file's own record.
  std::unique_ptr<output_file> open_recorded_target(std::string_view host_name,
                                                    host_error& why) override;
  std::string shown_name(std::string_view host_name) override;
  int interruption() override;
  void pause(unsigned milliseconds) override;
  void pause_briefly(unsigned microseconds) override;
  path_facts examine(std::string_view dos_path) override;
  path_outlook look_ahead(std::string_view dos_path) override;
  std::optional<std::string> peek_intent(host_error& why) override;
  std::unique_ptr<dir_watcher> watch_current_dir(host_error& why) override;

  using failure = lookup_failure;
  // The host path a DOS path names (windows_lookup::resolve).
  std::optional<windows_path> resolve(std::string_view dos_path, bool directory = false,
                                      failure* why = nullptr) {
    return lookup_.resolve(dos_path, directory, why);
  }

 private:
  // The intent record's file, opened on first use.
  intent_file* intents(host_error& why);

  windows_calls& calls_;
  intent_file intents_;
  bool run_locked_ = false;
  // The run lock's file in the current directory, kept open for the run.
  HANDLE run_lock_ = INVALID_HANDLE_VALUE;
  other_record_store others_;
};

}  // namespace logput
