// The records this user's runs keep for other working folders, in the
// store the intent record lives in (guards.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/windows/calls.h"

namespace logput {

// The records of other folders' runs in the store this run's own record
// is in, listed again only when a run may have begun keeping one since:
// each run that keeps records leaves a token of its own in the store's
// `runs` file once its record file is there, so a token unchanged since
// the last listing means no record file is new. The files that listing
// found are opened and read again each time, not kept open: a handle kept
// would leave a record file its run removed pending deletion, and that
// folder's next run could not make its record.
class other_record_store {
 public:
  explicit other_record_store(windows_calls& calls) : calls_(calls) {}
  ~other_record_store();
  other_record_store(const other_record_store&) = delete;
  other_record_store& operator=(const other_record_store&) = delete;

  // This run's own record file is at `own_path`, there to stay for the run.
  void join(const std::wstring& own_path);
  bool joined() const { return !dir_.empty(); }
  // Those that hold something now, each read as it is listed.
  std::vector<std::unique_ptr<other_record>> list(host_error& why);

 private:
  std::optional<std::uint64_t> token();
  bool list_again(host_error& why);

  windows_calls& calls_;
  std::wstring dir_;
  std::wstring own_;
  HANDLE runs_ = INVALID_HANDLE_VALUE;
  std::optional<std::uint64_t> listed_at_;  // the token when the store was last listed
  std::vector<std::wstring> listed_;        // the record files it found
};

}  // namespace logput
