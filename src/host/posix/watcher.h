// The watch of the current directory on Linux: inotify for the events,
// ppoll for the sleep with its deadline, SIGHUP taken as a reload.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/host.h"

namespace logput {

// The calls the watcher makes, behind one seam: tests wrap them to drop
// events or to have the queue overflow.
class watch_calls {
 public:
  virtual ~watch_calls() = default;
  virtual int inotify_init(int flags);
  virtual int inotify_add_watch(int fd, const char* path, std::uint32_t mask);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);
  virtual int close(int fd);
  virtual int sigaction(int signal, const struct sigaction* action, struct sigaction* previous);
};
watch_calls& system_watch_calls();

// What a watch asks to hear of: a file closed after writing, one renamed
// into the directory, one made, one whose attributes changed; and the
// directory itself removed or renamed.
inline constexpr std::uint32_t watch_mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB |
                                            IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Watches the current directory. From then until the watcher goes, SIGHUP
// asks for a reload instead of ending the run. When inotify cannot be had,
// `why` says why and the watcher only sleeps.
// `no_reload`, when given, says why SIGHUP could not be taken as a reload.
std::unique_ptr<dir_watcher> watch_posix_dir(watch_calls& calls, host_error& why,
                                             host_error* no_reload = nullptr);

}  // namespace logput
