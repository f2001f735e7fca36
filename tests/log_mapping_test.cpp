// Mapping of single file names onto vuz izede's tree, by value: the log
// number and its suffix, the targets of each kind of log, and names that
// yield none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapping/log_mapping.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::sample_config;

std::vector<log_match> targets(std::initializer_list<const char*> paths) {
  std::vector<log_match> out;
  for (const char* p : paths) out.push_back({p, false});
  return out;
}

TEST(LogNumber, ReadsOneToTwentyAndRejectsTheRest) {
  struct number_case {
    const char* extension;
    int n;
  };
  const number_case cases[] = {
      {".1", 1},     {".01", 1},    {".001", 1},  {".T1", 1},    {".t1", 1},    {".T01", 1},
      {".9", 9},     {".T9", 9},    {".10", 10},  {".T10", 10},  {".15", 15},   {".T19", 19},
      {".20", 20},   {".T20", 20},  {".020", 20}, {".1T2", 1},   {".+5", 5},    {".T+5", 5},
      {".21", 0},    {".100", 0},   {".T21", 0},  {".0", 0},     {".00", 0},    {".T0", 0},
      {".-5", 0},    {".T-5", 0},   {".1A", 0},   {".T1X", 0},   {".T", 0},     {".", 0},
      {"", 0},       {".PTO", 0},   {".HP", 0},   {".1\x82", 0}, {".X1", 0},    {".TT1", 0},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(log_number(c.extension), c.n);
  }
}

TEST(LogNumber, SuffixOfEveryNumber) {
  const char* const suffixes[] = {"_1", "_2", "_3", "_4", "_5", "_6", "_7", "_8", "_9", "_A",
                                  "~1", "~2", "~3", "~4", "~5", "~6", "~7", "~8", "~9", "~A"};
  for (int n = 1; n <= 20; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(log_number_suffix(n), suffixes[n - 1]);
  }
}

TEST(LogNumber, EveryNumberReachesItsTarget) {
  // From the extension through the scan to the path, in both layouts.
  const char* const suffixes[] = {"_1", "_2", "_3", "_4", "_5", "_6", "_7", "_8", "_9", "_A",
                                  "~1", "~2", "~3", "~4", "~5", "~6", "~7", "~8", "~9", "~A"};
  for (int n = 1; n <= 20; ++n) {
    for (const bool with_t : {false, true}) {
      const std::string file = "CHAT." + std::string(with_t ? "T" : "") + std::to_string(n);
      SCOPED_TRACE(file);
      const std::string suffix = suffixes[n - 1];
      const std::vector<log_match> split = {{"C:\\LOGS\\CLOG\\CLOG" + suffix + ".", false}};
      const std::vector<log_match> flat = {{"C:\\LOGS\\CLOG" + suffix + ".", false}};
      EXPECT_EQ(map_log_file(sample_config(layout_subdirectories), file), split);
      EXPECT_EQ(map_log_file(sample_config(0), file), flat);
    }
  }
}

TEST(MapLogFile, NamesTheScanNeverDeliversYieldNothing) {
  // The scan hands on upper-case DOS names; these can only come from a caller
  // that passes its own. Both the room and the area table hold FORUM, so a
  // lower-case extension that slipped into either branch would show.
  const char* const names[] = {"chat.1", "Chat.1", "FORUM.pto", "FORUM.Pto", "FORUM.hp",
                               "FORUM.Hp", "forum.PTO", "CHAT", "CHAT.21", "README.TXT"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(map_log_file(sample_config(), name).empty());
  }
}

TEST(MapLogFile, EveryKindOfLogInBothLayouts) {
  craft_config config = sample_config();
  config.area_table[5] = {"CHAT", "CBAK"};  // a second area with the same key
  config.room_table[7] = {"FBAK", "FORUM", kind_patio};
  config.room_table[8] = {"NEVER", "FORUM", 7};  // a kind neither log takes
  struct map_case {
    const char* file;
    std::uint8_t layout;
    std::vector<log_match> expected;
  };
  const map_case cases[] = {
      {"CHAT.T3", 1, targets({"C:\\LOGS\\CLOG\\CLOG_3.", "C:\\LOGS\\CBAK\\CBAK_3."})},
      {"CHAT.T3", 0, targets({"C:\\LOGS\\CLOG_3.", "C:\\LOGS\\CBAK_3."})},
      // Patio and HP logs never reach the numbered scan, though FORUM is an area key too.
      {"FORUM.PTO", 1, targets({"C:\\LOGS\\PATIO\\FLOG.", "C:\\LOGS\\PATIO\\FBAK."})},
      {"FORUM.PTO", 3, targets({"C:\\LOGS\\FLOG.", "C:\\LOGS\\FBAK."})},
      {"FORUM.HP", 1, targets({"C:\\LOGS\\HP\\FHP."})},
      {"FORUM.HP", 255, targets({"C:\\LOGS\\FHP."})},
      {"FORUM.7", 1, targets({"C:\\LOGS\\FAREA\\FAREA_7."})},
  };
  for (const map_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " layout " + std::to_string(c.layout));
    config.layout = c.layout;
    EXPECT_EQ(map_log_file(config, c.file), c.expected);
  }
}

