// What a watch sleeps on between its passes: changes to the current
// directory, signals, and the time. Events are only hints that a scan is
// worth making; the scan is what a watch believes.
#pragma once

#include <chrono>
#include <optional>

namespace logput {

using watch_clock = std::chrono::steady_clock;

// What came while a watch slept.
struct watch_wake {
  // The directory may have changed: an event, events the system dropped
  // (its queue overflowed), the watch itself lost.
  bool changed = false;
  bool reload = false;  // asked to read CRAFT.DAT again (SIGHUP)
};

class dir_watcher {
 public:
  virtual ~dir_watcher() = default;
  virtual watch_clock::time_point now() = 0;
  // Sleeps until the directory changes, a signal comes or `timeout` has
  // passed (nullopt: no limit), and says what came; returns at once with
  // what came since the last call. A signal that asks the run to end
  // (host::interruption) wakes it too.
  virtual watch_wake wait(std::optional<watch_clock::duration> timeout) = 0;
  // Whether a writer's close of a file is reported. Where it is not, a
  // log found in use is looked at again after a while.
  virtual bool sees_closes() const = 0;
};

}  // namespace logput
