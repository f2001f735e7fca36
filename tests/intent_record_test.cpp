// The intent record by value: its bytes survive a round trip and any damage
// reads as no record; what a left record leads to; and whether a target's
// tail is the start of the append a record describes.
#include "transfer/intent_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace logput {
namespace {

// The length and the target's id number are both above 2^32, so a field cut to 32 bits would show
// in the round trip. A made target with a length before it is accepted by decode_intent but
// refused by decode_batch, so tests that expect a batch from this sample clear target_created
// first.
intent_record sample_record() {
  intent_record r;
  r.target_host = "/srv/c/LOGS/CLOG/CLOG_3";
  r.target_dos = "C:\\LOGS\\CLOG\\CLOG_3.";
  r.target_id = {0x801, 0x1234567890ull};
  r.target_length = 5'000'000'123ull;
  r.target_created = true;
  r.source_host = "/srv/c/WORK/\xe9\x9b\x91\xe8\xab\x87.5";
  r.source_dos = "\x8e\x47\x92\x6b.5";
  r.source_id = {0x801, 77};
  return r;
}

TEST(IntentRecord, RoundTrips) {
  const intent_record r = sample_record();
  EXPECT_EQ(decode_intent(encode_intent(r)), r);
  intent_record empty_paths;
  EXPECT_EQ(decode_intent(encode_intent(empty_paths)), empty_paths);
}

// Every prefix of `bytes`, each of its bits flipped, and a byte behind it
// read as no record.
template <typename decoder>
void expect_every_damage_refused(const std::string& bytes, decoder decode) {
  // n serves twice: as the length of a prefix, from the empty one up to one byte short, and as the
  // index of the byte whose eight bits are flipped in turn.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(decode(bytes.substr(0, n)));
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = bytes;
      damaged[n] = static_cast<char>(damaged[n] ^ (1 << bit));
      EXPECT_FALSE(decode(damaged));
    }
  }
  // This has to be a byte other than zero, since zeros behind a record are accepted as unused
  // room.
  EXPECT_FALSE(decode(bytes + "x"));
}

TEST(IntentRecord, EveryCutAndEveryFlippedBitReadsAsNone) {
  expect_every_damage_refused(encode_intent(sample_record()), decode_intent);
}

// The run's directory, for a run elsewhere that settles the record, is
// kept behind the rest; without one, a record is byte for byte what an
// earlier version wrote, and a record of either kind reads as the batch.
TEST(IntentRecord, TheRunsDirectoryIsKeptOnlyWhenThereIsOne) {
  intent_record with = sample_record();
  with.target_created = false;  // a target it made had no length before it
  with.run_dir = "/srv/c/WORK";
  const std::string bytes = encode_intent(with);
  EXPECT_EQ(decode_intent(bytes), with);
  ASSERT_TRUE(decode_batch(bytes));
  EXPECT_EQ(decode_batch(bytes)->run_dir, "/srv/c/WORK");
  // Bytes 8 to 11 hold the version, lowest byte first: 3 with a directory, 1 without. The explicit
  // length of 4 keeps the zeros, at which a plain C string would end.
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x03\0\0\0", 4));
  EXPECT_EQ(encode_intent(sample_record()).substr(8, 4), std::string("\x01\0\0\0", 4));
  expect_every_damage_refused(bytes, decode_intent);
}

// A record is written over the room a longer one had, the rest zeroed:
// the zeros are no part of it, anything else there is damage.
TEST(IntentRecord, TheZeroedRoomAfterARecordIsNoPartOfIt) {
  const std::string bytes = encode_intent(sample_record());
  const std::string room(64, '\0');
  EXPECT_EQ(decode_intent(bytes + room), sample_record());
  for (std::size_t at = 0; at < room.size(); at += 7) {
    std::string stray = bytes + room;
    stray[bytes.size() + at] = 'x';
    EXPECT_FALSE(decode_intent(stray)) << at;
  }
  // Torn while it was written over zeros.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    // Where the record itself ends in zeros, a cut inside them changes nothing: the result is the
    // whole record and would decode.
    if (bytes.find_first_not_of('\0', n) == std::string::npos) continue;  // the same bytes
    EXPECT_FALSE(decode_intent(bytes.substr(0, n) + std::string(bytes.size() - n, '\0') + room));
  }
}

