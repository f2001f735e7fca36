// The mapping's own output: the listing line, and process_log_file, which
// lists each target of a log and hands it to the transfer, on the
// in-memory host.
#include <gtest/gtest.h>

#include <functional>
#include <set>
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

// A pass through the planner, which gathers transfers into batches, shows
// and does what handling its logs one by one does: standard output and
// error byte for byte, the files, the counts and the failure. A move
// interrupted takes back all its batch had not deleted: there, each log is
// either gone with its copy once in its target, or here and in no target.
struct pass_case {
  const char* name;
  run_flags flags;
  std::function<void(craft_config&, fake_host&)> setup;
  bool as_one_by_one = true;
};

// Both streams as a terminal shows them, too.
class both_streams_host : public fake_host {
 public:
  void write_out(std::string_view text) override {
    fake_host::write_out(text);
    both += text;
  }
  void write_err(std::string_view text) override {
    fake_host::write_err(text);
    both += text;
  }
  std::string both;
};

struct pass_result {
  std::string out, err, both;
  std::map<std::string, std::string> files;
  run_state::log_counts counts;
  bool failed = false;
};

pass_result run_pass(const pass_case& c, const std::vector<std::string>& names, bool planned) {
  craft_config config = sample_config();
  for (int area = 2; area < 10; ++area)
    config.area_table[static_cast<std::size_t>(area)] = {"K" + std::to_string(area),
                                                         "KLOG" + std::to_string(area)};
  both_streams_host h;
  for (const std::string& name : names) h.files[name] = name + "\r\r\nline\r\n";
  c.setup(config, h);
  run_state run{h, c.flags};
  if (planned) {
    transfer_planner planner(config, run);
    for (const std::string& name : names) {
      if (h.interruption() != 0) break;
      planner.add(name);
    }
  } else {
    for (const std::string& name : names) {
      if (h.interruption() != 0) break;
      process_log_file(config, run, name);
    }
  }
  return {h.out, h.err, h.both, h.files, run.counts, run.any_failed};
}

TEST(TransferPlanner, APassShowsAndDoesWhatItsLogsOneByOneDo) {
  // More logs than a batch holds.
  std::vector<std::string> names;
  for (int area = 2; area < 10; ++area)
    for (int n = 1; n <= 20; ++n) names.push_back("K" + std::to_string(area) + "." + std::to_string(n));
  ASSERT_GT(names.size(), batch_max_logs);
  // Three logs into one target, and a log of two targets.
  names.insert(names.end(), {"CHAT.3", "CHAT.T3", "CHAT.03", "FORUM.PTO", "MEMO.TXT"});
  const auto nothing = [](craft_config&, fake_host&) {};
  const auto interrupted_at = [](int read) {
    return [read](craft_config&, fake_host& h) {
      h.before_read = [read, reads = 0](fake_host& host) mutable {
        if (++reads == read) host.interrupted = 2;
      };
    };
  };
  const pass_case cases[] = {
      {"copy", {1, 0}, nothing},
      {"move", {1, 1}, nothing},
      {"test", {0, 0}, nothing},
      {"move, a key of two areas", {1, 1},
       [](craft_config& config, fake_host&) { config.area_table[7] = {"K3", "KBAK"}; }},
      {"move with failures", {1, 1},
       [](craft_config&, fake_host& h) {
         h.undeletable.insert("K2.5");
         h.in_use.insert("K4.1");
         h.unopenable.insert("C:\\LOGS\\KLOG3\\KLOG3_7.");
         h.unopenable.insert("CHAT.T3");
       }},
      {"move interrupted in the first log", {1, 1}, interrupted_at(1), false},
      {"move interrupted in the 70th log", {1, 1}, interrupted_at(70), false},
      {"move interrupted in the 300th read", {1, 1}, interrupted_at(300), false},
      {"copy interrupted in a log of two targets", {1, 0}, interrupted_at(329)},
      {"targets too long", {1, 1},
       [](craft_config& config, fake_host&) {
         config.log_root = "C:\\" + std::string(70, 'L') + "\\";
       }},
      {"move, some targets too long", {1, 1},
       [](craft_config& config, fake_host&) {
         config.area_table[3].dir = std::string(70, 'D');
       }},
  };
  for (const pass_case& c : cases) {
    SCOPED_TRACE(c.name);
    const pass_result planned = run_pass(c, names, true);
    if (!c.as_one_by_one) {
      std::string targets;
      for (const auto& [path, bytes] : planned.files)
        if (path.starts_with("C:\\LOGS\\")) targets += bytes;
      std::size_t moved = 0;
      for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string copy = "\r\n" + name + "\r\nline\r\n";
        std::size_t copies = 0;
        for (auto at = targets.find(copy); at != std::string::npos; at = targets.find(copy, at + 1))
          ++copies;
        const bool here = planned.files.count(name) != 0;
        EXPECT_EQ(copies, here ? 0u : 1u);
        moved += here ? 0 : 1;
        if (!here) targets.erase(targets.find(copy), copy.size());
      }
      EXPECT_EQ(targets, "");
      EXPECT_EQ(planned.counts.moved, moved);
      continue;
    }
    const pass_result one_by_one = run_pass(c, names, false);
    EXPECT_EQ(planned.out, one_by_one.out);
    EXPECT_EQ(planned.err, one_by_one.err);
    EXPECT_EQ(planned.both, one_by_one.both);
    EXPECT_EQ(planned.files, one_by_one.files);
    EXPECT_EQ(planned.counts.appended, one_by_one.counts.appended);
    EXPECT_EQ(planned.counts.moved, one_by_one.counts.moved);
    EXPECT_EQ(planned.counts.kept, one_by_one.counts.kept);
    EXPECT_EQ(planned.failed, one_by_one.failed);
    EXPECT_FALSE(one_by_one.out.empty());
  }
}

