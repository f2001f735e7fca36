// The host's watcher on a real directory, the current one of this test:
// which changes wake it and which do not, its deadline, what an overflow
// and a drive without events look like, and what wakes it besides.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "seamed_watch_calls.h"
#include "test_support.h"

#ifdef _WIN32
#include "host/windows/guards.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace logput::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<dir_watcher> start_watcher(seamed_watch_calls& calls, host_error& why) {
#ifdef _WIN32
  return watch_windows_dir(calls, why);
#else
  return watch_posix_dir(calls, why);
#endif
}

// A directory of its own, made the current one while it lives, with files
// made there beforehand.
class watched_dir {
 public:
  watched_dir() : before_(fs::current_path()) {
    tree.make_dir("w/sub");
    tree.write("w/OLD.T1", "old\r\n");
    tree.write("w/sub/IN.T2", "moved in\r\n");
    tree.write("OUTSIDE.T3", "outside\r\n");
    fs::current_path(fs_path(tree.path("w")));
  }
  ~watched_dir() { fs::current_path(before_); }
  watched_dir(const watched_dir&) = delete;
  watched_dir& operator=(const watched_dir&) = delete;

  std::unique_ptr<dir_watcher> watch(watch_seam seam = {}) {
    calls = std::make_unique<seamed_watch_calls>(seam);
    host_error why;
    auto watcher = start_watcher(*calls, why);
    EXPECT_EQ(why.reason, "");
    return watcher;
  }

  temp_tree tree;
  std::unique_ptr<seamed_watch_calls> calls;

 private:
  fs::path before_;
};

// What a sleep of at most `limit` reports.
watch_wake after(dir_watcher& watcher, watch_clock::duration limit = 2s) {
  return watcher.wait(limit);
}

TEST(Watcher, WakesForWhatMayBringALogAndNotForWhatTakesOneAway) {
  struct change_case {
    const char* name;
    std::function<void(const temp_tree&)> act;
    bool wakes;
  };
  const change_case cases[] = {
      {"a file made", [](const temp_tree& t) { t.write("w/NEW.T1", "x"); }, true},
      {"a file written", [](const temp_tree& t) { t.write("w/OLD.T1", "more\r\n"); }, true},
      {"a file renamed in",
       [](const temp_tree& t) {
         fs::rename(fs_path(t.path("OUTSIDE.T3")), fs_path(t.path("w/OUTSIDE.T3")));
       },
       true},
      {"a file renamed within",
       [](const temp_tree& t) {
         fs::rename(fs_path(t.path("w/OLD.T1")), fs_path(t.path("w/NEW.T1")));
       },
       true},
      {"attributes changed",
       [](const temp_tree& t) { t.make_read_only("w/OLD.T1"); }, true},
      {"a file removed", [](const temp_tree& t) { fs::remove(fs_path(t.path("w/OLD.T1"))); },
       false},
      {"a file renamed away",
       [](const temp_tree& t) {
         fs::rename(fs_path(t.path("w/OLD.T1")), fs_path(t.path("OLD.T1")));
       },
       false},
      {"a file read", [](const temp_tree& t) { t.read("w/OLD.T1"); }, false},
      {"in a subdirectory", [](const temp_tree& t) { t.write("w/sub/NEW.T1", "x"); }, false},
#ifndef _WIN32
      // Hidden names, a moving log's among them, are no scan's business.
      {"a hidden file made", [](const temp_tree& t) { t.write("w/.CHAT.T3.logput-moving", "x"); },
       false},
#endif
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    watched_dir dir;
    const auto watcher = dir.watch();
    c.act(dir.tree);
    const auto waited = watch_clock::now();
    const watch_wake wake = after(*watcher, c.wakes ? 5s : 300ms);
    EXPECT_EQ(wake.changed, c.wakes);
    EXPECT_FALSE(wake.reload);
    if (c.wakes) {
      EXPECT_LT(watch_clock::now() - waited, 2s);
    }
  }
}

TEST(Watcher, ManyChangesComeAsOneWake) {
  watched_dir dir;
  const auto watcher = dir.watch();
  for (int i = 1; i <= 5; ++i) dir.tree.write("w/NEW.T" + std::to_string(i), "x");
  // Under wine the changes reach the program a moment later.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(after(*watcher).changed);
  EXPECT_FALSE(watcher->wait(watch_clock::duration::zero()).changed);
}

