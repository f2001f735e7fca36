// Whole runs of the program inside the test process, through a call seam
// (`posix_calls`, on Windows `windows_calls`), on a sample tree: what the
// power-cut and side-by-side sweeps run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "host/windows/calls.h"
#else
#include "host/posix/calls.h"
#endif
#include "test_support.h"

namespace logput::testing {

// A sample tree: drive C: at <root>/c with CRAFT.DAT (CHAT logs into the
// area CLOG), the split logs' directory c/LOGS/CLOG, working directories
// under c/, the intent records under state/ and a stash outside the drive.
// While it lives, AIR, LOGPUT_DRIVE_C and XDG_STATE_HOME (on Windows
// LOCALAPPDATA) name it; what they were comes back when it goes, and so
// does the current directory.
class seam_tree {
 public:
  seam_tree();
  ~seam_tree();
  seam_tree(const seam_tree&) = delete;
  seam_tree& operator=(const seam_tree&) = delete;

  temp_tree tree;
  std::string path(const std::string& relative) const { return tree.path(relative); }
  std::string logs() const { return path("c/LOGS/CLOG"); }
  std::string records() const { return path("state/logput"); }
  std::string stash() const { return path("stash"); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::filesystem::path saved_cwd_;
};

// Standard output and error go nowhere while it lives. On Windows the
// runs below write to NUL, and it does nothing.
class quiet_output {
 public:
  quiet_output();
  ~quiet_output();
  quiet_output(const quiet_output&) = delete;
  quiet_output& operator=(const quiet_output&) = delete;

 private:
  int saved_[2] = {-1, -1};
};

// One whole run in `cwd` ("-m" or "-c") through `calls`; its exit status.
#ifdef _WIN32
int run_in_process(windows_calls& calls, const std::string& cwd, bool move);
#else
int run_in_process(posix_calls& calls, const std::string& cwd, bool move);
#endif
// The current directory, on both systems (one a process).
bool enter_dir(const std::string& path);

// CR LF, then the log with its line ends repaired: what an append adds.
std::string appended_copy(const std::string& log);

// Whether `got` is `before` followed by each of `pieces` once, in some order.
bool holds_each_once(const std::string& got, const std::string& before,
                     std::vector<std::string> pieces);

// Whether an intent record's bytes still say an append is under way (a
// cleared record starts with zeros, or is empty).
bool record_left(const std::string& bytes);
// Whether a file of the record store is a record (not the runs' token).
bool is_record_file(const std::string& name);

// Faults a sweep finds that are known and still open: each is counted, the
// first place it showed kept, and all are printed at the end, those no
// longer seen too.
class known_open_faults {
 public:
  explicit known_open_faults(std::vector<std::string> whats);
  void seen(std::size_t which, const std::string& where);
  void print(const std::string& unit) const;  // "states", "pairs"

 private:
  std::vector<std::string> whats_;
  std::vector<int> counts_;
  std::vector<std::string> first_;
};

}  // namespace logput::testing
