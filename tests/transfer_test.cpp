// Appending one log to another through the POSIX host on real files: the
// repaired bytes however the system takes them, the roll back of every
// failed append, a source cut short while it is mapped, and what move mode
// leaves behind.
#include "transfer/transfer.h"

#include "transfer/intent_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failing_calls.h"
#include "host/posix/host.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::fake_host;
using testing::temp_tree;

constexpr std::size_t mib = 1 << 20;
// Large enough to be mapped in several windows; not a multiple of anything.
constexpr std::size_t big = 5 * mib + 333;

std::string repaired(std::string_view source) { return testing::byte_loop_repair(source); }

// A chat-like log of exactly `size` bytes: lines of ASCII and bytes 0x80 to
// 0xFF (0x00 and 0x1A now and then), CR LF, about one line in 50 CR CR LF, a
// few lone CRs; and a CR run across every 256 KiB boundary, so that the runs
// straddle blocks and windows however large those are.
std::string chat_log(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  std::string log;
  log.reserve(size + 128);
  while (log.size() < size) {
    for (unsigned i = 0, n = 10 + below(70); i < n; ++i) {
      const unsigned kind = below(100);
      if (kind < 30) {
        log += static_cast<char>(0x80 + below(0x80));
      } else if (kind == 30) {
        log += below(2) == 0 ? '\0' : '\x1a';
      } else if (kind == 31 && below(10) == 0 && log.back() != '\r') {
        log += '\r';
      } else {
        log += static_cast<char>('a' + below(26));
      }
    }
    log += below(50) == 0 ? "\r\r\n" : "\r\n";
  }
  log.resize(size);
  for (std::size_t at = 256 * 1024, k = 0; at + 2 < size; at += 256 * 1024, ++k) {
    log[at - 1] = log[at] = '\r';
    if (k % 2 == 0) log[at + 1] = '\r';  // a run of three; of two at the other boundaries
  }
  return log;
}

// The same log of `size` bytes for every test that asks.
const std::string& log_of(std::size_t size) {
  static std::vector<std::unique_ptr<std::string>> made;
  for (const auto& log : made)
    if (log->size() == size) return *log;
  made.push_back(std::make_unique<std::string>(chat_log(size, static_cast<unsigned>(size))));
  return *made.back();
}

// Equality of two large byte strings, reported by the first difference.
::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size()
                                       << ", first difference at " << at;
}

file_identity identity_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Real files in a temporary tree, reached by their host paths.
class PosixAppend : public ::testing::Test {
 protected:
  temp_tree tree_;
  std::string source_ = tree_.path("WORK/CHAT.T3");
  std::string target_ = tree_.path("LOGS/CLOG_3");

  void SetUp() override { tree_.make_dir("LOGS"); }

  void put_source(const std::string& bytes) const { tree_.write("WORK/CHAT.T3", bytes); }
  void put_target(const std::optional<std::string>& bytes) const {
    if (bytes) tree_.write("LOGS/CLOG_3", *bytes);
  }
  std::optional<std::string> target() const {
    if (!tree_.exists("LOGS/CLOG_3")) return std::nullopt;
    return tree_.read("LOGS/CLOG_3");
  }
};

struct good_case {
  const char* name;
  std::size_t size;
  std::optional<std::string> old_target;  // nullopt: the append creates it
  bool move;
  std::size_t max_write = 0;
  bool refuse_mmap = false;
  bool sync_fails = false;
};

TEST_F(PosixAppend, WritesACrLfThenTheRepairedSource) {
  const good_case cases[] = {
      {"empty source, new target", 0, std::nullopt, false},
      {"small source after old content", 5000, "old line\r\n", false},
      {"read in several blocks, just too small to map", mib - 1, "x", false},
      {"one window, move mode", mib, std::nullopt, true},
      {"several windows, move mode", big, "old", true},
      {"several windows, short writes", big, "old", false, 4099},
      {"seven bytes a write", 300000, std::nullopt, false, 7},
      {"mapping refused: read instead", big, "old", true, 0, true},
      {"mapping refused, one window's worth", mib, std::nullopt, false, 0, true},
      {"not durable: no sync is made, so a failing one does no harm", 2000, "old", false, 0,
       false, true},
  };
  for (const good_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& log = log_of(c.size);
    put_source(log);
    put_target(c.old_target);
    testing::failing_calls calls;
    calls.max_write = c.max_write;
    calls.refuse_mmap = c.refuse_mmap;
    if (c.sync_fails) {
      calls.counted = {testing::call::sync};
      calls.fail_at = {1};
    }
    posix_host h(calls, false);
    run_state run{h, {1, static_cast<std::int16_t>(c.move ? 1 : 0)}};
    const file_identity source_id = identity_of(source_);
    const append_outcome got = append_log(run, source_, target_);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.source_size, c.size);
    EXPECT_EQ(got.source_id, source_id);
    EXPECT_TRUE(same_bytes(c.old_target.value_or("") + "\r\n" + repaired(log), target().value_or("")));
    if (c.move) {
      EXPECT_FALSE(tree_.exists("WORK/CHAT.T3"));
    } else {
      EXPECT_TRUE(same_bytes(log, tree_.read("WORK/CHAT.T3")));
    }
    EXPECT_EQ(calls.failed, "");
    ::unlink(target_.c_str());
  }
}

