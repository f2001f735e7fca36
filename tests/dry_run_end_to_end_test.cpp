// The dry run through the real program on real trees: it says what a run
// would do and every failure it would meet, changes nothing, and its exit
// status is the run's; the run that follows bears it out.
#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "expected_texts.h"
#include "test_support.h"

namespace logput::testing {
namespace {

// Runs the real program on a directory tree, first with --dry-run and then with the mode it
// foresaw, and checks that the forecast and the run agree. A dry_setup holds the tree, environment
// and working directory; a case may alter them before the first run. Where snapshots are taken,
// the one after the dry run must equal the one before it. The real run has to come last, since it
// changes the tree that was forecast. Expected output is put together from head, line and a
// closing count, and the status is 0 when all appends work, 1 when one fails and 2 for a refusal.
const std::string clog_3 = "C:\\LOGS\\CLOG\\CLOG_3.";
// Targets are printed as DOS paths with a trailing dot; on disk this one is c/LOGS/PATIO/FLOG,
// without it.
const std::string patio = "C:\\LOGS\\PATIO\\FLOG.";

// Two logs: CHAT.T3 to an existing target, FORUM.PTO to a new one. The
// intent records are kept in the tree, so that a snapshot sees them too.
struct dry_setup : sample_setup {
  // Static because it supplies the argument for the base class constructor, before the object
  // exists. Tests also start from it when they write a changed CRAFT.DAT.
  static craft_dat_model model() {
    craft_dat_model m = chat_model();
    // A room gives the target's name before the log's, the reverse of an area: FORUM.PTO goes to
    // PATIO\FLOG.
    m.rooms = {{0, "FLOG", "FORUM", 1}};
    return m;
  }
  dry_setup() : sample_setup(model()) {
    tree.make_dir("c/LOGS/CLOG");
    tree.make_dir("c/LOGS/PATIO");
    // This file makes the forecast for CHAT.T3 "appended". PATIO is left empty, so FORUM.PTO gets
    // "appended to a new file".
    tree.write("c/LOGS/CLOG/CLOG_3", "old\r\n");
    tree.write("c/WORK/CHAT.T3", "chat\r\r\n");
    tree.write("c/WORK/FORUM.PTO", "patio\r\n");
    tree.make_dir("state");
    env[state_variable] = tree.path("state");
  }
  // C:\WORK is fixed in the text while cwd is not, so this fits only as long as a test leaves the
  // working directory alone.
  std::string head(const std::string& option) const {
    return "dry run of logput " + option + " in C:\\WORK (" + cwd + "): nothing is changed\n";
  }
};

std::string line(const std::string& log, const std::string& target, const std::string& what) {
  std::string padded = log;
  // Pads the name to 12 columns, the length of a full 8.3 name: CHAT.T3 gets five spaces,
  // FORUM.PTO three. A longer name would be cut.
  padded.resize(12, ' ');
  return padded + " -> " + target + ": " + what + "\n";
}

TEST(DryRunEndToEnd, SaysWhatARunWouldDoAndChangesNothing) {
  struct mode_case {
    std::vector<std::string> args;
    // Without a mode the dry run foresees a move, -x is reported as -c, and of two modes the last
    // one counts.
    std::string option;  // the run foreseen
    std::string then;    // its words for a log that goes
  };
  const mode_case cases[] = {
      {{"--dry-run"}, "-m", ", then deleted"},
      {{"-m", "--dry-run"}, "-m", ", then deleted"},
      {{"--dry-run", "-c"}, "-c", ""},
      {{"--dry-run", "-x"}, "-c", ""},
      {{"--dry-run", "-c", "-m"}, "-m", ", then deleted"},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.option);
    dry_setup s;
    const auto before = snapshot(s.tree);
    const run_result dry = s.run(c.args);
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(dry.out, s.head(c.option) + line("CHAT.T3", clog_3, "appended" + c.then) +
                           line("FORUM.PTO", patio, "appended to a new file" + c.then) +
                           "2 appends: 2 would work, 0 would fail\n");
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(snapshot(s.tree), before);  // no record file made either
    // Uses the option the dry run named, on the tree it left untouched, so both runs start from
    // the same state.
    const run_result run = s.run({c.option});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(s.tree.read("c/LOGS/PATIO/FLOG"), "\r\npatio\r\n");
    // A copy leaves the log where it was, a move removes it.
    EXPECT_EQ(s.tree.exists("c/WORK/CHAT.T3"), c.option == "-c");
  }
}

TEST(DryRunEndToEnd, ForeseesEachFailureAndTheRunMeetsIt) {
  struct failure_case {
    const char* name;
    std::string option;
    // Called before the first snapshot, so that its changes belong to the state the dry run must
    // preserve.
    std::function<void(dry_setup&)> arrange;
    std::string chat_line;  // what is said of CHAT.T3; FORUM.PTO's append works
    std::string chat_extra = {};  // a second target's line
  };
  // Each case spoils one append of CHAT.T3 and leaves FORUM.PTO alone, which shows that one
  // failure neither hides nor stops the other append.
  const failure_case cases[] = {
      {"the target's directory is missing", "-m",
       [](dry_setup& s) { std::filesystem::remove_all(fs_path(s.tree.path("c/LOGS/CLOG"))); },
       line("CHAT.T3", clog_3,
            "would fail: the target: directory C:\\LOGS\\CLOG does not exist")},
      {"a read-only target", "-c", [](dry_setup& s) { s.tree.make_read_only("c/LOGS/CLOG/CLOG_3"); },
       line("CHAT.T3", clog_3, "would fail: the target: read-only")},
      {"a directory where the target would be", "-c",
       [](dry_setup& s) {
         // The setup already put a file at this path, and it has to go before a directory can take
         // the name.
         std::filesystem::remove(fs_path(s.tree.path("c/LOGS/CLOG/CLOG_3")));
         s.tree.make_dir("c/LOGS/CLOG/CLOG_3");
       },
       line("CHAT.T3", clog_3, "would fail: the target: not a plain file")},
      {"a target that is the log itself", "-c",
       [](dry_setup& s) {
         // A hard link cannot replace an existing file, so the old target is removed first.
         // Afterwards two different paths lead to one file, which a comparison of names would not
         // reveal.
         std::filesystem::remove(fs_path(s.tree.path("c/LOGS/CLOG/CLOG_3")));
         std::filesystem::create_hard_link(fs_path(s.tree.path("c/WORK/CHAT.T3")),
                                           fs_path(s.tree.path("c/LOGS/CLOG/CLOG_3")));
       },
       line("CHAT.T3", clog_3, "would fail: the target: it is the log itself")},
      {"a read-only log, in a move", "-m", [](dry_setup& s) { s.tree.make_read_only("c/WORK/CHAT.T3"); },
       line("CHAT.T3", clog_3, "would fail: the log: read-only")},
      {"a log with a second target, in a move", "-m",
       [](dry_setup& s) {
         craft_dat_model m = dry_setup::model();
         // One log now has two targets. A move deletes it after the first append, so the second
         // finds nothing. The dry run deletes nothing and has to work this out from its own
         // earlier line.
         m.areas.push_back({1, "CHAT", "CLOG2"});
         s.tree.write("c/AIR/CRAFT.DAT", make_craft_dat(m));
         // The directory is there so that the missing log is the only possible cause of the
         // failure.
         s.tree.make_dir("c/LOGS/CLOG2");
       },
       line("CHAT.T3", clog_3, "appended, then deleted"),
       line("CHAT.T3", "C:\\LOGS\\CLOG2\\CLOG2_3.",
            "would fail: the log: moved by then to the target above")},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    dry_setup s;
    c.arrange(s);
    const auto before = snapshot(s.tree);
    const run_result dry = s.run({"--dry-run", c.option});
    const std::string then = c.option == "-m" ? ", then deleted" : "";
    EXPECT_EQ(dry.status, 1);
    // A second target adds an append that fails while the first works: three appends, two of them
    // good, instead of one out of two.
    EXPECT_EQ(dry.out, s.head(c.option) + c.chat_line + c.chat_extra +
                           line("FORUM.PTO", patio, "appended to a new file" + then) +
                           (c.chat_extra.empty() ? "2 appends: 1 would work, 1 would fail\n"
                                                 : "3 appends: 2 would work, 1 would fail\n"));
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(snapshot(s.tree), before);
    const run_result run = s.run({c.option});
    EXPECT_EQ(run.status, 1) << run.err;
    // The run reports failure as a whole and has still delivered the other log.
    EXPECT_EQ(s.tree.read("c/LOGS/PATIO/FLOG"), "\r\npatio\r\n");
  }
}

TEST(DryRunEndToEnd, ALogAnotherProgramHoldsIsNotMoved) {
  dry_setup s;
  // Held open to write, as vazoze holds the log it writes.
  std::ofstream writer(fs_path(s.tree.path("c/WORK/CHAT.T3")), std::ios::binary | std::ios::app);
  // The stream stays open to the end of the test, so the log is in use during both dry runs and
  // the real one.
  ASSERT_TRUE(writer.is_open());
  const run_result move = s.run({"--dry-run", "-m"});
  EXPECT_EQ(move.status, 1);
  EXPECT_EQ(move.out, s.head("-m") +
                          line("CHAT.T3", clog_3,
                               "would fail: the log: in use by another program; not appended") +
                          line("FORUM.PTO", patio, "appended to a new file, then deleted") +
                          "2 appends: 1 would work, 1 would fail\n");
  // A copy takes it all the same.
  EXPECT_EQ(s.run({"--dry-run", "-c"}).status, 0);
  const run_result run = s.run({"-m"});
  EXPECT_EQ(run.status, 1);
  // The log another program is writing must survive the move.
  EXPECT_TRUE(s.tree.exists("c/WORK/CHAT.T3"));
}

TEST(DryRunEndToEnd, ARunThatWouldBeRefusedIsSaidSo) {
  struct refusal_case {
    const char* name;
    std::function<void(dry_setup&)> arrange;
    // A function, because the text contains paths of a tree that exists only once the setup is
    // built and arranged.
    std::function<std::string(const dry_setup&)> expected;
  };
  const refusal_case cases[] = {
      {"no CRAFT.DAT", [](dry_setup& s) { s.env.erase("AIR"); },
       [](const dry_setup& s) {
         return s.head("-m") +
                "the run would be refused: CRAFT.DAT: AIR is not set; set it to vuz izede's "
                "directory, where CRAFT.DAT lies\n";
       }},
      {"layout 2",
       [](dry_setup& s) {
         craft_dat_model m = dry_setup::model();
         m.layout = 2;
         s.tree.write("c/AIR/CRAFT.DAT", make_craft_dat(m));
       },
       [](const dry_setup& s) {
         return s.head("-m") + "the run would be refused: C:\\AIR\\CRAFT.DAT (" +
                s.tree.path("c/AIR/CRAFT.DAT") +
                "): layout 2: vuz izede is set to make no split logs, and LOGPUT appends to "
                "split logs only\n";
       }},
      {"inside the log tree", [](dry_setup& s) { s.cwd = s.tree.path("c/LOGS/CLOG"); },
       [](const dry_setup& s) {
         // The working directory has moved, so head no longer fits and its line is written out
         // here.
         const std::string here = "C:\\LOGS\\CLOG (" + s.cwd + ")";
         return "dry run of logput -m in " + here + ": nothing is changed\n" +
                "the run would be refused: the current directory " + here +
                " lies in the log tree C:\\LOGS\\ (" + s.tree.path("c/LOGS") +
                "); run logput in the directory where vazoze leaves its logs\n";
       }},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    dry_setup s;
    c.arrange(s);
    const auto before = snapshot(s.tree);
    const run_result dry = s.run({"--dry-run"});
    EXPECT_EQ(dry.status, 2);
    // In a dry run the refusal is the result asked for, so it goes to standard output and standard
    // error stays empty.
    EXPECT_EQ(dry.out, c.expected(s));
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(snapshot(s.tree), before);
    EXPECT_EQ(s.run({"-m"}).status, 2);
  }
}

#ifndef _WIN32
// A directory that lets nothing be made or deleted in it, root included:
// the immutable flag. The cause named is the directory.
TEST(DryRunEndToEnd, ADirectoryThatRefusesIsNamed) {
  struct directory_case {
    const char* name;
    // Also decides how many appends are expected to fail, further down.
    std::string dir;  // made immutable
    std::function<std::string(const dry_setup&)> expected;
    std::string run_note;  // what the run says of it
  };
  // The system's text for EPERM, which the immutable flag causes even for root; missing
  // permissions give "Permission denied" instead.
  const std::string refused = "Operation not permitted";
  const directory_case cases[] = {
      {"the directory of a new target", "c/LOGS/PATIO",
       [&](const dry_setup& s) {
         return line("CHAT.T3", clog_3, "appended, then deleted") +
                line("FORUM.PTO", patio,
                     "would fail: directory C:\\LOGS\\PATIO (" + s.tree.path("c/LOGS/PATIO") +
                         "): " + refused);
       },
       "logput: " + patio + ": directory C:\\LOGS\\PATIO ("},
      {"the directory of the logs, in a move", "c/WORK",
       [&](const dry_setup& s) {
         const std::string cause = "would fail: directory C:\\WORK (" + s.cwd + "): " + refused;
         return line("CHAT.T3", clog_3, cause) + line("FORUM.PTO", patio, cause);
       },
       "delete: " + refused},
  };
  for (const directory_case& c : cases) {
    SCOPED_TRACE(c.name);
    dry_setup s;
    // Setting the flag takes privileges and a file system that supports it, so the test is skipped
    // where it cannot be set.
    if (!set_immutable(s.tree.path(c.dir), true)) GTEST_SKIP() << "no immutable flag here";
    const run_result dry = s.run({"--dry-run", "-m"});
    const run_result run = s.run({"-m"});
    // Cleared before anything is compared, since the tree cannot be removed while the flag is on.
    set_immutable(s.tree.path(c.dir), false);
    // With c/WORK immutable neither log can be deleted, so both moves fail. With PATIO immutable
    // only the new file is barred; CHAT.T3 still goes to its existing target.
    const int failing = c.dir == "c/WORK" ? 2 : 1;
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.out, s.head("-m") + c.expected(s) + "2 appends: " + std::to_string(2 - failing) +
                           " would work, " + std::to_string(failing) + " would fail\n");
    EXPECT_EQ(run.status, 1);
    // Only a part is looked for, because the full message goes on with more than the case spells
    // out.
    EXPECT_NE(run.err.find(c.run_note), std::string::npos) << run.err;
  }
}

