// What both hosts decide alike, without a system: the drive table and its
// reasons, the nearest mapped root, the path walk and what its reasons show,
// the current directory as DOS sees it, the scan's groups and their
// warning, and what examine makes of a lookup. Built into both suites.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/drives.h"
#include "host/path_walk.h"
#include "host/scan_groups.h"

namespace logput {
namespace {

TEST(DriveTable, EachLetterFromItsVariableAnEmptyValueMapsNothing) {
  // C has an empty value while the lower-case c has a real one, so a lookup that folded case would
  // map C to /lower.
  const std::map<std::string, std::string> env{
      {"LOGPUT_DRIVE_A", "/a"}, {"LOGPUT_DRIVE_C", ""}, {"LOGPUT_DRIVE_Z", "/z"},
      {"LOGPUT_DRIVE_c", "/lower"}};
  // The lookup keeps an unset variable (nullopt) apart from one set to nothing (an empty string);
  // the table reader has to turn both into an unmapped drive.
  const auto table = read_drive_table<std::string>([&](const std::string& name) {
    const auto found = env.find(name);
    return found == env.end() ? std::nullopt : std::optional(found->second);
  });
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    SCOPED_TRACE(letter);
    const auto& root = table[drive_index(letter)];
    if (letter == 'A' || letter == 'Z') {
      EXPECT_EQ(root, std::string("/") + static_cast<char>(letter - 'A' + 'a'));
    } else {
      EXPECT_EQ(root, std::nullopt);
    }
  }
}

TEST(DriveTable, WhyADriveLeadsNowhere) {
  EXPECT_EQ(drive_not_mapped('Q', ": is not mapped; set ", " to it"),
            "drive Q: is not mapped; set LOGPUT_DRIVE_Q to it");
  EXPECT_EQ(drive_relative('R', "c", ", beginning with /"),
            "LOGPUT_DRIVE_R is the relative path c; set it to the full host path of the root of "
            "drive R:, beginning with /");
  EXPECT_EQ(drive_names('N', "/x", ", which does not exist"),
            "LOGPUT_DRIVE_N names /x, which does not exist");
  lookup_failure failed;
  EXPECT_EQ(take_apart("1:\\LOGS", false, failed), std::nullopt);
  EXPECT_EQ(failed.kind, path_facts::what::unreachable);
  EXPECT_EQ(failed.error.reason, "drive 1: does not exist");
}

TEST(NearestMappedRoot, TheLongestRootThatHoldsTheCurrentDirectory) {
  // The roots are kept by letter, so the order they are written in plays no part: in the first two
  // rows the 11 bytes of /srv/c/logs beat the 6 of /srv/c, whichever letter holds them.
  const struct {
    std::map<char, std::string> roots;
    std::optional<char> nearest;
  } cases[] = {
      {{{'C', "/srv/c"}, {'D', "/srv/c/logs"}}, 'D'},
      {{{'C', "/srv/c/logs"}, {'D', "/srv/c"}}, 'C'},
      {{{'C', "/srv/c"}, {'D', "/srv/c"}}, 'C'},  // as long: the earlier letter
      {{{'C', "/srv/c/logs/clog/deeper"}, {'E', "/elsewhere"}}, std::nullopt},
      {{}, std::nullopt},
  };
  const std::string cwd = "/srv/c/logs/clog";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.roots.size());
    // The search asks two things: which root a letter has, null for none, and whether that root
    // holds the current directory. In the fourth row C's root lies below cwd, so it is no prefix
    // of it.
    const auto nearest = nearest_mapped_root(
        [&](char letter) {
          const auto found = c.roots.find(letter);
          return found == c.roots.end() ? nullptr : &found->second;
        },
        [&](const std::string& root) { return cwd.starts_with(root); });
    EXPECT_EQ(nearest, c.nearest);
  }
}