struct sweep_case {
  const char* name;
  std::size_t size;
  bool old_target;
  bool move;
  std::size_t max_write = 0;
  bool refuse_mmap = false;
};

const sweep_case sweeps[] = {
    {"small log, old target, copy mode", 1000, true, false},
    {"small log, new target, move mode", 1000, false, true},
    {"mapped log in windows, old target, move mode", big, true, true},
    {"mapped log in windows, new target, copy mode", big, false, false},
    {"mapping refused, short writes, move mode", 3 * mib + 5, true, true, 700000, true},
};

// The note a failed transfer of CHAT.T3 leaves on standard error: one line,
// naming what failed and why.
bool is_one_note(const std::string& err) {
  return err.rfind("logput: ", 0) == 0 && !err.empty() && err.back() == '\n' &&
         err.find('\n') == err.size() - 1;
}

// The transfer of one match, and what it printed on standard output and
// standard error.
std::pair<std::string, std::string> captured_transfer(run_state& run, std::string_view source,
                                                      std::string_view target) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  transfer_log(run, source, target);
  run.h.flush_out();
  std::string out = ::testing::internal::GetCapturedStdout();
  return {out, ::testing::internal::GetCapturedStderr()};
}

// Takes out of `err` the note that the intent record could not be kept (the
// transfer goes on without it); whether there was one.
bool take_record_note(std::string& err) {
  const std::string start = "logput: intent record: ";
  const std::size_t at = err.find(start);
  if (at == std::string::npos) return false;
  // The record itself, or the records of other directories' runs, unseen.
  for (const std::string end :
       {"; going on, but a crash during an append would leave its bytes in the target\n",
        "; going on, but a record a run in another directory left is not looked for\n"}) {
    const std::size_t stop = err.find(end, at);
    if (stop == std::string::npos || err.find('\n', at) != stop + end.size() - 1) continue;
    err.erase(at, stop + end.size() - at);
    return true;
  }
  return false;
}

// What the system says for the call failing_calls fails (" write" and so on).
std::string reason_of(const std::string& failed) {
  if (failed == " open") return "Too many open files";
  if (failed == " write") return "No space left on device";
  if (failed == " unlink" || failed == " rename") return "Permission denied";
  return "Input/output error";
}

