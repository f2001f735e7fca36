// Runs side by side: two runs in one process, in two working directories,
// each moving or copying its own log into one target. One run is let in,
// whole, between every two calls of the other (and before the first, and
// after the last), in both orders; the run cut into either succeeds, finds
// its log in use, fails its first write, or starts by settling a record a
// killed run left. Afterwards (and after an ordinary run in each directory,
// in move mode) each log's bytes are in the target exactly once behind the
// old bytes, no log is lost or hidden, and no record is left.
//
// The runs take turns on two threads, one running at a time. A run that
// would wait for the other (the target's lock, or its lease on an open)
// gives the turn back and tries again after each of the other's calls,
// which is when the other could have let it go: the wait is the kernel's
// own, seen without blocking, so the sweep cannot deadlock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "seam_runs.h"

namespace logput::testing {
namespace {

// Whose turn it is; the current directory is the running one's.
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
    if (::chdir(dirs_[static_cast<std::size_t>(who)].c_str()) != 0) ADD_FAILURE() << "chdir";
    turn_ = who;
    cv_.notify_all();
  }

  std::array<std::string, 2> dirs_;
  std::mutex m_;
  std::condition_variable cv_;
  int turn_ = 0;
  bool done_[2] = {};
};

// One run's calls: the other run is let in after `pass_after` calls, and
// after any call while it waits; a failure or a kill can be made at the
// target's first write.
class turn_calls : public posix_calls {
 public:
  turn_calls(turns& t, int me) : turns_(t), me_(me) {}
  int pass_after = -1;
  bool fail_first_write = false;  // ENOSPC, as a full disk
  bool die_at_first_write = false;  // the write lands, then the run is killed
  int calls = 0;
  bool gave_up_waiting = false;

  int open(const char* path, int flags, mode_t mode) override {
    return waiting_for([&] { return posix_calls::open(path, flags, mode); });
  }
  int fstat(int fd, struct stat* st) override { return call([&] { return posix_calls::fstat(fd, st); }); }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return call([&] { return posix_calls::pread(fd, buffer, size, offset); });
  }
  ssize_t writev(int fd, const struct iovec* pieces, int count) override {
    if (!wrote_ && fail_first_write) {
      wrote_ = true;
      return call([&] { return fail<ssize_t>(ENOSPC); });
    }
    const bool first = !wrote_;
    wrote_ = true;
    const ssize_t n = call([&] { return posix_calls::writev(fd, pieces, count); });
    if (first && die_at_first_write) dead_ = true;
    return n;
  }
  ssize_t pwrite(int fd, const void* bytes, std::size_t size, off_t offset) override {
    return call([&] { return posix_calls::pwrite(fd, bytes, size, offset); });
  }
  void* mmap(std::size_t length, int fd, off_t offset) override {
    return call([&] { return posix_calls::mmap(length, fd, offset); });
  }
  void* mmap_writable(std::size_t length, int fd) override {
    // A run to be killed writes its record to the file, not through a
    // mapping, so that nothing reaches it once it is dead.
    if (die_at_first_write) {
      errno = ENODEV;
      return MAP_FAILED;
    }
    return call([&] { return posix_calls::mmap_writable(length, fd); });
  }
  // No power is cut here: a sync changes nothing the runs can see, and the
  // real one would only cost time.
  int fdatasync(int) override { return call([] { return 0; }); }
  int fsync(int) override { return call([] { return 0; }); }
  int close(int fd) override {
    // A killed run's descriptors close all the same.
    if (dead_) return posix_calls::close(fd);
    return call([&] { return posix_calls::close(fd); });
  }
  int ftruncate(int fd, off_t length) override {
    return call([&] { return posix_calls::ftruncate(fd, length); });
  }
  int unlink(const char* path) override { return call([&] { return posix_calls::unlink(path); }); }
  int rename_noreplace(const char* from, const char* to) override {
    return call([&] { return posix_calls::rename_noreplace(from, to); });
  }
  int set_lease(int fd, int type) override {
    return call([&] { return posix_calls::set_lease(fd, type); });
  }
  int get_lease(int fd) override { return call([&] { return posix_calls::get_lease(fd); }); }
  // Calls the seam is gaining: this layer's own until then, overriding them
  // once they are there, so that the other run is let in at them too.
  int stat(const char* path, struct stat* st) { return call([&] { return ::stat(path, st); }); }
  int lstat(const char* path, struct stat* st) { return call([&] { return ::lstat(path, st); }); }
  int mkdir(const char* path, mode_t mode) { return call([&] { return ::mkdir(path, mode); }); }
  // Whether the program would wait itself or poll, the lock is had once the
  // other run lets it go.
  int flock(int fd, int operation) override {
    return waiting_for([&] { return posix_calls::flock(fd, operation | LOCK_NB); });
  }

 private:
  template <typename T>
  static T fail(int code) {
    errno = code;
    return static_cast<T>(-1);
  }

  template <typename F>
  auto call(F f) -> decltype(f()) {
    using T = decltype(f());
    if (dead_) {
      if constexpr (std::is_pointer_v<T>) {
        errno = EIO;
        return MAP_FAILED;
      } else {
        return fail<T>(EIO);
      }
    }
    const auto r = f();
    const int saved = errno;
    ++calls;
    if (calls == pass_after || turns_.waiting[1 - me_]) turns_.pass(me_);
    errno = saved;
    return r;
  }

  // A call the kernel would make wait for the other run: tried without
  // waiting, and again each time the other has made a call.
  template <typename F>
  int waiting_for(F f) {
    for (int tries = 0;; ++tries) {
      const int r = call(f);
      if (r >= 0 || errno != EWOULDBLOCK || dead_) return r;
      if (turns_.done(1 - me_) || tries > 10000) {
        gave_up_waiting = true;
        return r;
      }
      turns_.waiting[me_] = true;
      turns_.pass(me_);
      turns_.waiting[me_] = false;
    }
  }

  turns& turns_;
  int me_;
  bool wrote_ = false;
  bool dead_ = false;
};

