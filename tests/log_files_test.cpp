// The mapping's own output: the listing line, and process_log_file, which
// lists each target of a log and hands it to the transfer, on the
// in-memory host.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "mapping/log_files.h"
#include "transfer/intent_record.h"
#include "transfer/transfer.h"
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
  const char* said = "";  // on standard error, where the case's fault struck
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
  const auto fails_read = [](int read) {
    return [read](craft_config&, fake_host& h) {
      h.before_read = [read, reads = 0](fake_host& host) mutable {
        host.fail_read = ++reads == read;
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
      {"copy interrupted in the first log", {1, 0}, interrupted_at(1)},
      {"copy interrupted in the 70th log", {1, 0}, interrupted_at(139)},
      {"copy interrupted in the middle log of three into one target", {1, 0},
       interrupted_at(323), true, "appending CHAT.T3 to C:\\LOGS\\CLOG\\CLOG_3.: interrupted"},
      {"copy with failures", {1, 0},
       [](craft_config&, fake_host& h) {
         h.unopenable.insert("K2.5");
         h.unopenable.insert("C:\\LOGS\\KLOG3\\KLOG3_7.");
         h.unopenable.insert("CHAT.T3");
       }},
      {"copy, the read of the middle log of three into one target fails", {1, 0},
       fails_read(323), true, "appending CHAT.T3 to C:\\LOGS\\CLOG\\CLOG_3.: read: "},
      {"copy, the read of the first log of three into one target fails", {1, 0},
       fails_read(321), true, "appending CHAT.3 to C:\\LOGS\\CLOG\\CLOG_3.: read: "},
      {"copy, every read fails", {1, 0}, [](craft_config&, fake_host& h) { h.fail_read = true; }},
      // Each longer than what is read ahead of it: a batch of one log each.
      {"copy, logs of several blocks", {1, 0},
       [](craft_config&, fake_host& h) { h.block_size = 4; }},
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
    EXPECT_NE(planned.err.find(c.said), std::string::npos) << planned.err;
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

// A copy batch of five logs into two targets opens, locks and closes each
// target once and writes one record, which names where each append
// begins. A failed log's own bytes are cut; the logs behind it into its
// target are copied in the next batch.
TEST(TransferPlanner, ACopyBatchSharesItsTargetsAndCutsOnlyAFailedLogsBytes) {
  const std::vector<std::string> names = {"CHAT.03", "CHAT.3", "CHAT.4", "CHAT.T3", "CHAT.T4"};
  const std::string clog3 = "C:\\LOGS\\CLOG\\CLOG_3.";
  const std::string clog4 = "C:\\LOGS\\CLOG\\CLOG_4.";
  class saving_host : public fake_host {
   public:
    bool save_intent(std::string_view bytes, bool durable, host_error& why) override {
      saved.emplace_back(bytes);
      return fake_host::save_intent(bytes, durable, why);
    }
    std::vector<std::string> saved;
  };
  struct row {
    const char* name;
    int failing_read;  // 0: none
    const char* failed;
    std::vector<std::string> opens;  // of targets, in order
    // CHAT.3 longer than what is read ahead of it: the rest is read as it
    // is appended, behind CHAT.03's copy.
    bool long_log = false;
  };
  const row rows[] = {
      {"no failure", 0, "", {clog3, clog4}},
      {"the read ahead of the middle log into CLOG_3 fails", 3, "CHAT.3", {clog3, clog4, clog3}},
      {"the read ahead of the first log into a new CLOG_3 fails", 1, "CHAT.03",
       {clog3, clog3, clog4}},
      {"a read of the middle log into CLOG_3 fails as it is appended", 5, "CHAT.3",
       {clog3, clog4, clog3}, true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    saving_host h;
    for (const std::string& name : names) h.files[name] = name + "\r\n";
    if (c.long_log) {
      h.block_size = 16;
      h.files["CHAT.3"] += std::string(40, 'x');
    }
    h.files[clog4] = "old\r\n";
    h.before_read = [&c, reads = 0](fake_host& host) mutable {
      host.fail_read = ++reads == c.failing_read;
    };
    const std::map<std::string, std::string> logs = h.files;
    run_state run{h, {1, 0}};
    const craft_config config = sample_config();
    {
      transfer_planner planner(config, run);
      for (const std::string& name : names) planner.add(name);
    }
    std::string want3;
    std::string want4 = "old\r\n";
    for (const std::string& name : names) {
      EXPECT_EQ(h.files[name], logs.at(name));
      if (name != c.failed) (name.back() == '3' ? want3 : want4) += "\r\n" + logs.at(name);
    }
    EXPECT_EQ(h.files[clog3], want3);
    EXPECT_EQ(h.files[clog4], want4);
    EXPECT_EQ(run.any_failed, *c.failed != '\0');
    EXPECT_EQ(h.err.find(std::string("appending ") + c.failed) != std::string::npos,
              *c.failed != '\0')
        << h.err;
    EXPECT_EQ(h.intent, "");
    std::vector<std::string> opens;
    for (const std::string& e : h.events)
      if (e.starts_with("append ")) opens.push_back(e.substr(7));
    EXPECT_EQ(opens, c.opens);
    if (c.failing_read != 0) continue;
    // One record for the batch, which knows where each append begins.
    ASSERT_EQ(h.saved.size(), 1u);
    const auto record = decode_batch(h.saved[0]);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->targets.size(), 2u);
    EXPECT_EQ(record->targets[0].dos, clog3);
    EXPECT_TRUE(record->targets[0].created);
    EXPECT_EQ(record->targets[1].dos, clog4);
    EXPECT_EQ(record->targets[1].length, 5u);
    EXPECT_FALSE(record->targets[1].created);
    ASSERT_EQ(record->logs.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(record->logs[i].dos, names[i]);
      EXPECT_EQ(record->logs[i].append_length, 2 + logs.at(names[i]).size());
    }
  }
}

// A copy batch killed after its appends leaves its record: the next run
// takes back every append of it that is still its target's tail, and the
// logs are copied again. A log removed meanwhile keeps its copy, and only
// the appends behind it are cut.
TEST(TransferPlanner, ALeftCopyBatchIsTakenBackWhereItsCopiesAreTheTail) {
  const std::vector<std::string> names = {"CHAT.03", "CHAT.3", "CHAT.4", "CHAT.T3"};
  const std::string clog3 = "C:\\LOGS\\CLOG\\CLOG_3.";
  const std::string clog4 = "C:\\LOGS\\CLOG\\CLOG_4.";
  const auto copy = [](const std::string& name) { return "\r\n" + name + "\r\n"; };
  class killed_host : public fake_host {
   public:
    // The run is killed once its appends are made: the record stays.
    bool clear_intent(host_error&) override { return true; }
  };
  struct row {
    const char* name;
    const char* removed;  // by the user after the kill
    std::string want3, want4;
  };
  const row rows[] = {
      {"every log still here", "", "", "old\r\n"},
      {"the first log into CLOG_3 removed", "CHAT.03", copy("CHAT.03"), "old\r\n"},
      {"the log into CLOG_4 removed", "CHAT.4", "", "old\r\n" + copy("CHAT.4")},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    killed_host h;
    for (const std::string& name : names) h.files[name] = name + "\r\n";
    h.files[clog4] = "old\r\n";
    {
      const craft_config config = sample_config();
      run_state run{h, {1, 0}};
      transfer_planner planner(config, run);
      for (const std::string& name : names) planner.add(name);
    }
    ASSERT_TRUE(decode_batch(h.intent));
    h.files.erase(c.removed);
    h.err.clear();
    run_state next{h, {1, 0}};
    settle_left_intent(next, "C:\\LOGS\\");
    EXPECT_EQ(h.files.count(clog3) != 0 ? h.files[clog3] : "(none)",
              c.want3.empty() ? "(none)" : c.want3);
    EXPECT_EQ(h.files[clog4], c.want4);
    // Each log of the batch is named.
    for (const std::string& name : names)
      EXPECT_NE(h.err.find("left by an unfinished run: appending " + name + " to "),
                std::string::npos)
          << h.err;
  }
}

}  // namespace
}  // namespace logput
