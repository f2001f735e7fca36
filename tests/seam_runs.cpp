#include "seam_runs.h"

#ifdef _WIN32
#include <windows.h>

#include "host/windows/files.h"
#include "host/windows/host.h"
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "host/posix/host.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "driver/driver.h"

namespace logput::testing {

namespace {

#ifdef _WIN32
std::optional<std::string> env_value(const char* name) {
  wchar_t value[32768];
  const DWORD n = ::GetEnvironmentVariableW(fs_path(name).c_str(), value, 32768);
  if (n == 0 || n >= 32768) return std::nullopt;
  return from_fs_path(std::wstring(value, n));
}

void set_env_value(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(fs_path(name).c_str(), value ? fs_path(*value).c_str() : nullptr);
}
#else
// Thousands of small trees are made and run on: in memory where the system
// has a place for it, as a disk's journal would make them slow.
std::string tree_base() {
  return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                         : std::filesystem::temp_directory_path().string();
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_env_value(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}
#endif

}  // namespace

#ifdef _WIN32
seam_tree::seam_tree() {
#else
seam_tree::seam_tree() : tree(tree_base()) {
#endif
  tree.write("c/AIR/CRAFT.DAT", make_craft_dat(chat_model()));
  for (const char* dir : {"c/LOGS/CLOG", "c/WORK", "state/logput", "stash"}) tree.make_dir(dir);
  std::error_code ignored;
  saved_cwd_ = std::filesystem::current_path(ignored);
  const std::pair<const char*, std::string> values[] = {
      {"AIR", "C:\\AIR"}, {"LOGPUT_DRIVE_C", path("c")}, {state_variable, path("state")}};
  for (const auto& [name, value] : values) {
    saved_env_.emplace_back(name, env_value(name));
    set_env_value(name, value);
  }
}

seam_tree::~seam_tree() {
  for (const auto& [name, value] : saved_env_) set_env_value(name, value);
  std::error_code failed;
  if (!saved_cwd_.empty()) std::filesystem::current_path(saved_cwd_, failed);
  if (failed) ADD_FAILURE() << "cannot go back to " << saved_cwd_.string();
}

bool enter_dir(const std::string& path) {
  std::error_code failed;
  std::filesystem::current_path(fs_path(path), failed);
  return !failed;
}

#ifdef _WIN32
quiet_output::quiet_output() {}
quiet_output::~quiet_output() {}

int run_in_process(windows_calls& calls, const std::string& cwd, bool move) {
  if (!enter_dir(cwd)) {
    ADD_FAILURE() << "cannot enter " << cwd;
    return -1;
  }
  const std::string_view args[] = {"logput", move ? "-m" : "-c"};
  const HANDLE nowhere =
      ::CreateFileW(L"NUL", GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  int status = -1;
  {
    windows_host h(nowhere, nowhere, calls);
    status = run_logput(h, args);
  }
  ::CloseHandle(nowhere);
  return status;
}
#else
quiet_output::quiet_output() {
  std::cout.flush();
  std::fflush(nullptr);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (int fd = 1; fd <= 2; ++fd) {
    saved_[fd - 1] = ::dup(fd);
    ::dup2(null, fd);
  }
  ::close(null);
}

quiet_output::~quiet_output() {
  std::fflush(nullptr);
  for (int fd = 1; fd <= 2; ++fd) {
    ::dup2(saved_[fd - 1], fd);
    ::close(saved_[fd - 1]);
  }
}

int run_in_process(posix_calls& calls, const std::string& cwd, bool move) {
  if (!enter_dir(cwd)) {
    ADD_FAILURE() << "cannot enter " << cwd;
    return -1;
  }
  const std::string_view args[] = {"logput", move ? "-m" : "-c"};
  posix_host h(calls, false);
  return run_logput(h, args);
}
#endif

std::string appended_copy(const std::string& log) { return "\r\n" + byte_loop_repair(log); }

bool holds_each_once(const std::string& got, const std::string& before,
                     std::vector<std::string> pieces) {
  std::sort(pieces.begin(), pieces.end());
  do {
    std::string all = before;
    for (const std::string& p : pieces) all += p;
    if (got == all) return true;
  } while (std::next_permutation(pieces.begin(), pieces.end()));
  return false;
}

bool record_left(const std::string& bytes) {
  return !bytes.empty() && bytes.compare(0, 8, std::string(8, '\0')) != 0;
}

bool is_record_file(const std::string& name) { return name.ends_with(".intent"); }

known_open_faults::known_open_faults(std::vector<std::string> whats)
    : whats_(std::move(whats)), counts_(whats_.size()), first_(whats_.size()) {}

void known_open_faults::seen(std::size_t which, const std::string& where) {
  if (counts_[which]++ == 0) first_[which] = where;
}

void known_open_faults::print(const std::string& unit) const {
  for (std::size_t i = 0; i < whats_.size(); ++i) {
    if (counts_[i] == 0) {
      std::cout << "known open fault, no longer seen: " << whats_[i] << "\n";
    } else {
      std::cout << "known open fault, seen in " << counts_[i] << " " << unit << ": " << whats_[i]
                << "\n  first: " << first_[i] << "\n";
    }
  }
}

}  // namespace logput::testing
