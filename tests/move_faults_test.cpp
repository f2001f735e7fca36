// The faults a move must survive on real files: a target another run made
// and removed again, another run's append while a left record is settled,
// a log that cannot be put back, a deletion not yet durable, a failed roll
// back, a log that is a link, calls a file system carried out but reported
// as failed, a record whose target or folder is not what it says, a wait
// for another run's lock, and an append cut into more pieces than one
// write takes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failing_calls.h"
#include "host/posix/guards.h"
#include "host/posix/host.h"
#include "mapping/log_files.h"
#include "test_support.h"
#include "transfer/intent_record.h"
#include "transfer/transfer.h"

namespace logput {
namespace {

using testing::temp_tree;

const std::string target_dos = "C:\\LOGS\\CLOG\\CLOG_3.";
const std::string log_root = "C:\\LOGS\\";
const std::string old_bytes = "old line\r\n";

std::string copy_of(const std::string& log) { return "\r\n" + testing::byte_loop_repair(log); }

// A log of about `size` bytes, its lines numbered, some ending CR CR LF.
std::string numbered_log(std::size_t size) {
  std::string log;
  for (int i = 0; log.size() < size; ++i)
    log += "line " + std::to_string(i) + (i % 7 == 0 ? "\r\r\n" : "\r\n");
  return log;
}

file_identity identity_at(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool write_text(append_target& out, const std::string& text) {
  const byte_span piece(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return out.write(std::span<const byte_span>(&piece, 1));
}

// A posix host whose opens of a target, and cuts of a recorded file, let
// something else happen first or right after; its pauses take no time but
// are counted.
class hooked_host : public posix_host {
 public:
  explicit hooked_host(posix_calls& calls = system_calls()) : posix_host(calls, false) {}

  std::function<void()> after_open;  // once, after the next open of a target
  std::function<void()> before_cut;  // once, before a recorded file is opened to be cut
  unsigned paused_ms = 0;

  std::unique_ptr<output_file> open_append(std::string_view path, host_error& why) override {
    auto out = posix_host::open_append(path, why);
    if (after_open) std::exchange(after_open, nullptr)();
    return out;
  }
  std::unique_ptr<output_file> open_recorded_target(std::string_view host_name,
                                                    host_error& why) override {
    if (before_cut) std::exchange(before_cut, nullptr)();
    return posix_host::open_recorded_target(host_name, why);
  }
  void pause(unsigned milliseconds) override { paused_ms += milliseconds; }
};

// Drive C: on <tree>/c, the log CHAT.T3 in C:\WORK, the current directory;
// its target C:\LOGS\CLOG\CLOG_3.
class MoveFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char* real = ::realpath(tree_.root().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    root_ = real;
    std::free(real);
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    if (const char* c = std::getenv("LOGPUT_DRIVE_C")) saved_drive_ = c;
    ::setenv("LOGPUT_DRIVE_C", (root_ + "/c").c_str(), 1);
    tree_.make_dir("c/WORK");
    tree_.make_dir("c/LOGS/CLOG");
    ASSERT_EQ(::chdir((root_ + "/c/WORK").c_str()), 0);
  }
  void TearDown() override {
    host_error why;
    posix_host(system_calls(), false).clear_intent(why);
    EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    if (saved_drive_) {
      ::setenv("LOGPUT_DRIVE_C", saved_drive_->c_str(), 1);
    } else {
      ::unsetenv("LOGPUT_DRIVE_C");
    }
  }

  std::string at(const std::string& relative) const { return root_ + "/c/" + relative; }
  std::string log_path() const { return at("WORK/CHAT.T3"); }
  std::string aside_path() const { return at("WORK/.CHAT.T3.logput-moving"); }
  std::string target_path() const { return at("LOGS/CLOG/CLOG_3"); }
  std::optional<std::string> target() const {
    if (!tree_.exists("c/LOGS/CLOG/CLOG_3")) return std::nullopt;
    return tree_.read("c/LOGS/CLOG/CLOG_3");
  }
  std::optional<std::string> log_left() const {
    if (!tree_.exists("c/WORK/CHAT.T3")) return std::nullopt;
    return tree_.read("c/WORK/CHAT.T3");
  }
  static std::string record(host& h) {
    host_error why;
    return h.load_intent(why).value_or("(unreadable)");
  }
  // What a run killed in its append of CHAT.T3 leaves in its record.
  struct left_record {
    std::string target_name = target_dos;
    std::string target_file;  // the target's place in c/, LOGS/CLOG/CLOG_3 when empty
    std::string target_host;  // the host name kept, its path when empty
    std::string source_host;  // the log's, its path when empty
    bool created = false;
  };
  // The record, the target old_bytes long before the append; the log is
  // CHAT.T3, or the file set aside when there is none.
  void leave_record(const left_record& left) const {
    const std::string target_file = at(left.target_file.empty() ? "LOGS/CLOG/CLOG_3"
                                                                : left.target_file);
    intent_record r;
    r.target_host = left.target_host.empty() ? target_file : left.target_host;
    r.target_dos = left.target_name;
    r.target_id = identity_at(target_file);
    r.target_length = old_bytes.size();
    r.target_created = left.created;
    r.source_host = left.source_host.empty() ? log_path() : left.source_host;
    r.source_dos = "CHAT.T3";
    r.source_id = identity_at(tree_.exists("c/WORK/CHAT.T3") ? log_path() : aside_path());
    host_error why;
    ASSERT_TRUE(posix_host(system_calls(), false).save_intent(encode_intent(r), true, why))
        << why.reason;
  }
  // A run in C:\WORK that settles what was left, then appends CHAT.T3.
  struct outcome {
    bool ok = false;
    std::string err;
  };
  // The next run settles the record kept and says `said`; the target is
  // as it was before the append, the record gone.
  void next_run_settles(const std::string& said) const {
    hooked_host next;
    const outcome settled = settle(next);
    EXPECT_TRUE(settled.ok);
    EXPECT_NE(settled.err.find(said), std::string::npos) << settled.err;
    EXPECT_EQ(target(), old_bytes);
    EXPECT_EQ(record(next), "");
  }
  static outcome settle(host& h) {
    run_state run{h, {1, 1}};
    ::testing::internal::CaptureStderr();
    settle_left_intent(run, log_root);
    return {!run.record_kept, ::testing::internal::GetCapturedStderr()};
  }
  static outcome move(host& h, run_flags flags = {1, 1}) {
    run_state run{h, flags};
    ::testing::internal::CaptureStderr();
    const bool ok = append_log(run, "CHAT.T3", target_dos).ok;
    return {ok, ::testing::internal::GetCapturedStderr()};
  }

  temp_tree tree_;
  std::string root_;

 private:
  std::string saved_cwd_;
  std::optional<std::string> saved_drive_;
};

// Another run (of another directory) made the target, then gave up and
// removed it again, after this run had opened it: this run opens it again
// once it holds the lock, and its log lands in a file that is there.
TEST_F(MoveFaults, ATargetRemovedAfterItsOpenIsOpenedAgainUnderTheLock) {
  struct removal_case {
    const char* name;
    bool other_wrote;  // the other run wrote, then took it back
    run_flags flags;
  };
  const removal_case cases[] = {
      {"the other run wrote nothing (its log in use), move", false, {1, 1}},
      {"the other run's append failed and was taken back, move", true, {1, 1}},
      {"the other run wrote nothing, copy", false, {1, 0}},
  };
  const std::string log = numbered_log(5000);
  for (const removal_case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.write("c/WORK/CHAT.T3", log);
    posix_host other(system_calls(), false);
    auto theirs = testing::open_append(other, target_path());
    ASSERT_NE(theirs, nullptr);
    ASSERT_TRUE(theirs->created());
    hooked_host h;
    h.after_open = [&] {
      if (c.other_wrote) {
        ASSERT_EQ(theirs->lock(), guard_result::held);
        ASSERT_TRUE(write_text(*theirs, "\r\ntheirs"));
      }
      EXPECT_TRUE(theirs->roll_back());
    };
    const outcome got = move(h, c.flags);
    EXPECT_TRUE(got.ok) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(target(), copy_of(log));
    EXPECT_EQ(log_left().has_value(), c.flags.do_delete == 0);
    ::unlink(target_path().c_str());
  }
}

// The target this run made is removed by another program and a new file
// made under its name before this run's lock: the new file is opened and
// appended to, as any target found removed is.
TEST_F(MoveFaults, ATargetMadeThenReplacedBeforeTheLockIsOpenedAgain) {
  const std::string log = numbered_log(5000);
  tree_.write("c/WORK/CHAT.T3", log);
  hooked_host h;
  h.after_open = [&] {
    ASSERT_EQ(::unlink(target_path().c_str()), 0);
    tree_.write("c/LOGS/CLOG/CLOG_3", "new");
  };
  const outcome got = move(h, {1, 1});
  EXPECT_TRUE(got.ok) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(target(), "new" + copy_of(log));
  EXPECT_EQ(log_left(), std::nullopt);
}

// A run whose log was in use took back an append it never began: the
// target stays as it is, whatever another run appended since it was
// opened, and a file it made goes only while nobody else holds it.
TEST_F(MoveFaults, TakingBackAnAppendThatWroteNothingChangesNothing) {
  tree_.write("c/LOGS/CLOG/CLOG_3", old_bytes);
  posix_host ours_host(system_calls(), false);
  posix_host other(system_calls(), false);
  auto ours = testing::open_append(ours_host, target_path());
  auto theirs = testing::open_append(other, target_path());
  ASSERT_EQ(theirs->lock(), guard_result::held);
  ASSERT_TRUE(write_text(*theirs, "\r\ntheirs"));
  ASSERT_TRUE(theirs->close());
  EXPECT_TRUE(ours->roll_back());
  EXPECT_EQ(target(), old_bytes + "\r\ntheirs");

  ::unlink(target_path().c_str());
  auto made = testing::open_append(ours_host, target_path());
  ASSERT_TRUE(made->created());
  auto waiting = testing::open_append(other, target_path());
  ASSERT_EQ(waiting->lock(), guard_result::held);
  EXPECT_TRUE(made->roll_back());  // the other run holds it: it stays
  EXPECT_EQ(waiting->still_named(), true);
  ASSERT_TRUE(write_text(*waiting, "\r\nwaited"));
  ASSERT_TRUE(waiting->close());
  EXPECT_EQ(target(), "\r\nwaited");
}

// A left record is settled under the target's lock, at the length its tail
// was compared at: another run's append made meanwhile is not cut off, and
// the record stays for the next run.
TEST_F(MoveFaults, SettlingCutsNothingAnotherRunAppendedMeanwhile) {
  const std::string log = numbered_log(20000);
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "another run holds the target's lock" : "another run appended");
    tree_.write("c/WORK/CHAT.T3", log);
    tree_.write("c/LOGS/CLOG/CLOG_3", old_bytes + copy_of(log).substr(0, 7000));
    leave_record({});
    const int other = ::open(target_path().c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    hooked_host h;
    h.before_cut = [&] {
      if (locked) {
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
      } else {
        ASSERT_EQ(::write(other, "\r\ntheirs", 8), 8);
      }
    };
    const std::string before = old_bytes + copy_of(log).substr(0, 7000);
    const outcome got = settle(h);
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.err.find(locked ? "could not be taken back: another run holds its lock"
                                  : "could not be taken back: another program wrote to it "
                                    "meanwhile"),
              std::string::npos)
        << got.err;
    EXPECT_EQ(target(), locked ? before : before + "\r\ntheirs");
    EXPECT_NE(record(h), "");
    ::close(other);
    // Once the other run is done, the next run takes back what is ours only.
    if (locked) {
      hooked_host next;
      const outcome settled = settle(next);
      EXPECT_TRUE(settled.ok) << settled.err;
      EXPECT_EQ(target(), old_bytes);
      EXPECT_EQ(record(next), "");
    }
  }
}

// The deletion fails, and so does putting the set-aside log back: the log
// is named where it is, its record stays, and the next run puts it back.
TEST_F(MoveFaults, ALogThatCannotBePutBackIsNamedAndPutBackByTheNextRun) {
  const std::string log = numbered_log(3000);
  tree_.write("c/WORK/CHAT.T3", log);
  tree_.write("c/LOGS/CLOG/CLOG_3", old_bytes);
  testing::failing_calls calls;
  calls.counted = {testing::call::unlink, testing::call::rename};
  calls.fail_at = {2, 3};  // set aside, then the deletion and the way back fail
  hooked_host h(calls);
  const outcome got = move(h);
  if (calls.failed != " unlink rename") GTEST_SKIP() << "no leases here: nothing is set aside";
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.err.find("the log is kept as " + aside_path() + ": Permission denied"),
            std::string::npos)
      << got.err;
  EXPECT_NE(got.err.find("the next run puts the log back under its name"), std::string::npos);
  EXPECT_EQ(target(), old_bytes);
  EXPECT_EQ(log_left(), std::nullopt);
  EXPECT_EQ(tree_.read("c/WORK/.CHAT.T3.logput-moving"), log);
  EXPECT_NE(record(h), "");

