// `logput --watch` on real files, the program left running beside the
// test: a writer that behaves like vazoze for hundreds of sessions, an
// event queue that overflows, events that never come, a CRAFT.DAT that
// breaks and is mended, Ctrl-C during a move, a second watch; on POSIX
// also SIGHUP and SIGTERM, and a current directory that goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "host/windows/text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "expected_texts.h"
#include "test_support.h"

namespace logput::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string watching = mode_header(mode::move);
const std::string interrupted = "logput: the run was interrupted: no further log was started\n";

std::string clog(int n) { return "C:\\LOGS\\CLOG\\CLOG_" + std::to_string(n) + "."; }

// A log opened as vazoze opens it: to append, made when missing. While a
// move holds it, Windows refuses the open for that moment (and a log being
// deleted has its name taken until then): it is opened again.
class log_writer {
 public:
  explicit log_writer(const std::string& path) : path_(path) {
#ifdef _WIN32
    for (;;) {
      file_ = ::CreateFileW(utf8_to_wide(path).value_or(L"").c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file_ != INVALID_HANDLE_VALUE) break;
      const DWORD code = ::GetLastError();
      if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) {
        ADD_FAILURE() << "cannot open " << path << ": " << code;
        return;
      }
      ::Sleep(1);
    }
#else
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) ADD_FAILURE() << "cannot open " << path;
#endif
  }
  ~log_writer() { close(); }
  log_writer(const log_writer&) = delete;
  log_writer& operator=(const log_writer&) = delete;

  void write(const std::string& line) {
#ifdef _WIN32
    DWORD done = 0;
    if (!::WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &done, nullptr) ||
        done != line.size())
      ADD_FAILURE() << "cannot write " << path_;
#else
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      ADD_FAILURE() << "cannot write " << path_;
#endif
  }
  // Whether the file was deleted while it was open here.
  bool deleted_under_it() const {
#ifdef _WIN32
    FILE_STANDARD_INFO info{};
    return ::GetFileInformationByHandleEx(file_, FileStandardInfo, &info, sizeof info) &&
           (info.DeletePending || info.NumberOfLinks == 0);
#else
    struct stat st;
    return ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
#endif
  }
  void close() {
#ifdef _WIN32
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
  }

 private:
  std::string path_;
#ifdef _WIN32
  HANDLE file_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

struct watch_setup : sample_setup {
  watch_setup() : sample_setup(chat_model()) { tree.make_dir("c/LOGS/CLOG"); }

  // Starts a watch and waits until it watches: its mode line is printed
  // once its watch is set up, before its first scan.
  std::unique_ptr<background_program> watch(std::vector<std::string> options = {},
                                            const std::map<std::string, std::string>& seams = {},
                                            const std::string& dir = "c/WORK") const {
    options.insert(options.begin(), "--watch");
    auto with_seams = env;
    with_seams.insert(seams.begin(), seams.end());
    auto p = std::make_unique<background_program>(options, with_seams, tree.path(dir),
                                                  !seams.empty());
    EXPECT_TRUE(wait_until([&] { return p->out().starts_with(watching) || !p->running(); }));
    return p;
  }
  std::string log_path(const std::string& name) const { return tree.path("c/WORK/" + name); }
  void write_log(const std::string& name, const std::string& bytes) const {
    log_writer(log_path(name)).write(bytes);
  }
  // Waits until the watch has moved every log of the current directory.
  // No log left; on Windows the run lock's hidden file lies there while
  // the watch runs.
  bool all_moved(int seconds = 30) const {
    return wait_until(
        [&] {
          const auto left = tree.list("c/WORK");
          return left.empty() || left == std::vector<std::string>{"logput-run.lock"};
        },
        seconds);
  }
  std::string target(int n) const {
    const std::string path = "c/LOGS/CLOG/CLOG_" + std::to_string(n);
    return tree.exists(path) ? tree.read(path) : "";
  }
  // CRAFT.DAT replaced in one step, as a program that renames its new
  // copy into place does.
  void replace_craft_dat(const std::string& bytes) const {
    tree.write("c/AIR/CRAFT.NEW", bytes);
    fs::rename(fs_path(tree.path("c/AIR/CRAFT.NEW")), fs_path(tree.path("c/AIR/CRAFT.DAT")));
  }
};

