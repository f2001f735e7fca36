// Two runs of the program in one process, on two threads that take turns,
// one running at a time: what the side-by-side sweep needs of each system.
// A system's layer over its call seam asks a `turn_taker` after each call
// whether to let the other run in; a call the system would make wait for
// the other run (a lock it holds) gives the turn back and is tried again
// after each of the other's calls, which is when the other could have let
// it go: the wait is the system's own, seen without blocking, so the sweep
// cannot deadlock.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "seam_runs.h"

namespace logput::testing {

// Whose turn it is; the current directory, one a process on either
// system, is the running one's.
class turns {
 public:
  // `first` goes first.
  turns(std::array<std::string, 2> dirs, int first) : dirs_(std::move(dirs)) { hand_to(first); }

  void begin(int me) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return turn_ == me; });
  }
  // The other run goes until it ends or waits; then this one goes on.
  void pass(int me) {
    std::unique_lock<std::mutex> lock(m_);
    if (done_[1 - me]) return;
    hand_to(1 - me);
    cv_.wait(lock, [&] { return turn_ == me; });
  }
  void end(int me) {
    std::lock_guard<std::mutex> lock(m_);
    done_[me] = true;
    hand_to(1 - me);
  }
  bool done(int who) {
    std::lock_guard<std::mutex> lock(m_);
    return done_[who];
  }
  bool waiting[2] = {};  // changed only by the run whose turn it is

 private:
  void hand_to(int who) {
    if (!enter_dir(dirs_[static_cast<std::size_t>(who)]))
      ADD_FAILURE() << "cannot enter a run's directory";
    turn_ = who;
    cv_.notify_all();
  }

  std::array<std::string, 2> dirs_;
  std::mutex m_;
  std::condition_variable cv_;
  int turn_ = 0;
  bool done_[2] = {};
};

// One run's side of the turns. The other run is let in after `pass_after`
// calls, and after any call while it waits; the target's first write can
// fail, or the run be killed right after it.
class turn_taker {
 public:
  turn_taker(turns& t, int me) : turns_(&t), me_(me) {}
  int pass_after = -1;
  bool fail_first_write = false;    // as a full disk
  bool die_at_first_write = false;  // the write lands, then the run is killed
  int calls = 0;
  bool gave_up_waiting = false;

  // Once killed, every call fails but a close: a killed process's handles
  // close all the same.
  bool dead() const { return dead_; }
  // Whether this write to a target is its first; after it, die_after_write().
  bool first_target_write() { return !std::exchange(wrote_, true); }
  void die_after_write(bool first) {
    if (first && die_at_first_write) dead_ = true;
  }
  // After each call the run made (the caller keeps its error code).
  void after_call() {
    ++calls;
    if (calls == pass_after || turns_->waiting[1 - me_]) turns_->pass(me_);
  }
  // A call that the other run made fail for now, as the system would make
  // it wait: gives the turn to the other run and says whether to try again
  // (not once the other has ended, nor for ever: 10,000 tries a run).
  bool wait_for_other() {
    if (turns_->done(1 - me_) || ++tries_ > 10000) {
      gave_up_waiting = true;
      return false;
    }
    turns_->waiting[me_] = true;
    turns_->pass(me_);
    turns_->waiting[me_] = false;
    return true;
  }

 private:
  turns* turns_;
  int me_;
  bool wrote_ = false;
  bool dead_ = false;
  int tries_ = 0;
};

// What each system gives the sweep (side_by_side_posix.cpp,
// side_by_side_windows.cpp):
// one run ("-m" or "-c") in `cwd`, its calls taking turns as `taker` says;
// its exit status.
int run_taking_turns(turn_taker& taker, const std::string& cwd, bool move);
// An ordinary run.
int run_plainly(const std::string& cwd, bool move);
// A log another program holds open as a writer would, while it lives: not
// to be moved.
class log_held_open {
 public:
  explicit log_held_open(const std::string& path);
  ~log_held_open();
  log_held_open(const log_held_open&) = delete;
  log_held_open& operator=(const log_held_open&) = delete;

 private:
#ifdef _WIN32
  void* handle_;
#else
  int fd_;
#endif
};

}  // namespace logput::testing