  // A next run that cannot put it back either keeps the record again.
  testing::failing_calls refusing;
  refusing.counted = {testing::call::rename};
  refusing.fail_at = {1};
  hooked_host blocked(refusing);
  const outcome again = settle(blocked);
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.err.find("the log is kept as " + aside_path() +
                           ": Permission denied; the next run puts it back"),
            std::string::npos)
      << again.err;
  EXPECT_NE(record(blocked), "");
  next_run_settles("the log, left hidden, is back under its name");
  EXPECT_EQ(log_left(), log);
  EXPECT_FALSE(tree_.exists("c/WORK/.CHAT.T3.logput-moving"));
}

// The calls of a move, by kind, and whether an fsync was of a directory.
class recording_calls : public posix_calls {
 public:
  std::vector<std::string> seen;
  int unlink(const char* path) override {
    seen.emplace_back("unlink");
    return posix_calls::unlink(path);
  }
  int fsync(int fd) override {
    struct stat st {};
    posix_calls::fstat(fd, &st);
    seen.emplace_back(S_ISDIR(st.st_mode) ? "fsync directory" : "fsync");
    return posix_calls::fsync(fd);
  }
  int fdatasync(int fd) override {
    seen.emplace_back("fdatasync");
    return posix_calls::fdatasync(fd);
  }
};