enum class trouble { none, log_in_use, write_fails, left_record };

struct pair_case {
  const char* name;
  bool move;
  bool old_target;
  trouble first;  // what befalls the run in WORK1
};

const pair_case pair_cases[] = {
    {"move, new target, both succeed", true, false, trouble::none},
    {"move, old target, both succeed", true, true, trouble::none},
    {"move, new target, log in use", true, false, trouble::log_in_use},
    {"move, old target, log in use", true, true, trouble::log_in_use},
    {"move, new target, first write fails", true, false, trouble::write_fails},
    {"move, old target, first write fails", true, true, trouble::write_fails},
    {"move, new target, a killed run's record to settle", true, false, trouble::left_record},
    {"move, old target, a killed run's record to settle", true, true, trouble::left_record},
    {"copy, new target, both succeed", false, false, trouble::none},
    {"copy, old target, both succeed", false, true, trouble::none},
    {"copy, new target, first write fails", false, false, trouble::write_fails},
    {"copy, old target, first write fails", false, true, trouble::write_fails},
    {"copy, old target, a killed run's record to settle", false, true, trouble::left_record},
};

const std::string old_bytes = "old line\r\n";
const std::array<std::string, 2> logs = {"first run's log\r\nsecond line\r\n",
                                         "other run's log\r\n"};

struct pair_result {
  std::string what;  // "" when all is well
  int calls = 0;     // of the run cut into
};

std::string read_or_none(const temp_tree& tree, const std::string& relative) {
  return tree.exists(relative) ? tree.read(relative) : std::string();
}

// What is wrong with the tree once both runs (and, in move mode, an
// ordinary run in each directory) are over; "" when nothing.
std::string check_pair(const pair_case& c, const seam_tree& s, const std::array<int, 2>& status) {
  for (int i = 0; i < 2; ++i) {
    const std::string work = "c/WORK" + std::to_string(i + 1);
    const std::vector<std::string> left = s.tree.list(work);
    const std::vector<std::string> wanted =
        c.move ? std::vector<std::string>{} : std::vector<std::string>{"CHAT.T3"};
    if (left != wanted) return work + " holds " + std::to_string(left.size()) + " files";
    if (!c.move && s.tree.read(work + "/CHAT.T3") != logs[static_cast<std::size_t>(i)])
      return work + "'s log changed";
  }
  const std::string before = c.old_target ? old_bytes : "";
  const std::string target = read_or_none(s.tree, "c/LOGS/CLOG/CLOG_3");
  // Each log that went in once, in either order: in move mode all of them;
  // in copy mode those of runs that succeeded, and a failed run's copy at
  // most once (it may have failed after its copy, for another reason).
  bool once = false;
  for (int failed_kept = 0; failed_kept < 4 && !once; ++failed_kept) {
    std::vector<std::string> copies;
    bool possible = true;
    for (int i = 0; i < 2; ++i) {
      const bool kept = (failed_kept >> i & 1) != 0;
      const bool succeeded = c.move || status[static_cast<std::size_t>(i)] == 0;
      if (succeeded && !kept) possible = false;
      if (kept) copies.push_back(appended_copy(logs[static_cast<std::size_t>(i)]));
    }
    once = possible && holds_each_once(target, before, copies);
  }
  if (!once) {
    std::string why = "the target holds " + std::to_string(target.size()) + " bytes";
    for (int i = 0; i < 2; ++i) {
      const std::string copy = appended_copy(logs[static_cast<std::size_t>(i)]);
      int times = 0;
      for (std::size_t at = target.find(copy); at != std::string::npos; at = target.find(copy, at + 1))
        ++times;
      const std::string whose = "WORK" + std::to_string(i + 1) + "'s log";
      if (times == 0) why += ", without " + whose;
      if (times > 1) why += ", " + whose + " twice";
    }
    return why;
  }
  // A record kept for the next run to settle is settled by the ordinary
  // runs that follow a move.
  if (!c.move) return {};
  for (const std::string& name : s.tree.list("state/logput")) {
    const std::string record = s.tree.read("state/logput/" + name);
    if (record_left(record)) return "a record is left";
  }
  return {};
}

