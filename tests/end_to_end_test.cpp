// The real program in temporary trees: a mapped drive C:, AIR, a CRAFT.DAT
// written byte by byte, real files. Standard output is compared whole.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "expected_texts.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::cp932;
using testing::craft_area;
using testing::craft_dat_model;
using testing::run_program;
using testing::run_result;
using testing::sample_setup;
using testing::snapshot;

namespace unicode = testing::unicode_text;
// These pointers hold the texts as UTF-8, which the locale test needs unconverted. The strings
// below are made from them, and definitions in one file are initialised from top to bottom, so the
// pointers must stay first.
const char* const usage_text = unicode::usage;
const char* const test_mode_text = unicode::test_mode;
const char* const copy_mode_text = unicode::copy_mode;
const char* const move_mode_text = unicode::move_mode;
const char* const no_config_text = unicode::no_config;
const char* const no_split_logs_text = unicode::no_split_logs;
const char* const inside_log_tree_text = unicode::inside_log_tree;

// The same texts as the C locale gets them.
const std::string usage = cp932(usage_text);
const std::string test_mode = cp932(test_mode_text);
const std::string copy_mode = cp932(copy_mode_text);
const std::string move_mode = cp932(move_mode_text);
const std::string no_config = cp932(no_config_text);
const std::string no_split_logs = cp932(no_split_logs_text);
const std::string inside_log_tree = cp932(inside_log_tree_text);

// Leaves utf8 at false, the C locale's form, in the calls of this file; the locale test spells out
// its listing lines instead.
std::string listing(const std::string& source, const std::string& target, bool utf8 = false) {
  return testing::expected_listing(source, target, utf8);
}

// Banner, mode line and its line feed: what a run prints before its listing.
std::string header(const std::string& mode_line) { return "\n" + mode_line + "\n"; }

using testing::chat_model;

// The brackets keep an empty argument visible in a failure's trace: {"-m", "-t"} gives [-m][-t],
// {""} gives [] and an empty list gives nothing.
std::string joined(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) shown += "[" + a + "]";
  return shown;
}

TEST(EndToEnd, NoArgumentPrintsTheUsageAndListsInTestMode) {
  sample_setup s(chat_model());
  s.tree.make_dir("c/LOGS/CLOG");
  s.tree.write("c/WORK/CHAT.T3", "a\r\r\nb");
  // Taken after the tree is arranged and before the run, so that a file made, changed or deleted
  // by the run shows up as a difference from the second snapshot.
  const auto before = snapshot(s.tree);
  const run_result r = s.run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n" + usage + "\n" + test_mode + "\n" +
                       listing("CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3."));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(s.tree), before);  // nothing appended, nothing deleted
}

