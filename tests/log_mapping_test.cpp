// Mapping of single file names onto vuz izede's tree, on the in-memory host:
// names the directory scan never hands on, the log number and its suffix,
// the listing line, and the order in which one file's effects happen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapping/log_mapping.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::cp932;
using testing::fake_host;

// Standard output goes into the same record as the file effects, so that
// their order shows.
class ordered_host : public fake_host {
 public:
  void write_out(std::string_view text) override {
    fake_host::write_out(text);
    events.push_back("out " + std::string(text));
  }
};

std::string listing(const std::string& source, const std::string& target) {
  std::string name = source;
  if (name.size() < 12) name.append(12 - name.size(), ' ');
  return cp932("入力file = ") + name + " ,  " + cp932("出力file = ") + target + "\n";
}

craft_config sample_config(std::uint8_t layout = layout_subdirectories) {
  craft_config config;
  config.log_root = "C:\\LOGS\\";
  config.layout = layout;
  config.area_table[0] = {"CHAT", "CLOG"};
  config.area_table[1] = {"FORUM", "FAREA"};
  config.room_table[0] = {"FLOG", "FORUM", kind_patio};
  config.room_table[1] = {"FHP", "FORUM", kind_hp};
  return config;
}

constexpr run_flags test_mode{0, 0};
constexpr run_flags copy_mode{1, 0};
constexpr run_flags move_mode{1, 1};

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
      fake_host split_host;
      run_state split{split_host, test_mode};
      process_log_file(sample_config(layout_subdirectories), split, file);
      EXPECT_EQ(split_host.out, listing(file, "C:\\LOGS\\CLOG\\CLOG" + suffix + "."));
      fake_host flat_host;
      run_state flat{flat_host, test_mode};
      process_log_file(sample_config(0), flat, file);
      EXPECT_EQ(flat_host.out, listing(file, "C:\\LOGS\\CLOG" + suffix + "."));
    }
  }
}

TEST(ListingLine, PadsShortNamesToTwelveBytesAndPrintsLongerOnesWhole) {
  struct line_case {
    const char* source;
    const char* padded;
  };
  const line_case cases[] = {
      {"CHAT.T3", "CHAT.T3     "},
      {"A", "A           "},
      {"", "            "},
      {"ABCDEFGH.T12", "ABCDEFGH.T12"},
      {"ABCDEFGHI.T12", "ABCDEFGHI.T12"},
      {"\x95\x5C\x8E\xA6.1", "\x95\x5C\x8E\xA6.1      "},  // 表示.1: bytes, not characters
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(listing_line(c.source, "C:\\LOGS\\CLOG\\CLOG_3."),
              cp932("入力file = ") + c.padded + " ,  " + cp932("出力file = ") +
                  "C:\\LOGS\\CLOG\\CLOG_3.\n");
  }
}

TEST(ProcessLogFile, NamesTheScanNeverDeliversYieldNothing) {
  // The scan hands on upper-case DOS names; these can only come from a caller
  // that passes its own. Both the room and the area table hold FORUM, so a
  // lower-case extension that slipped into either branch would show.
  const char* const names[] = {"chat.1", "Chat.1", "FORUM.pto", "FORUM.Pto", "FORUM.hp",
                               "FORUM.Hp", "forum.PTO"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ordered_host h;
    h.files[name] = "log\r\n";
    run_state run{h, move_mode};
    process_log_file(sample_config(), run, name);
    EXPECT_EQ(h.out, "");
    EXPECT_TRUE(h.events.empty());
    EXPECT_FALSE(run.any_failed);
    EXPECT_EQ(h.files.size(), 1u);
  }
}

TEST(ProcessLogFile, PatioAndHpLogsNeverReachTheNumberedScan) {
  struct room_case {
    const char* file;
    const char* target;
  };
  const room_case cases[] = {
      {"FORUM.PTO", "C:\\LOGS\\PATIO\\FLOG."},
      {"FORUM.HP", "C:\\LOGS\\HP\\FHP."},
  };
  for (const room_case& c : cases) {
    SCOPED_TRACE(c.file);
    ordered_host h;
    run_state run{h, test_mode};
    process_log_file(sample_config(), run, c.file);
    EXPECT_EQ(h.out, listing(c.file, c.target));
  }
}

