// The driver on the in-memory host: the options, the refusals, the guard on
// the current directory and the exit status.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "text/texts.h"
#include "expected_texts.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::sample_config;

using testing::cp932;
using testing::craft_dat_model;
using testing::fake_host;
using testing::make_craft_dat;

namespace unicode = testing::unicode_text;
// Drives run_logput, and its helpers read_options and inside_log_root, against a fake_host that
// keeps files, environment, directory listing and output in plain members. A test builds a
// driver_host, changes the members its case needs, calls run, then compares the exit status, out,
// err, events and files. The host has to be arranged before run, because the driver takes its
// whole surroundings from it. Tables that run the driver make a fresh host for each case, so no
// output or file carries over to the next.
const std::string usage = cp932(unicode::usage);
const std::string test_mode = cp932(unicode::test_mode);
const std::string copy_mode = cp932(unicode::copy_mode);
const std::string move_mode = cp932(unicode::move_mode);
const std::string no_config = cp932(unicode::no_config);
const std::string no_split_logs = cp932(unicode::no_split_logs);
const std::string inside_log_tree = cp932(unicode::inside_log_tree);

// Not the host's member of the same name: that one holds the names found in the current directory,
// this one builds the text printed for a log and its target.
std::string listing(const std::string& source, const std::string& target) {
  return testing::expected_listing(source, target);
}

// A host with CRAFT.DAT at C:\AIR, log root C:\LOGS\, split layout, one
// area CHAT -> CLOG, and the current directory C:\WORK.
struct driver_host : fake_host {
  // The defaults give a host on which a run goes through. Both arguments end up inside the
  // CRAFT.DAT bytes, so a test that needs other values later has to write that file entry again.
  explicit driver_host(const std::string& log_root = "C:\\LOGS\\", std::uint8_t layout = 1) {
    craft_dat_model m;
    m.log_root = log_root;
    m.layout = layout;
    // With this area CHAT.T3 goes to C:\LOGS\CLOG\CLOG_3. with a dot at the end and nothing after
    // it.
    m.areas = {{0, "CHAT", "CLOG"}};
    env["AIR"] = "C:\\AIR";
    files["C:\\AIR\\CRAFT.DAT"] = make_craft_dat(m);
  }
  int run(std::vector<std::string_view> options) {
    // The program's name comes first, as in argv. The vector is a copy, so the case table that was
    // passed in stays as it was.
    options.insert(options.begin(), "logput");
    return run_logput(*this, options);
  }
};

TEST(DriverOptions, ChooseTheModeAndTheUsageText) {
  struct option_case {
    std::vector<std::string_view> args;
    const std::string& mode_line;
    // True for the empty argument list alone: an argument that means nothing, even an empty
    // string, already suppresses the usage text.
    bool usage;
    bool t_note = false;  // a -t after a mode is noted on standard error
  };
  // The last of m, c and x decides: "-m -c" copies, "-c -m" moves. Upper and lower case are equal,
  // and an argument without a leading "-" or with another letter changes nothing, so alone it
  // leaves test mode.
  const option_case cases[] = {
      {{}, test_mode, true},
      {{"-t"}, test_mode, false},
      {{"-m"}, move_mode, false},
      {{"-c"}, copy_mode, false},
      {{"-x"}, copy_mode, false},
      {{"-M"}, move_mode, false},
      {{"-C"}, copy_mode, false},
      {{"-X"}, copy_mode, false},
      {{"-T"}, test_mode, false},
      {{"-m", "-t"}, move_mode, false, true},  // t never undoes a mode
      {{"-c", "-T"}, copy_mode, false, true},
      {{"-m", "-c"}, copy_mode, false},
      {{"-c", "-m"}, move_mode, false},
      {{"-m", "-x"}, copy_mode, false},
      {{"-move"}, move_mode, false},  // only the byte after the "-" counts
      {{"-mx"}, move_mode, false},
      {{"-copy"}, copy_mode, false},
      {{"-test"}, test_mode, false},
      {{"m"}, test_mode, false},
      {{"/m"}, test_mode, false},
      {{"-"}, test_mode, false},
      {{""}, test_mode, false},
      {{"-\x82\xCD"}, test_mode, false},  // は right after the "-"
      {{"-\x83m"}, test_mode, false},     // ム: its second byte is no option letter
      {{"-\xCD"}, test_mode, false},      // a half-width katakana
      {{"/m", "-c"}, copy_mode, false},
      {{"-m", "m", "-", "-q"}, move_mode, false},
  };
  for (const option_case& c : cases) {
    std::string shown;
    // The brackets tell an empty argument from no argument: {""} is shown as "[]", {} as nothing.
    for (std::string_view a : c.args) shown += "[" + std::string(a) + "]";
    SCOPED_TRACE(shown);
    driver_host h;
    EXPECT_EQ(h.run(c.args), exit_ok);
    // No listing is set, so the mode line is the last thing printed.
    EXPECT_EQ(h.out, "\n" + (c.usage ? usage + "\n" : "") + c.mode_line + "\n");
    EXPECT_EQ(h.err, c.t_note ? testing::test_keeps_mode_note : "");
  }
}

