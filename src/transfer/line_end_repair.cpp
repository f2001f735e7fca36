#include "transfer/line_end_repair.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logput {

namespace {
constexpr unsigned char cr = 0x0D;
}

std::size_t find_cr_pair(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // A chat log has a CR on every line but a pair only now and then, so test
  // 64 positions at once: a bit for each CR, and a pair where a CR's bit
  // has the next one set too. Each byte is loaded once; the scan runs at
  // about the speed of memory.
  const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
  const auto crs_at = [&](std::size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, crs))));
  };
  for (; i + 65 <= n; i += 64) {
    const std::uint64_t here =
        crs_at(i) | crs_at(i + 16) << 16 | crs_at(i + 32) << 32 | crs_at(i + 48) << 48;
    const std::uint64_t next = here >> 1 | std::uint64_t{p[i + 64] == cr} << 63;
    if (const std::uint64_t pairs = here & next; pairs != 0)
      return i + static_cast<std::size_t>(__builtin_ctzll(pairs));
  }
#endif
  for (; i + 1 < n; ++i)
    if (p[i] == cr && p[i + 1] == cr) return i;
  return n;
}

void cr_pair_filter::feed(byte_span block, std::vector<byte_span>& kept) {
  const unsigned char* p = block.data();
  const std::size_t n = block.size();
  if (n == 0) return;

  std::size_t i = 0;  // scanned up to here; p[i] starts no CR run already counted
  if (odd_cr_ && p[0] == cr) i = 1;  // the second CR of a pair begun in the last block
  odd_cr_ = false;

  std::size_t keep_from = i;
  for (;;) {
    std::size_t j = i + find_cr_pair(p + i, n - i);
    if (j >= n) break;
    // j begins a run (a CR before it would have paired first). Keep the
    // first CR of each pair, drop the second.
    while (j + 1 < n && p[j] == cr && p[j + 1] == cr) {
      kept.emplace_back(p + keep_from, j + 1 - keep_from);
      j += 2;
      keep_from = j;
    }
    i = j;
  }
  // No pair is left in [i, n): a CR in the last byte from i on is unpaired.
  if (i < n && p[n - 1] == cr) odd_cr_ = true;
  if (keep_from < n) kept.emplace_back(p + keep_from, n - keep_from);
}

}  // namespace logput