// Runs the program as the user nobody.
void as_nobody(const std::string&) {
  // The groups go first and the user last: once root is given up, the other two calls would be
  // refused. Status 125 keeps a failure here apart from the program's own 0, 1 and 2.
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(125);
}

// The issue a user of the tree meets who is not its owner: a target they
// may not write, a directory they may not make a file in.
TEST(DryRunEndToEnd, AnotherUserMeetsThePermissionsOfTheTree) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  dry_setup s;
  // The other user has to pass through these directories to reach the logs, the targets and
  // CRAFT.DAT.
  for (const char* dir : {"", "c", "c/AIR", "c/LOGS"}) ::chmod(s.tree.path(dir).c_str(), 0755);
  // Logs can be deleted and records written here, so only the targets, still root's own, are left
  // to fail.
  for (const char* dir : {"c/WORK", "state"}) ::chmod(s.tree.path(dir).c_str(), 0777);
  const auto before = snapshot(s.tree);
  // Calls run_program directly in order to hand over as_nobody, which changes the user.
  const run_result dry = run_program({"--dry-run", "-m"}, s.env, s.cwd, as_nobody);
  const std::string patio_dir = "directory C:\\LOGS\\PATIO (" + s.tree.path("c/LOGS/PATIO") + ")";
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.out, s.head("-m") +
                         line("CHAT.T3", clog_3, "would fail: the target: Permission denied") +
                         line("FORUM.PTO", patio, "would fail: " + patio_dir + ": Permission denied") +
                         "2 appends: 0 would work, 2 would fail\n");
  EXPECT_EQ(snapshot(s.tree), before);
  const run_result run = run_program({"-m"}, s.env, s.cwd, as_nobody);
  EXPECT_EQ(run.status, 1);
  // The run names the same two causes, one per log in the order of the forecast, and ends with the
  // counts.
  EXPECT_EQ(run.err, "logput: " + clog_3 + ": Permission denied\n" + "logput: " + patio + ": " +
                         patio_dir + ": Permission denied\n" + counts_note(0, 0, 2));
}
#endif

}  // namespace
}  // namespace logput::testing
