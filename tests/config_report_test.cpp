// The --config report by value: what it lists for each entry, and the one
// warning each entry that can never take a log gets.
#include <gtest/gtest.h>

#include <map>

#include "driver/config_report.h"

namespace logput {
namespace {

using what = path_facts::what;

// The host as a table: every path not in it is missing.
struct facts_table {
  std::map<std::string, path_facts> known;
  path_facts operator()(std::string_view dos_path) const {
    const auto it = known.find(std::string(dos_path));
    if (it != known.end()) return it->second;
    // The host name of an unknown path is "/h/" plus the DOS path unchanged, as in
    // /h/C:\LOGS\TLOG. Known entries have /h/c/ and forward slashes, so a warning's text shows
    // which branch answered.
    return {what::nothing, "/h/" + std::string(dos_path), "", false, false};
  }
};

facts_table sample_host() {
  facts_table t;
  t.known["C:\\AIR\\CRAFT.DAT"] = {what::file, "/h/c/AIR/CRAFT.DAT", "", false, false};
  for (const char* dir : {"C:\\LOGS", "C:\\LOGS\\CLOG", "C:\\LOGS\\PATIO", "C:\\LOGS\\HP"}) {
    // dir + 2 skips the drive and colon: C:\LOGS\HP gives /h/c\LOGS\HP, and the loop below turns
    // that into /h/c/LOGS/HP.
    std::string host = "/h/c" + std::string(dir + 2);
    for (char& c : host) c = c == '\\' ? '/' : c;
    t.known[dir] = {what::directory, host, "", false, false};
  }
  // The configuration writes its log root with a trailing backslash and the report looks it up
  // that way. Without this second key the root would be reported as missing.
  t.known["C:\\LOGS\\"] = t.known["C:\\LOGS"];
  return t;
}

// Gives a report of eight lines: five on the files, the log root and the layout, then one area and
// two rooms. Tests rely on that count and on the positions, and they put their own entries in area
// 3 and room 9, so those must stay unused here.
craft_config sample_config() {
  craft_config config;
  config.log_root = "C:\\LOGS\\";
  config.layout = layout_subdirectories;
  config.area_table[0] = {"CHAT", "CLOG"};
  // A room entry starts with its file and then its key, while an area entry starts with its key.
  // This one is therefore listed as key "FORUM", file "FLOG".
  config.room_table[0] = {"FLOG", "FORUM", kind_patio};
  config.room_table[5] = {"FHP", "FORUM", kind_hp};
  return config;
}

std::vector<std::string> report(const craft_config& config, const facts_table& host) {
  return config_report(config, "C:\\AIR\\CRAFT.DAT", host);
}

// Picks lines by their prefix and keeps their order, so a test that expects two warnings also
// fixes which comes first.
std::vector<std::string> warnings_of(const std::vector<std::string>& lines) {
  std::vector<std::string> warnings;
  for (const std::string& line : lines)
    if (line.starts_with("warning: ")) warnings.push_back(line);
  return warnings;
}

TEST(ConfigReport, ListsWhereEverythingIsAndEveryEntryInUse) {
  // Unused slots leave no line, and an entry keeps its slot number, so room 5 follows room 0. Both
  // rooms have the key FORUM; the kind alone decides between PATIO and HP.
  const std::vector<std::string> expected = {
      "CRAFT.DAT  C:\\AIR\\CRAFT.DAT",
      "           host: /h/c/AIR/CRAFT.DAT",
      "log root   C:\\LOGS\\",
      "           host: /h/c/LOGS",
      "layout     1: split logs in subdirectories of the log root (one per area, PATIO, HP)",
      "area  0    key \"CHAT\", dir \"CLOG\" -> C:\\LOGS\\CLOG\\CLOG_<n>.",
      "room  0    key \"FORUM\", file \"FLOG\", Patio -> C:\\LOGS\\PATIO\\FLOG.",
      "room  5    key \"FORUM\", file \"FHP\", HP -> C:\\LOGS\\HP\\FHP.",
  };
  EXPECT_EQ(report(sample_config(), sample_host()), expected);
}

TEST(ConfigReport, TheLayoutDecidesTheTargets) {
  struct layout_case {
    std::uint8_t layout;
    const char* layout_line;
    const char* area_line;
  };
  const layout_case cases[] = {
      {0, "layout     0: split logs directly in the log root",
       "area  0    key \"CHAT\", dir \"CLOG\" -> C:\\LOGS\\CLOG_<n>."},
      {7, "layout     7: split logs directly in the log root",
       "area  0    key \"CHAT\", dir \"CLOG\" -> C:\\LOGS\\CLOG_<n>."},
      // Every run is refused: there are no targets to show or to check.
      {2, "layout     2: no split logs, and LOGPUT refuses to run",
       "area  0    key \"CHAT\", dir \"CLOG\""},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.layout);
    craft_config config = sample_config();
    config.layout = c.layout;
    const auto lines = report(config, sample_host());
    // Must be an ASSERT: it leaves the test before the fixed indexes below could read past the end
    // of a shorter report.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[4], c.layout_line);
    EXPECT_EQ(lines[5], c.area_line);
    EXPECT_EQ(warnings_of(lines), std::vector<std::string>{});
  }
}

TEST(ConfigReport, EachEntryThatCanNeverTakeALogGetsItsWarning) {
  // This directory is not in the host table either, yet its case expects the length warning alone:
  // a target that is too long gets no second warning for a missing directory.
  const std::string long_dir(40, 'D');  // C:\LOGS\ + 40 + \ + 40 + _1. = 92 bytes
  struct warning_case {
    const char* name;
    area_entry area;  // into area 3 when its key or dir is set
    room_entry room;  // into room 9 when its key or file is set
    std::vector<std::string> warnings;
  };
  // Apart from the cases about a directory or the length, the targets lie in directories that
  // sample_host knows, so only the fault named in the case can raise a warning. Eight double-byte
  // bytes is the longest key that passes, and CHATCHATC is one byte over.
  const warning_case cases[] = {
      {"a lower-case key", {"chat", "CLOG"}, {},
       {"warning: area  3: the key has lower-case letters, and the scan hands on upper-case "
        "names only"}},
      {"a 9-byte key", {"CHATCHATC", "CLOG"}, {},
       {"warning: area  3: the key is longer than 8 bytes: no 8.3 name has it"}},
      {"a key with a dot", {"CH.AT", "CLOG"}, {},
       {"warning: area  3: the key holds bytes that no 8.3 name holds"}},
      {"a key with a space", {"CH AT", "CLOG"}, {},
       {"warning: area  3: the key holds bytes that no 8.3 name holds"}},
      {"a key with a *", {}, {"FLOG", "F*", kind_patio},
       {"warning: room  9: the key holds bytes that no 8.3 name holds"}},
      {"no key", {"", "CLOG"}, {}, {"warning: area  3: the key is empty: no name matches it"}},
      // 0x83 0x61 is one character; its second byte is no lower-case a.
      {"a double-byte key", {"\x83\x61\x83\x62", "CLOG"}, {}, {}},
      {"eight double-byte bytes", {"\x83\x61\x83\x62\x83\x63\x83\x64", "CLOG"}, {}, {}},
      {"kind 7", {}, {"FLOG", "FORUM", 7},
       {"warning: room  9: its kind is neither Patio (1) nor HP (0), so it takes no log"}},
      {"a target of 92 bytes", {"CHAT", long_dir}, {},
       {"warning: area  3: the target is longer than 79 bytes: its logs are listed, never "
        "appended"}},
      {"a missing directory", {"TALK", "TLOG"}, {},
       {"warning: area  3: the target's directory C:\\LOGS\\TLOG is missing: host "
        "/h/C:\\LOGS\\TLOG (does not exist)"}},
      {"a room that can take its logs", {}, {"FLOG", "FORUM", kind_patio}, {}},
      {"a lower-case key and a missing directory", {"talk", "TLOG"}, {},
       {"warning: area  3: the key has lower-case letters, and the scan hands on upper-case "
        "names only",
        "warning: area  3: the target's directory C:\\LOGS\\TLOG is missing: host "
        "/h/C:\\LOGS\\TLOG (does not exist)"}},
  };
  for (const warning_case& c : cases) {
    SCOPED_TRACE(c.name);
    craft_config config = sample_config();
    // The configuration is rebuilt for each case, and an entry left as {} keeps its slot unused,
    // so nothing carries over from the case before.
    config.area_table[3] = c.area;
    config.room_table[9] = c.room;
    const auto lines = report(config, sample_host());
    EXPECT_EQ(warnings_of(lines), c.warnings);
    // The entry is listed all the same.
    const bool listed_area = !c.area.key.empty() || !c.area.dir.empty();
    const bool listed_room = !c.room.key.empty() || !c.room.file.empty();
    // Each bool adds 0 or 1. The lower-case key with a missing directory gives 8 + 1 + 0 + 2 = 11
    // lines.
    EXPECT_EQ(lines.size(), 8u + listed_area + listed_room + c.warnings.size());
  }
}

TEST(ConfigReport, SaysWhatTheHostHasInsteadOfADirectory) {
  struct host_case {
    path_facts facts;  // of C:\LOGS\CLOG
    std::string said;
  };
  // An empty host name is shown as "none". The third field, when set, replaces the general reason:
  // "drive C: is not mapped" appears instead of "on no mapped drive".
  const host_case cases[] = {
      {{what::file, "/h/c/LOGS/CLOG", "", false, false}, "/h/c/LOGS/CLOG (a file, not a directory)"},
      {{what::other, "/h/c/LOGS/CLOG", "", false, false}, "/h/c/LOGS/CLOG (not a directory)"},
      {{what::no_directory, "", "", false, false},
       "none (a directory on the way does not exist)"},
      {{what::unreachable, "", "", false, false}, "none (on no mapped drive)"},
      {{what::unreachable, "", "drive C: is not mapped", false, false},
       "none (drive C: is not mapped)"},
  };
  for (const host_case& c : cases) {
    SCOPED_TRACE(c.said);
    facts_table host = sample_host();
    // Only the area's directory is replaced. PATIO and HP stay known, so the rooms add no warnings
    // and exactly one is expected.
    host.known["C:\\LOGS\\CLOG"] = c.facts;
    EXPECT_EQ(warnings_of(report(sample_config(), host)),
              std::vector<std::string>{"warning: area  0: the target's directory C:\\LOGS\\CLOG "
                                       "is missing: host " + c.said});
  }
  {
    SCOPED_TRACE("the log root");
    facts_table host = sample_host();
    // Only the key with the trailing backslash goes, so the lookup falls back to the made-up host
    // name even though C:\LOGS is still known.
    host.known.erase("C:\\LOGS\\");
    EXPECT_EQ(report(sample_config(), host)[3], "           host: /h/C:\\LOGS\\ (does not exist)");
  }
}

TEST(ConfigReport, ShowsControlBytesAndBrokenCharactersEscaped) {
  craft_config config = sample_config();
  // The path's own backslashes are not doubled in the report: the one after C: stands right before
  // the escape, giving C:\\x1B[2J\.
  config.log_root = "C:\\\x1B[2J\\";
  config.area_table[0] = {"\x83", "\x95\x5C\x0A"};  // a lone lead byte; 表 and a line feed
  const auto lines = report(config, sample_host());
  EXPECT_EQ(lines[2], "log root   C:\\\\x1B[2J\\");
  // The second byte of 表 is 0x5C, the code of a backslash, and must come out raw as part of its
  // character, while the line feed after it is escaped. Only the start of the line is compared,
  // which leaves the target's text open.
  EXPECT_TRUE(lines[5].starts_with("area  0    key \"\\x83\", dir \"\x95\x5C\\x0A\" -> "))
      << lines[5];
}

}  // namespace
}  // namespace logput