// A moved log's deletion is on stable storage before its record is cleared
// or the next log's record is made durable: else a power cut could bring
// the log back while its copy stays in the target.
TEST_F(MoveFaults, TheDeletionIsDurableBeforeTheNextRecord) {
  tree_.write("c/LOGS/CLOG/CLOG_3", old_bytes);
  recording_calls calls;
  hooked_host h(calls);
  for (const char* log : {"first\r\n", "second\r\n"}) {
    tree_.write("c/WORK/CHAT.T3", log);
    EXPECT_TRUE(move(h).ok);
  }
  // Each unlink is followed by an fsync of a directory before any other sync.
  int unlinks = 0;
  for (std::size_t i = 0; i < calls.seen.size(); ++i) {
    if (calls.seen[i] != "unlink") continue;
    ++unlinks;
    ASSERT_LT(i + 1, calls.seen.size());
    EXPECT_EQ(calls.seen[i + 1], "fsync directory") << i;
  }
  EXPECT_EQ(unlinks, 2);
  EXPECT_EQ(target(), old_bytes + copy_of("first\r\n") + copy_of("second\r\n"));
}

// A roll back that fails keeps the record: the next run takes back what
// was appended, and the log is appended once, behind the old bytes.
TEST_F(MoveFaults, AFailedRollBackKeepsTheRecordForTheNextRun) {
  const std::string log = numbered_log(5 << 20);
  tree_.write("c/WORK/CHAT.T3", log);
  tree_.write("c/LOGS/CLOG/CLOG_3", old_bytes);
  testing::failing_calls calls;
  calls.counted = {testing::call::write, testing::call::truncate};
  // The runs' token, the record's room, a first write, then a write and its cut back.
  calls.fail_at = {4, 5};
  hooked_host h(calls);
  run_state run{h, {1, 0}};
  tree_.write("c/WORK/CHAT.T4", "next\r\n");
  ::testing::internal::CaptureStderr();
  transfer_log(run, "CHAT.T3", target_dos);
  // No later append of the run may put its record over the one kept.
  transfer_log(run, "CHAT.T4", "C:\\LOGS\\CLOG\\CLOG_4.");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls.failed, " write truncate");
  EXPECT_TRUE(run.any_failed);
  EXPECT_NE(err.find("could not be taken back: Input/output error; the next run takes it back\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("logput: appending CHAT.T4 to C:\\LOGS\\CLOG\\CLOG_4.: not appended: the "
                     "record of an unfinished append is kept for the next run\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(tree_.exists("c/LOGS/CLOG/CLOG_4"));
  EXPECT_NE(record(h), "");
  EXPECT_NE(target(), old_bytes);

  next_run_settles("taken back, the target as it was before");
  hooked_host next;
  EXPECT_TRUE(move(next).ok);
  EXPECT_EQ(target(), old_bytes + copy_of(log));
}

// A log that is a symbolic link moves: the link goes, once it still leads
// to the file read; the file it leads to is left alone.
TEST_F(MoveFaults, ALinkedLogIsMovedByRemovingTheLink) {
  const std::string log = numbered_log(4000);
  tree_.write("elsewhere/real.log", log);
  tree_.link("../../elsewhere/real.log", "c/WORK/CHAT.T3");
  hooked_host h;
  const outcome got = move(h);
  EXPECT_TRUE(got.ok) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(target(), copy_of(log));
  struct stat st;
  EXPECT_NE(::lstat(log_path().c_str(), &st), 0);
  EXPECT_EQ(tree_.read("elsewhere/real.log"), log);
}

// Where the record lives when neither variable names a directory: under
// the home the password database gives.
TEST(IntentRecordPlace, TheHomeOfThePasswordDatabaseWhenNoVariableIsSet) {
  struct place_case {
    const char* state;
    const char* home;
    std::string account;
    std::optional<std::string> dir;
  };
  const place_case cases[] = {
      {"/state", "/home/u", "/home/a", "/state"},
      {nullptr, "/home/u", "/home/a", "/home/u/.local/state"},
      {"relative", nullptr, "/home/a", "/home/a/.local/state"},
      {nullptr, nullptr, "/home/a", "/home/a/.local/state"},
      {nullptr, "", "", std::nullopt},
  };
  for (const place_case& c : cases) {
    SCOPED_TRACE(c.account + (c.home ? c.home : "(no HOME)"));
    EXPECT_EQ(state_directory(c.state, c.home, c.account), c.dir);
  }
}

// A record that names a target outside the log tree, or that claims a
// target it made with a length before it, is not used: nothing is cut.
TEST_F(MoveFaults, ARecordOfNoSplitLogIsNotUsed) {
  const std::string log = numbered_log(3000);
  struct record_case {
    const char* name;
    std::string target_rel;
    std::string target_name;
    bool created;
    const char* said;
  };
  const record_case cases[] = {
      {"outside the log tree", "ELSE/NOTES", "C:\\ELSE\\NOTES", false,
       "its target lies outside the log tree; the record is not used"},
      {"a made target with a length before it", "LOGS/CLOG/CLOG_3", target_dos, true,
       "intent record: unreadable, dropped"},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.write("c/WORK/CHAT.T3", log);
    const std::string held = old_bytes + copy_of(log).substr(0, 900);
    tree_.write("c/" + c.target_rel, held);
    leave_record({c.target_name, c.target_rel, "", "", c.created});
    hooked_host h;
    const outcome got = settle(h);
    EXPECT_NE(got.err.find(c.said), std::string::npos) << got.err;
    EXPECT_EQ(tree_.read("c/" + c.target_rel), held);
    EXPECT_EQ(record(h), "");
  }
}

// The drive's folder moved between the crash and the next run: the record
// finds its target and log again by their DOS names, as mapped now.
TEST_F(MoveFaults, ARecordFindsItsFilesUnderTheDrivesAsMappedNow) {
  const std::string log = numbered_log(9000);
  tree_.write("c/WORK/CHAT.T3", log);
  tree_.write("c/LOGS/CLOG/CLOG_3", old_bytes + copy_of(log).substr(0, 4000));
  leave_record({target_dos, "", "/the/old/place/c/LOGS/CLOG/CLOG_3",
                "/the/old/place/c/WORK/CHAT.T3"});
  hooked_host h;
  const outcome got = settle(h);
  EXPECT_TRUE(got.ok);
  EXPECT_NE(got.err.find("taken back, the target as it was before"), std::string::npos)
      << got.err;
  EXPECT_EQ(target(), old_bytes);
}

// Killed while its log lay under its hidden name, a move left the record;
// vazoze started a new log of that name since. A whole copy in the target:
// the hidden log goes (the move had ended). Part of one: it is cut back,
// and the hidden log, whose name is taken, is named with what to do.
TEST_F(MoveFaults, AHiddenLogIsFinishedOrNamedWhenItsNameIsTaken) {
  const std::string log = numbered_log(6000);
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "its whole copy in the target" : "part of its copy in the target");
    ::unlink(log_path().c_str());
    tree_.write("c/WORK/.CHAT.T3.logput-moving", log);
    const std::string copy = copy_of(log);
    tree_.write("c/LOGS/CLOG/CLOG_3", old_bytes + (whole ? copy : copy.substr(0, 3000)));
    leave_record({});
    tree_.write("c/WORK/CHAT.T3", "newer\r\n");
    hooked_host h;
    const outcome got = settle(h);
    EXPECT_TRUE(got.ok);
    if (whole) {
      EXPECT_NE(got.err.find("the move had ended"), std::string::npos) << got.err;
      EXPECT_FALSE(tree_.exists("c/WORK/.CHAT.T3.logput-moving"));
      EXPECT_EQ(target(), old_bytes + copy);
    } else {
      EXPECT_NE(got.err.find("the log is kept as " + aside_path() + ": File exists"),
                std::string::npos)
          << got.err;
      EXPECT_NE(got.err.find("rename it back and move it"), std::string::npos);
      EXPECT_EQ(tree_.read("c/WORK/.CHAT.T3.logput-moving"), log);
      EXPECT_EQ(target(), old_bytes);
    }
    EXPECT_EQ(log_left(), "newer\r\n");
    EXPECT_EQ(record(h), "");
    ::unlink(aside_path().c_str());
  }
}