// Every system call of one transfer fails once, in turn. Whatever fails,
// the target is as it was, the log is as it was, the run counts a failure,
// and one line on standard error names the step and the system's reason.
TEST_F(PosixAppend, EveryFailingCallLeavesTargetAndLogAsTheyWere) {
  const std::string old = "old content\r\n\r";
  for (const sweep_case& c : sweeps) {
    SCOPED_TRACE(c.name);
    const std::string& log = log_of(c.size);
    bool succeeded = false;
    for (int n = 1; !succeeded && n < 10000; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      put_source(log);
      put_target(c.old_target ? std::optional<std::string>(old) : std::nullopt);
      const std::optional<std::string> before = target();
      testing::failing_calls calls;
      calls.fail_at = {n};
      calls.max_write = c.max_write;
      calls.refuse_mmap = c.refuse_mmap;
      posix_host h(calls, false);
      run_state run{h, {1, static_cast<std::int16_t>(c.move ? 1 : 0)}};
      auto [out, err] = captured_transfer(run, source_, target_);
      succeeded = calls.failed.empty();
      SCOPED_TRACE("failed:" + calls.failed);
      if (take_record_note(err)) {
        // The record could not be kept or dropped: said once, and the
        // transfer is as if it had been.
        EXPECT_EQ(out + err, "");
        EXPECT_FALSE(run.any_failed);
        EXPECT_TRUE(same_bytes(before.value_or("") + "\r\n" + repaired(log),
                               target().value_or("")));
        EXPECT_EQ(tree_.exists("WORK/CHAT.T3"), !c.move);
        ::unlink(target_.c_str());
        continue;
      }
      // A mapping refused is no failure: the rest is read instead. Nor is
      // a failed look of the lookup that it finds its way around (another
      // look, the directory's listing): then the whole append, unsaid.
      const bool looked_around = (calls.failed == " stat" || calls.failed == " list" ||
                                  calls.failed == " path") &&
                                 !run.any_failed && out + err == "";
      // The token of the runs that keep records only spares looks at other
      // directories' records: without it, each look lists them.
      const bool token_only = calls.failed_on.ends_with("/runs");
      if (succeeded || calls.failed == " mmap" || looked_around || token_only) {
        EXPECT_FALSE(run.any_failed);
        EXPECT_TRUE(same_bytes(before.value_or("") + "\r\n" + repaired(log), target().value_or("")));
        EXPECT_EQ(tree_.exists("WORK/CHAT.T3"), !c.move);
        EXPECT_EQ(out + err, "");
        ::unlink(target_.c_str());
        continue;
      }
      if (calls.failed == " close" && err.empty()) {
        // The close of the log itself, after everything was read: no harm.
        EXPECT_FALSE(run.any_failed);
        ::unlink(target_.c_str());
        continue;
      }
      if (calls.failed == " fstat" && err.empty()) {
        // The look at the target's length once it is locked: without it the
        // length at its open stands, and the append goes on.
        EXPECT_FALSE(run.any_failed);
        EXPECT_TRUE(same_bytes(before.value_or("") + "\r\n" + repaired(log),
                               target().value_or("")));
        ::unlink(target_.c_str());
        continue;
      }
      // The target's close, once the log had gone: nothing can be taken
      // back then, but its bytes were synced before the log went. Or the
      // sync of the log's directory after its deletion: the record stays,
      // so that a log a power cut brings back is taken back.
      const bool unsynced = err.find("; the log was moved, but its deletion may not survive a "
                                     "power cut: the next run looks again\n") !=
                            std::string::npos;
      if (c.move && (unsynced || (calls.failed == " close" &&
                                  err.find("; the log was moved, its bytes on stable storage\n") !=
                                      std::string::npos))) {
        EXPECT_TRUE(run.any_failed);
        EXPECT_EQ(run.record_kept, unsynced);
        EXPECT_TRUE(same_bytes(before.value_or("") + "\r\n" + repaired(log),
                               target().value_or("")));
        EXPECT_FALSE(tree_.exists("WORK/CHAT.T3"));
        EXPECT_TRUE(is_one_note(err)) << err;
        ::unlink(target_.c_str());
        continue;
      }
      EXPECT_TRUE(run.any_failed);
      EXPECT_EQ(target().has_value(), before.has_value());
      EXPECT_TRUE(same_bytes(before.value_or(""), target().value_or("")));
      EXPECT_TRUE(same_bytes(log, tree_.read("WORK/CHAT.T3")));
      EXPECT_TRUE(is_one_note(err)) << err;
      const bool open_failed = out.rfind("Can't open ", 0) == 0;
      if (open_failed) {
        // Which file could not be opened, on standard output as ever; why, on
        // standard error.
        EXPECT_TRUE(out == "Can't open inputfile : " + source_ + "\n" ||
                    out == "Can't open outfput file : " + target_ + "\n")
            << out;
      } else {
        EXPECT_EQ(out, "");
        EXPECT_EQ(err.rfind("logput: appending " + source_ + " to " + target_ + ": ", 0), 0u)
            << err;
        EXPECT_NE(err.find("; taken back, the log kept\n"), std::string::npos) << err;
      }
      // The reason is the system's word for the call that failed, behind the
      // step it failed in.
      EXPECT_NE(err.find(": " + reason_of(calls.failed) + (open_failed ? "\n" : "; ")),
                std::string::npos)
          << err;
      for (const char* step : {"read", "write", "sync"}) {
        if (calls.failed == std::string(" ") + step) {
          EXPECT_NE(err.find(std::string(": ") + step + ": "), std::string::npos) << err;
        }
      }
      ::unlink(target_.c_str());
    }
    EXPECT_TRUE(succeeded);
  }
}

// The roll back itself fails: each of its calls in turn, after a write
// failed. The log stays; standard error says whether what was appended could
// be taken back, and why not.
TEST_F(PosixAppend, FailedRollBackIsReported) {
  for (const bool old_target : {true, false}) {
    SCOPED_TRACE(old_target ? "old target" : "new target");
    bool reached_the_end = false;
    for (int extra = 1; !reached_the_end && extra < 30; ++extra) {
      SCOPED_TRACE("call " + std::to_string(extra) + " after the failed write");
      put_source(log_of(big));
      put_target(old_target ? std::optional<std::string>("old") : std::nullopt);
      const std::optional<std::string> before = target();
      testing::failing_calls calls;
      calls.counted = {testing::call::write};
      calls.fail_at = {3};  // the record's write, then the target's first, then its second
      calls.then_fail = {extra};
      posix_host h(calls, false);
      run_state run{h, {1, 0}};
      ::testing::internal::CaptureStderr();
      const bool ok = append_log(run, source_, target_).ok;
      std::string err = ::testing::internal::GetCapturedStderr();
      take_record_note(err);  // its drop, after the roll back, may fail too
      EXPECT_FALSE(ok);
      EXPECT_TRUE(same_bytes(log_of(big), tree_.read("WORK/CHAT.T3")));
      EXPECT_TRUE(is_one_note(err)) << err;
      const std::string start = "logput: appending " + source_ + " to " + target_ +
                                ": write: No space left on device; ";
      EXPECT_EQ(err.rfind(start, 0), 0u) << err;
      reached_the_end = calls.failed == " write";
      if (err.find("taken back, the log kept\n") != std::string::npos) {
        EXPECT_EQ(target(), before);
      } else {
        EXPECT_NE(err.find("the log kept, but what was appended could not be taken back: "),
                  std::string::npos)
            << err;
        EXPECT_NE(target(), before);
      }
      ::unlink(target_.c_str());
    }
    EXPECT_TRUE(reached_the_end);
  }
}