TEST(EndToEnd, TestOptionAloneListsWithoutUsage) {
  sample_setup s(chat_model());
  s.tree.make_dir("c/LOGS/CLOG");
  s.tree.write("c/WORK/CHAT.T3", "a");
  const auto before = snapshot(s.tree);
  const run_result r = s.run({"-t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header(test_mode) + listing("CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3."));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(s.tree), before);
}

// The rows fix how arguments are read. Only the first letter after the dash counts, in either
// case, so "-mx" is a move and "-copy" a copy; x means copy too. Of several modes the last wins,
// but a -t after a mode does not take it back. Words without a dash, a bare dash and unknown
// letters leave test mode on, without the usage text, since an argument was given.
TEST(EndToEnd, OptionsChooseTheMode) {
  struct option_case {
    std::vector<std::string> args;
    // A reference to one of the strings at the top of the file, which outlive the table.
    const std::string& mode_line;
    bool t_note = false;  // a -t after a mode is noted on standard error
  };
  const option_case cases[] = {
      {{"-M"}, move_mode},       {{"-C"}, copy_mode},      {{"-X"}, copy_mode},
      {{"-T"}, test_mode},       {{"-m", "-t"}, move_mode, true}, {{"-m", "-c"}, copy_mode},
      {{"-c", "-m"}, move_mode}, {{"-m", "-x"}, copy_mode}, {{"-move"}, move_mode},
      {{"-mx"}, move_mode},      {{"-copy"}, copy_mode},   {{"-test"}, test_mode},
      {{"m"}, test_mode},        {{"/m"}, test_mode},      {{"-"}, test_mode},
      {{""}, test_mode},         {{"-\x82\xCD"}, test_mode}, {{"-\x83m"}, test_mode},
      {{"/m", "-c"}, copy_mode},
  };
  // An empty current directory: the mode line is all that follows the banner.
  sample_setup s(chat_model());
  // One setup serves every row: with no log to find, even the move rows leave nothing behind for
  // the next run.
  for (const option_case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const run_result r = s.run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header(c.mode_line));
    EXPECT_EQ(r.err, c.t_note ? testing::test_keeps_mode_note : "");
  }
}

// A refusal ends with status 2, before a mode line or a listing is printed. The rows with no
// argument show that the usage still comes first. Each row is given logs that a move would take if
// the refusal came too late.
TEST(EndToEnd, RefusalsStopBeforeAnyLogIsTouched) {
  struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(sample_setup&)> arrange;
    std::string expected;
    // A function rather than a string, because two of the notes hold the host path of the
    // temporary tree, which is known only once the row's setup exists.
    std::function<std::string(const sample_setup&)> note;
  };
  const auto no_craft_dat = [](const sample_setup&) {
    return std::string("logput: C:\\NOWHERE\\CRAFT.DAT: directory C:\\NOWHERE does not exist\n");
  };
  const auto layout_2 = [](const sample_setup& s) {
    return "logput: C:\\AIR\\CRAFT.DAT (" + s.tree.path("c/AIR/CRAFT.DAT") +
           "): layout 2: vuz izede is set to make no split logs, and LOGPUT appends to split "
           "logs only\n";
  };
  const refusal_case cases[] = {
      {"no CRAFT.DAT", {"-m"}, [](sample_setup& s) { s.env["AIR"] = "C:\\NOWHERE"; },
       "\n" + no_config, no_craft_dat},
      {"no CRAFT.DAT, no argument", {}, [](sample_setup& s) { s.env["AIR"] = "C:\\NOWHERE"; },
       "\n" + usage + "\n" + no_config, no_craft_dat},
      {"layout 2", {"-m"},
       [](sample_setup& s) {
         // The setup has already written a CRAFT.DAT for chat_model, so the row writes the same
         // model again over it with only the layout changed.
         craft_dat_model m = chat_model();
         m.layout = 2;
         s.tree.write("c/AIR/CRAFT.DAT", testing::make_craft_dat(m));
       },
       "\n" + no_split_logs + "\n", layout_2},
      {"layout 2, no argument", {},
       [](sample_setup& s) {
         craft_dat_model m = chat_model();
         m.layout = 2;
         s.tree.write("c/AIR/CRAFT.DAT", testing::make_craft_dat(m));
       },
       "\n" + usage + "\n" + no_split_logs + "\n", layout_2},
      {"inside the log tree", {"-m"},
       [](sample_setup& s) { s.cwd = s.tree.path("c/LOGS/CLOG"); },
       "\n" + inside_log_tree + "\n",
       [](const sample_setup& s) {
         return "logput: the current directory C:\\LOGS\\CLOG (" + s.tree.path("c/LOGS/CLOG") +
                ") lies in the log tree C:\\LOGS\\ (" + s.tree.path("c/LOGS") +
                "); run logput in the directory where vazoze leaves its logs\n";
       }},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample_setup s(chat_model());
    s.tree.make_dir("c/LOGS/CLOG");
    s.tree.write("c/WORK/CHAT.T3", "log");
    // A log inside the log tree itself. In the last row this is the current directory, so a move
    // that slipped past the guard would take this file and the snapshots would differ.
    s.tree.write("c/LOGS/CLOG/CHAT.T4", "log");
    c.arrange(s);
    const auto before = snapshot(s.tree);
    const run_result r = s.run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.expected);
    // Every refusal is said on standard error too, and why.
    EXPECT_EQ(r.err, c.note(s)) << r.err;
    EXPECT_EQ(snapshot(s.tree), before);
  }
}

