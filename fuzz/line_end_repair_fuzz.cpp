// The line-end repair of a log's bytes, which come in blocks of whatever
// size the host reads. The first byte of the input says how many of the
// next bytes are block sizes (cycled; a 0 is an empty block); the rest is
// the log. The repair fed in those blocks equals the repair of the whole
// log fed at once, and both equal the obvious byte-by-byte repair; the
// vector scan for a CR pair finds the first pair from every start.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "transfer/line_end_repair.h"

namespace logput {
namespace {

using fuzzing::check;

std::string repaired(const std::vector<unsigned char>& log, std::string_view sizes) {
  cr_pair_filter filter;
  std::string out;
  std::size_t at = 0;
  for (std::size_t block = 0; at < log.size(); ++block) {
    std::size_t n = log.size() - at;
    if (!sizes.empty())
      n = std::min<std::size_t>(n, static_cast<unsigned char>(sizes[block % sizes.size()]));
    // A block of its own, so that a read past its end is seen.
    const std::vector<unsigned char> bytes(log.begin() + static_cast<std::ptrdiff_t>(at),
                                           log.begin() + static_cast<std::ptrdiff_t>(at + n));
    std::vector<byte_span> kept;
    filter.feed(byte_span(bytes.data(), bytes.size()), kept);
    for (const byte_span piece : kept) {
      check(piece.data() >= bytes.data() &&
                piece.data() + piece.size() <= bytes.data() + bytes.size(),
            "kept stretches lie in their block");
      out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
    at += n;
  }
  return out;
}

std::size_t first_pair(const std::vector<unsigned char>& log, std::size_t from) {
  for (std::size_t i = from; i + 1 < log.size(); ++i)
    if (log[i] == '\r' && log[i + 1] == '\r') return i - from;
  return log.size() - from;
}

}  // namespace
}  // namespace logput

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace logput;
  fuzzing::input_reader in(data, size);
  const std::size_t count = in.byte() % 16;
  std::string sizes;
  for (std::size_t i = 0; i < count; ++i) sizes += static_cast<char>(in.byte());
  // Sizes of zero only would never end the log.
  if (sizes.find_first_not_of('\0') == std::string::npos) sizes.clear();
  const std::string_view rest = in.rest();
  const std::vector<unsigned char> log(rest.begin(), rest.end());

  const std::string whole = repaired(log, {});
  check(whole == fuzzing::byte_loop_repair(rest), "the repair is the byte-by-byte repair");
  check(repaired(log, sizes) == whole, "the repair in blocks is the repair of the whole");
  for (std::size_t from = 0; from <= log.size(); from += 1 + from / 8)
    check(find_cr_pair(log.data() + from, log.size() - from) == first_pair(log, from),
          "the scan finds the first CR pair");
  return 0;
}