TEST(ProcessLogFile, MoveModeOrderOfEffects) {
  // Two areas share the key: the first match appends and deletes, the
  // second finds no source any more.
  craft_config config = sample_config();
  config.area_table[5] = {"CHAT", "CBAK"};
  ordered_host h;
  h.files["CHAT.T3"] = "a\r\r\nb";
  run_state run{h, move_mode};
  process_log_file(config, run, "CHAT.T3");

  const std::string first = "C:\\LOGS\\CLOG\\CLOG_3.";
  const std::string second = "C:\\LOGS\\CBAK\\CBAK_3.";
  const std::vector<std::string> expected = {
      "out " + listing("CHAT.T3", first),
      "read CHAT.T3",
      "append " + first,
      "sync " + first,
      "delete CHAT.T3",
      "out " + listing("CHAT.T3", second),
      "read CHAT.T3",
      "out Can't open inputfile : CHAT.T3\n",
  };
  EXPECT_EQ(h.events, expected);
  EXPECT_EQ(h.files.count("CHAT.T3"), 0u);
  EXPECT_EQ(h.files[first], "\r\na\r\nb");
  EXPECT_EQ(h.files.count(second), 0u);
  EXPECT_TRUE(run.any_failed);
}

TEST(ProcessLogFile, CopyModeOrderOfEffectsForAPatioLog) {
  craft_config config = sample_config();
  config.room_table[7] = {"FBAK", "FORUM", kind_patio};
  ordered_host h;
  h.files["FORUM.PTO"] = "x";
  run_state run{h, copy_mode};
  process_log_file(config, run, "FORUM.PTO");

  const std::string first = "C:\\LOGS\\PATIO\\FLOG.";
  const std::string second = "C:\\LOGS\\PATIO\\FBAK.";
  const std::vector<std::string> expected = {
      "out " + listing("FORUM.PTO", first),  "read FORUM.PTO", "append " + first,
      "out " + listing("FORUM.PTO", second), "read FORUM.PTO", "append " + second,
  };
  EXPECT_EQ(h.events, expected);
  EXPECT_EQ(h.files["FORUM.PTO"], "x");
  EXPECT_EQ(h.files[first], "\r\nx");
  EXPECT_EQ(h.files[second], "\r\nx");
  EXPECT_FALSE(run.any_failed);
}

TEST(ProcessLogFile, TestModeOnlyLists) {
  ordered_host h;
  h.files["CHAT.1"] = "x";
  run_state run{h, test_mode};
  process_log_file(sample_config(), run, "CHAT.1");
  const std::vector<std::string> expected = {"out " + listing("CHAT.1", "C:\\LOGS\\CLOG\\CLOG_1.")};
  EXPECT_EQ(h.events, expected);
  EXPECT_FALSE(run.any_failed);
}

TEST(ProcessLogFile, DoubleByteNameWithBackslashTrailIsMatchedWhole) {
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
    fake_host h;
    run_state run{h, test_mode};
    process_log_file(config, run, c.file);
    EXPECT_EQ(h.out, listing(c.file, c.target));
  }
}

TEST(ProcessLogFile, KeyLongerThanEightBytesNeverMatches) {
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
    fake_host h;
    run_state run{h, test_mode};
    process_log_file(config, run, name);
    EXPECT_EQ(h.out, "");
  }
  // Eight bytes are enough.
  config.area_table[3] = {"CHATROOM", "EIGHT"};
  fake_host h;
  run_state run{h, test_mode};
  process_log_file(config, run, "CHATROOM.1");
  EXPECT_EQ(h.out, listing("CHATROOM.1", "C:\\LOGS\\EIGHT\\EIGHT_1."));
}

}  // namespace
}  // namespace logput
