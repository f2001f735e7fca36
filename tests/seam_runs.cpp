#include "seam_runs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <string_view>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "host/posix/host.h"

namespace logput::testing {

namespace {

// Thousands of small trees are made and run on: in memory where the system
// has a place for it, as a disk's journal would make them slow.
std::string tree_base() {
  return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path().string();
}

}  // namespace

seam_tree::seam_tree() : tree(tree_base()) {
  tree.write("c/AIR/CRAFT.DAT", make_craft_dat(chat_model()));
  for (const char* dir : {"c/LOGS/CLOG", "c/WORK", "state/logput", "stash"}) tree.make_dir(dir);
  char here[PATH_MAX];
  if (::getcwd(here, sizeof here) != nullptr) saved_cwd_ = here;
  const std::pair<const char*, std::string> values[] = {
      {"AIR", "C:\\AIR"}, {"LOGPUT_DRIVE_C", path("c")}, {"XDG_STATE_HOME", path("state")}};
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name);
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
}

seam_tree::~seam_tree() {
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  if (!saved_cwd_.empty() && ::chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
}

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
  if (::chdir(cwd.c_str()) != 0) {
    ADD_FAILURE() << "cannot enter " << cwd;
    return -1;
  }
  const std::string_view args[] = {"logput", move ? "-m" : "-c"};
  posix_host h(calls, false);
  return run_logput(h, args);
}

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