TEST_F(PosixAppend, RollBackLeavesWhatAnotherProgramAppended) {
  // vuz izede may write its own log while we append to it: cutting back to
  // the old length would take its line too.
  put_target("old\r\n");
  posix_host h(system_calls(), false);
  const auto out = testing::open_append(h, target_);
  ASSERT_NE(out, nullptr);
  const std::string ours = "\r\nours";
  const byte_span piece(reinterpret_cast<const unsigned char*>(ours.data()), ours.size());
  ASSERT_TRUE(out->write(std::span<const byte_span>(&piece, 1)));
  {
    std::ofstream other(target_, std::ios::binary | std::ios::app);
    other << "vuz line\r\n";
  }
  EXPECT_FALSE(out->roll_back());
  EXPECT_EQ(target(), "old\r\n\r\noursvuz line\r\n");
}

// Two runs open one target; the second waits for the first's lock. What the
// first appended meanwhile is behind the second's start: the second takes
// back only its own bytes, even when the first found no target and made it.
TEST_F(PosixAppend, ARunThatWaitedForTheTargetTakesBackOnlyItsOwn) {
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "target there" : "target made by the first run");
    put_target(existed ? std::optional<std::string>("old\r\n") : std::nullopt);
    posix_host first_host(system_calls(), false);
    posix_host second_host(system_calls(), false);
    const auto waiting = testing::open_append(first_host, target_);
    const auto first = testing::open_append(second_host, target_);
    ASSERT_NE(waiting, nullptr);
    ASSERT_NE(first, nullptr);
    const std::string theirs = "\r\ntheirs";
    const byte_span their_piece(reinterpret_cast<const unsigned char*>(theirs.data()),
                                theirs.size());
    ASSERT_EQ(first->lock(), guard_result::held);
    ASSERT_TRUE(first->write(std::span<const byte_span>(&their_piece, 1)));
    ASSERT_TRUE(first->close());
    ASSERT_EQ(waiting->lock(), guard_result::held);
    const std::string before = target().value_or("");
    EXPECT_EQ(waiting->size(), before.size());
    const std::string ours = "\r\nours";
    const byte_span piece(reinterpret_cast<const unsigned char*>(ours.data()), ours.size());
    ASSERT_TRUE(waiting->write(std::span<const byte_span>(&piece, 1)));
    EXPECT_TRUE(waiting->roll_back());
    EXPECT_EQ(target(), before);
    ::unlink(target_.c_str());
  }
}

// The transfer in each run mode, on real files.
TEST_F(PosixAppend, EachModeDoesItsShare) {
  struct mode_case {
    const char* name;
    run_flags flags;
    bool appended;
    bool source_left;
  };
  const mode_case cases[] = {
      {"test mode", {0, 0}, false, true},
      {"copy mode", {1, 0}, true, true},
      {"move mode", {1, 1}, true, false},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& log = log_of(big);
    put_source(log);
    posix_host h(system_calls(), false);
    run_state run{h, c.flags};
    transfer_log(run, source_, target_);
    EXPECT_FALSE(run.any_failed);
    EXPECT_EQ(target().has_value(), c.appended);
    if (c.appended) {
      EXPECT_TRUE(same_bytes("\r\n" + repaired(log), target().value_or("")));
    }
    EXPECT_EQ(tree_.exists("WORK/CHAT.T3"), c.source_left);
    ::unlink(target_.c_str());
  }
}

// A source that changes on disk once it has been read to its end, before
// it is deleted: it grows, or another file takes its name.
class hooked_input : public testing::passing_input {
 public:
  hooked_input(std::unique_ptr<input_file> inner, std::function<void()> at_end)
      : passing_input(std::move(inner)), at_end_(std::move(at_end)) {}

  std::optional<byte_span> next_block() override {
    const auto block = pass(inner_->next_block());
    if (block && block->empty() && at_end_) std::exchange(at_end_, nullptr)();
    return block;
  }

 private:
  std::function<void()> at_end_;
};

class changing_host : public posix_host {
 public:
  changing_host(posix_calls& calls, std::function<void()> at_end)
      : posix_host(calls, false), at_end_(std::move(at_end)) {}

  std::unique_ptr<input_file> open_read(std::string_view path, host_error& why) override {
    auto in = posix_host::open_read(path, why);
    if (!in) return in;
    return std::make_unique<hooked_input>(std::move(in), at_end_);
  }

 private:
  std::function<void()> at_end_;
};

