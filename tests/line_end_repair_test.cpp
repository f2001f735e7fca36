#include "transfer/line_end_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace logput {
namespace {

using bytes = std::string;

// Runs `source` through a filter in the blocks that `cuts` marks (offsets,
// ascending, duplicates giving empty blocks). Each block lives in its own
// buffer that is gone after its feed, so a filter that keeps pointing into
// an earlier block shows up (under the sanitizer) or writes garbage.
bytes filter_in_blocks(const bytes& source, const std::vector<std::size_t>& cuts) {
  cr_pair_filter filter;
  bytes out;
  std::size_t from = 0;
  auto feed_up_to = [&](std::size_t to) {
    auto block = std::make_unique<unsigned char[]>(to - from + 1);
    for (std::size_t i = from; i < to; ++i)
      block[i - from] = static_cast<unsigned char>(source[i]);
    std::vector<byte_span> kept;
    filter.feed(byte_span(block.get(), to - from), kept);
    for (const byte_span piece : kept) {
      EXPECT_FALSE(piece.empty());
      EXPECT_GE(piece.data(), block.get());
      EXPECT_LE(piece.data() + piece.size(), block.get() + (to - from));
      out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
    std::fill_n(block.get(), to - from, 0xEE);  // the block is reused by the next read
    from = to;
  };
  for (const std::size_t cut : cuts) feed_up_to(cut);
  feed_up_to(source.size());
  return out;
}

bytes byte_loop(const bytes& source) { return testing::byte_loop_repair(source); }

struct byte_rule {
  const char* name;
  bytes source;
  bytes written;  // after the leading CR LF
};

const byte_rule byte_rules[] = {
    {"empty source", "", ""},
    {"plain byte", "X", "X"},
    {"LF alone", "\n", "\n"},
    {"CR then other byte", "\rX", "\rX"},
    {"CR LF", "\r\n", "\r\n"},
    {"CR CR", "\r\r", "\r"},
    {"CR CR LF", "\r\r\n", "\r\n"},
    {"CR CR CR LF", "\r\r\r\n", "\r\r\n"},
    {"CR CR CR CR LF", "\r\r\r\r\n", "\r\r\n"},
    {"CR at the end", "\r", "\r"},
    {"CR CR at the end", "\r\r", "\r"},
    {"CR CR CR at the end", "\r\r\r", "\r\r"},
    {"LF with no CR before it", "ab\ncd\n", "ab\ncd\n"},
    {"0x00 0x1A 0x80 to 0xFF", bytes("\x00\x1a\x80\x9f\xfe\xff", 6), bytes("\x00\x1a\x80\x9f\xfe\xff", 6)},
    {"byte after a run is kept", "\r\r\r\r\r\rZ", "\r\r\rZ"},
    {"odd run, CR follower of the pair", "\r\r\r\r\r", "\r\r\r"},
    {"Shift-JIS line ending CR CR LF", "\x82\xa0\x82\xa2\r\r\n", "\x82\xa0\x82\xa2\r\n"},
    {"Shift-JIS trail byte 0x0D is a CR", "\x81\r\r\n", "\x81\r\n"},
    {"mixed runs", "a\r\rb\r\r\r\rc\r\nd\r", "a\rb\r\rc\r\nd\r"},
    {"lone CRs between lines", "x\ry\r\r\nz\rw", "x\ry\r\nz\rw"},
};

TEST(LineEndRepair, ByteRulesHoldWhereverTheBlocksEnd) {
  for (const byte_rule& rule : byte_rules) {
    SCOPED_TRACE(rule.name);
    EXPECT_EQ(byte_loop(rule.source), rule.written) << "the reference itself";
    const std::size_t n = rule.source.size();
    EXPECT_EQ(filter_in_blocks(rule.source, {}), rule.written);
    // One byte a block: every CR run straddles blocks.
    std::vector<std::size_t> every;
    for (std::size_t i = 0; i <= n; ++i) every.push_back(i);
    EXPECT_EQ(filter_in_blocks(rule.source, every), rule.written) << "one byte a block";
    for (std::size_t a = 0; a <= n; ++a) {
      EXPECT_EQ(filter_in_blocks(rule.source, {a}), rule.written) << "cut at " << a;
      for (std::size_t b = a; b <= n; ++b)
        EXPECT_EQ(filter_in_blocks(rule.source, {a, b}), rule.written)
            << "cuts at " << a << " and " << b;
    }
  }
}

// Long inputs, where the pair scan goes sixteen bytes at a time, in blocks
// of random sizes, against the byte loop.
TEST(LineEndRepair, LongInputsInRandomBlocksMatchTheByteLoop) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 700)(random);
    const int cr_percent = std::uniform_int_distribution<int>(1, 90)(random);
    bytes source(n, '\0');
    for (char& c : source)
      c = std::uniform_int_distribution<int>(0, 99)(random) < cr_percent
              ? '\r'
              : static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < n;) {
      at += std::uniform_int_distribution<std::size_t>(0, 40)(random);
      cuts.push_back(std::min(at, n));
    }
    EXPECT_EQ(filter_in_blocks(source, cuts), byte_loop(source));
  }
}

std::size_t scalar_find_cr_pair(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (p[i] == '\r' && p[i + 1] == '\r') return i;
  return n;
}

TEST(FindCrPair, FindsAPairAtEveryOffsetAroundTheStride) {
  // Lone CRs at every other byte make every lane busy without a pair; two
  // strides of 64 bytes and a bit.
  for (std::size_t n = 0; n <= 140; ++n) {
    for (std::size_t start = 0; start < 16; ++start) {
      std::vector<unsigned char> buffer(start + n + 2, 'a');
      unsigned char* p = buffer.data() + start;
      for (std::size_t i = 0; i < n; i += 2) p[i] = '\r';
      ASSERT_EQ(find_cr_pair(p, n), n) << "n " << n << " start " << start;
      for (std::size_t k = 0; k + 1 < n; ++k) {
        std::vector<unsigned char> with_pair(buffer);
        unsigned char* q = with_pair.data() + start;
        q[k] = q[k + 1] = '\r';
        ASSERT_EQ(find_cr_pair(q, n), scalar_find_cr_pair(q, n))
            << "n " << n << " start " << start << " pair at " << k;
      }
    }
  }
}

TEST(FindCrPair, LooksNoFurtherThanItsLength) {
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE("n " + std::to_string(n));
    // A CR in the last byte and another just past the end: not a pair.
    std::vector<unsigned char> buffer(n + 1, 'b');
    buffer[n] = '\r';
    if (n > 0) buffer[n - 1] = '\r';
    EXPECT_EQ(find_cr_pair(buffer.data(), n), n);
  }
}

TEST(FindCrPair, MatchesTheScalarScanOnInputsFullOfCrs) {
  std::mt19937 random(7);
  std::vector<unsigned char> buffer(300);
  for (int round = 0; round < 4000; ++round) {
    const int cr_percent = std::uniform_int_distribution<int>(5, 60)(random);
    for (unsigned char& c : buffer)
      c = std::uniform_int_distribution<int>(0, 99)(random) < cr_percent
              ? '\r'
              : static_cast<unsigned char>(std::uniform_int_distribution<int>(0, 255)(random));
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, 31)(random);
    const std::size_t n =
        std::uniform_int_distribution<std::size_t>(0, buffer.size() - start)(random);
    ASSERT_EQ(find_cr_pair(buffer.data() + start, n), scalar_find_cr_pair(buffer.data() + start, n))
        << "round " << round;
  }
}

}  // namespace
}  // namespace logput
