#include "host/posix/watcher.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/posix/calls.h"
#include "host/posix/guards.h"

namespace logput {

int watch_calls::inotify_init(int flags) { return ::inotify_init1(flags); }
int watch_calls::inotify_add_watch(int fd, const char* path, std::uint32_t mask) {
  return ::inotify_add_watch(fd, path, mask);
}
ssize_t watch_calls::read(int fd, void* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}
int watch_calls::ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  return ::ppoll(fds, count, timeout, mask);
}
int watch_calls::close(int fd) { return ::close(fd); }
int watch_calls::sigaction(int signal, const struct sigaction* action,
                           struct sigaction* previous) {
  return ::sigaction(signal, action, previous);
}

watch_calls& system_watch_calls() {
  static watch_calls calls;
  return calls;
}

namespace {

volatile sig_atomic_t reload_asked = 0;

void ask_reload(int) { reload_asked = 1; }

// The signals a sleep must wake for: those that end a run, and SIGHUP.
sigset_t waking_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&set, s);
  return set;
}

// Rounded up, so that a sleep never ends before its deadline.
timespec as_timespec(watch_clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns <= 0) return {0, 0};
  const auto capped = std::min<long long>(ns, static_cast<long long>(INT_MAX) * 1000000000LL);
  return {static_cast<time_t>(capped / 1000000000LL), static_cast<long>(capped % 1000000000LL)};
}

class posix_watcher : public dir_watcher {
 public:
  posix_watcher(watch_calls& calls, host_error& why, host_error* no_reload) : calls_(calls) {
    struct sigaction reload {};
    reload.sa_handler = ask_reload;
    sigemptyset(&reload.sa_mask);
    reload.sa_flags = 0;  // no SA_RESTART, as for the signals that end a run
    // Without it SIGHUP stays a signal that ends the run, as outside a watch.
    reloads_ = calls_.sigaction(SIGHUP, &reload, &old_hup_) == 0;
    if (!reloads_ && no_reload != nullptr) *no_reload = system_error(errno);
    fd_ = calls_.inotify_init(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      why = system_error(errno);
      return;
    }
    if (calls_.inotify_add_watch(fd_, ".", watch_mask) < 0) {
      why = system_error(errno);
      calls_.close(fd_);
      fd_ = -1;
    }
  }
  ~posix_watcher() override {
    if (fd_ >= 0) calls_.close(fd_);
    // What was there before comes back; should it not, SIGHUP only asks
    // for a reload nobody waits for any more.
    if (reloads_) calls_.sigaction(SIGHUP, &old_hup_, nullptr);
  }
  posix_watcher(const posix_watcher&) = delete;
  posix_watcher& operator=(const posix_watcher&) = delete;

  watch_clock::time_point now() override { return watch_clock::now(); }
  bool sees_closes() const override { return fd_ >= 0; }

  watch_wake wait(std::optional<watch_clock::duration> timeout) override {
    watch_wake wake;
    take_events(wake);
    // Blocked from the last look at the flags until ppoll unblocks them
    // atomically: a signal that comes in between still ends the sleep.
    const sigset_t waking = waking_signals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &waking, &before);
    const bool at_once = wake.changed || reload_asked != 0 || caught_signal() != 0 ||
                         (timeout && *timeout <= watch_clock::duration::zero());
    if (!at_once) {
      sigset_t during = before;
      for (const int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigdelset(&during, s);
      pollfd events{fd_, POLLIN, 0};
      const timespec limit = timeout ? as_timespec(*timeout) : timespec{};
      calls_.ppoll(fd_ >= 0 ? &events : nullptr, fd_ >= 0 ? 1 : 0, timeout ? &limit : nullptr,
                   &during);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    take_events(wake);
    if (reload_asked != 0) {
      reload_asked = 0;
      wake.reload = true;
    }
    return wake;
  }

 private:
  // Reads every event queued. Names beginning with "." are hidden from the
  // scan, the moving name of a log among them: a move must not set off the
  // next pass.
  void take_events(watch_wake& wake) {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = calls_.read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        // Events can no longer be read: the timer is left.
        wake.changed = true;
        calls_.close(fd_);
        fd_ = -1;
      }
      if (n <= 0) return;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        const char* name = buffer + at + sizeof event;
        at += static_cast<ssize_t>(sizeof event + event.len);
        if (event.len == 0 || name[0] != '.') wake.changed = true;
      }
    }
  }

  watch_calls& calls_;
  int fd_ = -1;
  struct sigaction old_hup_ {};
  bool reloads_ = false;  // SIGHUP is ours, to give back
};

}  // namespace

std::unique_ptr<dir_watcher> watch_posix_dir(watch_calls& calls, host_error& why,
                                             host_error* no_reload) {
  return std::make_unique<posix_watcher>(calls, why, no_reload);
}

}  // namespace logput
