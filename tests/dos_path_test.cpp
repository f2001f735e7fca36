// Path splitting and the ASCII-only helpers, with the Shift-JIS trail bytes
// that look like separators or letters.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/dos_path.h"

namespace logput {
namespace {

// 0x83 0x5C is "ソ", 0x95 0x5C is "表": their second byte is a backslash.
constexpr const char* so = "\x83\x5C";
constexpr const char* hyo = "\x95\x5C";

struct split_case {
  std::string path;
  std::string drive;
  std::string directory;
  std::string name;
  std::string extension;
};

TEST(SplitPath, PartsOfAPath) {
  const split_case cases[] = {
      {"ABC.T12", "", "", "ABC", ".T12"},
      {"ABC.PTO", "", "", "ABC", ".PTO"},
      {"ABC.1", "", "", "ABC", ".1"},
      {"ABC", "", "", "ABC", ""},
      {"CHAT.HP", "", "", "CHAT", ".HP"},
      {".PTO", "", "", "", ".PTO"},
      {"", "", "", "", ""},
      {"C:\\LOGS\\CLOG\\CLOG_3.", "C:", "\\LOGS\\CLOG\\", "CLOG_3", "."},
      {"C:CHAT.1", "C:", "", "CHAT", ".1"},
      {"A.B.C", "", "", "A.B", ".C"},                 // the last dot
      {"DIR.X\\NAME", "", "DIR.X\\", "NAME", ""},     // a dot before the last separator
      {"D.1/SUB/N", "", "D.1/SUB/", "N", ""},         // "/" separates as well
      {"A\\B/C.E", "", "A\\B/", "C", ".E"},
      {std::string(so) + ".TXT", "", "", so, ".TXT"},  // a trail byte 0x5C separates nothing
      {std::string("DIR\\") + so + "\\" + hyo + ".1", "", std::string("DIR\\") + so + "\\",
       hyo, ".1"},
      {std::string(so) + "A.B", "", "", "\x83\x5C" "A", ".B"},
      {"ABCDEFGHIJ.TEXT", "", "", "ABCDEFGH", ".TEX"},  // each part cut to its size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const split_parts parts = split_path(c.path);
    EXPECT_EQ(parts.drive, c.drive);
    EXPECT_EQ(parts.directory, c.directory);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.extension, c.extension);
  }
}

TEST(SplitPath, DirectoryIsCutTo65Bytes) {
  const std::string dir = "\\" + std::string(70, 'D') + "\\";
  const std::string path = "C:" + dir + "CHAT.1";
  const split_parts parts = split_path(path);
  EXPECT_EQ(parts.drive, "C:");
  EXPECT_EQ(parts.directory, dir.substr(0, 65));
  EXPECT_EQ(parts.name, "CHAT");
  EXPECT_EQ(parts.extension, ".1");
}

struct prefix_case {
  std::string a;
  std::string b;
  std::size_t n;
  bool equal;
};

TEST(ComparePrefixNocase, AsciiLettersOnlyAreFolded) {
  const prefix_case cases[] = {
      {"C:\\LOG\\", "c:\\log\\", 7, true},
      {"c:\\Log\\SUB", "C:\\LOG\\", 7, true},  // only n bytes count
      {"C:\\LOGS\\", "C:\\LOG\\", 7, false},
      {"ABC", "XYZ", 0, true},                  // n of 0
      {"", "", 0, true},
      {"[", "{", 1, false},                     // 0x20 apart, but no letters
      {"@", "`", 1, false},
      {"^", "~", 1, false},
      {"\xC0", "\xE0", 1, false},               // no folding from 0x80 up
      {"\xE0", "\xC0", 1, false},
      {"\x82\x60", "\x82\x60", 2, true},
      {"\x82\x60", "\x82\x81", 2, false},
      {"C:\\LO", "C:\\LOG\\", 7, false},         // a ends first
      {"C:\\LOG\\", "C:\\LO", 7, false},
      {"AB", "ABC", 2, true},
      {"ab", "AB", 5, true},                    // both end within n
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b + " / " + std::to_string(c.n));
    EXPECT_EQ(compare_prefix_nocase(c.a, c.b, c.n) == 0, c.equal);
  }
}