TEST(IntentRecord, ALaterVersionReadsAsNone) {
  std::string bytes = encode_intent(sample_record());
  // Field 1 behind the magic is the version; re-sum so only it differs.
  bytes[8] = 2;
  // The last eight bytes are the sum over all those before them. It is worked out anew here, as
  // 64-bit FNV-1a, and has to agree with the encoder's: with a stale sum the record would be
  // refused as damaged, and the test would say nothing about the version.
  std::string body = bytes.substr(0, bytes.size() - 8);
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : body) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  for (int i = 0; i < 8; ++i) body += static_cast<char>((h >> (8 * i)) & 0xFF);
  EXPECT_FALSE(decode_intent(body));
}

TEST(IntentRecord, WhatALeftRecordLeadsTo) {
  intent_record r;
  // The old end is at 100. A target of exactly 100 bytes counts as nothing appended even with its
  // source gone, so the size is judged before the source; 60 lies below the old end and means a
  // changed target.
  r.target_length = 100;
  struct row {
    const char* name;
    settle_facts facts;
    settle_action action;
  };
  const row rows[] = {
      {"all there and ours", {true, 150, true, true}, settle_action::cut_back},
      {"target replaced", {false, 150, true, true}, settle_action::target_changed},
      {"target cut below its old end", {true, 60, true, true}, settle_action::target_changed},
      {"nothing behind the old end", {true, 100, true, true}, settle_action::nothing_appended},
      {"nothing appended, source gone", {true, 100, false, false},
       settle_action::nothing_appended},
      {"source deleted: a finished move", {true, 150, false, true}, settle_action::source_gone},
      {"other bytes behind the old end", {true, 150, true, false}, settle_action::bytes_differ},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_left_intent(r, c.facts), c.action);
  }
}

// Two targets, one made by the batch; four logs, three into the first.
batch_record sample_batch() {
  batch_record r;
  r.targets.push_back({"/srv/c/LOGS/CLOG/CLOG_3", "C:\\LOGS\\CLOG\\CLOG_3.", {0x801, 10}, 100,
                       false});
  r.targets.push_back({"/srv/c/LOGS/TLOG/T_3", "C:\\LOGS\\TLOG\\T_3.", {0x801, 11}, 0, true});
  // Each log begins with the index of its target and ends with the number of bytes it adds. Target
  // 0 grows from 100 by 10, 30 and 5 to 145, target 1 from 0 by 20. The judgement rows further
  // down are built on these sizes, so a change here shifts them too.
  r.logs.push_back({0, "/srv/c/WORK/CHAT.T3", "CHAT.T3", {0x801, 20}, 10});
  r.logs.push_back({1, "/srv/c/WORK/TALK.T3", "TALK.T3", {0x801, 21}, 20});
  r.logs.push_back({0, "/srv/c/WORK/CHAT.3", "CHAT.3", {0x801, 22}, 30});
  r.logs.push_back({0, "/srv/c/WORK/\xe9\x9b\x91.3", "\x8e\x47.3", {0x801, 23}, 5});
  return r;
}

TEST(BatchRecord, RoundTripsAndReadsTheRecordOfOneAppend) {
  EXPECT_EQ(decode_batch(encode_batch(sample_batch())), sample_batch());
  EXPECT_EQ(decode_batch(encode_batch(sample_batch()) + std::string(64, '\0')), sample_batch());
  // What the version before batches left on a user's disk.
  intent_record one = sample_record();
  one.target_created = false;
  const batch_record old = batch_of(one);
  EXPECT_EQ(decode_batch(encode_intent(one)), old);
  ASSERT_EQ(old.logs.size(), 1u);
  EXPECT_EQ(old.targets[0].length, one.target_length);
  EXPECT_EQ(old.logs[0].dos, one.source_dos);
  // The record of one append never takes a batch for itself.
  EXPECT_FALSE(decode_intent(encode_batch(sample_batch())));
}

TEST(BatchRecord, EveryCutAndEveryFlippedBitReadsAsNone) {
  expect_every_damage_refused(encode_batch(sample_batch()), decode_batch);
  batch_record with = sample_batch();
  with.run_dir = "/srv/c/WORK";
  EXPECT_EQ(decode_batch(encode_batch(with)), with);
  // The version tells four layouts apart: 1 and 3 for one append, 2 and 4 for a batch, the higher
  // of each pair with a run directory.
  EXPECT_EQ(encode_batch(with).substr(8, 4), std::string("\x04\0\0\0", 4));
  EXPECT_EQ(encode_batch(sample_batch()).substr(8, 4), std::string("\x02\0\0\0", 4));
  expect_every_damage_refused(encode_batch(with), decode_batch);
}

