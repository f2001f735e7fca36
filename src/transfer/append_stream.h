// What an append writes, made in one place for the copy and for the
// comparison that settles a left record: CR LF, then the log with each
// CR CR pair as one CR, in stretches that point into the log's blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/host.h"
#include "transfer/line_end_repair.h"

namespace logput {

// Every append starts a line of its own.
inline constexpr unsigned char leading_line_end[] = {0x0D, 0x0A};

class append_stream {
 public:
  explicit append_stream(input_file& source);

  // Whether the stretches at hand are used up: the next one needs a read,
  // which ends the block before the last one read.
  bool needs_read() const { return next_ == pieces_.size() && !ended_; }
  // Reads the next block of the log; false when that failed.
  bool read_block();
  bool ended() const { return ended_ && next_ == pieces_.size(); }
  // The next stretch at hand; only when !needs_read() and !ended().
  byte_span take() { return pieces_[next_++]; }
  // The next stretch, reading as needed; empty at the end, nullopt when
  // the log could not be read.
  std::optional<byte_span> next();
  std::uint64_t read() const { return read_; }  // bytes of the log read

 private:
  input_file& source_;
  cr_pair_filter filter_;
  std::vector<byte_span> pieces_;
  std::size_t next_ = 0;
  bool ended_ = false;
  std::uint64_t read_ = 0;
};

// The bytes appending `source` writes (CR LF, then the log repaired),
// counted from where it is read to its end, or to just past `limit`:
// limit + 1 stands for anything longer. nullopt when reading failed.
std::optional<std::uint64_t> append_length(input_file& source, std::uint64_t limit);

}  // namespace logput