// A move is a copy with a delete after it, so -m sets both flags and no case has do_delete without
// do_copy. The args go straight to read_options here, hence the program's name in each.
TEST(DriverOptions, ReadOptionsSetsBothFlags) {
  struct flag_case {
    std::vector<std::string_view> args;
    std::int16_t do_copy, do_delete;
  };
  const flag_case cases[] = {
      {{"logput"}, 0, 0},
      {{"logput", "-c"}, 1, 0},
      {{"logput", "-m"}, 1, 1},
      {{"logput", "-m", "-x"}, 1, 0},  // c and x clear do_delete again
      {{"logput", "-x", "-t"}, 1, 0},
  };
  for (const flag_case& c : cases) {
    SCOPED_TRACE(c.args.size());
    const run_flags flags = read_options(c.args);
    EXPECT_EQ(flags.do_copy, c.do_copy);
    EXPECT_EQ(flags.do_delete, c.do_delete);
  }
}

TEST(DriverGuard, RefusesTheLogTreeAndNothingElse) {
  struct guard_case {
    const char* log_root;
    const char* current_dir;
    bool refused;
  };
  const guard_case cases[] = {
      {"C:\\LOG\\", "C:\\LOG", true},
      {"C:\\LOG\\", "C:\\LOG\\AREA1", true},
      {"C:\\LOG\\", "C:\\LOGS", false},
      {"C:\\LOG\\", "C:\\LO", false},
      {"C:\\LOG\\", "C:\\", false},
      {"C:\\LOG\\", "D:\\LOG", false},
      {"c:\\log\\", "C:\\LOG", true},
      {"C:\\LOG\\", "c:\\log\\area1", true},
      {"C:\\LOG", "C:\\LOGS", true},  // without its backslash the sibling goes too
      {"C:\\LOG", "C:\\LO", false},
      {"", "C:\\WORK", true},
      {"", "C:\\", true},
      {"C:\\", "C:\\", true},
      {"C:\\", "C:\\WORK", true},
      // At the root nothing is appended: "C:\" + "\" would begin with "C:\\".
      {"C:\\\\", "C:\\", false},
      // 0x5C as the second byte of 表 is no trailing backslash.
      {"C:\\\x95\x5C\\", "C:\\\x95\x5C", true},
      {"C:\\\x95\x5C\\", "C:\\\x95\x5C\\X", true},
      {"C:\\LOG\\", "/home/me/work", false},
  };
  for (const guard_case& c : cases) {
    SCOPED_TRACE(std::string(c.log_root) + " / " + c.current_dir);
    EXPECT_EQ(inside_log_root(c.current_dir, c.log_root), c.refused);

    // The same pair goes through a whole run, with the root read back from CRAFT.DAT, to show that
    // the driver acts on the guard's answer.
    driver_host h(c.log_root);
    h.current_dir = c.current_dir;
    h.listing = std::vector<std::string>{"CHAT.T3"};
    const int status = h.run({"-t"});
    if (c.refused) {
      EXPECT_EQ(status, exit_refused);
      // The refusal stands in place of the mode line, and the waiting log is not listed.
      EXPECT_EQ(h.out, "\n" + inside_log_tree + "\n");
    } else {
      EXPECT_EQ(status, exit_ok);
      // The root is joined as it stands: C:\LOG without its backslash gives C:\LOGCLOG\CLOG_3.
      EXPECT_EQ(h.out, "\n" + test_mode + "\n" +
                           listing("CHAT.T3", std::string(c.log_root) + "CLOG\\CLOG_3."));
    }
  }
}

