// The command line's additions through the real program: help, version,
// the --config report, and unknown long options; none of them scans the
// current directory or changes a file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "test_support.h"

namespace logput::testing {
namespace {

// Runs the real program with options that only print or are refused, and compares exit status,
// both outputs and a snapshot of the tree taken before and after. Most tests start from a setup
// with a log ready to be taken, so an unwanted transfer would show up as a changed tree. The
// --config tests compare the printed tables and warnings, then check that the report is refused
// under the same conditions, and with the same message, as an ordinary run.
std::string joined(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) shown += "[" + a + "]";
  return shown;
}

// The usage text is expected in code page 932 here, since tests run with LC_ALL=C on a POSIX host
// unless they set it; the UTF-8 test builds its own expectation.
const std::string help = cp932(unicode_text::usage) + "\n" + long_options_help;

// A log waits in the current directory, its target directory exists: any
// run that scanned would take it.
struct waiting_setup : sample_setup {
  // CHAT.T3 carries log number 3, so a move would append it to CLOG_3 in this directory and delete
  // it.
  explicit waiting_setup(const craft_dat_model& model) : sample_setup(model) {
    tree.make_dir("c/LOGS/CLOG");
    tree.write("c/WORK/CHAT.T3", "log");
  }
};

TEST(ToolsEndToEnd, HelpAndVersionScanNothing) {
  struct answer_case {
    std::vector<std::string> args;
    std::string out;
  };
  // The rows with -m show that help and version win over a mode given before them; otherwise the
  // waiting log would be moved.
  const answer_case cases[] = {
      {{"--help"}, help},           {{"-h"}, help},
      {{"-H"}, help},               {{"-help"}, help},
      {{"-?"}, help},               {{"/?"}, help},
      {{"-m", "--help"}, help},     {{"-m", "-h"}, help},
      {{"--version"}, version_line}, {{"-m", "--version"}, version_line},
  };
  // Without AIR a normal run is refused with status 2, so these answers must come before the
  // configuration is looked for.
  for (const bool air : {true, false}) {
    for (const answer_case& c : cases) {
      SCOPED_TRACE(joined(c.args) + (air ? "" : " without AIR"));
      waiting_setup s(chat_model());
      if (!air) s.env.erase("AIR");
      const auto before = snapshot(s.tree);
      const run_result r = s.run(c.args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(snapshot(s.tree), before);
    }
  }
}

TEST(ToolsEndToEnd, HelpReadsInAUtf8Locale) {
  if (!has_locales) GTEST_SKIP() << "no locales on this system";
  sample_setup s(chat_model());
  // Replaces the default LC_ALL=C, so the usage text must come out as UTF-8, unconverted.
  s.env["LC_ALL"] = "C.UTF-8";
  const run_result r = s.run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(unicode_text::usage) + "\n" + long_options_help);
}

TEST(ToolsEndToEnd, UnknownLongOptionsAreRefusedAndTouchNothing) {
  // Long options must match exactly: no abbreviation (--conf), no attached value, no other case,
  // and a bare -- is unknown too. In the last row the unknown option is refused although --help
  // follows it.
  const std::vector<std::string> cases[] = {
      {"--x"}, {"--m"}, {"--"}, {"--conf"}, {"--config=CRAFT.DAT"}, {"--Help"}, {"-m", "--x"},
      {"--x", "--help"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(joined(args));
    waiting_setup s(chat_model());
    const auto before = snapshot(s.tree);
    const run_result r = s.run(args);
    // Picks the option the message must name: for {"-m", "--x"} that is the second argument, for
    // {"--x", "--help"} the first.
    const std::string& unknown = args[0].starts_with("--") ? args[0] : args[1];
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "logput: unknown option " + unknown + "; logput --help lists the options\n");
    EXPECT_EQ(snapshot(s.tree), before);
  }
}

// Both rooms have the key FORUM and differ in kind: 1 is reported as Patio, 0 as HP.
craft_dat_model demo_model() {
  craft_dat_model m;
  m.log_root = "C:\\LOGS\\";
  m.layout = 1;
  m.areas = {{0, "CHAT", "CLOG"}, {1, "TALK", "TLOG"}};
  m.rooms = {{0, "FLOG", "FORUM", 1}, {1, "FHP", "FORUM", 0}};
  return m;
}

TEST(ToolsEndToEnd, ConfigShowsTheTablesAndTargets) {
  for (const char* cwd : {"c/WORK", "c/LOGS/CLOG"}) {  // the log tree is no refusal here
    SCOPED_TRACE(cwd);
    waiting_setup s(demo_model());
    // With CLOG from the setup, every target directory now exists, so the exact comparison below
    // also proves that no warning is printed.
    for (const char* dir : {"c/LOGS/TLOG", "c/LOGS/PATIO", "c/LOGS/HP"}) s.tree.make_dir(dir);
    s.cwd = s.tree.path(cwd);
    const auto before = snapshot(s.tree);
    const run_result r = s.run({"--config"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "CRAFT.DAT  C:\\AIR\\CRAFT.DAT\n"
              "           host: " + s.tree.path("c/AIR/CRAFT.DAT") + "\n"
              "log root   C:\\LOGS\\\n"
              "           host: " + s.tree.path("c/LOGS") + "\n"
              "layout     1: split logs in subdirectories of the log root (one per area, "
              "PATIO, HP)\n"
              "area  0    key \"CHAT\", dir \"CLOG\" -> C:\\LOGS\\CLOG\\CLOG_<n>.\n"
              "area  1    key \"TALK\", dir \"TLOG\" -> C:\\LOGS\\TLOG\\TLOG_<n>.\n"
              "room  0    key \"FORUM\", file \"FLOG\", Patio -> C:\\LOGS\\PATIO\\FLOG.\n"
              "room  1    key \"FORUM\", file \"FHP\", HP -> C:\\LOGS\\HP\\FHP.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(s.tree), before);
  }
}

TEST(ToolsEndToEnd, ConfigWarnsOnceForEachEntryThatCanNeverTakeALog) {
  craft_dat_model m = chat_model();
  const std::string long_dir(40, 'D');  // C:\LOGS\ + 40 + \ + 40 + _1. = 92 bytes
  // Area 0 is sound; each later one has a single defect: lower-case letters, a key of nine bytes,
  // a target over 79 bytes, a missing directory.
  m.areas = {{0, "CHAT", "CLOG"},
             {1, "talk", "CLOG"},
             {2, "CHATCHATC", "CLOG"},
             {3, "LONG", long_dir},
             {4, "MISS", "MLOG"}};
  // Room 0 is sound once PATIO exists; room 2 has a kind that is neither 0 nor 1.
  m.rooms = {{0, "FLOG", "FORUM", 1}, {2, "FLOG", "FORUM", 7}};
  waiting_setup s(m);
  s.tree.make_dir("c/LOGS/PATIO");
  // Made so that area 3 is warned about for its length alone.
  s.tree.make_dir("c/LOGS/" + long_dir);
  const auto before = snapshot(s.tree);
  const run_result r = s.run({"--config"});
  EXPECT_EQ(r.status, 0);
  // Starts at the last two areas and runs to the end of the output, so a second warning for an
  // entry, or one for area 0 or room 0, would break the match.
  const std::string tail =
      "area  3    key \"LONG\", dir \"" + long_dir + "\" -> C:\\LOGS\\" + long_dir + "\\" +
      long_dir + "_<n>.\n"
      "area  4    key \"MISS\", dir \"MLOG\" -> C:\\LOGS\\MLOG\\MLOG_<n>.\n"
      "room  0    key \"FORUM\", file \"FLOG\", Patio -> C:\\LOGS\\PATIO\\FLOG.\n"
      "room  2    key \"FORUM\", file \"FLOG\", never used (kind 7)\n"
      "warning: area  1: the key has lower-case letters, and the scan hands on upper-case "
      "names only\n"
      "warning: area  2: the key is longer than 8 bytes: no 8.3 name has it\n"
      "warning: area  3: the target is longer than 79 bytes: its logs are listed, never "
      "appended\n"
      "warning: area  4: the target's directory C:\\LOGS\\MLOG is missing: host " +
      s.tree.path("c/LOGS/MLOG") + " (does not exist)\n"
      "warning: room  2: its kind is neither Patio (1) nor HP (0), so it takes no log\n";
  EXPECT_TRUE(r.out.ends_with(tail)) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(s.tree), before);
}

TEST(ToolsEndToEnd, ConfigIsRefusedWhereARunIs) {
  struct refusal_case {
    const char* name;
    // Changes one thing in a setup that is otherwise valid.
    std::function<void(sample_setup&)> arrange;
  };
  const refusal_case cases[] = {
      {"AIR unset", [](sample_setup& s) { s.env.erase("AIR"); }},
      {"no CRAFT.DAT", [](sample_setup& s) { s.env["AIR"] = "C:\\NOWHERE"; }},
      {"AIR too long", [](sample_setup& s) { s.env["AIR"] = "C:\\" + std::string(67, 'A'); }},
      {"a wrong tag",
       [](sample_setup& s) {
         craft_dat_model m = chat_model();
         m.tag = 9240;
         // Overwrites the good CRAFT.DAT; AIR still points to its directory, so only the contents
         // can cause the refusal.
         s.tree.write("c/AIR/CRAFT.DAT", make_craft_dat(m));
       }},
      {"cut short",
       [](sample_setup& s) {
         craft_dat_model m = chat_model();
         m.cut = 26511;
         s.tree.write("c/AIR/CRAFT.DAT", make_craft_dat(m));
       }},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    waiting_setup s(chat_model());
    c.arrange(s);
    const auto before = snapshot(s.tree);
    const run_result report = s.run({"--config"});
    // Test mode changes nothing itself, so one snapshot serves for both runs.
    const run_result run = s.run({"-t"});
    EXPECT_EQ(report.status, 2);
    EXPECT_EQ(report.out, cp932(unicode_text::no_config));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "\n" + report.out);  // the run's banner, then the same message
    // The wording on standard error is not fixed here, only that report and run agree on it.
    EXPECT_EQ(report.err, run.err);
    EXPECT_EQ(snapshot(s.tree), before);
  }
}

}  // namespace
}  // namespace logput::testing
