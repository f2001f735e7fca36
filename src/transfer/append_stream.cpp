/*
 * Hands out the leading CR LF before any read, then refills its stretches block by block; the
 * length is counted by draining the same stream.
 */
#include "transfer/append_stream.h"

namespace logput {

append_stream::append_stream(input_file& source) : source_(source) {
  // Room for the pieces of a block with a few line ends to mend, at once.
  pieces_.reserve(8);
  pieces_.emplace_back(leading_line_end, sizeof leading_line_end);
}

bool append_stream::read_block() {
  const auto block = source_.next_block();
  if (!block) return false;
  // The old stretches point into the block that this read has ended.
  pieces_.clear();
  next_ = 0;
  if (block->empty()) {
    ended_ = true;
    return true;
  }
  read_ += block->size();
  filter_.feed(*block, pieces_);
  return true;
}

std::optional<byte_span> append_stream::next() {
  // A block that leaves no stretch must not pass for the end, so reading goes on.
  while (needs_read())
    if (!read_block()) return std::nullopt;
  if (ended()) return byte_span{};
  return take();
}

std::optional<std::uint64_t> append_length(input_file& source, std::uint64_t limit) {
  append_stream stream(source);
  std::uint64_t length = 0;
  while (length <= limit) {
    const auto piece = stream.next();
    if (!piece) return std::nullopt;
    if (piece->empty()) return length;
    length += piece->size();
  }
  // With limit 10, stretches of 2 and 500 bytes give 11, not 502.
  return limit + 1;
}

}  // namespace logput