// The guard has to work on two levels. As text, the log root is a prefix: "C:\LOG" without its
// backslash also covers C:\LOGS, and an empty root covers every directory. On the host, the same
// directory may be reached through a link, another drive letter or a name in other case, and must
// still be recognised. A link that merely points out of the log tree does not draw its target in.
TEST(EndToEnd, GuardRefusesTheLogTreeOnRealDirectories) {
  struct guard_case {
    const char* name;
    std::string log_root;
    std::vector<std::string> dirs;                               // made first
    // The target is relative to the directory the link lies in: "../elsewhere/log" seen from c/LOG
    // is elsewhere/log beside c, so that log root lies outside the mapped drive.
    std::vector<std::pair<std::string, std::string>> links;      // target, link
    std::map<std::string, std::string> drives;                   // letter, tree path
    std::string cwd;
    bool refused;
  };
  const guard_case cases[] = {
      {"the log root itself", "C:\\LOG\\", {"c/LOG"}, {}, {}, "c/LOG", true},
      {"below it", "C:\\LOG\\", {"c/LOG/AREA1"}, {}, {}, "c/LOG/AREA1", true},
      {"a sibling with a longer name", "C:\\LOG\\", {"c/LOG", "c/LOGS"}, {}, {}, "c/LOGS", false},
      {"log root in lower case", "c:\\log\\", {"c/LOG"}, {}, {}, "c/LOG", true},
      {"directory in lower case on the host", "C:\\LOG\\", {"c/log"}, {}, {}, "c/log", true},
      {"no backslash: the sibling too", "C:\\LOG", {"c/LOG", "c/LOGS"}, {}, {}, "c/LOGS", true},
      {"empty log root", "", {"c/WORK"}, {}, {}, "c/WORK", true},
      {"root of the drive", "C:\\LOG\\", {"c/LOG"}, {}, {}, "c", false},
      {"root of the drive as log root", "C:\\", {}, {}, {}, "c", true},
      {"log root is a link to a directory off the drive", "C:\\LOG\\", {"elsewhere/log/AREA1"},
       {{"../elsewhere/log", "c/LOG"}}, {}, "elsewhere/log/AREA1", true},
      {"a link on the way to the log root", "C:\\LINK\\LOG\\", {"c/REAL/LOG"},
       {{"REAL", "c/LINK"}}, {}, "c/REAL/LOG", true},
      {"entered through a link", "C:\\LOG\\", {"c/LOG/AREA1", "c/WORK"},
       {{"../LOG/AREA1", "c/WORK/IN"}}, {}, "c/WORK/IN", true},
      {"another drive letter for a directory of the tree", "C:\\LOG\\", {"c/LOG/AREA1"}, {},
       {{"D", "c/LOG/AREA1"}}, "c/LOG/AREA1", true},
      {"a link out of the tree leaves its target alone", "C:\\LOG\\", {"c/LOG", "c/WORK"},
       {{"../WORK", "c/LOG/OUT"}}, {}, "c/WORK", false},
  };
  for (const guard_case& c : cases) {
    if (!c.links.empty() && !testing::has_symlinks) continue;
    SCOPED_TRACE(c.name);
    craft_dat_model m = chat_model();
    m.log_root = c.log_root;
    sample_setup s(m);
    // Directories come before links because a link needs its parent directory, as c/WORK/IN needs
    // c/WORK.
    for (const std::string& d : c.dirs) s.tree.make_dir(d);
    for (const auto& [target, link] : c.links) s.tree.link(target, link);
    for (const auto& [letter, path] : c.drives) s.env["LOGPUT_DRIVE_" + letter] = s.tree.path(path);
    s.cwd = s.tree.path(c.cwd);
    // Puts one log in the current directory, so that an accepted run has exactly one line to list
    // and a refused run has something it must leave out.
    s.tree.write(c.cwd + "/CHAT.T3", "log");
    const run_result r = s.run({"-t"});
    if (c.refused) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "\n" + inside_log_tree + "\n");
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, header(test_mode) + listing("CHAT.T3", c.log_root + "CLOG\\CLOG_3."));
    }
    // Test mode foresees the target's directory missing, nothing else; a
    // refusal names the current directory and the log tree it lies in.
    const std::string foreseen = "logput: " + c.log_root +
                                 "CLOG\\CLOG_3.: a copy or move would fail here: directory " +
                                 c.log_root + "CLOG does not exist\n";
    // The accepted rows make no CLOG directory below their log root, so the dry run has a failure
    // to report. That is a forecast on standard error only: the status stays 0.
    if (!c.refused) {
      EXPECT_EQ(r.err, foreseen);
    } else if (c.log_root.empty()) {
      EXPECT_EQ(r.err, "logput: the current directory C:\\WORK (" + s.cwd +
                           "): CRAFT.DAT names no log root, so that every directory counts as "
                           "in the log tree\n");
    } else {
      // Only the beginning, the log tree and the ending are compared. The current directory's own
      // DOS form is left open, as some rows reach it by a link or have two drive letters for it.
      EXPECT_TRUE(r.err.starts_with("logput: the current directory ")) << r.err;
      EXPECT_NE(r.err.find(" lies in the log tree " + c.log_root + " ("), std::string::npos)
          << r.err;
      EXPECT_TRUE(r.err.ends_with("; run logput in the directory where vazoze leaves its logs\n"))
          << r.err;
    }
  }
}