TEST(ComparePrefixNocase, OrdersByFoldedBytes) {
  EXPECT_LT(compare_prefix_nocase("a", "B", 1), 0);
  EXPECT_GT(compare_prefix_nocase("b", "A", 1), 0);
  EXPECT_LT(compare_prefix_nocase("A", "\x82", 1), 0);  // bytes compare unsigned
}

TEST(DosAtoi, LikeTheRunTime) {
  const struct {
    std::string text;
    int value;
  } cases[] = {
      {"3", 3},       {"20", 20},      {"007", 7},     {"12abc", 12}, {"  7", 7},
      {"\t\n\v\f\r 5", 5}, {"+4", 4},  {"-4", -4},     {"+-4", 0},    {"- 4", 0},
      {"", 0},        {"T3", 0},       {"abc", 0},     {"1 2", 1},
      {"1\xB2", 1},            // half-width kana is no digit
      {"\x82\x4F", 0},         // nor a full-width digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dos_atoi(c.text), c.value);
  }
}

TEST(DosAtoi, HugeNumberDoesNotOverflow) {
  EXPECT_GT(dos_atoi("99999999999999999999999"), 20);
  EXPECT_LT(dos_atoi("-99999999999999999999999"), 0);
}

TEST(EndsWithBackslash, TrailByteIsNoBackslash) {
  const struct {
    std::string path;
    bool ends;
  } cases[] = {
      {"C:\\", true},
      {"C:\\LOG", false},
      {"C:\\LOG\\", true},
      {"C:/LOG/", false},
      {"", false},
      {std::string("C:\\") + so, false},
      {std::string("C:\\") + so + "\\", true},
      {std::string("C:\\") + hyo, false},
      {"C:\\\x83", false},  // a lead byte with nothing behind it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ends_with_backslash(c.path), c.ends);
  }
}

TEST(PathComponents, SplitsAtRealSeparatorsOnly) {
  const struct {
    std::string path;
    std::vector<std::string> parts;
  } cases[] = {
      {"\\LOGS\\CLOG\\CLOG_3.", {"LOGS", "CLOG", "CLOG_3."}},
      {"A//B\\\\C\\", {"A", "B", "C"}},
      {"..\\X/.", {"..", "X", "."}},
      {"", {}},
      {"\\", {}},
      {std::string(so) + "\\" + hyo + "X\\" + so, {so, std::string(hyo) + "X", so}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<std::string_view> parts = path_components(c.path);
    EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.end()), c.parts);
  }
}

