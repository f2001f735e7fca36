// What the real program says when something goes wrong, and that nothing
// waits for ever: every failure names its file and its reason on standard
// error, the program's own texts on standard output stay as they were, and
// the logs and targets are as they were.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "expected_texts.h"
#include "test_support.h"

namespace logput::testing {
namespace {

const std::string clog_3 = "C:\\LOGS\\CLOG\\CLOG_3.";

std::string cant_open_output(const std::string& target) {
  return "Can't open outfput file : " + target + "\n";
}

// A chat setup with CHAT.T3 in the current directory and the CLOG area.
struct chat_setup : sample_setup {
  chat_setup() : sample_setup(chat_model()) {
    tree.make_dir("c/LOGS/CLOG");
    tree.write("c/WORK/CHAT.T3", "line\r\r\n");
  }
};

void make_fifo(const temp_tree& tree, const std::string& relative) {
  ASSERT_EQ(::mkfifo(tree.path(relative).c_str(), 0644), 0) << relative;
}

TEST(FailuresEndToEnd, TargetsThatCannotBeOpenedSayWhy) {
  struct target_case {
    const char* name;
    void (*arrange)(chat_setup&);
    std::string reason;
  };
  const target_case cases[] = {
      {"read-only", [](chat_setup& s) {
         s.tree.write("c/LOGS/CLOG/CLOG_3", "old\r\n");
         s.tree.make_read_only("c/LOGS/CLOG/CLOG_3");
       }, "read-only"},
      {"a directory of that name",
       [](chat_setup& s) { s.tree.make_dir("c/LOGS/CLOG/CLOG_3"); }, "not a plain file"},
      {"a FIFO, which would block",
       [](chat_setup& s) { make_fifo(s.tree, "c/LOGS/CLOG/CLOG_3"); }, "not a plain file"},
      {"a link back to the log",
       [](chat_setup& s) { s.tree.link(s.tree.path("c/WORK/CHAT.T3"), "c/LOGS/CLOG/CLOG_3"); },
       "it is the log itself"},
      {"a link to CRAFT.DAT",
       [](chat_setup& s) { s.tree.link(s.tree.path("c/AIR/CRAFT.DAT"), "c/LOGS/CLOG/CLOG_3"); },
       "it is CRAFT.DAT, which is only read"},
  };
  for (const mode m : {mode::copy, mode::move}) {
    for (const target_case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + name_of(m));
      chat_setup s;
      c.arrange(s);
      const auto before = snapshot(s.tree);
      const auto start = std::chrono::steady_clock::now();
      const run_result r = s.run(args_for(m));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, mode_header(m) + expected_listing("CHAT.T3", clog_3) + cant_open_output(clog_3));
      EXPECT_EQ(r.err, "logput: " + clog_3 + ": " + c.reason + "\n" + counts_note(0, 0, 1));
      EXPECT_EQ(snapshot(s.tree), before);  // CRAFT.DAT and the log included
    }
  }
}

TEST(FailuresEndToEnd, CraftDatThatIsNoPlainFileIsRefusedAtOnce) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a directory");
    chat_setup s;
    ASSERT_EQ(::unlink(s.tree.path("c/AIR/CRAFT.DAT").c_str()), 0);
    if (fifo) {
      make_fifo(s.tree, "c/AIR/CRAFT.DAT");
    } else {
      s.tree.make_dir("c/AIR/CRAFT.DAT");
    }
    const run_result r = s.run({"-t"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\n" + cp932(unicode_text::no_config));
    EXPECT_EQ(r.err, "logput: C:\\AIR\\CRAFT.DAT (" + s.tree.path("c/AIR/CRAFT.DAT") +
                         "): not a plain file\n");
  }
}