// Shows which values of AIR lead to CRAFT.DAT: a DOS path or a host path, with or without the
// closing separator, or a bare drive. In the other rows the run must stop with status 2 and one
// line on standard error that tells the user what is wrong with AIR or the file.
TEST(EndToEnd, AirForms) {
  // 69 bytes: the longest AIR that leaves room for "\CRAFT.DAT".
  const std::string deep = "D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/D1234567/ABC";
  // Seven parts of 9 characters and "ABC" make 66, and "C:\" brings it to 69. With the 10
  // characters of "\CRAFT.DAT" that is 79, the most a path may have; the next row adds an X and
  // must be refused.
  std::string deep_dos = "C:\\" + deep;
  std::replace(deep_dos.begin(), deep_dos.end(), '/', '\\');
  ASSERT_EQ(deep_dos.size(), 69u);

  struct air_case {
    const char* name;
    std::optional<std::string> air;  // nullopt: unset; "@" stands for the tree's root
    std::string file;                // where CRAFT.DAT lies, in the tree
    std::map<std::string, std::string> drives;
    bool loads;
    const char* hint;  // expected on standard error, on a line of its own
    std::string note = "";  // the note that says why CRAFT.DAT was not loaded
  };
  const air_case cases[] = {
      {"C:\\AIR", "C:\\AIR", "c/AIR/CRAFT.DAT", {}, true, nullptr},
      {"C:\\AIR\\", "C:\\AIR\\", "c/AIR/CRAFT.DAT", {}, true, nullptr},
      {"D:", "D:", "d/CRAFT.DAT", {{"D", "d"}}, true, nullptr},
      {"D:\\ on a lower-case drive letter", "d:\\", "d/CRAFT.DAT", {{"D", "d"}}, true, nullptr},
      {"a host path", "@/air", "air/CRAFT.DAT", {}, true, nullptr},
      {"a host path with its slash", "@/air/", "air/CRAFT.DAT", {}, true, nullptr},
      {"names in lower case on the host", "C:\\AIR", "c/air/craft.dat", {}, true, nullptr},
      {"the longest that fits", deep_dos, "c/" + deep + "/CRAFT.DAT", {}, true, nullptr},
      {"one byte longer", deep_dos + "X", "c/" + deep + "X/CRAFT.DAT", {}, false, nullptr,
       "logput: CRAFT.DAT: AIR is too long: the path of CRAFT.DAT in it would not fit in 79 "
       "bytes\n"},
      {"unset", std::nullopt, "c/AIR/CRAFT.DAT", {}, false, nullptr,
       "logput: CRAFT.DAT: AIR is not set; set it to vuz izede's directory, where CRAFT.DAT "
       "lies\n"},
      {"empty", "", "c/AIR/CRAFT.DAT", {}, false, nullptr,
       "logput: CRAFT.DAT: AIR is not set; set it to vuz izede's directory, where CRAFT.DAT "
       "lies\n"},
      {"a directory without it", "C:\\WORK", "c/AIR/CRAFT.DAT", {}, false, nullptr,
       "logput: C:\\WORK\\CRAFT.DAT (@/c/WORK/CRAFT.DAT): " + testing::no_such_file_words + "\n"},
      {"AIR naming the file itself", "C:\\AIR\\CRAFT.DAT", "c/AIR/CRAFT.DAT", {}, false, nullptr,
       "): AIR names a file; set it to the directory that holds CRAFT.DAT\n"},
      {"unmapped drive", "E:\\AIR", "c/AIR/CRAFT.DAT", {}, false, "LOGPUT_DRIVE_E",
       "logput: E:\\AIR\\CRAFT.DAT: "},
  };
  for (const air_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample_setup s(chat_model());
    // The setup puts a CRAFT.DAT in c/AIR. It has to go, or a row that keeps its file elsewhere
    // could pass by finding this one, as c/air/craft.dat might beside it.
    std::filesystem::remove_all(s.tree.path("c/AIR"));
    s.tree.write(c.file, testing::make_craft_dat(chat_model()));
    s.env.erase("AIR");
    // A missing value leaves AIR erased, while an empty string sets it to nothing. Both rows
    // expect the same note, but they are different environments for the program.
    if (c.air) {
      std::string air = *c.air;
      // The tree's root is not known when the table is built, so "@/air" becomes the root followed
      // by "/air" here.
      if (air.starts_with("@")) air = s.tree.root() + air.substr(1);
      s.env["AIR"] = air;
    }
    for (const auto& [letter, path] : c.drives) s.env["LOGPUT_DRIVE_" + letter] = s.tree.path(path);
    const run_result r = s.run({"-t"});
    if (c.loads) {
      EXPECT_EQ(r.status, 0);
      // No log lies in the current directory, so a CRAFT.DAT that loads gives the header and
      // nothing after it.
      EXPECT_EQ(r.out, header(test_mode));
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "\n" + no_config);
    }
    std::string note = c.note;
    for (std::size_t at; (at = note.find('@')) != std::string::npos;)
      note.replace(at, 1, s.tree.root());
    note = testing::host_shown(note);
    // A hint is part of the note's reason.
    if (c.hint != nullptr) {
      EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
    }
    // The rows that load have an empty note, which is found in any text, so this check says
    // nothing about them; the count of line feeds below is what demands their standard error be
    // empty.
    EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.loads ? 0 : 1) << r.err;
  }
}

// Windows's environment names ignore case: there "air" is AIR.
#ifndef _WIN32
TEST(EndToEnd, AirIsNotAir) {
  // Environment names are case-sensitive on this side of the #ifndef, so a lower-case air must
  // count as no AIR at all, although its value names the right directory.
  sample_setup s(chat_model());
  s.env.erase("AIR");
  s.env["air"] = "C:\\AIR";
  const run_result r = s.run({"-t"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "\n" + no_config);
}
#endif

// `set AIR="C:\AIR"` keeps its quotes on Windows, and a path with spaces
// invites them: the note names the quotes, not what they lead to.
TEST(EndToEnd, AVariableInQuotesIsNamedSo) {
  struct quotes_case {
    const char* variable;
    // Takes the setup because the quoted drive directory is a path in the temporary tree.
    std::function<std::string(const sample_setup&)> value;
    // For AIR the quotes end up in the middle of the path, as the value is joined with \CRAFT.DAT
    // unchanged. For the drive variable the DOS path is sound, and only its mapping to the host is
    // not.
    std::string where;  // the CRAFT.DAT the note is about
  };
  const quotes_case cases[] = {
      {"AIR", [](const sample_setup&) { return std::string("\"C:\\AIR\""); },
       "\"C:\\AIR\"\\CRAFT.DAT"},
      {"LOGPUT_DRIVE_C", [](const sample_setup& s) { return "\"" + s.tree.path("c") + "\""; },
       "C:\\AIR\\CRAFT.DAT"},
  };
  for (const quotes_case& c : cases) {
    SCOPED_TRACE(c.variable);
    sample_setup s(chat_model());
    const std::string value = c.value(s);
    s.env[c.variable] = value;
    const run_result r = s.run({"-t"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\n" + no_config);
    EXPECT_EQ(r.err, "logput: " + c.where + ": " + c.variable + " is " + value +
                         ", quotes and all; set it without the quotes\n");
  }
}

// The tag is four bytes, low byte first: 9239 is 0x2417, stored as 17 24 00 00. The row with
// 0x00012417 has the same two low bytes, so it would pass if only 16 bits were compared. A file
// may be longer than needed but not shorter: 26511 bytes is one too few, while 3000 extra bytes
// change nothing.
TEST(EndToEnd, TagAndLength) {
  struct tag_case {
    const char* name;
    std::uint32_t tag;
    // nullopt keeps the whole file. Zero is a real cut, which leaves an empty file.
    std::optional<std::size_t> cut;
    std::string trailing;
    bool loads;
  };
  const tag_case cases[] = {
      {"17 24 00 00", 9239, std::nullopt, "", true},
      {"17 24 01 00", 0x00012417, std::nullopt, "", false},
      {"18 24 00 00", 9240, std::nullopt, "", false},
      {"empty file", 9239, 0, "", false},
      {"one byte", 9239, 1, "", false},
      {"two bytes", 9239, 2, "", false},
      {"three bytes", 9239, 3, "", false},
      {"cut before the layout byte", 9239, 26157, "", false},
      {"cut one byte short", 9239, 26511, "", false},
      {"trailing bytes", 9239, std::nullopt, std::string(3000, '\x1A'), true},
  };
  for (const tag_case& c : cases) {
    SCOPED_TRACE(c.name);
    craft_dat_model m = chat_model();
    m.tag = c.tag;
    m.cut = c.cut;
    m.trailing = c.trailing;
    sample_setup s(m);
    s.tree.make_dir("c/LOGS/CLOG");
    s.tree.write("c/WORK/CHAT.T3", "log");
    const run_result r = s.run({"-t"});
    if (c.loads) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, header(test_mode) + listing("CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3."));
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "\n" + no_config);
    }
    // Why it was refused, naming the file in both its forms.
    const std::string tried =
        "logput: C:\\AIR\\CRAFT.DAT (" + s.tree.path("c/AIR/CRAFT.DAT") + "): ";
    // Tests whether there is a cut, not its size, so a cut to 0 expects "0 bytes, too short". The
    // files cut to fewer than four bytes cannot hold a whole tag, and they too are reported as
    // short rather than as wrongly tagged.
    const std::string reason =
        c.cut ? std::to_string(*c.cut) + " bytes, too short for a CRAFT.DAT"
              : "wrong tag: this is no CRAFT.DAT";
    EXPECT_EQ(r.err, c.loads ? "" : tried + reason + "\n");
  }
}