TEST(BatchRecord, NumbersThatDoNotFitTogetherAreDamage) {
  struct row {
    const char* name;
    void (*damage)(batch_record&);
  };
  // The damage is done before encoding, so the sum fits the bytes and only the checks on the
  // numbers can refuse a row. With two targets, index 2 points past them; sending log 1 to target
  // 0 leaves target 1 without a log.
  const row rows[] = {
      {"a log into no target", [](batch_record& r) { r.logs[2].target = 2; }},
      {"a target without logs", [](batch_record& r) { r.logs[1].target = 0; }},
      {"one target twice", [](batch_record& r) { r.targets[1].id = r.targets[0].id; }},
      {"a target made with a length before it", [](batch_record& r) { r.targets[1].length = 1; }},
      {"no logs", [](batch_record& r) { r.logs.clear(); }},
      {"no targets", [](batch_record& r) { r = {}; }},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    batch_record r = sample_batch();
    c.damage(r);
    EXPECT_FALSE(decode_batch(encode_batch(r)));
  }
  intent_record made_with_length = sample_record();
  made_with_length.target_length = 7;
  EXPECT_FALSE(decode_batch(encode_intent(made_with_length)));
}

TEST(BatchRecord, EachAppendBeginsWhereTheOneBeforeItInItsTargetEnds) {
  const batch_record r = sample_batch();
  // Log 2 begins at 100 + 10 = 110 and log 3 at 110 + 30 = 140; log 1 goes into the other target
  // and shifts neither.
  const std::uint64_t want[] = {100, 0, 110, 140};
  for (std::size_t i = 0; i < r.logs.size(); ++i) EXPECT_EQ(append_start(r, i), want[i]) << i;
}

// A log set aside whole counts as moved while no kept log stands before it in the target; one set
// aside in part counts as kept. Behind a kept log, one set aside whole is cut with the rest, but a
// gone one stops the cut.
TEST(BatchRecord, WhatSettlingALeftBatchDoesToATarget) {
  using s = log_state;
  using a = settle_action;
  // One past the last of the four logs: the index a judgement gives when no log is left to take
  // back.
  constexpr std::size_t none = 4;
  struct row {
    const char* name;
    std::size_t target;
    // The list covers all four logs whichever target is judged, but only the target's own count:
    // for target 0 the state of log 1 changes nothing.
    std::vector<log_state> states;  // of the four logs
    batch_target_facts facts;
    // Holds the action; then the first log to take back, the length to cut to, and false if a gone
    // log lies behind a kept one; last, whether the target is to be removed, as when the batch
    // made it and its log was not moved.
    batch_judgement want;
  };
  // Moved logs at the front keep their bytes: with log 0 gone the cut is at 110, with logs 0 and 2
  // gone at 140. The target must reach that far, so 105 means a changed target although it is
  // above the old 100. With log 2 gone behind a kept log 0, a cut to 100 would also take bytes 110
  // to 140, whose source is gone, so the action is source_gone and not cut_back.
  const std::vector<row> rows = {
      {"killed in its appends: all taken back", 0, {s::there, s::there, s::there, s::there},
       {true, 125, true}, {a::cut_back, {0, 100, true}, false}},
      {"torn in the first: still all", 0, {s::there, s::there, s::there, s::there},
       {true, 103, true}, {a::cut_back, {0, 100, true}, false}},
      {"the target made: removed", 1, {s::there, s::there, s::there, s::there},
       {true, 20, true}, {a::cut_back, {1, 0, true}, true}},
      {"the first deleted: the rest cut", 0, {s::gone, s::there, s::there, s::there},
       {true, 145, true}, {a::cut_back, {2, 110, true}, false}},
      {"the first two deleted", 0, {s::gone, s::gone, s::gone, s::there},
       {true, 145, true}, {a::cut_back, {3, 140, true}, false}},
      {"set aside with its copy: moved", 0, {s::aside_whole, s::there, s::aside_part, s::there},
       {true, 145, true}, {a::cut_back, {2, 110, true}, false}},
      {"set aside without its copy: kept", 0, {s::aside_part, s::there, s::there, s::there},
       {true, 145, true}, {a::cut_back, {0, 100, true}, false}},
      {"the made target's log moved", 1, {s::there, s::gone, s::there, s::there},
       {true, 20, false}, {a::source_gone, {none, 0, true}, false}},
      {"every log moved", 0, {s::gone, s::there, s::aside_whole, s::gone},
       {true, 145, false}, {a::source_gone, {none, 0, true}, false}},
      {"a moved log behind a kept one", 0, {s::there, s::there, s::gone, s::there},
       {true, 145, true}, {a::source_gone, {0, 100, false}, false}},
      {"one set aside with its copy behind a kept one: kept", 0,
       {s::there, s::there, s::aside_whole, s::there}, {true, 145, true},
       {a::cut_back, {0, 100, true}, false}},
      {"the kept ones taken back before the crash", 0, {s::gone, s::there, s::there, s::there},
       {true, 110, false}, {a::nothing_appended, {2, 110, true}, false}},
      {"nothing reached the target", 0, {s::there, s::there, s::there, s::there},
       {true, 100, false}, {a::nothing_appended, {0, 100, true}, false}},
      {"shorter than the moved logs' copies", 0, {s::gone, s::there, s::there, s::there},
       {true, 105, true}, {a::target_changed, {2, 110, true}, false}},
      {"shorter than before", 0, {s::there, s::there, s::there, s::there},
       {true, 99, true}, {a::target_changed, {0, 100, true}, false}},
      {"replaced", 0, {s::there, s::there, s::there, s::there},
       {false, 145, true}, {a::target_changed, {0, 100, true}, false}},
      {"other bytes behind", 0, {s::gone, s::there, s::there, s::there},
       {true, 145, false}, {a::bytes_differ, {2, 110, true}, false}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_left_batch(sample_batch(), c.target, c.states, c.facts), c.want);
  }
}