// Ends a watch as a user does, with Ctrl-C; how it ended.
program_ending ctrl_c(background_program& w) {
  w.interrupt();
  program_ending e = w.wait();
  EXPECT_TRUE(ended_by_ctrl_c(e)) << e.status << " " << e.signal;
  return e;
}

// The lines between the CR LFs that began each move, in order.
std::vector<std::string> moved_lines(const std::string& target) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < target.size()) {
    const std::size_t end = target.find("\r\n", at);
    const std::string line = target.substr(at, end == std::string::npos ? end : end - at);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

// "" when `got` is `want`; else where they first part, with a few lines
// around it, as hundreds of lines printed whole would be cut short.
std::string line_difference(const std::vector<std::string>& got,
                            const std::vector<std::string>& want) {
  if (got == want) return {};
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::string said = std::to_string(got.size()) + " lines moved, " + std::to_string(want.size()) +
                     " written; they part at line " + std::to_string(at) + "\n";
  const std::size_t from = at < 3 ? 0 : at - 3;
  for (const auto& [name, lines] : {std::pair{"moved", &got}, std::pair{"written", &want}}) {
    said += name;
    said += ":\n";
    for (std::size_t i = from; i < lines->size() && i < at + 6; ++i)
      said += "  " + std::to_string(i) + ": " + (*lines)[i] + "\n";
  }
  return said;
}

#ifdef _WIN32
constexpr auto settle = 250ms;
const std::string settle_option = "--settle=0.25";
#else
constexpr auto settle = 150ms;
const std::string settle_option = "--settle=0.15";
#endif

// Sessions like vazoze's: a log opened, lines appended for a while,
// closed; now and then the same log opened again right after, now and then
// one kept open through quiet spells longer than the settle time. Every
// line reaches its target exactly once, in order, whole, and no log is
// deleted while its writer has it open.
TEST(WatchEndToEnd, AWriterLikeVazozeLosesRepeatsAndTearsNothing) {
  watch_setup s;
  const auto w = s.watch({settle_option});
  ASSERT_TRUE(w->running()) << w->err();
  std::minstd_rand random(18);
  std::map<int, std::vector<std::string>> written;  // by log number
  int deleted_while_open = 0;
  int long_sessions = 0;
  constexpr int sessions = 220;
  for (int session = 0; session < sessions; ++session) {
    const int n = 1 + static_cast<int>(random() % 3);
    const std::string name = "CHAT.T" + std::to_string(n);
    const auto kind = random() % 20;
    const auto lines = [&](log_writer& log, std::uint_fast32_t count) {
      for (std::uint_fast32_t i = 0; i < count; ++i) {
        const std::string line = "log " + std::to_string(n) + " session " +
                                 std::to_string(session) + " line " +
                                 std::to_string(written[n].size());
        log.write(line + "\r\n");
        written[n].push_back(line);
        std::this_thread::sleep_for(1ms);
      }
    };
    const auto one_session = [&](bool quiet_spells) {
      log_writer log(s.log_path(name));
      lines(log, 1 + random() % 4);
      if (quiet_spells) {
        std::this_thread::sleep_for(settle * 3);
        lines(log, 2);
        std::this_thread::sleep_for(settle * 2);
        lines(log, 1);
      }
      deleted_while_open += log.deleted_under_it();
    };
    if (kind == 0 && long_sessions < 8) {
      ++long_sessions;
      one_session(true);
    } else {
      one_session(false);
      if (kind < 5) one_session(false);  // opened again at once
    }
    std::this_thread::sleep_for(settle * static_cast<int>(random() % 30) / 100);
  }
  EXPECT_TRUE(s.all_moved()) << w->out() << w->err();
  const program_ending e = ctrl_c(*w);
  EXPECT_EQ(deleted_while_open, 0);
  for (const auto& [n, lines] : written) {
    SCOPED_TRACE(n);
    EXPECT_EQ(line_difference(moved_lines(s.target(n)), lines), "") << e.out << e.err;
  }
  // Nothing failed; a log in use was said to be so, once each time.
  std::istringstream notes(e.err);
  int in_use = 0;
  for (std::string note; std::getline(notes, note);) {
    in_use += note.ends_with("in use by another program; moved once it is closed");
    const bool expected = note.ends_with("in use by another program; moved once it is closed") ||
                          note.ends_with("another program opened the log meanwhile; taken back, "
                                         "the log kept") ||
                          note + "\n" == interrupted;
    EXPECT_TRUE(expected) << note;
  }
  EXPECT_EQ(e.out.find("Can't open"), std::string::npos);
  std::size_t moves = 0;
  for (std::size_t at = 0; (at = e.out.find("CHAT.T", at)) != std::string::npos; ++at) ++moves;
  std::printf("%d sessions, %d of them long, %zu moves, %d logs found in use\n", sessions,
              long_sessions, moves, in_use);
}

// Every answer of the system an overflow, whatever the changes were: each
// leads to a scan, and the scan finds every log.
TEST(WatchEndToEnd, AnOverflowOfTheEventQueueLosesNothing) {
  watch_setup s;
  const auto w = s.watch({"--settle=0.1"}, {{"LOGPUT_WATCH_SEAM", "overflow:1"}});
  for (int round = 0; round < 3; ++round) {
    for (int n = 1; n <= 9; ++n) {
      s.write_log("CHAT.T" + std::to_string(n), "round " + std::to_string(round) + "\r\n");
    }
    ASSERT_TRUE(s.all_moved()) << w->out() << w->err();
  }
  const program_ending e = ctrl_c(*w);
  for (int n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(s.target(n), "\r\nround 0\r\n\r\nround 1\r\n\r\nround 2\r\n");
  }
  EXPECT_EQ(e.err, interrupted);
}

// No event ever comes, as on a shared folder: the timer's scans move the
// logs all the same.
TEST(WatchEndToEnd, EventsThatNeverComeAreCoveredByTheTimer) {
  watch_setup s;
  const auto w = s.watch({"--settle=0", "--rescan=0.5"}, {{"LOGPUT_WATCH_SEAM", "suppress"}});
  s.write_log("CHAT.T3", "first\r\n");
  ASSERT_TRUE(s.all_moved()) << w->out() << w->err();
  s.write_log("CHAT.T3", "second\r\n");
  ASSERT_TRUE(s.all_moved()) << w->out() << w->err();
  const program_ending e = ctrl_c(*w);
  EXPECT_EQ(e.out, watching + expected_listing("CHAT.T3", clog(3)) +
                       expected_listing("CHAT.T3", clog(3)));
  EXPECT_EQ(s.target(3), "\r\nfirst\r\n\r\nsecond\r\n");
}

TEST(WatchEndToEnd, ACraftDatThatBreaksLeavesTheLastGoodOneUntilItIsMended) {
  watch_setup s;
  s.tree.make_dir("c/LOGS/TLOG");
  const auto w = s.watch({"--settle=0.2"});
  s.replace_craft_dat(make_craft_dat(chat_model()).substr(0, 4000));
  s.write_log("CHAT.T3", "three\r\n");
  ASSERT_TRUE(s.all_moved()) << w->out() << w->err();
  s.write_log("CHAT.T4", "four\r\n");
  ASSERT_TRUE(s.all_moved()) << w->out() << w->err();
  auto mended = chat_model();
  mended.areas = {{0, "CHAT", "TLOG"}};
  s.replace_craft_dat(make_craft_dat(mended));
  s.write_log("CHAT.T5", "five\r\n");
  ASSERT_TRUE(s.all_moved()) << w->out() << w->err();
  const program_ending e = ctrl_c(*w);
  EXPECT_EQ(e.out, watching + expected_listing("CHAT.T3", clog(3)) +
                       expected_listing("CHAT.T4", clog(4)) +
                       expected_listing("CHAT.T5", "C:\\LOGS\\TLOG\\TLOG_5."));
  EXPECT_EQ(s.target(3), "\r\nthree\r\n");
  EXPECT_EQ(s.target(4), "\r\nfour\r\n");
  EXPECT_EQ(s.tree.read("c/LOGS/TLOG/TLOG_5"), "\r\nfive\r\n");
  const std::string where =
      "logput: C:\\AIR\\CRAFT.DAT (" + host_shown(s.tree.path("c/AIR/CRAFT.DAT")) + "): ";
  EXPECT_EQ(e.err, where + "4000 bytes, too short for a CRAFT.DAT; the watch goes on with "
                           "CRAFT.DAT as it last loaded\n" +
                       where + "loads again; the watch goes on with it\n" + interrupted);
}

// The append in progress is taken back, the log stays, and the watch ends
// as Ctrl-C ends a run.
TEST(WatchEndToEnd, CtrlCDuringAMoveTakesItBackAndEndsTheWatch) {
  watch_setup s;
  s.tree.write("c/LOGS/CLOG/CLOG_3", "old\r\n");
  std::string big;
  for (int i = 0; big.size() < (12u << 20); ++i) big += "line " + std::to_string(i) + "\r\n";
  s.tree.write("c/WORK/CHAT.T3", big);
  const auto w = s.watch({"--settle=0"}, {{"LOGPUT_SEAM", "write:3:INT"}});
  const program_ending e = w->wait();
  EXPECT_TRUE(ended_by_ctrl_c(e)) << e.status << " " << e.signal;
  EXPECT_EQ(e.out, watching + expected_listing("CHAT.T3", clog(3)));
  EXPECT_EQ(e.err, "logput: appending CHAT.T3 to " + clog(3) +
                       ": interrupted; taken back, the log kept\n" + interrupted);
  EXPECT_EQ(s.target(3), "old\r\n");
  EXPECT_EQ(s.tree.read("c/WORK/CHAT.T3"), big);
  const run_result after = s.run({"-m"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_TRUE(s.target(3) == "old\r\n\r\n" + big);
}

TEST(WatchEndToEnd, ASecondWatchOrMoveInTheSameDirectoryIsRefused) {
  watch_setup s;
  const auto w = s.watch();
  for (const char* option : {"--watch", "-m"}) {
    SCOPED_TRACE(option);
    const run_result second = s.run({option});
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.out, "\n");
    EXPECT_EQ(second.err,
              "logput: another copy or move runs in this directory; try again when it has ended\n");
  }
  EXPECT_TRUE(w->running());
  const program_ending e = ctrl_c(*w);
  EXPECT_EQ(e.out, watching);
  EXPECT_EQ(e.err, interrupted);
}

#ifndef _WIN32

// SIGHUP reads CRAFT.DAT again and scans at once; SIGTERM ends the watch.
TEST(WatchEndToEnd, HangUpReadsCraftDatAgainAndTermEndsTheWatch) {
  watch_setup s;
  auto other = chat_model();
  other.areas = {{0, "TALK", "CLOG"}};
  s.replace_craft_dat(make_craft_dat(other));
  s.write_log("CHAT.T3", "three\r\n");
  const auto w = s.watch({"--settle=0"});
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(s.tree.exists("c/WORK/CHAT.T3"));  // no entry takes it
  s.replace_craft_dat(make_craft_dat(chat_model()));
  w->send(SIGHUP);
  EXPECT_TRUE(s.all_moved()) << w->out() << w->err();
  EXPECT_TRUE(w->running());
  w->send(SIGTERM);
  const program_ending e = w->wait();
  EXPECT_EQ(e.signal, SIGTERM);
  EXPECT_EQ(e.out, watching + expected_listing("CHAT.T3", clog(3)));
  EXPECT_EQ(s.target(3), "\r\nthree\r\n");
  EXPECT_EQ(e.err, interrupted);
}

TEST(WatchEndToEnd, ACurrentDirectoryThatGoesAwayEndsTheWatch) {
  struct gone_case {
    const char* name;
    const char* to;  // renamed there; removed when null
    std::string out;
    std::string err;  // behind the tree's root
  };
  const gone_case cases[] = {
      {"removed", nullptr, "", "logput: the current directory cannot be read\n"},
      {"moved into the log tree", "c/LOGS/WORK2", cp932(unicode_text::inside_log_tree) + "\n",
       "logput: the current directory C:\\LOGS\\WORK2 (@/c/LOGS/WORK2) lies in the log tree "
       "C:\\LOGS\\ (@/c/LOGS); run logput in the directory where vazoze leaves its logs\n"},
  };
  for (const gone_case& c : cases) {
    SCOPED_TRACE(c.name);
    watch_setup s;
    std::string err = c.err;
    for (std::size_t at; (at = err.find('@')) != std::string::npos;) err.replace(at, 1, s.tree.root());
    s.tree.make_dir("c/WORK2");
    const auto w = s.watch({"--rescan=0.2"}, {}, "c/WORK2");
    if (c.to == nullptr) {
      fs::remove(fs_path(s.tree.path("c/WORK2")));
    } else {
      fs::rename(fs_path(s.tree.path("c/WORK2")), fs_path(s.tree.path(c.to)));
    }
    const program_ending e = w->wait();
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.out, watching + c.out);
    EXPECT_EQ(e.err, err);
  }
}

#endif

}  // namespace
}  // namespace logput::testing
