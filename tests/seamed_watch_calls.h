// The watcher's calls with events lost as a test asks, for the tests of
// the watcher and for the test-only build of the program.
#pragma once

#ifdef _WIN32
#include "host/windows/watcher.h"
#else
#include "host/posix/watcher.h"
#endif

namespace logput::testing {

// `suppress`: no change is ever heard of, as on a drive that delivers
// none. `overflow_every` n: every nth answer of the system is the one it
// gives when its queue was full, the changes in it dropped.
struct watch_seam {
  bool suppress = false;
  int overflow_every = 0;
  // From LOGPUT_WATCH_SEAM: "suppress", or "overflow:<n>".
  static watch_seam from_environment();
};

#ifdef _WIN32
// An overflow is a zero-byte answer and ERROR_NOTIFY_ENUM_DIR in turn.
class seamed_watch_calls : public windows_watch_calls {
 public:
  explicit seamed_watch_calls(watch_seam seam) : seam_(seam) {}
  BOOL read_changes(HANDLE dir, void* buffer, DWORD size, OVERLAPPED* pending) override;
  BOOL changes_read(HANDLE dir, OVERLAPPED* pending, DWORD* bytes) override;
  int overflows() const { return overflows_; }

 private:
  watch_seam seam_;
  int answers_ = 0;
  int overflows_ = 0;
};
#else
class seamed_watch_calls : public watch_calls {
 public:
  explicit seamed_watch_calls(watch_seam seam) : seam_(seam) {}
  int inotify_add_watch(int fd, const char* path, std::uint32_t mask) override;
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  int overflows() const { return overflows_; }

 private:
  watch_seam seam_;
  int answers_ = 0;
  int overflows_ = 0;
};
#endif

}  // namespace logput::testing
