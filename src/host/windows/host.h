// The host layer on Windows: DOS drives mapped onto folders through
// LOGPUT_DRIVE_<L> (a letter not mapped is the Windows drive of that
// letter), names in UTF-16 seen by DOS in code page 932, and the console
// in UTF-16 or code page 932 bytes.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/windows/calls.h"
#include "host/windows/console.h"
#include "host/windows/guards.h"

namespace logput {

// Where a DOS path lies on the host.
struct windows_path {
  std::wstring host_path;  // absolute, backslashes
  bool exists = false;     // the last component names an existing entry
};

// The program's arguments in code page 932, from the UTF-16 command line;
// one with no such form in UTF-8, whose bytes no option letter matches.
std::vector<std::string> windows_arguments();

class windows_host : public host {
 public:
  // Takes the drive variables from the environment and the standard handles.
  windows_host();
  // For tests: standard output and error written to these handles, the
  // file layer's calls made through `calls`.
  windows_host(HANDLE out, HANDLE err, windows_calls& calls = system_windows_calls());
  ~windows_host() override;

  std::optional<std::string> get_env(std::string_view name) override;
  std::optional<std::string> get_current_dir() override;
  bool current_dir_within(std::string_view dos_path) override;
  std::optional<std::vector<std::string>> list_current_dir() override;
  std::unique_ptr<input_file> open_read(std::string_view dos_path, host_error& why) override;
  std::unique_ptr<output_file> open_append(std::string_view dos_path, host_error& why) override;
  // The run lock lies on the intent record's file (host/windows/guards.h).
  guard_result lock_run() override;
  std::optional<std::string> load_intent(host_error& why) override;
  bool save_intent(std::string_view bytes, bool durable, host_error& why) override;
  bool clear_intent(host_error& why) override;
  // Host names are the UTF-8 form of the UTF-16 paths.
  std::unique_ptr<input_file> open_recorded(std::string_view host_name, std::uint64_t offset,
                                            std::uint64_t& size, host_error& why) override;
  // A move here sets no log aside: it is deleted through its own handle.
  bool restore_set_aside(std::string_view, file_identity) override { return false; }
  bool cut_back_recorded(std::string_view host_name, file_identity id, std::uint64_t length,
                         bool remove, host_error& why) override;
  int interruption() override;
  path_facts examine(std::string_view dos_path) override;
  void write_out(std::string_view text) override;
  void write_err(std::string_view text) override;
  bool flush_out() override;

  // Why a path could not be resolved, and how far it got.
  struct failure {
    path_facts::what kind = path_facts::what::unreachable;
    host_error error;
  };
  // The host path a DOS path names; nullopt when its drive is neither
  // mapped nor a drive of this PC, a directory on the way is missing or a
  // name is none that Windows can hold, `why` says which.
  std::optional<windows_path> resolve(std::string_view dos_path, bool directory = false,
                                      failure* why = nullptr);

 private:
  void warn(const std::string& cp932_text);
  // The folder a drive letter stands for; nullopt for a letter that is
  // neither mapped nor a drive of this PC, `why` says so.
  std::optional<std::wstring> drive_root(char letter, host_error& why);
  std::optional<std::wstring> mapped_root(char letter, const std::wstring& root,
                                          host_error& why);
  // The mapped drive whose root holds the current directory most closely,
  // with that root and the current directory, both as final paths.
  struct current_place {
    std::optional<char> letter;
    std::wstring root;  // the drive's root; for no mapped drive, the volume's
    std::wstring cwd;
  };
  std::optional<current_place> where_am_i();
  // The intent record's file, opened on first use.
  intent_file* intents(host_error& why);

  windows_calls& calls_;
  intent_file intents_;
  std::array<std::optional<std::wstring>, 26> drives_;  // folders, as given
  std::set<std::string> warned_;  // each warning once a run
  windows_stream out_;
  windows_stream err_;
};

}  // namespace logput