// Another process holds the target's lock and does not let go: the wait
// is said after a second, naming the target, and given up after two
// minutes; the log stays and the run counts a failure.
TEST_F(MoveFaults, AWaitForAnotherRunsLockIsSaidAndBounded) {
  const std::string log = numbered_log(2000);
  tree_.write("c/WORK/CHAT.T3", log);
  tree_.write("c/LOGS/CLOG/CLOG_3", old_bytes);
  const int other = ::open(target_path().c_str(), O_WRONLY);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  hooked_host h;
  const outcome got = move(h);
  ::close(other);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.err, "logput: " + target_dos + ": waiting for another run that appends to it\n" +
                         "logput: appending CHAT.T3 to " + target_dos +
                         ": lock: another run held it for two minutes; given up; taken back, "
                         "the log kept\n");
  EXPECT_GE(h.paused_ms, 120u * 1000);
  EXPECT_EQ(log_left(), log);
  EXPECT_EQ(target(), old_bytes);
}

// Every call of a move and of a copy, carried out and then reported as
// failed, as a network file system may: the log is in its target exactly
// once or not at all (or, its record kept, once the next run has settled),
// and every failure is said with its reason.
TEST_F(MoveFaults, CallsCarriedOutButReportedAsFailedLoseAndRepeatNothing) {
  const std::string log = numbered_log(3 << 20);
  struct sweep_case {
    const char* name;
    run_flags flags;
    bool old_target;
  };
  const sweep_case cases[] = {
      {"move, old target", {1, 1}, true},
      {"move, new target", {1, 1}, false},
      {"copy, old target", {1, 0}, true},
  };
  for (const sweep_case& c : cases) {
    SCOPED_TRACE(c.name);
    bool reached_the_end = false;
    for (int n = 1; !reached_the_end && n < 500; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      tree_.write("c/WORK/CHAT.T3", log);
      ::unlink(target_path().c_str());
      if (c.old_target) tree_.write("c/LOGS/CLOG/CLOG_3", old_bytes);
      const std::string before = c.old_target ? old_bytes : "";
      testing::failing_calls calls;
      calls.carry_out = true;
      calls.fail_at = {n};
      outcome got;
      {
        hooked_host h(calls);
        got = move(h, c.flags);
        reached_the_end = calls.failed.empty();
        SCOPED_TRACE("failed:" + calls.failed);
        if (!got.ok) {
          EXPECT_EQ(got.err.rfind("logput: ", 0), 0u) << got.err;
          EXPECT_NE(got.err.find(": "), std::string::npos);
        }
        if (record(h) != "") {
          hooked_host next;
          got.err += settle(next).err;
        }
      }
      SCOPED_TRACE("failed:" + calls.failed + "; said: " + got.err);
      const bool moved = c.flags.do_delete != 0 && !log_left().has_value() &&
                         !tree_.exists("c/WORK/.CHAT.T3.logput-moving");
      const std::string held = target().value_or("");
      if (c.flags.do_delete != 0) {
        EXPECT_EQ(held, moved ? before + copy_of(log) : before);
      } else {
        EXPECT_TRUE(held == before || held == before + copy_of(log));
      }
      if (!moved) {
        EXPECT_EQ(tree_.exists("c/WORK/.CHAT.T3.logput-moving")
                      ? tree_.read("c/WORK/.CHAT.T3.logput-moving")
                      : log_left().value_or("(gone)"),
                  log);
      }
      if (got.ok) {
        EXPECT_EQ(held, before + copy_of(log));
      }
      ::unlink(aside_path().c_str());
    }
    EXPECT_TRUE(reached_the_end);
  }
}