// A log that changed or was opened by another program after it was read is
// not moved: the append is taken back and the log kept. A changed log is
// named on standard output, an opened one on standard error; so is one cut
// short after more than one read, whose bytes may not all be from one
// moment (one read whole is named as changed, as one grown). A held log
// can only be replaced, not written, without its opener being seen; where
// leases are refused it can be written too. A log replaced under its name
// cannot give its inode to the new file while it is still open.
TEST_F(PosixAppend, MoveModeTakesBackALogThatChangedOrWasOpened) {
  enum class seen { changed, cut, opened };
  struct change_case {
    const char* name;
    bool leases;
    std::function<void(const temp_tree&)> change;
    seen outcome;
    std::string source = "same size";
  };
  // More than one read's worth, less than is mapped.
  const std::string long_log = std::string(300 * 1024, 'x');
  const change_case cases[] = {
      {"grown, no lease", false,
       [](const temp_tree& t) { t.write("WORK/CHAT.T3", t.read("WORK/CHAT.T3") + "new\r\n"); },
       seen::changed},
      {"cut, no lease", false, [](const temp_tree& t) { t.write("WORK/CHAT.T3", "same"); },
       seen::changed},
      {"cut after several reads, no lease", false,
       [](const temp_tree& t) { t.write("WORK/CHAT.T3", "same"); }, seen::cut, long_log},
      {"removed and made anew, same size", true,
       [](const temp_tree& t) {
         ASSERT_EQ(::unlink(t.path("WORK/CHAT.T3").c_str()), 0);
         t.write("WORK/CHAT.T3", "same size");
       },
       seen::changed},
      {"renamed over", true,
       [](const temp_tree& t) {
         t.write("WORK/OTHER", "new size!");
         ASSERT_EQ(::rename(t.path("WORK/OTHER").c_str(), t.path("WORK/CHAT.T3").c_str()), 0);
       },
       seen::changed},
      {"opened to be written", true,
       [](const temp_tree& t) {
         // It would wait for the lease; this opener does not wait.
         EXPECT_EQ(::open(t.path("WORK/CHAT.T3").c_str(), O_WRONLY | O_APPEND | O_NONBLOCK), -1);
         EXPECT_EQ(errno, EWOULDBLOCK);
       },
       seen::opened},
  };
  for (const change_case& c : cases) {
    for (const bool old_target : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (old_target ? ", old target" : ", new target"));
      put_source(c.source);
      put_target(old_target ? std::optional<std::string>("old\r\n") : std::nullopt);
      const std::optional<std::string> before = target();
      std::string after;
      testing::failing_calls calls;
      calls.refuse_leases = !c.leases;
      changing_host h(calls, [&] {
        c.change(tree_);
        // Reading a held log would wait for its lease.
        after = c.outcome == seen::opened ? c.source : tree_.read("WORK/CHAT.T3");
      });
      run_state run{h, {1, 1}};
      auto [out, err] = captured_transfer(run, source_, target_);
      if (!c.leases) {
        // Said once each, for the first file it is true of: nothing can be
        // leased, nor locked.
        const std::string warnings =
            "logput: " + source_ + ": cannot be leased; going on, but another program that "
            "opens it is not seen: Invalid argument\n"
            "logput: " + target_ + ": cannot be locked; going on, but a run from another "
            "directory is not kept out: No locks available\n";
        EXPECT_EQ(err.substr(0, warnings.size()), warnings);
        err = err.substr(std::min(err.size(), warnings.size()));
      }
      const std::string appending = "logput: appending " + source_ + " to " + target_ + ": ";
      switch (c.outcome) {
        case seen::changed:
          EXPECT_EQ(out, "Source changed, not moved : " + source_ + "\n");
          EXPECT_EQ(err, "");
          break;
        case seen::cut:
          EXPECT_EQ(out, "");
          EXPECT_EQ(err,
                    appending + "read: cut short while it was read; taken back, the log kept\n");
          break;
        case seen::opened:
          EXPECT_EQ(out, "");
          EXPECT_EQ(err, appending + "move: another program opened the log meanwhile; taken "
                                     "back, the log kept\n");
          break;
      }
      EXPECT_TRUE(run.any_failed);
      EXPECT_EQ(target(), before);
      EXPECT_EQ(tree_.read("WORK/CHAT.T3"), after);
      ::unlink(target_.c_str());
    }
  }
}

// Where logs cannot be leased, a writer may append to the log at any time:
// a line that lands while the target syncs, just before the deletion, is
// seen, and the log stays with it.
class writing_at_target_sync : public testing::failing_calls {
 public:
  explicit writing_at_target_sync(std::string log) : log_(std::move(log)) { refuse_leases = true; }
  int fdatasync(int fd) override {
    // The first sync is the intent record's, the second the target's.
    if (++syncs_ == 2) std::ofstream(log_, std::ios::binary | std::ios::app) << "late line\r\n";
    return failing_calls::fdatasync(fd);
  }

 private:
  std::string log_;
  int syncs_ = 0;
};

