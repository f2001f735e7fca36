// A move never loses or duplicates a log, on the real program and real
// files: logs that cannot be deleted, that change or are opened while they
// move, runs interrupted or killed at exact calls (through the test-only
// seamed binary), file-size limits, runs side by side, and the intent
// record settled in each of its outcomes. Every case ends with the target
// holding its old bytes and at most one whole copy of each log, and once an
// ordinary run follows, exactly one and no log left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "expected_texts.h"
#include "transfer/intent_record.h"
#include "test_support.h"

namespace logput::testing {
namespace {

const std::string clog_3 = "C:\\LOGS\\CLOG\\CLOG_3.";
const std::string old_bytes = "old line\r\n";

// A running program: its standard output and error go to files.
struct process {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
};

struct finished {
  int status = -1;  // the raw wait status
  std::string out;
  std::string err;
  bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool killed_by(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

process spawn(const std::string& binary, const std::vector<std::string>& args,
              std::map<std::string, std::string> env, const std::string& cwd,
              const std::string& name, std::function<void()> in_child = nullptr) {
  env.emplace("LC_ALL", "C");
  env.emplace("XDG_STATE_HOME", test_state_home());
  process p{-1, cwd + "/../../" + name + ".out", cwd + "/../../" + name + ".err"};
  std::vector<std::string> env_strings;
  for (const auto& [key, value] : env) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<std::string> argv_strings{binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = c_strings(argv_strings);
  p.pid = ::fork();
  if (p.pid == 0) {
    const int out = ::open(p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(p.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (in_child) in_child();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return p;
}

// Waits for it, at most `seconds`: a run that hangs is killed and fails the test.
finished wait_for(const process& p, int seconds = 60) {
  finished f;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (::waitpid(p.pid, &f.status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the run did not end in " << seconds << " s";
      ::kill(p.pid, SIGKILL);
      ::waitpid(p.pid, &f.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  f.out = read_file(p.out_path);
  f.err = read_file(p.err_path);
  return f;
}

// A chat log of about `size` bytes, its lines numbered, some ending CR CR LF.
std::string numbered_log(std::size_t size, const std::string& tag = "line") {
  std::string log;
  for (int i = 0; log.size() < size; ++i)
    log += tag + " " + std::to_string(i) + (i % 7 == 0 ? "\r\r\n" : "\r\n");
  return log;
}

struct move_setup : sample_setup {
  move_setup() : sample_setup(chat_model()) {
    tree.make_dir("c/LOGS/CLOG");
    tree.write("c/LOGS/CLOG/CLOG_3", old_bytes);
    tree.make_dir("seam");
  }
  std::string target() const { return tree.read("c/LOGS/CLOG/CLOG_3"); }
  bool log_left(const std::string& name = "CHAT.T3") const { return tree.exists("c/WORK/" + name); }

  finished run_real(const std::vector<std::string>& args, const std::string& name = "real") const {
    return wait_for(spawn(LOGPUT_BINARY, args, env, cwd, name));
  }
  process start_seamed(const std::string& seam, const std::vector<std::string>& args = {"-m"},
                       const std::string& dir = "c/WORK") const {
    auto seamed_env = env;
    seamed_env["LOGPUT_SEAM"] = seam;
    seamed_env["LOGPUT_SEAM_DIR"] = tree.path("seam");
    return spawn(LOGPUT_SEAMED_BINARY, args, seamed_env, tree.path(dir), "seamed");
  }
  // Runs the seamed program on `log` until the seam kills it.
  void kill_at(const std::string& seam, const std::string& log) const {
    tree.write("c/WORK/CHAT.T3", log);
    const finished f = wait_for(start_seamed(seam));
    EXPECT_TRUE(f.killed_by(SIGKILL)) << f.status;
  }
  bool paused() const {
    return wait_until([&] { return tree.exists("seam/paused"); });
  }
  void let_go() const { tree.write("seam/go", ""); }

  // Where the program keeps this directory's intent record.
  std::string record_path() const {
    struct stat st;
    EXPECT_EQ(::stat(cwd.c_str(), &st), 0);
    char name[64];
    std::snprintf(name, sizeof name, "/logput/%llx-%llx.intent",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return test_state_home() + name;
  }
  std::string record() const { return read_file(record_path()); }

  // An ordinary move after the case: every log goes, each exactly once.
  void ordinary_move_ends_it(const std::string& expected_target) const {
    const finished f = run_real({"-m"}, "after");
    EXPECT_TRUE(f.exited_with(0)) << f.status << f.err;
    EXPECT_EQ(f.err, "");
    EXPECT_TRUE(same_bytes(expected_target, target()));
    EXPECT_EQ(tree.list("c/WORK"), std::vector<std::string>{});
    EXPECT_EQ(record(), "");
  }

  static ::testing::AssertionResult same_bytes(const std::string& expected,
                                               const std::string& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    return ::testing::AssertionFailure() << "sizes " << expected.size() << " and "
                                         << actual.size() << ", first difference at " << at;
  }
};

std::string copy_of(const std::string& log) { return "\r\n" + byte_loop_repair(log); }

std::string move_listing() {
  return mode_header(mode::move) + expected_listing("CHAT.T3", clog_3);
}

std::string appending_note(const std::string& what) {
  return "logput: appending CHAT.T3 to " + clog_3 + ": " + what + "\n";
}

// A log that cannot be deleted is not moved: its append is taken back, the
// run fails and says why. Every later move would have appended it again.
TEST(MoveEndToEnd, ALogThatCannotBeDeletedIsNotMoved) {
  struct obstacle {
    const char* name;
    std::function<bool(const move_setup&)> put;  // false: not on this host
    std::function<void(const move_setup&)> lift;
    std::string reason;
  };
  const obstacle cases[] = {
      {"read-only",
       [](const move_setup& s) {
         s.tree.make_read_only("c/WORK/CHAT.T3");
         return true;
       },
       [](const move_setup& s) { ::chmod(s.tree.path("c/WORK/CHAT.T3").c_str(), 0644); },
       "delete: read-only"},
      {"immutable",
       [](const move_setup& s) { return set_immutable(s.tree.path("c/WORK/CHAT.T3"), true); },
       [](const move_setup& s) { set_immutable(s.tree.path("c/WORK/CHAT.T3"), false); },
       "delete: Operation not permitted"},
      {"its directory may not change",
       [](const move_setup& s) { return set_immutable(s.cwd, true); },
       [](const move_setup& s) { set_immutable(s.cwd, false); },
       "delete: Operation not permitted"},
  };
  for (const obstacle& c : cases) {
    SCOPED_TRACE(c.name);
    move_setup s;
    const std::string log = numbered_log(3000);
    s.tree.write("c/WORK/CHAT.T3", log);
    if (!c.put(s)) {
      std::printf("skipped: %s is not possible here\n", c.name);
      continue;
    }
    const finished f = s.run_real({"-m"});
    c.lift(s);
    EXPECT_TRUE(f.exited_with(1)) << f.status;
    EXPECT_EQ(f.out, move_listing());
    EXPECT_EQ(f.err, appending_note(c.reason + "; taken back, the log kept") + counts_note(0, 0, 1));
    EXPECT_EQ(s.target(), old_bytes);
    EXPECT_EQ(s.tree.read("c/WORK/CHAT.T3"), log);
    s.ordinary_move_ends_it(old_bytes + copy_of(log));
  }
}

// A log replaced under its name while it moves, a new one made in its place
// just before the deletion, or as the log, found as it was, is set aside:
// the new one is never deleted unappended.
TEST(MoveEndToEnd, ALogReplacedBeforeItsDeletionIsNotMoved) {
  struct replace_case {
    const char* name;
    std::function<void(const move_setup&)> replace;
  };
  // Paused at the target's sync (the first sync is the intent record's),
  // and when the log is about to be set aside.
  const char* const pauses[] = {"sync:2:pause", "rename:1:pause"};
  const replace_case cases[] = {
      {"removed and made anew, the same size",
       [](const move_setup& s) {
         ASSERT_EQ(::unlink(s.tree.path("c/WORK/CHAT.T3").c_str()), 0);
         s.tree.write("c/WORK/CHAT.T3", numbered_log(3000, "news"));
       }},
      {"renamed over", [](const move_setup& s) {
         s.tree.write("c/NEW", numbered_log(3000, "news"));
         const std::string to = s.tree.path("c/WORK/CHAT.T3");
         ASSERT_EQ(::rename(s.tree.path("c/NEW").c_str(), to.c_str()), 0);
       }},
  };
  for (const char* pause : pauses) {
    for (const replace_case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + pause);
      move_setup s;
      const std::string log = numbered_log(3000);
      s.tree.write("c/WORK/CHAT.T3", log);
      const process p = s.start_seamed(pause);
      ASSERT_TRUE(s.paused());
      c.replace(s);
      const std::string replacement = s.tree.read("c/WORK/CHAT.T3");
      s.let_go();
      const finished f = wait_for(p);
      EXPECT_TRUE(f.exited_with(1)) << f.status;
      EXPECT_EQ(f.out, move_listing() + "Source changed, not moved : CHAT.T3\n");
      EXPECT_EQ(f.err, counts_note(0, 0, 1));
      EXPECT_EQ(s.target(), old_bytes);
      EXPECT_EQ(s.tree.read("c/WORK/CHAT.T3"), replacement);
      s.ordinary_move_ends_it(old_bytes + copy_of(replacement));
    }
  }
}

// Whether a lease on some file is being broken: an opener waits for it.
bool lease_breaking() {
  return read_file("/proc/locks").find("LEASE  BREAKING") != std::string::npos;
}

// vazoze opens its log to write a line while the log moves: its open waits,
// the move steps back, and the line lands in the log that stays.
TEST(MoveEndToEnd, ALogOpenedWhileItMovesStays) {
  move_setup s;
  const std::string log = numbered_log(3000);
  s.tree.write("c/WORK/CHAT.T3", log);
  const process p = s.start_seamed("sync:2:pause");  // the target's sync
  ASSERT_TRUE(s.paused());
  const pid_t writer = ::fork();
  if (writer == 0) {
    std::ofstream late(s.tree.path("c/WORK/CHAT.T3"), std::ios::binary | std::ios::app);
    late << "late line\r\n";
    late.close();
    ::_exit(late ? 0 : 1);
  }
  EXPECT_TRUE(wait_until(lease_breaking));  // the writer waits for the move
  s.let_go();
  const finished f = wait_for(p);
  int writer_status = 0;
  ::waitpid(writer, &writer_status, 0);
  EXPECT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0);
  EXPECT_TRUE(f.exited_with(1)) << f.status;
  EXPECT_EQ(f.out, move_listing());
  EXPECT_EQ(f.err, appending_note("move: another program opened the log meanwhile; taken back, "
                                  "the log kept") +
                       counts_note(0, 0, 1));
  EXPECT_EQ(s.target(), old_bytes);
  EXPECT_EQ(s.tree.read("c/WORK/CHAT.T3"), log + "late line\r\n");
  s.ordinary_move_ends_it(old_bytes + copy_of(log + "late line\r\n"));
}

// A writer that keeps its log open: the log is not moved ("in use"), so
// nothing it writes later goes into a deleted file.
TEST(MoveEndToEnd, ALogHeldOpenByItsWriterIsNotMoved) {
  move_setup s;
  s.tree.write("c/WORK/CHAT.T3", "first\r\n");
  const int writer = ::open(s.tree.path("c/WORK/CHAT.T3").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  const finished f = s.run_real({"-m"});
  EXPECT_TRUE(f.exited_with(1)) << f.status;
  EXPECT_EQ(f.out, move_listing());
  EXPECT_EQ(f.err, "logput: CHAT.T3: in use by another program; not appended\n" +
                       counts_note(0, 0, 1));
  EXPECT_EQ(s.target(), old_bytes);
  EXPECT_EQ(::write(writer, "second\r\n", 8), 8);
  ::close(writer);
  s.ordinary_move_ends_it(old_bytes + copy_of("first\r\nsecond\r\n"));
}

// vazoze writing its log the way it does (open, append a line, close, every
// millisecond) while moves run one after another: every line reaches the
// target exactly once, in order.
TEST(MoveEndToEnd, ALogWrittenDuringRepeatedMovesLosesAndRepeatsNothing) {
  move_setup s;
  s.tree.write("c/LOGS/CLOG/CLOG_3", "");
  constexpr int lines = 3000;
  const std::string log_path = s.tree.path("c/WORK/CHAT.T3");
  const pid_t writer = ::fork();
  if (writer == 0) {
    for (int i = 0; i < lines; ++i) {
      const int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
      const std::string line = "line " + std::to_string(i) + "\r\n";
      if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        ::_exit(1);
      ::close(fd);
      ::usleep(1000);
    }
    ::_exit(0);
  }
  int runs = 0;
  int writer_status = 0;
  while (::waitpid(writer, &writer_status, WNOHANG) == 0) {
    const finished f = s.run_real({"-m"});
    EXPECT_TRUE(f.exited_with(0) || f.exited_with(1)) << f.status << f.err;
    ++runs;
  }
  EXPECT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0);
  const finished last = s.run_real({"-m"});
  EXPECT_TRUE(last.exited_with(0)) << last.err;
  EXPECT_FALSE(s.log_left());
  // Each move put a CR LF before what it appended; the lines between, in
  // order, are the lines written, each once.
  std::istringstream target(s.target());
  std::string expected;
  std::string found;
  std::size_t moves = 0;
  for (std::string line; std::getline(target, line);) {
    if (line == "\r") {
      ++moves;
      continue;
    }
    found += line + "\n";
  }
  for (int i = 0; i < lines; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(found, expected);
  EXPECT_GT(runs, 1);
  std::printf("%d runs, %zu moves\n", runs, moves);
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT during a large append: the append is
// taken back, no further log is started, the run says so and ends by the
// signal.
TEST(MoveEndToEnd, ASignalTakesTheAppendBackAndEndsTheRun) {
  const std::pair<const char*, int> signals[] = {
      {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}};
  const std::string big = numbered_log(12 << 20);
  for (const auto& [name, signal] : signals) {
    SCOPED_TRACE(name);
    move_setup s;
    s.tree.write("c/WORK/CHAT.T3", big);
    s.tree.write("c/WORK/CHAT.T4", "next log\r\n");
    const finished f = wait_for(s.start_seamed(std::string("write:3:") + name));
    EXPECT_TRUE(f.killed_by(signal)) << f.status;
    EXPECT_EQ(f.out, move_listing());
    EXPECT_EQ(f.err, appending_note("interrupted; taken back, the log kept") +
                         "logput: the run was interrupted: no further log was started\n" +
                         counts_note(0, 0, 1));
    EXPECT_TRUE(move_setup::same_bytes(old_bytes, s.target()));
    EXPECT_TRUE(s.log_left("CHAT.T3"));
    EXPECT_TRUE(s.log_left("CHAT.T4"));
    EXPECT_EQ(s.record(), "");
    const finished after = s.run_real({"-m"});
    EXPECT_TRUE(after.exited_with(0));
    EXPECT_TRUE(move_setup::same_bytes(old_bytes + copy_of(big), s.target()));
    EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_4"), copy_of("next log\r\n"));
    EXPECT_EQ(s.tree.list("c/WORK"), std::vector<std::string>{});
  }
}

// A file-size limit below the log: a failed write, taken back; the run is
// not killed by SIGXFSZ.
TEST(MoveEndToEnd, AFileSizeLimitIsAFailedWriteTakenBack) {
  move_setup s;
  const std::string log = numbered_log(3 << 20);
  s.tree.write("c/WORK/CHAT.T3", log);
  const finished f = wait_for(spawn(LOGPUT_BINARY, {"-m"}, s.env, s.cwd, "limited", [] {
    const struct rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }));
  EXPECT_TRUE(f.exited_with(1)) << f.status;
  EXPECT_EQ(f.out, move_listing());
  EXPECT_EQ(f.err, appending_note("write: File too large; taken back, the log kept") +
                       counts_note(0, 0, 1));
  EXPECT_TRUE(move_setup::same_bytes(old_bytes, s.target()));
  s.ordinary_move_ends_it(old_bytes + copy_of(log));
}

// Killed where no handler runs: the intent record lets the next run take
// back what the append left, whatever point it was killed at.
TEST(MoveEndToEnd, AKilledMoveIsTakenBackByTheNextRun) {
  struct kill_case {
    const char* name;
    const char* seam;
    const char* found;  // what the next run says of the record
    bool finished = false;  // the next run finishes the move: no log is left to list
  };
  const kill_case cases[] = {
      {"half a write in", "write:3:KILL", "taken back, the target as it was before"},
      {"first write, half of it", "write:1:KILL", "taken back, the target as it was before"},
      {"before any byte", "write:1:KILL0", "nothing of it reached the target"},
      {"all appended and synced, the log not yet deleted", "sync:2:KILLAFTER",
       "taken back, the target as it was before"},
      {"the log set aside under its hidden name, not yet deleted", "unlink:1:KILL0",
       "the move had ended: its whole copy is in the target, and the log, left hidden, is "
       "deleted",
       true},
  };
  const std::string big = numbered_log(6 << 20);
  for (const kill_case& c : cases) {
    SCOPED_TRACE(c.name);
    move_setup s;
    s.kill_at(c.seam, big);
    EXPECT_NE(s.record(), "");
    // A dry run foresees the settling, and changes nothing of it.
    const std::string record = s.record();
    const finished dry = s.run_real({"--dry-run"});
    EXPECT_TRUE(dry.exited_with(0)) << dry.status;
    EXPECT_NE(dry.out.find("\nleft by an unfinished run: appending CHAT.T3 to " + clog_3 +
                           ": the run settles it first: " + c.found + "\n"),
              std::string::npos)
        << dry.out;
    EXPECT_EQ(s.record(), record);
    const finished after = s.run_real({"-m"});
    EXPECT_TRUE(after.exited_with(0)) << after.status;
    const std::string listing = move_listing();
    EXPECT_EQ(after.out, c.finished ? listing.substr(0, listing.find('\n', 1) + 1) : listing);
    EXPECT_EQ(after.err, "logput: left by an unfinished run: appending CHAT.T3 to " + clog_3 +
                             ": " + c.found + "\n");
    EXPECT_TRUE(move_setup::same_bytes(old_bytes + copy_of(big), s.target()));
    EXPECT_FALSE(s.log_left());
    EXPECT_EQ(s.record(), "");
  }
}

// What a left record cannot settle is left as it is, and said.
TEST(MoveEndToEnd, ALeftRecordThatDoesNotMatchLeavesTheTargetAlone) {
  const std::string log = numbered_log(3 << 20);
  struct left_case {
    const char* name;
    const char* seam;
    std::function<void(const move_setup&)> after_kill;
    const char* found;
    std::function<std::string(const move_setup&)> expected_target;
  };
  const left_case cases[] = {
      {"the move had ended: its log gone", "unlink:1:KILLAFTER", nullptr,
       "the log is gone or replaced, as after a finished move; the target left as it is",
       [&](const move_setup&) { return old_bytes + copy_of(log); }},
      {"another program wrote behind the piece", "write:2:KILL",
       [](const move_setup& s) {
         std::ofstream(s.tree.path("c/LOGS/CLOG/CLOG_3"), std::ios::binary | std::ios::app)
             << "vuz line\r\n";
       },
       "the target holds other bytes behind its old end; left as it is", nullptr},
      {"the target replaced", "write:2:KILL",
       [](const move_setup& s) {
         s.tree.write("c/NEW", old_bytes + "\r\nline 0");
         ::rename(s.tree.path("c/NEW").c_str(), s.tree.path("c/LOGS/CLOG/CLOG_3").c_str());
       },
       "the target is gone, replaced or shorter than before; left as it is", nullptr},
      {"the target cut below its old end", "write:2:KILL",
       [](const move_setup& s) { ::truncate(s.tree.path("c/LOGS/CLOG/CLOG_3").c_str(), 3); },
       "the target is gone, replaced or shorter than before; left as it is", nullptr},
  };
  for (const left_case& c : cases) {
    SCOPED_TRACE(c.name);
    move_setup s;
    s.kill_at(c.seam, log);
    if (c.after_kill) c.after_kill(s);
    const std::string before = s.target();
    const finished dry = s.run_real({"--dry-run", "-c"});
    EXPECT_NE(dry.out.find("\nleft by an unfinished run: appending CHAT.T3 to " + clog_3 +
                           ": the run settles it first: " + c.found + "\n"),
              std::string::npos)
        << dry.out;
    EXPECT_EQ(s.target(), before);
    const finished after = s.run_real({"-c"});
    EXPECT_EQ(after.err.rfind("logput: left by an unfinished run: appending CHAT.T3 to " + clog_3 +
                                  ": " + c.found + "\n",
                              0),
              0u)
        << after.err;
    // The settling changed nothing; the copy that followed appended once.
    const std::string expected = c.expected_target ? c.expected_target(s) : before;
    if (s.log_left()) {
      EXPECT_TRUE(move_setup::same_bytes(expected + copy_of(log), s.target()));
    } else {
      EXPECT_TRUE(move_setup::same_bytes(expected, s.target()));
    }
    EXPECT_EQ(s.record(), "");
  }
}

TEST(MoveEndToEnd, AnUnreadableRecordIsDropped) {
  move_setup s;
  const finished first = s.run_real({"-c"});  // makes the records' directory
  EXPECT_TRUE(first.exited_with(0));
  std::ofstream(s.record_path(), std::ios::binary) << "LOGPUTIR torn by a crash";
  s.tree.write("c/WORK/CHAT.T3", "log\r\n");
  const finished f = s.run_real({"-m"});
  EXPECT_TRUE(f.exited_with(0));
  EXPECT_EQ(f.err, "logput: intent record: unreadable, dropped\n");
  EXPECT_EQ(s.target(), old_bytes + copy_of("log\r\n"));
  EXPECT_EQ(s.record(), "");
}

// Two moves at once in one directory: the second is refused before its mode
// line and touches nothing; the first moves the log once.
TEST(MoveEndToEnd, ASecondRunInTheSameDirectoryIsRefused) {
  move_setup s;
  const std::string log = numbered_log(3 << 20);
  s.tree.write("c/WORK/CHAT.T3", log);
  const process first = s.start_seamed("write:2:pause");
  ASSERT_TRUE(s.paused());
  for (const char* option : {"-m", "-c"}) {
    SCOPED_TRACE(option);
    const finished second = s.run_real({option});
    EXPECT_TRUE(second.exited_with(2)) << second.status;
    EXPECT_EQ(second.out, "\n");
    EXPECT_EQ(second.err,
              "logput: another copy or move runs in this directory; try again when it has ended\n");
  }
  const finished test_mode = s.run_real({"-t"});  // takes no lock
  EXPECT_TRUE(test_mode.exited_with(0));
  s.let_go();
  const finished f = wait_for(first);
  EXPECT_TRUE(f.exited_with(0)) << f.err;
  EXPECT_TRUE(move_setup::same_bytes(old_bytes + copy_of(log), s.target()));
  EXPECT_FALSE(s.log_left());
}

// Two copies from two directories into one target: the target's lock keeps
// them apart, each log whole.
TEST(MoveEndToEnd, RunsFromTwoDirectoriesDoNotInterleave) {
  move_setup s;
  s.tree.make_dir("c/WORK2");
  const std::string first_log = numbered_log(4 << 20, "first");
  const std::string second_log = numbered_log(4 << 20, "second");
  s.tree.write("c/WORK/CHAT.T3", first_log);
  s.tree.write("c/WORK2/CHAT.T3", second_log);
  const process first = s.start_seamed("write:2:pause", {"-c"});
  ASSERT_TRUE(s.paused());
  const process second = spawn(LOGPUT_BINARY, {"-c"}, s.env, s.tree.path("c/WORK2"), "second");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it reach the lock
  s.let_go();
  const finished f1 = wait_for(first);
  const finished f2 = wait_for(second);
  EXPECT_TRUE(f1.exited_with(0)) << f1.err;
  EXPECT_TRUE(f2.exited_with(0)) << f2.err;
  const std::string target = s.target();
  const std::string one_way = old_bytes + copy_of(first_log) + copy_of(second_log);
  const std::string other_way = old_bytes + copy_of(second_log) + copy_of(first_log);
  EXPECT_TRUE(target == one_way || target == other_way)
      << move_setup::same_bytes(one_way, target).message();
}

// A move killed half way leaves its copy in part at the target's end; a
// run from another directory that appends to that target first takes it
// back, under the killed run's directory lock, as a run there would:
// appended behind, the copy would be kept as another's bytes and the log
// appended again by the next run there, in part twice. A record that no
// longer belongs to the directory it names is left alone.
TEST(MoveEndToEnd, AKilledRunsCopyIsTakenBackByARunFromAnotherDirectory) {
  const std::string big = numbered_log(6 << 20);
  const std::string second_log = numbered_log(4 << 10, "second");
  struct elsewhere_case {
    const char* name;
    const char* mode;
    // Between the kill and the other run; a thread it leaves behind is joined after that run.
    std::function<std::thread(const move_setup&)> meanwhile;
    bool settled;
  };
  const elsewhere_case cases[] = {
      {"a move", "-m", nullptr, true},
      {"a copy", "-c", nullptr, true},
      {"a move, the killed run's directory locked a moment longer", "-m",
       [](const move_setup& s) {
         const int fd = ::open(s.cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         EXPECT_EQ(::flock(fd, LOCK_EX), 0);
         return std::thread([fd] {
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           ::close(fd);
         });
       },
       true},
      {"a move, the record as an earlier version wrote it, without its directory", "-m",
       [](const move_setup& s) {
         auto record = decode_intent(s.record());
         EXPECT_TRUE(record);
         if (record) {
           record->run_dir.clear();
           std::ofstream(s.record_path(), std::ios::binary | std::ios::trunc)
               << encode_intent(*record);
         }
         return std::thread();
       },
       false},
      {"a move, the killed run's directory renamed", "-m",
       [](const move_setup& s) {
         EXPECT_EQ(::rename(s.cwd.c_str(), s.tree.path("c/MOVED").c_str()), 0);
         return std::thread();
       },
       false},
  };
  for (const elsewhere_case& c : cases) {
    SCOPED_TRACE(c.name);
    move_setup s;
    s.tree.make_dir("c/WORK2");
    s.tree.write("c/WORK2/CHAT.T3", second_log);
    s.kill_at("write:3:KILL", big);
    const std::string record_path = s.record_path();
    ASSERT_NE(read_file(record_path), "");
    const std::string before = s.target();
    char* real = ::realpath(s.cwd.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string killed_log = std::string(real) + "/CHAT.T3";
    std::free(real);
    std::thread left = c.meanwhile ? c.meanwhile(s) : std::thread();
    const std::string record = read_file(record_path);
    const finished other = wait_for(spawn(LOGPUT_BINARY, {c.mode}, s.env,
                                          s.tree.path("c/WORK2"), "other"));
    if (left.joinable()) left.join();
    EXPECT_TRUE(other.exited_with(0)) << other.status << other.err;
    if (!c.settled) {
      EXPECT_EQ(other.err, "");
      EXPECT_TRUE(move_setup::same_bytes(before + copy_of(second_log), s.target()));
      EXPECT_EQ(read_file(record_path), record);
      continue;
    }
    EXPECT_EQ(other.err, "logput: left by an unfinished run: appending " + killed_log + " to " +
                             clog_3 + ": taken back, the target as it was before\n");
    EXPECT_TRUE(move_setup::same_bytes(old_bytes + copy_of(second_log), s.target()));
    EXPECT_TRUE(s.log_left());
    struct stat st;
    EXPECT_NE(::stat(record_path.c_str(), &st), 0) << "the record file stays";
    // The killed run's directory moves its log once, behind the other's.
    const finished after = s.run_real({"-m"});
    EXPECT_TRUE(after.exited_with(0)) << after.status << after.err;
    EXPECT_EQ(after.err, "");
    EXPECT_TRUE(
        move_setup::same_bytes(old_bytes + copy_of(second_log) + copy_of(big), s.target()));
    EXPECT_FALSE(s.log_left());
  }
}

// A closed standard output stops nothing half way: the run goes on to its
// end and its status says that its output was lost.
TEST(MoveEndToEnd, AClosedStandardOutputStopsNoTransfer) {
  move_setup s;
  const std::string log = numbered_log(3 << 20);
  s.tree.write("c/WORK/CHAT.T3", log);
  s.tree.write("c/WORK/CHAT.T4", "next\r\n");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);  // nobody reads: every write to it fails with EPIPE
  const int out = pipe_fds[1];
  const finished f = wait_for(spawn(LOGPUT_BINARY, {"-m"}, s.env, s.cwd, "closed", [out] {
    ::dup2(out, STDOUT_FILENO);
  }));
  ::close(out);
  EXPECT_TRUE(f.exited_with(1)) << f.status;
  EXPECT_EQ(f.err, "logput: standard output: Broken pipe\n");
  EXPECT_TRUE(move_setup::same_bytes(old_bytes + copy_of(log), s.target()));
  EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_4"), copy_of("next\r\n"));
  EXPECT_EQ(s.tree.list("c/WORK"), std::vector<std::string>{});
}

}  // namespace
}  // namespace logput::testing