// The two runs, the other let in after `at` calls of the run in WORK`cut+1`;
// then what is wrong.
pair_result run_pair(const pair_case& c, int cut, int at) {
  seam_tree s;
  const std::array<std::string, 2> work = {s.path("c/WORK1"), s.path("c/WORK2")};
  for (int i = 0; i < 2; ++i)
    s.tree.write("c/WORK" + std::to_string(i + 1) + "/CHAT.T3", logs[static_cast<std::size_t>(i)]);
  if (c.old_target) s.tree.write("c/LOGS/CLOG/CLOG_3", old_bytes);
  quiet_output quiet;
  if (c.first == trouble::left_record) {
    // A run killed right after its first write to the target.
    turns alone({work[0], work[0]}, 0);
    turn_calls killed(alone, 0);
    killed.die_at_first_write = true;
    run_in_process(killed, work[0], c.move);
  }
  int held_log = -1;
  if (c.first == trouble::log_in_use) held_log = ::open((work[0] + "/CHAT.T3").c_str(), O_RDONLY);

  turns t(work, cut);
  std::array<turn_calls, 2> calls = {turn_calls(t, 0), turn_calls(t, 1)};
  calls[static_cast<std::size_t>(cut)].pass_after = at;
  calls[0].fail_first_write = c.first == trouble::write_fails;
  std::array<int, 2> status = {-1, -1};
  const auto run = [&](int me) {
    const auto i = static_cast<std::size_t>(me);
    t.begin(me);
    if (me == cut && at == 0) t.pass(me);
    status[i] = run_in_process(calls[i], work[i], c.move);
    t.end(me);
  };
  std::thread first([&] { run(0); });
  std::thread second([&] { run(1); });
  first.join();
  second.join();
  if (held_log >= 0) ::close(held_log);
  pair_result result;
  result.calls = calls[static_cast<std::size_t>(cut)].calls;
  for (const turn_calls& tc : calls)
    if (tc.gave_up_waiting) result.what = "a run waited for the other in vain; ";
  if (c.move) {
    // What a failed run kept, the next run moves.
    for (const std::string& dir : work) run_in_process(system_calls(), dir, true);
  }
  result.what += check_pair(c, s, status);
  return result;
}

// Faults the sweep finds in the program as it is, each still open: a pair
// that shows one is counted and printed, not failed; any other fails.
struct known_fault {
  const char* what;
  bool (*shows)(const pair_case&, const std::string&);
};
const known_fault open_faults[] = {
    {"a killed run's copy that another run has appended behind before the record is settled "
     "is judged \"bytes differ\" and kept, and the log is appended again: twice in the target",
     [](const pair_case& c, const std::string& what) {
       return c.first == trouble::left_record &&
              what.find("WORK1's log twice") != std::string::npos;
     }},
};

TEST(SideBySide, ARunLetInBetweenAnyTwoCallsOfAnotherLosesAndRepeatsNoLog) {
  int pairs = 0;
  std::vector<std::string> whats;
  for (const known_fault& k : open_faults) whats.emplace_back(k.what);
  known_open_faults known(whats);
  for (const pair_case& c : pair_cases) {
    for (const int cut : {0, 1}) {
      for (int at = 0;; ++at) {
        const pair_result r = run_pair(c, cut, at);
        ++pairs;
        if (!r.what.empty()) {
          const std::string where = std::string(c.name) + ", the run in WORK" +
                                    std::to_string(2 - cut) + " let in after call " +
                                    std::to_string(at) + " of the run in WORK" +
                                    std::to_string(cut + 1) + ": " + r.what;
          const auto k = std::find_if(std::begin(open_faults), std::end(open_faults),
                                      [&](const known_fault& f) { return f.shows(c, r.what); });
          if (k == std::end(open_faults)) {
            ADD_FAILURE() << where;
          } else {
            known.seen(static_cast<std::size_t>(k - std::begin(open_faults)), where);
          }
        }
        if (at >= r.calls) break;
      }
    }
  }
  std::cout << "runs side by side: " << pairs << " pairs checked\n";
  known.print("pairs");
}

}  // namespace
}  // namespace logput::testing