TEST(PathWalk, AMissingDirectoryIsNamedAsTheWalkGaveItsPath) {
  const struct {
    std::string path;
    // The fourth row asks for three steps up and is granted one, so its reason begins with a
    // single "..".
    std::size_t climbs;   // as the host stopped them
    // Counts the names left once the path is taken apart, not those typed: NODIR\.. in the second
    // row cancels out, so index 0 is LOGS and index 1 is NONE.
    std::size_t missing;  // the index of the first missing name
    // The path is shown tidied: in the first row the drive letter becomes upper case and "logs."
    // loses its dot, but the names keep the case they were typed in.
    std::string reason;
  } cases[] = {
      {"c:\\logs.\\nodir\\deeper\\X.1", 0, 1, "directory C:\\logs\\nodir does not exist"},
      {"C:\\NODIR\\..\\LOGS\\NONE\\X", 0, 1, "directory C:\\LOGS\\NONE does not exist"},
      {"\\NODIR\\X.1", 0, 0, "directory \\NODIR does not exist"},
      {"..\\..\\..\\NODIR\\X.1", 1, 0, "directory ..\\NODIR does not exist"},
      {"/srv/none/X", 0, 1, "directory /srv/none does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    lookup_failure failed;
    const auto form = take_apart(c.path, false, failed);
    ASSERT_TRUE(form.has_value());
    std::vector<std::string> entered;
    const auto enter = [&](std::size_t i) {
      if (i == c.missing) return step::missing;
      entered.push_back(form->names[i]);
      return step::entered;
    };
    const auto show = [](const std::string& name) { return name; };
    EXPECT_FALSE(walk_directories(*form, shown_start(*form, c.climbs), enter, show, failed));
    // Equal counts mean that the walk entered nothing behind the missing name.
    EXPECT_EQ(entered.size(), c.missing);
    EXPECT_EQ(failed.kind, path_facts::what::no_directory);
    EXPECT_EQ(failed.error.reason, c.reason);
  }
  // Every name but the last is entered; a name the host refuses ends the
  // walk with the host's own reason.
  lookup_failure failed;
  const auto form = take_apart("C:\\A\\B\\C", false, failed);
  std::vector<std::size_t> asked;
  const auto all = [&](std::size_t i) {
    asked.push_back(i);
    return step::entered;
  };
  const auto show = [](const std::string& name) { return name; };
  EXPECT_TRUE(walk_directories(*form, "C:\\", all, show, failed));
  // Index 2, the last name, is the file itself, and the walk must not try to enter it as a
  // directory.
  EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1}));
  // The reason is filled in beforehand, as a host would on a refusal. The walk must leave it
  // alone, whereas for a missing name it writes one itself.
  failed.error.reason = "refused";
  EXPECT_FALSE(walk_directories(*form, "C:\\", [](std::size_t) { return step::refused; }, show,
                                failed));
  EXPECT_EQ(failed.error.reason, "refused");
}

TEST(CurrentDirectoryAsDosSeesIt, TheDriveThenEachNamesView) {
  EXPECT_EQ(dos_current_dir('C', {}), "C:\\");
  // The second byte of the last name is 0x5C, the value of a backslash. It belongs to the name and
  // must come through unchanged, not be taken for a separator.
  EXPECT_EQ(dos_current_dir('D', {"LOGS", "\x83\x5C"}), "D:\\LOGS\\\x83\x5C");
  EXPECT_EQ(dos_current_dir('C', {"LOGS", std::nullopt}), std::nullopt);
}

TEST(ScanGroups, EachEightThreeNameOnceInByteOrderLookAlikesSaidOnce) {
  // Each entry gives the DOS name, the host name and whether the two are the same. LONGNAME.TEXT
  // has a four-letter extension, so it is no 8.3 name and drops out without a warning.
  const std::vector<scan_entry> entries{
      {"CHAT.T3", "Chat.t3", false}, {"CHAT.T3", "chat.t3", false},
      {"CHAT.1", "CHAT.1", true},    {"CHAT.1", "chat.1", false},
      {"LONGNAME.TEXT", "longname.text", false},
      {"\x83\x5C.1", "\x83\x5C.1", true},
      {"A.1", "a.1", false},
  };
  const scan_result scan = group_scan(entries, "C:\\WORK");
  // Bytes compare as unsigned: 1 (0x31) comes before T (0x54), and the name that begins with 0x83
  // comes last, not first as it would with a signed char.
  EXPECT_EQ(scan.names, (std::vector<std::string>{"A.1", "CHAT.1", "CHAT.T3", "\x83\x5C.1"}));
  // The exact name opens its file; without one, the first in host order.
  EXPECT_EQ(scan.warnings,
            (std::vector<std::string>{
                "several files in C:\\WORK are CHAT.1 to DOS: CHAT.1, chat.1; using CHAT.1",
                "several files in C:\\WORK are CHAT.T3 to DOS: Chat.t3, chat.t3; using Chat.t3"}));
}

TEST(ExamineFacts, WhatALookupFoundOrWhyItFoundNothing) {
  using what = path_facts::what;
  const struct {
    entry_kind kind;
    bool read_only;
    bool directory_lets;
    what expected;
    // Takes three things at once: a plain file, not read-only, in a directory that lets it go. The
    // second and third rows each lack one of them, and the last three are no files.
    bool deletable;
  } cases[] = {
      {entry_kind::file, false, true, what::file, true},
      {entry_kind::file, true, true, what::file, false},
      {entry_kind::file, false, false, what::file, false},
      {entry_kind::directory, false, true, what::directory, false},
      {entry_kind::other, false, true, what::other, false},
      {entry_kind::nothing, false, true, what::nothing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const path_facts facts = examined("C:\\X", c.kind, c.read_only, c.directory_lets);
    EXPECT_EQ(facts.kind, c.expected);
    EXPECT_EQ(facts.host_path, "C:\\X");
    EXPECT_EQ(facts.deletable, c.deletable);
    EXPECT_EQ(facts.read_only, c.expected == what::file && c.read_only);
  }
  const path_facts failed = examined(lookup_failure{what::no_directory, {2, "directory X"}});
  EXPECT_EQ(failed.kind, what::no_directory);
  EXPECT_EQ(failed.reason, "directory X");
}

}  // namespace
}  // namespace logput
