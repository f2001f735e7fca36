// Signal handlers that cannot be set: the run's, and the watch's SIGHUP.
// Each refusal is said with the system's reason, and what was there stays.
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "failing_calls.h"
#include "host/posix/guards.h"
#include "host/posix/watcher.h"
#include "text/texts.h"

namespace logput {
namespace {

sighandler_t handler_of(int signal) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

TEST(SignalSetup, RunSignalsRefusedAreSaidAndEachIsTried) {
  testing::failing_calls calls;
  calls.counted = {testing::call::signal};
  calls.fail_at = {1, 2, 3, 4, 5, 6};
  const sighandler_t before = handler_of(SIGINT);
  EXPECT_EQ(install_run_signals(calls),
            std::string(text::signals_not_caught) + "Invalid argument");
  EXPECT_EQ(calls.calls, 6);  // SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE
  EXPECT_EQ(handler_of(SIGINT), before);
}

class refusing_sigaction : public watch_calls {
 public:
  int sigaction(int, const struct sigaction*, struct sigaction*) override {
    ++tries;
    errno = EINVAL;
    return -1;
  }
  int tries = 0;
};

TEST(SignalSetup, AWatchWhoseHangUpCannotBeCaughtSaysSoAndLeavesItAlone) {
  refusing_sigaction calls;
  const sighandler_t before = handler_of(SIGHUP);
  host_error why;
  host_error no_reload;
  {
    const auto watcher = watch_posix_dir(calls, why, &no_reload);
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(no_reload.reason, "Invalid argument");
  }
  // Not given back what it never took.
  EXPECT_EQ(calls.tries, 1);
  EXPECT_EQ(handler_of(SIGHUP), before);
}

}  // namespace
}  // namespace logput
