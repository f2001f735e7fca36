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

TEST(IntentRecord, EveryCutAndEveryFlippedBitReadsAsNone) {
  const std::string bytes = encode_intent(sample_record());
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(decode_intent(bytes.substr(0, n)));
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = bytes;
      damaged[n] = static_cast<char>(damaged[n] ^ (1 << bit));
      EXPECT_FALSE(decode_intent(damaged));
    }
  }
  EXPECT_FALSE(decode_intent(bytes + "x"));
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
    if (bytes.find_first_not_of('\0', n) == std::string::npos) continue;  // the same bytes
    EXPECT_FALSE(decode_intent(bytes.substr(0, n) + std::string(bytes.size() - n, '\0') + room));
  }
}

TEST(IntentRecord, ALaterVersionReadsAsNone) {
  std::string bytes = encode_intent(sample_record());
  // Field 1 behind the magic is the version; re-sum so only it differs.
  bytes[8] = 2;
  std::string body = bytes.substr(0, bytes.size() - 8);
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : body) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  for (int i = 0; i < 8; ++i) body += static_cast<char>((h >> (8 * i)) & 0xFF);
  EXPECT_FALSE(decode_intent(body));
}

TEST(IntentRecord, WhatALeftRecordLeadsTo) {
  intent_record r;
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

// An input over a string, in blocks of a given size.
class string_input : public testing::stand_in_input {
 public:
  string_input(std::string bytes, std::size_t block) : bytes_(std::move(bytes)), block_(block) {}
  std::optional<byte_span> next_block() override {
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
      for (const std::size_t source_block : {1u, 3u, 4u, 64u}) {
        SCOPED_TRACE(std::string(c.name) + " tail block " + std::to_string(tail_block) +
                     " source block " + std::to_string(source_block));
        string_input tail(c.tail, tail_block);
        string_input src(source, source_block);
        EXPECT_EQ(tail_of_append(tail, src), c.match);
        string_input tail_again(c.tail, tail_block);
        string_input src_again(source, source_block);
        EXPECT_EQ(tail_starts_append(tail_again, src_again), c.match != m::differs);
      }
    }
  }
}

TEST(IntentRecord, TailCheckFailsWhenReadingFails) {
  string_input tail("\r\nab", 1);
  tail.fail_at_ = 2;
  string_input src("ab", 1);
  EXPECT_EQ(tail_starts_append(tail, src), std::nullopt);
  string_input tail2("\r\nab", 1);
  string_input src2("ab", 1);
  src2.fail_at_ = 1;
  EXPECT_EQ(tail_starts_append(tail2, src2), std::nullopt);
}

}  // namespace
}  // namespace logput