// A record of one append, settled as a batch of one, does what it did.
TEST(BatchRecord, ABatchOfOneIsSettledAsTheRecordOfOneAppend) {
  intent_record one;
  one.target_length = 100;
  const batch_record r = batch_of(one);
  // The 24 combinations put the size below, at and above the old length of 100. Only the action is
  // compared, since the single judgement returns nothing else.
  for (const bool target_same : {false, true})
    for (const std::uint64_t size : {60u, 100u, 150u})
      for (const bool source_same : {false, true})
        for (const bool tail_matches : {false, true}) {
          SCOPED_TRACE(std::to_string(target_same) + std::to_string(size) +
                       std::to_string(source_same) + std::to_string(tail_matches));
          const settle_facts facts{target_same, size, source_same, tail_matches};
          const log_state state[] = {source_same ? log_state::there : log_state::gone};
          EXPECT_EQ(judge_left_batch(r, 0, state, {target_same, size, tail_matches}).action,
                    judge_left_intent(one, facts));
        }
}

// An input over a string, in blocks of a given size.
class string_input : public testing::stand_in_input {
 public:
  string_input(std::string bytes, std::size_t block) : bytes_(std::move(bytes)), block_(block) {}
  // Hands out at most block_ bytes at a time. The end is an empty span, while nullopt stands for a
  // failed read, so a reader must keep the two apart. The span points into bytes_ and holds only
  // while this object stays where it is.
  std::optional<byte_span> next_block() override {
    // Reads are counted from 1, and only when a failure is asked for; the failing call leaves
    // offset_ where it was.
    if (fail_at_ != 0 && ++reads_ == fail_at_) return std::nullopt;
    const std::size_t n = std::min(block_, bytes_.size() - offset_);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + offset_;
    offset_ += n;
    return byte_span(p, n);
  }
  bool intact() override { return true; }
  file_identity identity() const override { return {}; }
  int fail_at_ = 0;

 private:
  std::string bytes_;
  std::size_t block_;
  std::size_t offset_ = 0;
  int reads_ = 0;
};

