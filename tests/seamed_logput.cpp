// The program with a seam for tests that must land a signal, a kill or a
// pause at an exact point of a run: a test-only binary, never installed.
// LOGPUT_SEAM="<call>:<n>:<action>" acts at the nth call of that kind, before
// it is made: write (a target's writev), sync (an fdatasync: the intent
// record's, then the target's, for each log of a move), rename (a moving
// log set aside, once checked), unlink:
//   KILL      SIGKILL, after half of a write reached the file
//   KILL0     SIGKILL before the call
//   KILLAFTER SIGKILL right after the call
//   TERM, INT, HUP, QUIT  that signal, then the call
//   pause     creates <dir>/paused, waits for <dir>/go (LOGPUT_SEAM_DIR)
// LOGPUT_WATCH_SEAM drops a watch's events or has its queue overflow
// (seamed_watch_calls.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "host/posix/calls.h"
#include "host/posix/guards.h"
#include "host/posix/host.h"
#include "seamed_watch_calls.h"
#include "text/notes.h"

namespace {

class seamed_calls : public logput::posix_calls {
 public:
  seamed_calls() {
    const char* seam = std::getenv("LOGPUT_SEAM");
    const char* dir = std::getenv("LOGPUT_SEAM_DIR");
    if (dir != nullptr) dir_ = dir;
    if (seam == nullptr) return;
    const std::string s(seam);
    const std::size_t a = s.find(':');
    const std::size_t b = s.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) return;
    kind_ = s.substr(0, a);
    at_ = std::atoi(s.substr(a + 1, b - a - 1).c_str());
    action_ = s.substr(b + 1);
  }

  ssize_t writev(int fd, const struct iovec* pieces, int count) override {
    if (!due("write")) return posix_calls::writev(fd, pieces, count);
    if (action_ == "KILL") {
      // Half of the first piece reaches the file, as when power fails.
      struct iovec half = pieces[0];
      half.iov_len /= 2;
      posix_calls::writev(fd, &half, 1);
      ::raise(SIGKILL);
    }
    return after(posix_calls::writev(fd, pieces, count));
  }
  int fdatasync(int fd) override {
    if (due("sync")) return after(posix_calls::fdatasync(fd));
    return posix_calls::fdatasync(fd);
  }
  int rename_noreplace(const char* from, const char* to) override {
    if (due("rename")) return after(posix_calls::rename_noreplace(from, to));
    return posix_calls::rename_noreplace(from, to);
  }
  int unlink(const char* path) override {
    if (due("unlink")) return after(posix_calls::unlink(path));
    return posix_calls::unlink(path);
  }

 private:
  // Whether this call is the one; acts before it.
  bool due(std::string_view kind) {
    if (kind != kind_ || ++count_ != at_) return false;
    if (action_ == "KILL0") ::raise(SIGKILL);
    if (action_ == "TERM") ::raise(SIGTERM);
    if (action_ == "INT") ::raise(SIGINT);
    if (action_ == "HUP") ::raise(SIGHUP);
    if (action_ == "QUIT") ::raise(SIGQUIT);
    if (action_ == "pause") pause_here();
    return true;
  }

  template <typename T>
  T after(T result) {
    if (action_ == "KILLAFTER") ::raise(SIGKILL);
    return result;
  }

  void pause_here() const {
    const std::string paused = dir_ + "/paused";
    const std::string go = dir_ + "/go";
    ::close(::open(paused.c_str(), O_WRONLY | O_CREAT, 0644));
    struct stat st;
    // Bounded: a test that forgets to let it go does not hang the suite.
    for (int i = 0; i < 20000 && ::stat(go.c_str(), &st) != 0; ++i) ::usleep(1000);
  }

  std::string kind_;
  int at_ = 0;
  std::string action_;
  std::string dir_ = ".";
  int count_ = 0;
};

class seamed_host : public logput::posix_host {
 public:
  explicit seamed_host(logput::posix_calls& calls)
      : posix_host(calls, logput::locale_is_utf8()),
        watch_calls_(logput::testing::watch_seam::from_environment()) {}
  std::unique_ptr<logput::dir_watcher> watch_current_dir(logput::host_error& why) override {
    return logput::watch_posix_dir(watch_calls_, why);
  }

 private:
  logput::testing::seamed_watch_calls watch_calls_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  seamed_calls calls;
  const std::string unprepared = logput::install_run_signals(calls);
  int status = 0;
  int signal = 0;
  {
    seamed_host host(calls);
    if (!unprepared.empty()) logput::note_line(host, unprepared);
    status = logput::run_logput(host, args);
    signal = host.interruption();
  }
  if (signal != 0) logput::end_by_signal(signal);
  return status;
}