TEST(DosUpper, NeverTouchesATrailByte) {
  const struct {
    std::string name;
    std::string upper;
  } cases[] = {
      {"chat.t3", "CHAT.T3"},
      {"Forum.pto", "FORUM.PTO"},
      {"\x82\x61", "\x82\x61"},                  // "Ｂ": its trail byte is "a"
      {"\x81\x7A" "z", "\x81\x7A" "Z"},          // trail "z" kept, the letter after it not
      {"\xE0" "a", "\xE0" "a"},                  // 0xE0 leads too
      {std::string(so) + "a", std::string(so) + "A"},
      {"\xA0" "a\xB1" "b", "\xA0" "A\xB1" "B"},   // single bytes from 0x80 up lead nothing
      {"a\x82", "A\x82"},                        // a lead byte at the very end
      {"\xC0\xE0", "\xC0\xE0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos_upper(c.name), c.upper);
  }
}

TEST(NormaliseDosPath, StartNamesAndClimbs) {
  using start = dos_path_form::start;
  const struct {
    std::string path;
    bool split_every_separator;
    std::optional<dos_path_form> form;
  } cases[] = {
      {"C:\\LOGS\\CLOG\\CLOG_3.", false, dos_path_form{start::drive, 'C', 0, {"LOGS", "CLOG", "CLOG_3"}}},
      {"c:logs", false, dos_path_form{start::drive, 'C', 0, {"logs"}}},  // the case as given
      {"C:", false, dos_path_form{start::drive, 'C', 0, {}}},
      {"C:\\", false, dos_path_form{start::drive, 'C', 0, {}}},
      {"1:\\X", false, std::nullopt},  // no drive letter
      {":\\X", false, dos_path_form{start::current_dir, 0, 0, {":", "X"}}},  // no drive at all
      {"\\LOGS\\X", false, dos_path_form{start::current_drive, 0, 0, {"LOGS", "X"}}},
      {"/srv/c/LOGS", false, dos_path_form{start::host_root, 0, 0, {"srv", "c", "LOGS"}}},
      {"CHAT.T3", false, dos_path_form{start::current_dir, 0, 0, {"CHAT.T3"}}},
      {"", false, dos_path_form{start::current_dir, 0, 0, {}}},
      // Trailing dots and spaces go; a name of nothing else is no name.
      {"C:\\LOGS. \\CLOG \\X..", false, dos_path_form{start::drive, 'C', 0, {"LOGS", "CLOG", "X"}}},
      {"C:\\ .\\X", false, dos_path_form{start::drive, 'C', 0, {"X"}}},
      {"C:\\A\\\\B//C\\", false, dos_path_form{start::drive, 'C', 0, {"A", "B", "C"}}},
      // "." stays where it is; ".." takes back the name before it, never
      // climbs above a root, and climbs above the current directory.
      {"C:\\A\\.\\B\\..\\C", false, dos_path_form{start::drive, 'C', 0, {"A", "C"}}},
      {"C:\\..\\..\\A", false, dos_path_form{start::drive, 'C', 0, {"A"}}},
      {"\\..\\A", false, dos_path_form{start::current_drive, 0, 0, {"A"}}},
      {"/../A", true, dos_path_form{start::host_root, 0, 0, {"A"}}},
      {"..\\..\\A", false, dos_path_form{start::current_dir, 0, 2, {"A"}}},
      {"A\\..\\..\\B\\..", false, dos_path_form{start::current_dir, 0, 1, {}}},
      {"..\\A\\..\\..\\B", false, dos_path_form{start::current_dir, 0, 2, {"B"}}},
      {"...\\A", false, dos_path_form{start::current_dir, 0, 0, {"A"}}},  // "..." is no climb: it trims away
      // A trail byte 0x5C separates nothing in a DOS path; in a UTF-8 host
      // path every separator byte does.
      {std::string("C:\\") + so + "\\" + hyo + ".1", false,
       dos_path_form{start::drive, 'C', 0, {so, std::string(hyo) + ".1"}}},
      {std::string("/x/") + so, false, dos_path_form{start::host_root, 0, 0, {"x", so}}},
      {"/x/\xE3\x81\x82/y", true, dos_path_form{start::host_root, 0, 0, {"x", "\xE3\x81\x82", "y"}}},
      {"/x/\xE3\x81\x82/y", false, dos_path_form{start::host_root, 0, 0, {"x", "\xE3\x81\x82/y"}}},
      {"/x\\y", true, dos_path_form{start::host_root, 0, 0, {"x", "y"}}},
      {"C:\\\xE3\x81\x82/y", true, dos_path_form{start::drive, 'C', 0, {"\xE3\x81\x82/y"}}},  // only host paths
      // A dot behind a lead byte is no trailing dot; in UTF-8 it is.
      {"C:\\X\x8B.\\Y", false, dos_path_form{start::drive, 'C', 0, {"X\x8B.", "Y"}}},
      {"/x/\xE3\x81\x82./y", true, dos_path_form{start::host_root, 0, 0, {"x", "\xE3\x81\x82", "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalise_dos_path(c.path, c.split_every_separator), c.form);
  }
}

}  // namespace
}  // namespace logput