TEST(Watcher, SleepsUntilItsDeadlineAndNoLonger) {
  watched_dir dir;
  const auto watcher = dir.watch();
  for (const auto limit : {50ms, 200ms}) {
    const auto start = watcher->now();
    const watch_wake wake = watcher->wait(limit);
    const auto slept = watcher->now() - start;
    EXPECT_FALSE(wake.changed);
    EXPECT_GE(slept, limit);
    EXPECT_LT(slept, limit + 500ms);
  }
  const auto start = watcher->now();
  watcher->wait(watch_clock::duration::zero());
  EXPECT_LT(watcher->now() - start, 50ms);
}

TEST(Watcher, AnOverflowIsAChangeWhateverWasDropped) {
  watched_dir dir;
  const auto watcher = dir.watch({false, 1});
  // A change that alone wakes nothing; lost among others, it might have
  // hidden anything.
#ifdef _WIN32
  fs::remove(fs_path(dir.tree.path("w/OLD.T1")));
#else
  dir.tree.write("w/.hidden", "x");
#endif
  EXPECT_TRUE(after(*watcher).changed);
  EXPECT_EQ(dir.calls->overflows(), 1);
#ifdef _WIN32
  // The other form of it, ERROR_NOTIFY_ENUM_DIR, and the read asked again.
  dir.tree.write("w/NEW.T1", "x");
  EXPECT_TRUE(after(*watcher).changed);
  EXPECT_GE(dir.calls->overflows(), 2);
#endif
  dir.tree.write("w/NEW.T2", "x");
  EXPECT_TRUE(after(*watcher).changed);
}

TEST(Watcher, ADriveThatDeliversNothingOnlyLetsItSleep) {
  watched_dir dir;
  const auto watcher = dir.watch({true, 0});
  dir.tree.write("w/NEW.T1", "x");
  const auto start = watcher->now();
  EXPECT_FALSE(watcher->wait(300ms).changed);
  EXPECT_GE(watcher->now() - start, 300ms);
}

#ifdef _WIN32

TEST(Watcher, CtrlCEndsTheSleep) {
  watched_dir dir;
  const auto watcher = dir.watch();
  EXPECT_FALSE(watcher->sees_closes());
  std::thread console([] {
    std::this_thread::sleep_for(100ms);
    watch_console_event(CTRL_C_EVENT);  // as the system calls it, on a thread of its own
  });
  const auto start = watcher->now();
  const watch_wake wake = watcher->wait(10s);
  console.join();
  EXPECT_LT(watcher->now() - start, 5s);
  EXPECT_FALSE(wake.changed);
  EXPECT_EQ(console_interruption(), SIGINT);
  // Once taken, the event ends every sleep at once.
  EXPECT_FALSE(watcher->wait(10s).changed);
  EXPECT_LT(watcher->now() - start, 5s);
  forget_console_interruption();
}

#else

TEST(Watcher, HangUpAsksForAReloadAndEndsTheSleep) {
  watched_dir dir;
  const auto watcher = dir.watch();
  EXPECT_TRUE(watcher->sees_closes());
  const pid_t self = ::getpid();
  std::thread hang_up([self] {
    std::this_thread::sleep_for(100ms);
    ::kill(self, SIGHUP);
  });
  const auto start = watcher->now();
  const watch_wake wake = watcher->wait(10s);
  hang_up.join();
  EXPECT_TRUE(wake.reload);
  EXPECT_LT(watcher->now() - start, 5s);
  // Asked once, said once.
  EXPECT_FALSE(watcher->wait(watch_clock::duration::zero()).reload);
}

// Renamed, the directory may now lie anywhere, the log tree included. (A
// directory removed while it is the current one sends nothing: the next
// rescan finds it gone.)
TEST(Watcher, TheDirectoryRenamedWakesIt) {
  watched_dir dir;
  dir.tree.make_dir("w/old");
  fs::current_path(fs_path(dir.tree.path("w/old")));
  const auto watcher = dir.watch();
  fs::rename(fs_path(dir.tree.path("w/old")), fs_path(dir.tree.path("w/new")));
  EXPECT_TRUE(after(*watcher).changed);
}

// The calls of a system out of inotify instances.
class no_inotify : public watch_calls {
 public:
  int inotify_init(int) override {
    errno = EMFILE;
    return -1;
  }
};

TEST(Watcher, WithoutInotifyItSaysWhyAndOnlySleeps) {
  watched_dir dir;
  no_inotify calls;
  host_error why;
  const auto watcher = watch_posix_dir(calls, why);
  EXPECT_EQ(why.reason, "Too many open files");
  EXPECT_FALSE(watcher->sees_closes());
  dir.tree.write("w/NEW.T1", "x");
  EXPECT_FALSE(watcher->wait(100ms).changed);
}

#endif

}  // namespace
}  // namespace logput::testing
