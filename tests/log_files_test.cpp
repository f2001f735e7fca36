// The mapping's own output: the listing line, and process_log_file, which
// lists each target of a log and hands it to the transfer, on the
// in-memory host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapping/log_files.h"
#include "transfer/run_context.h"
#include "expected_texts.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::cp932;
using testing::fake_host;
using testing::sample_config;

std::string listing(const std::string& source, const std::string& target) {
  return testing::expected_listing(source, target);
}

// One file name through process_log_file: each target's listing line, then its
// transfer, in table order.
// Standard output goes into the same record as the file effects, so that
// their order shows.
class ordered_host : public fake_host {
 public:
  void write_out(std::string_view text) override {
    fake_host::write_out(text);
    events.push_back("out " + std::string(text));
  }
};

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

TEST(ProcessLogFile, MoveModeOrderOfEffects) {
  // Two areas share the key: the first match appends and deletes, the
  // second finds no source any more.
  craft_config config = sample_config();
  config.area_table[5] = {"CHAT", "CBAK"};
  ordered_host h;
  h.files["CHAT.T3"] = "a\r\r\nb";
  run_state run{h, {1, 1}};
  process_log_file(config, run, "CHAT.T3");

  const std::string first = "C:\\LOGS\\CLOG\\CLOG_3.";
  const std::string second = "C:\\LOGS\\CBAK\\CBAK_3.";
  const std::vector<std::string> expected = {
      "out " + listing("CHAT.T3", first),
      "read CHAT.T3",
      "append " + first,
      "sync " + first,
      "delete CHAT.T3",
      "sync removal CHAT.T3",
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
  run_state run{h, {1, 0}};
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
  run_state run{h, {0, 0}};
  process_log_file(sample_config(), run, "CHAT.1");
  const std::vector<std::string> expected = {"out " + listing("CHAT.1", "C:\\LOGS\\CLOG\\CLOG_1.")};
  EXPECT_EQ(h.events, expected);
  EXPECT_FALSE(run.any_failed);
}

}  // namespace
}  // namespace logput