TEST(MapLogFile, OnlyTheFirstFourBytesOfTheLastExtensionBehindTheLastSeparatorCount) {
  // The splitter's extension buffer holds four bytes; a dot before the last
  // separator starts no extension.
  const struct {
    const char* file;
    std::vector<log_match> expected;
  } cases[] = {
      {"CHAT.T12X", targets({"C:\\LOGS\\CLOG\\CLOG~2."})},
      {"CHAT.3XYZ", {}},
      {"FORUM.PTOX", targets({"C:\\LOGS\\PATIO\\FLOG."})},
      {"FORUM.HPX", {}},
      {"C:\\WORK.1\\CHAT.T3", targets({"C:\\LOGS\\CLOG\\CLOG_3."})},
      {"CHAT.T3\\X", {}},
      {"CHAT.T3/", {}},
      {"CHAT.1.TXT", {}},
      {"CHAT.TXT.1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(map_log_file(sample_config(), c.file), c.expected);
  }
}

TEST(MapLogFile, TargetsLongerThanTheOriginalsBufferAreMarked) {
  // "C:\LOGS\" + dir + "\" + dir + "_3." is 79 bytes with a dir of 33, 80 with 34.
  for (const std::size_t dir_size : {33u, 34u}) {
    SCOPED_TRACE(dir_size);
    craft_config config = sample_config();
    const std::string dir(dir_size, 'D');
    config.area_table[0].dir = dir;
    const auto matches = map_log_file(config, "CHAT.T3");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].target, "C:\\LOGS\\" + dir + "\\" + dir + "_3.");
    EXPECT_EQ(matches[0].too_long, dir_size == 34);
  }
}

TEST(MapLogFile, DoubleByteNameWithBackslashTrailIsMatchedWhole) {
  // 表 is 0x95 0x5C and ソ is 0x83 0x5C: their second byte is a backslash
  // that separates nothing. The keys made of what follows such a byte are
  // there to catch a split at it.
  craft_config config = sample_config();
  config.area_table[2] = {"A", "WRONG"};
  config.area_table[3] = {"\x95\x5C" "A", "RIGHT"};
  config.area_table[4] = {"\x83\x5C", "SO"};
  config.room_table[2] = {"WRONG", "B", kind_patio};
  config.room_table[3] = {"PRIGHT", "\x95\x5C" "B", kind_patio};
  struct name_case {
    const char* file;
    const char* target;
  };
  const name_case cases[] = {
      {"\x95\x5C" "A.1", "C:\\LOGS\\RIGHT\\RIGHT_1."},
      {"\x83\x5C.T12", "C:\\LOGS\\SO\\SO~2."},
      {"\x95\x5C" "B.PTO", "C:\\LOGS\\PATIO\\PRIGHT."},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(map_log_file(config, c.file), targets({c.target}));
  }
}

TEST(MapLogFile, KeyLongerThanEightBytesNeverMatches) {
  // A base name holds at most 8 bytes; a longer name is cut to 8 before it
  // is compared.
  craft_config config = sample_config();
  config.area_table[2] = {"CHATROOMS", "LONG"};
  config.room_table[2] = {"LONG", "FORUMROOM", kind_patio};
  config.room_table[3] = {"LONGHP", "FORUMROOM", kind_hp};
  const char* const names[] = {"CHATROOM.1", "CHATROOMS.1", "FORUMROO.PTO", "FORUMROOM.PTO",
                               "FORUMROO.HP", "FORUMROOM.HP"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(map_log_file(config, name).empty());
  }
  // Eight bytes are enough.
  config.area_table[3] = {"CHATROOM", "EIGHT"};
  EXPECT_EQ(map_log_file(config, "CHATROOM.1"), targets({"C:\\LOGS\\EIGHT\\EIGHT_1."}));
}

}  // namespace
}  // namespace logput