// The extension is a number from 1 to 20, with an optional T before it and leading zeros allowed.
// The suffix packs it into two characters: 1 to 9 give _1 to _9, 10 gives _A, 11 to 19 give ~1 to
// ~9 and 20 gives ~A. So CHAT.t19 goes to CLOG~9. Zero, negative numbers and 21 upwards are no
// logs. CHAT.1T2 counts as 1, though CHAT.1A is passed over. The base name has to match whole:
// neither CHATS nor CHA will do.
TEST(EndToEnd, NumberedLogs) {
  struct numbered_case {
    const char* host_name;
    const char* dos_name;  // as the scan hands it on
    const char* suffix;    // nullptr: no numbered log
  };
  const numbered_case cases[] = {
      {"CHAT.1", "CHAT.1", "_1"},     {"CHAT.01", "CHAT.01", "_1"},
      {"CHAT.001", "CHAT.001", "_1"}, {"CHAT.T1", "CHAT.T1", "_1"},
      {"chat.t1", "CHAT.T1", "_1"},   {"CHAT.T01", "CHAT.T01", "_1"},
      {"CHAT.9", "CHAT.9", "_9"},     {"CHAT.10", "CHAT.10", "_A"},
      {"CHAT.T10", "CHAT.T10", "_A"}, {"CHAT.11", "CHAT.11", "~1"},
      {"CHAT.15", "CHAT.15", "~5"},   {"CHAT.t19", "CHAT.T19", "~9"},
      {"CHAT.20", "CHAT.20", "~A"},   {"CHAT.T20", "CHAT.T20", "~A"},
      {"CHAT.020", "CHAT.020", "~A"}, {"CHAT.21", "CHAT.21", nullptr},
      {"CHAT.100", "CHAT.100", nullptr}, {"CHAT.T21", "CHAT.T21", nullptr},
      {"CHAT.0", "CHAT.0", nullptr},  {"CHAT.00", "CHAT.00", nullptr},
      {"CHAT.T0", "CHAT.T0", nullptr}, {"CHAT.-5", "CHAT.-5", nullptr},
      {"CHAT.T-5", "CHAT.T-5", nullptr}, {"CHAT.1A", "CHAT.1A", nullptr},
      {"CHAT.T1X", "CHAT.T1X", nullptr}, {"CHAT.T", "CHAT.T", nullptr},
      {"CHAT.1T2", "CHAT.1T2", "_1"}, {"CHAT", "CHAT", nullptr},
      {"CHATS.1", "CHATS.1", nullptr}, {"CHA.1", "CHA.1", nullptr},
      {"CHAT.PTO", "CHAT.PTO", nullptr}, {"CHAT.HP", "CHAT.HP", nullptr},
  };
  for (const numbered_case& c : cases) {
    SCOPED_TRACE(c.host_name);
    sample_setup s(chat_model());
    s.tree.make_dir("c/LOGS/CLOG");
    s.tree.write(std::string("c/WORK/") + c.host_name, "log");
    const auto before = snapshot(s.tree);
    const run_result r = s.run({"-t"});
    // A file that is no numbered log is passed over without a word: the status is 0 and both
    // outputs stay as they would be without it.
    EXPECT_EQ(r.status, 0);
    const std::string line =
        c.suffix == nullptr
            ? ""
            : listing(c.dos_name, std::string("C:\\LOGS\\CLOG\\CLOG") + c.suffix + ".");
    EXPECT_EQ(r.out, header(test_mode) + line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(s.tree), before);
  }
}

