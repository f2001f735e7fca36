// The records this user's runs keep for other working directories, in the
// store the intent record lives in (guards.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/posix/calls.h"
#include "host/posix/files.h"
#include "host/posix/guards.h"

namespace logput {

// The records of other directories' runs in the store this run's own
// record is in, listed again only when a run may have begun keeping one
// since: each run that keeps records leaves a token of its own in the
// store's `runs` file once its record file is there, so a token unchanged
// since the last listing means no record file is new; the files that
// listing found are read again each time. A look before every lock of a
// target costs one read when no other run keeps a record.
class other_record_store {
 public:
  explicit other_record_store(posix_calls& calls) : calls_(calls) {}
  ~other_record_store();
  other_record_store(const other_record_store&) = delete;
  other_record_store& operator=(const other_record_store&) = delete;

  // This run's own record file is at `own_path`, there to stay for the run.
  void join(const std::string& own_path);
  bool joined() const { return !dir_.empty(); }
  // Those that hold something now, each read as it is listed.
  std::vector<std::unique_ptr<other_record>> list(host_error& why);

 private:
  std::optional<std::uint64_t> token();
  void unmap_token();
  bool list_again(host_error& why);

  struct listed_file {
    std::string path;
    std::string name;
    std::unique_ptr<intent_file> file;
  };
  posix_calls& calls_;
  std::string dir_;
  std::string own_;
  int runs_fd_ = -1;
  // The token, mapped: a look at it costs no call.
  const volatile std::uint64_t* token_map_ = nullptr;
  guarded_window* token_guard_ = nullptr;
  std::optional<std::uint64_t> listed_at_;  // the token when the store was last listed
  std::vector<listed_file> listed_;
};

}  // namespace logput
