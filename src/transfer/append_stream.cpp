#include "transfer/append_stream.h"

namespace logput {

append_stream::append_stream(input_file& source) : source_(source) {
  pieces_.emplace_back(leading_line_end, sizeof leading_line_end);
}

bool append_stream::read_block() {
  const auto block = source_.next_block();
  if (!block) return false;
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
  while (needs_read())
    if (!read_block()) return std::nullopt;
  if (ended()) return byte_span{};
  return take();
}

}  // namespace logput