TEST_F(PosixAppend, ALineWrittenWhileTheTargetSyncsStaysInTheLog) {
  put_source("early line\r\n");
  put_target("old\r\n");
  writing_at_target_sync calls(source_);
  posix_host h(calls, false);
  run_state run{h, {1, 1}};
  const auto [out, err] = captured_transfer(run, source_, target_);
  EXPECT_EQ(out, "Source changed, not moved : " + source_ + "\n");
  EXPECT_TRUE(run.any_failed);
  EXPECT_EQ(target(), "old\r\n");
  EXPECT_EQ(tree_.read("WORK/CHAT.T3"), "early line\r\nlate line\r\n");
}

// A signal during an append: it stops at the next block, is taken back, and
// no further log starts.
TEST(TransferLog, AnInterruptedAppendIsTakenBack) {
  fake_host h;
  h.block_size = 4;
  h.files["CHAT.T3"] = "line one\r\nline two\r\n";
  h.files["CLOG_3"] = "old";
  int reads = 0;
  h.before_read = [&](fake_host& f) {
    if (++reads == 2) f.interrupted = 15;
  };
  run_state run{h, {1, 1}};
  transfer_log(run, "CHAT.T3", "CLOG_3");
  EXPECT_TRUE(run.any_failed);
  EXPECT_EQ(h.files["CLOG_3"], "old");
  EXPECT_EQ(h.files.count("CHAT.T3"), 1u);
  EXPECT_EQ(h.err, "logput: appending CHAT.T3 to CLOG_3: interrupted; taken back, the log kept\n");
  EXPECT_EQ(h.intent, "");
  h.err.clear();
  transfer_log(run, "CHAT.T3", "CLOG_3");  // no further log starts
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.events.back(), "roll back CLOG_3");
}

// A record of another directory's run that names the target, whose
// directory can be locked, and that then holds nothing (its file gone
// under the listing): it is found again at every look. The look ends after
// a few rounds, and the log goes in as without it.
class record_found_again : public other_record {
 public:
  explicit record_found_again(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& bytes() const override { return bytes_; }
  guard_result lock_run(std::string_view) override {
    bytes_.clear();
    return guard_result::held;
  }
  std::string host_name_in(std::string_view name) const override { return std::string(name); }
  bool clear(host_error&) override { return true; }

 private:
  std::string bytes_;
};

class host_with_a_record_elsewhere : public fake_host {
 public:
  int looks = 0;
  std::vector<std::unique_ptr<other_record>> other_records(host_error& why) override {
    why = {};
    ++looks;
    intent_record r;
    r.target_dos = "C:\\LOGS\\CLOG_3";
    r.target_host = r.target_dos;
    r.target_id = testing::fake_identity(r.target_dos);
    r.target_length = 3;
    r.source_host = r.source_dos = "CHAT.T3";
    r.source_id = {9, 9};
    r.run_dir = "/elsewhere";
    std::vector<std::unique_ptr<other_record>> records;
    records.push_back(std::make_unique<record_found_again>(encode_intent(r)));
    return records;
  }
};

TEST(TransferLog, ARecordElsewhereFoundAgainAndAgainEndsTheLook) {
  host_with_a_record_elsewhere h;
  h.files["CHAT.T3"] = "log\r\n";
  h.files["C:\\LOGS\\CLOG_3"] = "old";
  run_state run{h, {1, 1}};
  run.log_root = "C:\\LOGS";
  const auto outcome = transfer_log(run, "CHAT.T3", "C:\\LOGS\\CLOG_3");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(h.files["C:\\LOGS\\CLOG_3"], "old\r\nlog\r\n");
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.looks, 2 * 8);  // each round looks, then settles
}

// The record of an append is kept while its bytes go to the target: on
// stable storage in move mode only, and dropped once it is done.
TEST(TransferLog, TheIntentRecordDescribesTheAppendInProgress) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    fake_host h;
    h.files["CHAT.T3"] = "log\r\n";
    h.files["CLOG_3"] = "old";
    std::optional<intent_record> seen;
    h.before_read = [&](fake_host& f) {
      if (!seen) seen = decode_intent(f.intent);
    };
    run_state run{h, {1, static_cast<std::int16_t>(move ? 1 : 0)}};
    transfer_log(run, "CHAT.T3", "CLOG_3");
    EXPECT_FALSE(run.any_failed);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->target_host, "CLOG_3");
    EXPECT_EQ(seen->target_dos, "CLOG_3");
    EXPECT_EQ(seen->target_length, 3u);
    EXPECT_FALSE(seen->target_created);
    EXPECT_EQ(seen->target_id, testing::fake_identity("CLOG_3"));
    EXPECT_EQ(seen->source_host, "CHAT.T3");
    EXPECT_EQ(seen->source_id, testing::fake_identity("CHAT.T3"));
    EXPECT_EQ(h.durable_intents, move ? 1 : 0);
    EXPECT_EQ(h.intent, "");
  }
}