// A copy batch of two logs into one target, through the planner, every
// call failing once in turn, and carried out and then reported as failed:
// each log stays as it was and is in the target once or not at all (or,
// the record kept, once the next run has settled), a run without a
// failure said has both, and every failure is said.
TEST_F(MoveFaults, EveryFailingCallOfACopyBatchKeepsEachLogOnceAtMost) {
  const std::string first = numbered_log(300);
  const std::string second = numbered_log(5000);
  struct sweep_case {
    const char* name;
    bool carry_out;
    bool old_target;
  };
  const sweep_case cases[] = {
      {"old target", false, true},
      {"new target", false, false},
      {"old target, calls carried out and reported as failed", true, true},
  };
  const craft_config config = testing::sample_config();
  for (const sweep_case& c : cases) {
    SCOPED_TRACE(c.name);
    bool reached_the_end = false;
    for (int n = 1; !reached_the_end && n < 500; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      tree_.write("c/WORK/CHAT.3", first);
      tree_.write("c/WORK/CHAT.T3", second);
      ::unlink(target_path().c_str());
      if (c.old_target) tree_.write("c/LOGS/CLOG/CLOG_3", old_bytes);
      const std::string before = c.old_target ? old_bytes : "";
      testing::failing_calls calls;
      calls.carry_out = c.carry_out;
      calls.fail_at = {n};
      bool failed = false;
      bool settled = false;
      std::size_t appended = 0;  // logs the run counts as copied
      std::string err;
      {
        hooked_host h(calls);
        run_state run{h, {1, 0}};
        ::testing::internal::CaptureStderr();
        {
          transfer_planner planner(config, run);
          for (const char* name : {"CHAT.3", "CHAT.T3"}) planner.add(name);
        }
        err = ::testing::internal::GetCapturedStderr();
        failed = run.any_failed;
        appended = run.counts.appended;
        reached_the_end = calls.failed.empty();
        if (record(h) != "") {
          hooked_host next;
          err += settle(next).err;
          settled = true;
        }
      }
      SCOPED_TRACE("failed:" + calls.failed + "; said: " + err);
      EXPECT_EQ(tree_.read("c/WORK/CHAT.3"), first);
      EXPECT_EQ(tree_.read("c/WORK/CHAT.T3"), second);
      const std::string held = target().value_or("");
      const std::string both = before + copy_of(first) + copy_of(second);
      std::size_t copies = 0;
      if (held == before + copy_of(first) || held == before + copy_of(second)) copies = 1;
      if (held == both) copies = 2;
      EXPECT_TRUE(copies != 0 || held == before) << held.size() << " bytes";
      // What the run said it copied is there (settling takes back a batch's
      // copies whatever the run said of them).
      EXPECT_TRUE(settled || copies == appended) << copies << " copies, " << appended;
      if (failed) {
        EXPECT_EQ(err.rfind("logput: ", 0), 0u) << err;
      } else {
        EXPECT_EQ(held, both);
      }
    }
    EXPECT_TRUE(reached_the_end);
  }
}