TEST(EndToEnd, TwoEntriesWithTheSameKeyGetOneLineEachInTableOrder) {
  craft_dat_model m = chat_model();
  // Listed here with 5 before 2, yet the output below has CLOG before TLOG: the order is that of
  // the numbers, not the order in which the model names the areas.
  m.areas = {{5, "CHAT", "TLOG"}, {2, "CHAT", "CLOG"}};
  sample_setup s(m);
  s.tree.make_dir("c/LOGS/CLOG");
  s.tree.make_dir("c/LOGS/TLOG");
  s.tree.write("c/WORK/CHAT.T3", "log");
  const run_result r = s.run({"-c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header(copy_mode) + listing("CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3.") +
                       listing("CHAT.T3", "C:\\LOGS\\TLOG\\TLOG_3."));
  EXPECT_EQ(r.err, "");
  // Each target receives the whole log, with a line break put before it even though the target is
  // new.
  EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_3"), "\r\nlog");
  EXPECT_EQ(s.tree.read("c/LOGS/TLOG/TLOG_3"), "\r\nlog");
  EXPECT_EQ(s.tree.read("c/WORK/CHAT.T3"), "log");
}

TEST(EndToEnd, LayoutChoosesSubdirectoriesOrFlatNames) {
  struct layout_case {
    // An int, so that the trace shows a number; a std::uint8_t would be printed as a character. It
    // is cast back to a byte for the model.
    int layout;
    const char* target;
    const char* host_file;
  };
  // Only 1 gives each area a directory of its own. 0, 3 and 255 fall to flat names in the log
  // root, and 2 is refused, as an earlier test shows.
  const layout_case cases[] = {
      {1, "C:\\LOGS\\CLOG\\CLOG_3.", "c/LOGS/CLOG/CLOG_3"},
      {0, "C:\\LOGS\\CLOG_3.", "c/LOGS/CLOG_3"},
      {3, "C:\\LOGS\\CLOG_3.", "c/LOGS/CLOG_3"},
      {255, "C:\\LOGS\\CLOG_3.", "c/LOGS/CLOG_3"},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.layout);
    craft_dat_model m = chat_model();
    m.layout = static_cast<std::uint8_t>(c.layout);
    sample_setup s(m);
    s.tree.make_dir("c/LOGS/CLOG");
    s.tree.write("c/WORK/CHAT.T3", "log");
    const run_result r = s.run({"-c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header(copy_mode) + listing("CHAT.T3", c.target));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.tree.read(c.host_file), "\r\nlog");
    const auto in_logs = s.tree.list("c/LOGS");
    const auto in_clog = s.tree.list("c/LOGS/CLOG");
    // CLOG exists in every row, so a wrong choice would not fail by itself. With layout 1 the log
    // root must hold nothing but that directory; with the others the directory must have stayed
    // empty.
    if (c.layout == 1) {
      EXPECT_EQ(in_logs, std::vector<std::string>{"CLOG"});
    } else {
      EXPECT_EQ(in_clog, std::vector<std::string>{});
    }
  }
}

TEST(EndToEnd, ScanHandsOnPlainFilesWithEightThreeNamesInOrder) {
  craft_dat_model m = chat_model();
  // An area with a name of exactly 8 characters. If the scan cut CHATROOM1.T3 to 8.3 instead of
  // passing it over, the log would match this area and appear in RLOG, which the last check
  // requires to be empty.
  m.areas.push_back({1, "CHATROOM", "RLOG"});
  sample_setup s(m);
  s.tree.make_dir("c/LOGS/CLOG");
  s.tree.make_dir("c/LOGS/RLOG");
  // Passed over:
  s.tree.make_dir("c/WORK/CHAT.T2");           // a directory
  s.tree.write("c/WORK/.T5", "dot");           // a dot file (its base name would be empty)
  s.tree.write("c/WORK/CHATROOM1.T3", "long");  // base name longer than 8
  s.tree.write("c/WORK/CHAT.T123", "long");     // extension longer than 3
  s.tree.write("c/WORK/CHAT.T1.OLD", "two");    // two dots
  if (testing::has_symlinks) {
    s.tree.make_dir("c/OTHER");
    s.tree.link("../OTHER", "c/WORK/CHAT.T9");  // a link to a directory
    s.tree.link("MISSING", "c/WORK/CHAT.11");   // a dangling link
  }
  // Handed on:
  s.tree.write("c/WORK/CHAT.T7", "seven");
  // A copy needs only to read the log, so being read-only must not keep it from being handed on.
  s.tree.make_read_only("c/WORK/CHAT.T7");
  s.tree.write("c/WORK/chat.t6", "six");        // lower case, handed on as CHAT.T6
  s.tree.write("c/WORK/CHAT.10", "ten");
  s.tree.write("c/WORK/CHAT.1", "one");
  s.tree.write("c/DATA", "eight");
  // The link is judged by what it leads to: ../DATA seen from c/WORK is the plain file just
  // written, so CHAT.T8 counts as a log, unlike the link to a directory.
  if (testing::has_symlinks) s.tree.link("../DATA", "c/WORK/CHAT.T8");  // a link to a plain file
  const run_result r = s.run({"-c"});
  EXPECT_EQ(r.status, 0);
  const std::string linked =
      testing::has_symlinks ? listing("CHAT.T8", "C:\\LOGS\\CLOG\\CLOG_8.") : "";
  // The files were made in another order, so this one comes from sorting the DOS names: CHAT.1,
  // CHAT.10, then the T names. The lower-case chat.t6 takes its place as CHAT.T6.
  EXPECT_EQ(r.out, header(copy_mode) + listing("CHAT.1", "C:\\LOGS\\CLOG\\CLOG_1.") +
                       listing("CHAT.10", "C:\\LOGS\\CLOG\\CLOG_A.") +
                       listing("CHAT.T6", "C:\\LOGS\\CLOG\\CLOG_6.") +
                       listing("CHAT.T7", "C:\\LOGS\\CLOG\\CLOG_7.") + linked);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> targets{"CLOG_1", "CLOG_6", "CLOG_7", "CLOG_8", "CLOG_A"};
  // Index 3 is CLOG_8, which only the link could have produced. Adding a target before it in the
  // list would shift the index.
  if (!testing::has_symlinks) targets.erase(targets.begin() + 3);
  EXPECT_EQ(s.tree.list("c/LOGS/CLOG"), targets);
  EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_1"), "\r\none");
  EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_6"), "\r\nsix");
  EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_7"), "\r\nseven");
  if (testing::has_symlinks) {
    EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_8"), "\r\neight");
  }
  EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_A"), "\r\nten");
  EXPECT_EQ(s.tree.list("c/LOGS/RLOG"), std::vector<std::string>{});
}

// The trail byte of 表 is the code of a backslash, so code that walks names byte by byte would take
// it for a separator. The name must be matched and printed as one double-byte character.
TEST(EndToEnd, DoubleByteNames) {
  craft_dat_model m = chat_model();
  m.areas = {{0, cp932("チャット"), "CLOG"}, {1, "\x95\x5C", "HLOG"}};  // 表: trail byte 0x5C
  sample_setup s(m);
  s.tree.make_dir("c/LOGS/CLOG");
  s.tree.make_dir("c/LOGS/HLOG");
  s.tree.write("c/WORK/チャット.T1", "utf-8 name");
  // This name is written in raw Shift-JIS bytes, which are not valid UTF-8, while the one above is
  // UTF-8. Both forms on the host have to reach the listing as code page 932.
  s.tree.write("c/WORK/\x95\x5C.T2", "shift-jis name");
  const run_result r = s.run({"-t"});
  EXPECT_EQ(r.status, 0);
  // In the scan's order: 0x83 (チ) before 0x95 (表).
  EXPECT_EQ(r.out, header(test_mode) +
                       listing(cp932("チャット.T1"), "C:\\LOGS\\CLOG\\CLOG_1.") +
                       listing("\x95\x5C.T2", "C:\\LOGS\\HLOG\\HLOG_2."));
  EXPECT_EQ(r.err, "");
}

TEST(EndToEnd, TargetPathLongerThan79BytesIsNamedAndCountsAsFailed) {
  const std::string fits(68, 'D');   // C:\LOGS\ + 68 + _3. = 79 bytes
  const std::string longer(69, 'E');  // 80 bytes
  craft_dat_model m = chat_model();
  // A flat layout, so that the area's long name is counted once in the path: 8 for C:\LOGS\, then
  // the name, then 3 for "_3.".
  m.layout = 0;
  m.areas = {{0, "CHAT", fits}, {1, "CHAT", longer}};
  const std::string fits_target = "C:\\LOGS\\" + fits + "_3.";
  const std::string long_target = "C:\\LOGS\\" + longer + "_3.";
  ASSERT_EQ(fits_target.size(), 79u);
  struct mode_case {
    const char* option;
    const std::string& mode_line;
  };
  // The status is 1 in both modes, so test mode already tells that a real run would fail. The
  // listing line still appears before the complaint, and the area that fits is handled as usual.
  for (const mode_case& c : {mode_case{"-t", test_mode}, mode_case{"-c", copy_mode}}) {
    SCOPED_TRACE(c.option);
    sample_setup s(m);
    s.tree.write("c/WORK/CHAT.T3", "log");
    const run_result r = s.run({c.option});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header(c.mode_line) + listing("CHAT.T3", fits_target) +
                         listing("CHAT.T3", long_target) + "Output path too long : " +
                         long_target + "\n");
    EXPECT_EQ(r.err, c.mode_line == copy_mode ? testing::counts_note(1, 0, 1) : "");
    // The host file has no closing dot, though the DOS path ends in one. Nothing is written for
    // the longer name, not even under a shortened one.
    const std::vector<std::string> written =
        c.mode_line == copy_mode ? std::vector<std::string>{fits + "_3"} : std::vector<std::string>{};
    EXPECT_EQ(s.tree.list("c/LOGS"), written);
  }
}

TEST(EndToEnd, ExitStatusOneWhenATransferFailed) {
  sample_setup s(chat_model());
  s.tree.make_dir("c/LOGS/CLOG");
  s.tree.write("c/WORK/CHAT.T3", "three");
  s.tree.write("c/WORK/CHAT.T4", "four");
  // The target C:\LOGS\CLOG\CLOG_3. leads to this directory, so opening it for writing fails
  // whatever rights the test runs with.
  s.tree.make_dir("c/LOGS/CLOG/CLOG_3");  // a directory where the target should be
  const run_result r = s.run({"-c"});
  EXPECT_EQ(r.status, 1);
  // The message follows the listing line of the log it concerns and is compared byte for byte,
  // spelling included. The scan then goes on to CHAT.T4, and the one failure alone makes the
  // status 1.
  EXPECT_EQ(r.out, header(copy_mode) + listing("CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3.") +
                       "Can't open outfput file : C:\\LOGS\\CLOG\\CLOG_3.\n" +
                       listing("CHAT.T4", "C:\\LOGS\\CLOG\\CLOG_4."));
  EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_4"), "\r\nfour");  // the scan went on
}

// Windows keeps a directory that is some program's current directory.
#ifndef _WIN32
void remove_current_dir(const std::string& dir) {
  // If the directory could not be removed, the program would run in a healthy one and the test
  // would prove nothing. Status 125 cannot be mistaken for the expected 2, and _exit leaves at
  // once without running exit handlers or flushing buffers.
  if (::rmdir(dir.c_str()) != 0) ::_exit(125);
}

TEST(EndToEnd, AVanishedCurrentDirectoryIsRefused) {
  sample_setup s(chat_model());
  // Must stay empty, as rmdir removes only empty directories; that is why no log is written here.
  s.tree.make_dir("c/GONE");
  const run_result r =
      run_program({"-t"}, s.env, s.tree.path("c/GONE"), remove_current_dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "\n");  // the banner, no mode line
  EXPECT_NE(r.err.find("current directory"), std::string::npos) << r.err;
}
#endif

// Runs the same situations in two locales: C, where the texts come out in code page 932, and
// C.UTF-8, where they come out as UTF-8. DOS names and paths in the rows are plain ASCII, so they
// are the same in both.
TEST(EndToEnd, TextsComeOutInTheLocalesCharacterSet) {
  struct text_case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(sample_setup&)> arrange;
    // Built from the Unicode texts, for one locale or the other.
    std::function<std::string(const std::function<std::string(const char*)>&)> expected;
  };
  const text_case cases[] = {
      {"no argument, one log", {}, [](sample_setup&) {},
       [](const auto& t) {
         // Built piece by piece rather than with listing(), so that the layout of a line is
         // checked here too: the source name is padded to 12 characters, CHAT.T3 with 5 spaces.
         return "\n" + t(usage_text) + "\n" + t(test_mode_text) + "\n" + t("入力file = ") +
                "CHAT.T3     " + t(" ,  出力file = ") + "C:\\LOGS\\CLOG\\CLOG_3.\n";
       }},
      {"copy mode", {"-x"}, [](sample_setup&) {},
       [](const auto& t) {
         return "\n" + t(copy_mode_text) + "\n" + t("入力file = ") + "CHAT.T3     " +
                t(" ,  出力file = ") + "C:\\LOGS\\CLOG\\CLOG_3.\n";
       }},
      {"move mode, nothing to do", {"-m"},
       [](sample_setup& s) { s.cwd = s.tree.path("c/AIR"); },
       [](const auto& t) { return "\n" + t(move_mode_text) + "\n"; }},
      {"no CRAFT.DAT", {"-t"}, [](sample_setup& s) { s.env["AIR"] = "C:\\LOGS"; },
       [](const auto& t) { return "\n" + t(no_config_text); }},
      {"layout 2", {"-t"},
       [](sample_setup& s) {
         craft_dat_model m = chat_model();
         m.layout = 2;
         s.tree.write("c/AIR/CRAFT.DAT", testing::make_craft_dat(m));
       },
       [](const auto& t) { return "\n" + t(no_split_logs_text) + "\n"; }},
      {"inside the log tree", {"-t"},
       [](sample_setup& s) { s.cwd = s.tree.path("c/LOGS/CLOG"); },
       [](const auto& t) { return "\n" + t(inside_log_tree_text) + "\n"; }},
  };
  // A Windows console gets UTF-16 and a file or pipe code page 932 bytes,
  // whatever the locale.
  for (const bool utf8 : {false, true}) {
    // Skipped where the platform gives no such locale to choose; the C locale is still checked
    // there.
    if (utf8 && !testing::has_locales) continue;
    for (const text_case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (utf8 ? " in C.UTF-8" : " in C"));
      // A new setup for each row and locale, since the copy row writes a target and other rows
      // change the environment or CRAFT.DAT.
      sample_setup s(chat_model());
      s.tree.make_dir("c/LOGS/CLOG");
      s.tree.write("c/WORK/CHAT.T3", "log");
      c.arrange(s);
      // LC_ALL takes precedence over LANG and the other LC_ variables, so the locale is settled
      // whatever else the environment holds.
      if (utf8) s.env["LC_ALL"] = "C.UTF-8";
      const run_result r = s.run(c.args);
      // Stands for the conversion the program should make, and is handed to the row's expected
      // function as t. The rows pass each text as UTF-8, and it is returned unchanged or turned
      // into code page 932.
      const auto form = [utf8](const char* text) {
        return utf8 ? std::string(text) : cp932(text);
      };
      EXPECT_EQ(r.out, c.expected(form));
      // Each refusal says why on standard error, and only a refusal.
      EXPECT_EQ(r.err.empty(), r.status != 2) << r.err;
    }
  }
}

}  // namespace
}  // namespace logput