// The same through the recording host: a source whose size differs from
// the bytes read stays, and its append is taken back.
TEST(TransferLog, SourceThatGrewIsNotMoved) {
  fake_host h;
  h.files["CHAT.T3"] = "line\r\r\n";
  h.before_read = [](fake_host& f) {
    if (f.files.count("C:\\LOGS\\CLOG\\CLOG_3.") != 0)
      f.files["CHAT.T3"] = "line\r\r\nlate line\r\n";
  };
  run_state run{h, {1, 1}};
  transfer_log(run, "CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3.");
  EXPECT_EQ(h.out, "Source changed, not moved : CHAT.T3\n");
  EXPECT_TRUE(run.any_failed);
  EXPECT_EQ(h.files["CHAT.T3"], "line\r\r\nlate line\r\n");
  EXPECT_EQ(h.files.count("C:\\LOGS\\CLOG\\CLOG_3."), 0u);
  EXPECT_EQ(h.events, (std::vector<std::string>{"read CHAT.T3", "append C:\\LOGS\\CLOG\\CLOG_3.",
                                                "sync C:\\LOGS\\CLOG\\CLOG_3.", "delete CHAT.T3",
                                                "roll back C:\\LOGS\\CLOG\\CLOG_3."}));

  // A source that stayed as it was goes, silently, its record kept
  // durably while its bytes went to the target and dropped after.
  fake_host steady;
  steady.files["CHAT.T3"] = "line\r\r\n";
  run_state calm{steady, {1, 1}};
  transfer_log(calm, "CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3.");
  EXPECT_EQ(steady.out + steady.err, "");
  EXPECT_FALSE(calm.any_failed);
  EXPECT_EQ(steady.files.count("CHAT.T3"), 0u);
  EXPECT_EQ(steady.events, (std::vector<std::string>{"read CHAT.T3", "append C:\\LOGS\\CLOG\\CLOG_3.",
                                                     "sync C:\\LOGS\\CLOG\\CLOG_3.",
                                                     "delete CHAT.T3", "sync removal CHAT.T3"}));
  EXPECT_EQ(steady.durable_intents, 1);
  EXPECT_EQ(steady.intent, "");
}

// Cuts the source short on disk at one call of next_block: before the block
// is taken, or right after, while the block is being scanned.
constexpr std::size_t half_of_it = ~std::size_t{0};

struct cut_plan {
  const char* name;
  int call;
  bool after;             // after the block was handed out
  std::size_t keep_from;  // bytes kept past the start of the block; half_of_it: half the block
};

class cutting_input : public testing::passing_input {
 public:
  cutting_input(std::unique_ptr<input_file> inner, std::string path, const cut_plan& plan)
      : passing_input(std::move(inner)), path_(std::move(path)), plan_(plan) {}

  std::optional<byte_span> next_block() override {
    ++calls_;
    const bool now = calls_ == plan_.call;
    if (now && !plan_.after) cut(offset_ + plan_.keep_from);
    const auto block = inner_->next_block();
    error_ = inner_->error();
    if (!block) return block;
    if (now && plan_.after)
      cut(offset_ + (plan_.keep_from == half_of_it ? block->size() / 2 : plan_.keep_from));
    offset_ += block->size();
    return block;
  }
  // A cut breaks a lease: this host plays one whose file system has none.
  guard_result hold() override { return guard_result::unsupported; }
  bool held() const override { return false; }
  bool disturbed() override { return false; }

 private:
  void cut(std::size_t length) {
    EXPECT_EQ(::truncate(path_.c_str(), static_cast<off_t>(length)), 0);
  }

  std::string path_;
  cut_plan plan_;
  int calls_ = 0;
  std::size_t offset_ = 0;
};

class cutting_host : public posix_host {
 public:
  cutting_host(std::string path, const cut_plan& plan)
      : posix_host(system_calls(), false), path_(std::move(path)), plan_(plan) {}

  std::unique_ptr<input_file> open_read(std::string_view path, host_error& why) override {
    auto in = posix_host::open_read(path, why);
    if (!in) return in;
    return std::make_unique<cutting_input>(std::move(in), path_, plan_);
  }

 private:
  std::string path_;
  cut_plan plan_;
};

TEST_F(PosixAppend, SourceCutShortWhileMappedFailsAndIsTakenBack) {
  const cut_plan plans[] = {
      {"cut inside the first block while it is scanned", 1, true, half_of_it},
      {"cut to nothing while the first block is scanned", 1, true, 0},
      {"cut inside the next block before it is mapped", 2, false, 3 * 4096 + 5},
      {"cut at the start of the next block", 2, false, 0},
      {"cut inside the third block while it is scanned", 3, true, half_of_it},
      {"cut inside the last page, where no signal comes", 3, true, mib + 233},
  };
  // Twice over: a window that is never given back would show in the end.
  for (int round = 0; round < 2; ++round) {
    for (const cut_plan& plan : plans) {
      SCOPED_TRACE(plan.name);
      for (const bool old_target : {true, false}) {
        put_source(log_of(big));
        put_target(old_target ? std::optional<std::string>("old\r\n") : std::nullopt);
        const std::optional<std::string> before = target();
        cutting_host h(source_, plan);
        run_state run{h, {1, 1}};
        transfer_log(run, source_, target_);
        EXPECT_TRUE(run.any_failed);
        EXPECT_EQ(target(), before);
        EXPECT_TRUE(tree_.exists("WORK/CHAT.T3"));
        ::unlink(target_.c_str());
      }
    }
  }
  const std::string& log = log_of(big);
  put_source(log);
  posix_host h(system_calls(), false);
  run_state run{h, {1, 0}};
  EXPECT_TRUE(append_log(run, source_, target_).ok);
  EXPECT_TRUE(same_bytes("\r\n" + repaired(log), target().value_or("")));
}