// A target that vuz izede may hold open gets whole lines only, however
// many CR pairs a line holds (each starts a piece of its own).
TEST(CopyRepaired, EveryWriteOfWholeLinesEndsAtALineEnd) {
  class lines_only : public testing::stand_in_output {
   public:
    std::vector<std::string> writes;
    file_identity identity() const override { return {}; }
    bool write(std::span<const byte_span> pieces, std::uint64_t& written) override {
      std::string w;
      for (const byte_span p : pieces) w.append(reinterpret_cast<const char*>(p.data()), p.size());
      written = w.size();
      writes.push_back(std::move(w));
      return true;
    }
  };
  std::string line;
  for (int i = 0; i < 3000; ++i) line += "a\r\r";
  line += "\r\n";
  std::string log;
  for (int i = 0; i < 40; ++i) log += line;
  log += "the last line, unended";
  testing::fake_host h;
  h.files["CHAT.T3"] = log;
  h.block_size = 4096;
  auto in = testing::open_read(h, "CHAT.T3");
  auto owned = std::make_unique<lines_only>();
  const lines_only& out = *owned;
  append_target target(std::move(owned));
  ASSERT_EQ(copy_repaired(*in, target, {}, true).end, copy_result::ending::whole);
  std::string all;
  for (std::size_t i = 0; i < out.writes.size(); ++i) {
    if (i + 1 < out.writes.size()) {
      EXPECT_EQ(out.writes[i].back(), '\n') << i;
    }
    all += out.writes[i];
  }
  EXPECT_EQ(all, copy_of(log));
}

}  // namespace
}  // namespace logput