// A move of five logs into two targets is one batch: one record made
// durable, every append, one sync of each target, then the deletions.
// A failure stays with its log; the logs behind it in its target are
// taken back with it and moved in the next batch.
TEST(TransferPlanner, AMoveBatchPaysOnceAndKeepsFailuresToTheirLogs) {
  const std::vector<std::string> names = {"CHAT.03", "CHAT.3", "CHAT.4", "CHAT.T3", "CHAT.T4"};
  const std::string clog3 = "C:\\LOGS\\CLOG\\CLOG_3.";
  const std::string clog4 = "C:\\LOGS\\CLOG\\CLOG_4.";
  const auto copy = [](const std::string& name) { return "\r\n" + name + "\r\n"; };
  struct row {
    const char* name;
    std::function<void(fake_host&)> fault;
    std::set<std::string> kept;
    int records;  // made durable
  };
  const row rows[] = {
      {"no failure", [](fake_host&) {}, {}, 1},
      {"the middle log into CLOG_3 cannot go", [](fake_host& h) { h.undeletable.insert("CHAT.3"); },
       {"CHAT.3"}, 2},
      {"the first log into CLOG_3 cannot go", [](fake_host& h) { h.undeletable.insert("CHAT.03"); },
       {"CHAT.03"}, 2},
      {"CLOG_4 cannot be synced",
       [&](fake_host& h) { h.unsyncable.insert(clog4); }, {"CHAT.4", "CHAT.T4"}, 1},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    fake_host h;
    for (const std::string& name : names) h.files[name] = name + "\r\n";
    h.files[clog4] = "old\r\n";
    c.fault(h);
    run_state run{h, {1, 1}};
    const craft_config config = sample_config();
    {
      transfer_planner planner(config, run);
      for (const std::string& name : names) planner.add(name);
    }
    EXPECT_EQ(h.durable_intents, c.records);
    std::string want3;
    std::string want4 = "old\r\n";
    for (const std::string& name : names) {
      const bool kept = c.kept.count(name) != 0;
      EXPECT_EQ(h.files.count(name), kept ? 1u : 0u) << name;
      if (kept) continue;
      (name.back() == '3' ? want3 : want4) += copy(name);
    }
    EXPECT_EQ(h.files[clog3], want3);
    EXPECT_EQ(h.files[clog4], want4);
    EXPECT_EQ(run.any_failed, !c.kept.empty());
    EXPECT_EQ(run.counts.moved, names.size() - c.kept.size());
    EXPECT_EQ(h.intent, "");
    if (c.records != 1) continue;
    // One batch: each target opened once, one sync a target, then deletions.
    std::vector<std::string> steps;
    for (const std::string& e : h.events)
      if (!e.starts_with("read ") && !e.starts_with("sync removal")) steps.push_back(e);
    std::vector<std::string> want = {"append " + clog3, "append " + clog4, "sync " + clog3,
                                     "sync " + clog4};
    if (c.kept.empty()) {
      for (const std::string& name : names) want.push_back("delete " + name);
    } else {
      want.push_back("roll back " + clog4);
      for (const char* name : {"CHAT.03", "CHAT.3", "CHAT.T3"}) want.push_back(std::string("delete ") + name);
    }
    EXPECT_EQ(steps, want);
  }
}

}  // namespace
}  // namespace logput