// The child cannot write past 4 KiB; the signal that would kill it is
// ignored, so the write fails instead.
void limit_file_size(const std::string&) {
  ::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit limit = {4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(FailuresEndToEnd, AFailedWriteIsTakenBackAndSaid) {
  for (const mode m : {mode::copy, mode::move}) {
    SCOPED_TRACE(name_of(m));
    chat_setup s;
    const std::string log(10000, 'x');
    s.tree.write("c/WORK/CHAT.T3", log);
    s.tree.write("c/LOGS/CLOG/CLOG_3", "old\r\n");
    const run_result r = run_program(args_for(m), s.env, s.cwd, limit_file_size);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, mode_header(m) + expected_listing("CHAT.T3", clog_3));
    EXPECT_EQ(r.err, "logput: appending CHAT.T3 to " + clog_3 +
                         ": write: File too large; taken back, the log kept\n" +
                         counts_note(0, 0, 1));
    EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_3"), "old\r\n");
    EXPECT_EQ(s.tree.read("c/WORK/CHAT.T3"), log);
  }
}

TEST(FailuresEndToEnd, NotesFollowTheLocaleAndKeepTheirPlaceAmongTheListing) {
  // A read-only target in an area with a Japanese name: the note names it
  // in the console's encoding, after the listing line it belongs to.
  craft_dat_model m = chat_model();
  m.areas = {{0, "CHAT", cp932("雑談")}, {1, "MEMO", "MLOG"}};
  for (const char* lang : {"C", "ja_JP.UTF-8", "xx_XX.UTF-8"}) {
    SCOPED_TRACE(lang);
    sample_setup s(m);
    s.tree.make_dir("c/LOGS/雑談");
    s.tree.make_dir("c/LOGS/MLOG");
    s.tree.write("c/LOGS/雑談/雑談_3", "old");
    s.tree.make_read_only("c/LOGS/雑談/雑談_3");
    s.tree.write("c/WORK/CHAT.T3", "a");
    s.tree.write("c/WORK/MEMO.1", "b");
    s.env["LANG"] = lang;
    s.env["LC_ALL"] = "";
    const bool utf8 = std::string(lang) != "C";
    const auto text = [&](const std::string& t) { return utf8 ? t : cp932(t); };
    // Both streams into one pipe, as a terminal or `2>&1` gets them.
    const run_result r = run_program({"-c"}, s.env, s.cwd, [](const std::string&) {
      ::dup2(STDOUT_FILENO, STDERR_FILENO);
    });
    EXPECT_EQ(r.status, 1);
    const std::string target = "C:\\LOGS\\" + text("雑談") + "\\" + text("雑談") + "_3.";
    EXPECT_EQ(r.out, "\n" + text(unicode_text::copy_mode) + "\n" +
                         expected_listing("CHAT.T3", target, utf8) + cant_open_output(target) +
                         "logput: " + target + ": read-only\n" +
                         expected_listing("MEMO.1", "C:\\LOGS\\MLOG\\MLOG_1.", utf8) +
                         counts_note(1, 0, 1));
  }
}

TEST(FailuresEndToEnd, TestModeForeseesWhatACopyOrMoveWouldFailOn) {
  craft_dat_model m = chat_model();
  m.areas = {{0, "CHAT", "CLOG"}, {1, "MEMO", "MLOG"}, {2, "TALK", "TLOG"}, {3, "NOTE", "NLOG"}};
  sample_setup s(m);
  s.tree.make_dir("c/LOGS/CLOG");
  s.tree.make_dir("c/LOGS/TLOG/TLOG_1");  // a directory where the target would go
  s.tree.make_dir("c/LOGS/NLOG");
  s.tree.write("c/LOGS/CLOG/CLOG_1", "old");
  s.tree.make_read_only("c/LOGS/CLOG/CLOG_1");
  s.tree.write("c/WORK/CHAT.1", "a");
  s.tree.write("c/WORK/MEMO.1", "b");  // MLOG is missing
  s.tree.write("c/WORK/NOTE.1", "c");  // fine, but read-only: a move keeps it
  s.tree.make_read_only("c/WORK/NOTE.1");
  s.tree.write("c/WORK/TALK.1", "d");
  const auto before = snapshot(s.tree);
  const run_result r = s.run({"-t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, mode_header(mode::test) + expected_listing("CHAT.1", "C:\\LOGS\\CLOG\\CLOG_1.") +
                       expected_listing("MEMO.1", "C:\\LOGS\\MLOG\\MLOG_1.") +
                       expected_listing("NOTE.1", "C:\\LOGS\\NLOG\\NLOG_1.") +
                       expected_listing("TALK.1", "C:\\LOGS\\TLOG\\TLOG_1."));
  const std::string fail = ": a copy or move would fail here: ";
  EXPECT_EQ(r.err, "logput: C:\\LOGS\\CLOG\\CLOG_1." + fail + "read-only\n" +
                       "logput: C:\\LOGS\\MLOG\\MLOG_1." + fail + "directory C:\\LOGS\\MLOG does not exist\n" +
                       "logput: NOTE.1: a move would keep this log: read-only\n" +
                       "logput: C:\\LOGS\\TLOG\\TLOG_1." + fail + "not a plain file\n");
  EXPECT_EQ(snapshot(s.tree), before);
}

}  // namespace
}  // namespace logput::testing