// An input that hands out its blocks from two buffers in turn, so a block
// is overwritten at the call after next, and an output that records what it
// is given. Whatever the block sizes, the bytes written are the repaired
// source: no piece is written from a block that has gone.
class two_buffer_input : public testing::stand_in_input {
 public:
  two_buffer_input(const std::string& source, std::vector<std::size_t> sizes)
      : source_(source), sizes_(std::move(sizes)) {}

  std::optional<byte_span> next_block() override {
    std::vector<unsigned char>& buffer = buffers_[turn_];
    turn_ ^= 1;
    const std::size_t want = sizes_.empty() ? 0 : sizes_[calls_++ % sizes_.size()];
    const std::size_t n = std::min(want, source_.size() - offset_);
    buffer.assign(source_.begin() + static_cast<std::ptrdiff_t>(offset_),
                  source_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
    offset_ += n;
    return byte_span(buffer.data(), n);
  }
  bool intact() override { return true; }
  file_identity identity() const override { return {}; }

 private:
  const std::string& source_;
  std::vector<std::size_t> sizes_;
  std::vector<unsigned char> buffers_[2];
  std::size_t turn_ = 0;
  std::size_t calls_ = 0;
  std::size_t offset_ = 0;
};

class recording_output : public testing::stand_in_output {
 public:
  explicit recording_output(std::string old) : bytes(std::move(old)), old_size_(bytes.size()) {}
  std::uint64_t size_at_open() const override { return old_size_; }
  file_identity identity() const override { return {}; }
  bool write(std::span<const byte_span> pieces, std::uint64_t& written) override {
    ++writes;
    const std::size_t before = bytes.size();
    for (const byte_span piece : pieces)
      bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    written = bytes.size() - before;
    write_ends.push_back(bytes.empty() ? '\0' : bytes.back());
    return true;
  }

  std::string bytes;
  int writes = 0;
  std::string write_ends;  // the last byte of each write

 private:
  std::size_t old_size_;
};

// A recording output as an append sees it.
struct recorded_target {
  explicit recorded_target(std::string old)
      : owned(std::make_unique<recording_output>(std::move(old))), out(*owned),
        target(std::move(owned)) {}
  std::unique_ptr<recording_output> owned;
  recording_output& out;
  append_target target;
};

TEST(CopyRepaired, NeverWritesFromABlockThatHasGone) {
  struct block_case {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> blocks;
  };
  // A log of nothing but CRs loses half its bytes: a block then rarely
  // reaches a write boundary.
  const std::string crs(3 * mib + 1, '\r');
  const block_case cases[] = {
      {"small blocks", 700000, {1000, 1, 4096, 333}},
      {"blocks of a quarter MiB", big, {256 * 1024}},
      {"blocks around a MiB", big, {mib - 1, mib + 1, 3 * mib / 2}},
      {"large and tiny blocks in turn", big, {2 * mib, 3, 2 * mib - 7, 1}},
  };
  for (const block_case& c : cases) {
    for (const bool whole_lines : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (whole_lines ? ", whole lines" : ""));
      const std::string& log = log_of(c.size);
      two_buffer_input in(log, c.blocks);
      recorded_target recorded("old");
      const recording_output& out = recorded.out;
      EXPECT_EQ(copy_repaired(in, recorded.target, {}, whole_lines),
                (copy_result{copy_result::ending::whole, c.size}));
      EXPECT_TRUE(same_bytes("old\r\n" + repaired(log), out.bytes));
      const bool lines_fit_blocks =
          std::all_of(c.blocks.begin(), c.blocks.end(), [](std::size_t b) { return b >= 4096; });
      if (whole_lines && lines_fit_blocks) {
        // Every write but the last ends a line (none is longer than a
        // block): another program's write lands between two of ours only.
        EXPECT_EQ(out.write_ends.substr(0, out.write_ends.size() - 1),
                  std::string(out.write_ends.size() - 1, '\n'));
        EXPECT_GT(out.writes, 1);
      }
    }
  }
  for (const std::size_t block : {std::size_t{1000}, 2 * mib - 1}) {
    SCOPED_TRACE("only CRs, blocks of " + std::to_string(block));
    two_buffer_input in(crs, {block});
    recorded_target recorded("");
    const recording_output& out = recorded.out;
    EXPECT_EQ(copy_repaired(in, recorded.target),
              (copy_result{copy_result::ending::whole, crs.size()}));
    EXPECT_TRUE(same_bytes("\r\n" + repaired(crs), out.bytes));
  }
}

}  // namespace
}  // namespace logput