TEST(DriverGuard, TheHostsAnswerRefusesToo) {
  // A link into the log tree: the path looks elsewhere, the host knows better.
  driver_host h;
  h.current_dir = "D:\\ELSEWHERE";
  // The path D:\ELSEWHERE does not begin with the log root, so this answer alone must cause the
  // refusal.
  h.within_log_root = true;
  h.listing = std::vector<std::string>{"CHAT.T3"};
  EXPECT_EQ(h.run({"-m"}), exit_refused);
  EXPECT_EQ(h.out, "\n" + inside_log_tree + "\n");
  EXPECT_EQ(h.events, std::vector<std::string>{"read C:\\AIR\\CRAFT.DAT"});
}

TEST(DriverRefusals, PrintTheirMessageAndStop) {
  struct refusal_case {
    // Also selects the arrangement: the loop below looks at how the name begins, so renaming a
    // case can change what it tests.
    const char* name;
    std::vector<std::string_view> args;
    // Without arguments the usage text is printed before the refusal. no_config is expected with
    // nothing after it, the other messages with a newline.
    std::string expected;
    std::string note;  // in English, on standard error, naming what is at fault
  };
  const std::string no_air =
      "logput: CRAFT.DAT: AIR is not set; set it to vuz izede's directory, where CRAFT.DAT lies\n";
  const std::string layout_2 =
      "logput: C:\\AIR\\CRAFT.DAT: layout 2: vuz izede is set to make no split logs, and "
      "LOGPUT appends to split logs only\n";
  const refusal_case cases[] = {
      {"no config", {"-m"}, "\n" + no_config, no_air},
      {"no config, no argument", {}, "\n" + usage + "\n" + no_config, no_air},
      {"layout 2", {"-m"}, "\n" + no_split_logs + "\n", layout_2},
      {"layout 2, no argument", {}, "\n" + usage + "\n" + no_split_logs + "\n", layout_2},
      {"inside the log tree", {"-m"}, "\n" + inside_log_tree + "\n",
       "logput: the current directory C:\\LOGS\\CLOG lies in the log tree C:\\LOGS\\; run "
       "logput in the directory where vazoze leaves its logs\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    driver_host h("C:\\LOGS\\", name.starts_with("layout 2") ? 2 : 1);
    if (name.starts_with("no config")) h.env.erase("AIR");
    if (name.starts_with("inside")) h.current_dir = "C:\\LOGS\\CLOG";
    // The log exists and is listed, so a move that went ahead in spite of the refusal would show
    // in events and in files.
    h.files["CHAT.T3"] = "log";
    h.listing = std::vector<std::string>{"CHAT.T3"};
    EXPECT_EQ(h.run(c.args), exit_refused);
    EXPECT_EQ(h.out, c.expected);
    EXPECT_EQ(h.err, c.note);
    // Nothing but CRAFT.DAT was opened.
    for (const std::string& e : h.events) EXPECT_EQ(e, "read C:\\AIR\\CRAFT.DAT");
    // A deleted log would fail here too: operator[] would create an empty entry, which differs
    // from "log".
    EXPECT_EQ(h.files["CHAT.T3"], "log");
  }
}

TEST(DriverRefusals, AnUnreadableCurrentDirectoryIsSaidOnStandardError) {
  for (const bool dir_unreadable : {true, false}) {
    SCOPED_TRACE(dir_unreadable ? "get_current_dir fails" : "listing fails");
    driver_host h;
    if (dir_unreadable) {
      // nullopt means that the query failed, which is not the same as an empty listing: that one
      // is a normal run with nothing to do.
      h.current_dir = std::nullopt;
    } else {
      h.listing = std::nullopt;
    }
    EXPECT_EQ(h.run({"-m"}), exit_refused);
    // A failed search comes after the mode line; nothing is done either way.
    EXPECT_EQ(h.out, dir_unreadable ? "\n" : "\n" + move_mode + "\n");
    // Both failures must name the current directory; the rest of the wording is left open.
    EXPECT_NE(h.err.find("current directory"), std::string::npos) << h.err;
  }
}

TEST(DriverScan, HandsOnEveryFileInTheHostsOrder) {
  driver_host h;
  // README and CHAT.21 match no log of the area and are passed over without a message or a
  // failure. The others are printed in this order, unsorted.
  h.listing = std::vector<std::string>{"CHAT.T3", "README", "CHAT.1", "CHAT.21", "CHAT.T12"};
  EXPECT_EQ(h.run({"-t"}), exit_ok);
  EXPECT_EQ(h.out, "\n" + test_mode + "\n" + listing("CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3.") +
                       listing("CHAT.1", "C:\\LOGS\\CLOG\\CLOG_1.") +
                       listing("CHAT.T12", "C:\\LOGS\\CLOG\\CLOG~2."));
  // Test mode opens nothing but CRAFT.DAT.
  EXPECT_EQ(h.events, std::vector<std::string>{"read C:\\AIR\\CRAFT.DAT"});
}

TEST(DriverExitStatus, TellsWhetherEveryTransferWorked) {
  {
    SCOPED_TRACE("copy that works");
    driver_host h;
    h.files["CHAT.T3"] = "log";
    h.listing = std::vector<std::string>{"CHAT.T3"};
    EXPECT_EQ(h.run({"-c"}), exit_ok);
    // The target did not exist, and still the log is preceded by a line break.
    EXPECT_EQ(h.files["C:\\LOGS\\CLOG\\CLOG_3."], "\r\nlog");
  }
  {
    SCOPED_TRACE("a target that cannot be opened");
    driver_host h;
    h.files["CHAT.T3"] = "log";
    h.files["CHAT.T4"] = "log";
    h.unopenable.insert("C:\\LOGS\\CLOG\\CLOG_3.");
    // The log that fails comes first, so the second one arriving proves that a failure does not
    // end the scan.
    h.listing = std::vector<std::string>{"CHAT.T3", "CHAT.T4"};
    EXPECT_EQ(h.run({"-c"}), exit_some_failed);
    EXPECT_EQ(h.files["C:\\LOGS\\CLOG\\CLOG_4."], "\r\nlog");  // the scan went on
  }
  {
    SCOPED_TRACE("a target path too long, in test mode");
    // "C:\LOGS\" + dir + "\" + dir + "_3." is 80 bytes with a dir of 34.
    const std::string dir(34, 'D');
    craft_dat_model m;
    m.log_root = "C:\\LOGS\\";
    m.layout = 1;
    m.areas = {{0, "CHAT", dir}};
    driver_host h;
    // Replaces the CRAFT.DAT that the constructor made.
    h.files["C:\\AIR\\CRAFT.DAT"] = make_craft_dat(m);
    h.listing = std::vector<std::string>{"CHAT.T3"};
    const std::string target = "C:\\LOGS\\" + dir + "\\" + dir + "_3.";
    ASSERT_EQ(target.size(), 80u);
    EXPECT_EQ(h.run({"-t"}), exit_some_failed);
    // The transfer is listed first and the complaint follows on standard output. Test mode checks
    // the length too, though it opens no target.
    EXPECT_EQ(h.out, "\n" + test_mode + "\n" + listing("CHAT.T3", target) +
                         "Output path too long : " + target + "\n");
  }
}

TEST(DriverExitStatus, AFailedFlushOfStandardOutputIsAFailure) {
  struct full_stdout_host : driver_host {
    bool flush_out() override { return false; }
  };
  full_stdout_host h;
  // There is no log to transfer, so the failing status can come from the flush alone.
  EXPECT_EQ(h.run({"-t"}), exit_some_failed);
  // Said, with the system's reason: the status alone would leave a cron
  // job's mail empty.
  EXPECT_EQ(h.err, "logput: standard output: No space left on device\n");
  full_stdout_host refused;
  refused.env.erase("AIR");
  // A refusal outranks the failed flush: the status stays exit_refused.
  EXPECT_EQ(refused.run({"-t"}), exit_refused);
}

}  // namespace
}  // namespace logput