TEST(IntentRecord, TailStartsAppend) {
  const std::string source = "ab\r\r\ncd\r\r\r\nef\r";
  const std::string whole = "\r\n" + testing::byte_loop_repair(source);
  const std::string zeros(whole.size(), '\0');
  using m = tail_match;
  struct row {
    const char* name;
    std::string tail;
    tail_match match;
  };
  // A zero inside the append's length counts as a byte that never arrived, so a tail of full
  // length with zeros in bytes 3 to 6 is a part, not a whole. The other bytes must be the append's
  // own at their place, and behind its end even a zero differs.
  const std::vector<row> rows = {
      {"nothing", "", m::part},
      {"CR alone", "\r", m::part},
      {"CR LF", "\r\n", m::part},
      {"part of it", whole.substr(0, 7), m::part},
      {"all of it", whole, m::whole},
      {"all of it and one more byte", whole + "x", m::differs},
      {"source not repaired", "\r\n" + source, m::differs},
      {"LF CR", "\n\r", m::differs},
      {"last byte differs", whole.substr(0, whole.size() - 1) + "x", m::differs},
      // What a power cut leaves of a write whose length reached the disk
      // before its bytes: taken back, never taken for a whole copy.
      {"torn: zeros after its start", whole.substr(0, 5) + zeros.substr(5), m::part},
      {"torn: zeros all through", zeros, m::part},
      {"torn: zeros in the middle", whole.substr(0, 3) + zeros.substr(3, 4) + whole.substr(7),
       m::part},
      {"torn: zeros then a byte of its own", zeros.substr(0, 4) + whole.substr(4, 1), m::part},
      {"zeros beyond its length", whole + std::string(1, '\0'), m::differs},
      {"zeros, then a byte it never writes", zeros.substr(0, 4) + "x", m::differs},
  };
  for (const row& c : rows) {
    for (const std::size_t tail_block : {1u, 2u, 3u, 64u}) {
      // The edges fall inside the runs of CR: blocks of 3 part the first two CRs, blocks of 4 part
      // the second CR from its LF. Blocks of 1 split everything, and 64 holds the source in one
      // piece.
      for (const std::size_t source_block : {1u, 3u, 4u, 64u}) {
        SCOPED_TRACE(std::string(c.name) + " tail block " + std::to_string(tail_block) +
                     " source block " + std::to_string(source_block));
        string_input tail(c.tail, tail_block);
        string_input src(source, source_block);
        EXPECT_EQ(tail_of_append(tail, src), c.match);
        string_input tail_again(c.tail, tail_block);
        string_input src_again(source, source_block);
        // The plain yes or no makes no difference between a part and the whole; it is no only when
        // the bytes differ.
        EXPECT_EQ(tail_starts_append(tail_again, src_again), c.match != m::differs);
      }
    }
  }
}

// A batch's tail against the appends of the logs it keeps, in turn.
TEST(IntentRecord, TailOfAppendsInTurn) {
  // The empty log in the middle still adds its CR LF, at bytes 8 and 9 of the whole, so a tail
  // that skips those two differs.
  const std::vector<std::string> logs = {"ab\r\r\ncd", "", "x\r\r\r"};
  std::string whole;
  for (const std::string& l : logs) whole += "\r\n" + testing::byte_loop_repair(l);
  using m = tail_match;
  struct row {
    const char* name;
    std::string tail;
    tail_match match;
  };
  const std::vector<row> rows = {
      {"nothing", "", m::part},
      {"into the second", whole.substr(0, 9), m::part},
      {"the first two", whole.substr(0, whole.size() - 5), m::part},
      {"all three", whole, m::whole},
      {"one more byte", whole + "\r", m::differs},
      {"the second left out", whole.substr(0, 8) + whole.substr(10), m::differs},
      {"torn in the last", whole.substr(0, 11) + std::string(whole.size() - 11, '\0'), m::part},
  };
  for (const row& c : rows) {
    for (const std::size_t block : {1u, 3u, 64u}) {
      SCOPED_TRACE(std::string(c.name) + " block " + std::to_string(block));
      string_input tail(c.tail, block);
      std::vector<string_input> inputs;
      for (const std::string& l : logs) inputs.emplace_back(l, block);
      // The addresses are taken only once the vector has stopped growing, as emplace_back may move
      // the inputs and leave earlier pointers dangling.
      std::vector<input_file*> sources;
      for (string_input& in : inputs) sources.push_back(&in);
      EXPECT_EQ(tail_of_appends(tail, sources), c.match);
    }
  }
}

TEST(IntentRecord, TailCheckFailsWhenReadingFails) {
  string_input tail("\r\nab", 1);
  // With blocks of 1 the CR is read and the second read fails. The answer must be nullopt and not
  // false, which would claim that the bytes differ.
  tail.fail_at_ = 2;
  string_input src("ab", 1);
  EXPECT_EQ(tail_starts_append(tail, src), std::nullopt);
  string_input tail2("\r\nab", 1);
  string_input src2("ab", 1);
  // Here the tail is readable and the source fails at its first read; a failure on either side
  // leaves the question open.
  src2.fail_at_ = 1;
  EXPECT_EQ(tail_starts_append(tail2, src2), std::nullopt);
}

}  // namespace
}  // namespace logput
