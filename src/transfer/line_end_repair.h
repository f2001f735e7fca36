// The line-end repair of an appended log: every pair of carriage returns
// becomes one. Runs of CR pair up from the left, so a run of n CRs keeps
// (n + 1) / 2 of them; every other byte passes unchanged.
#pragma once

#include <cstddef>
#include <vector>

#include "host/host_types.h"

namespace logput {

// Index of the first CR that a CR follows within [p, p + n), or n.
std::size_t find_cr_pair(const unsigned char* p, std::size_t n);

class cr_pair_filter {
 public:
  // Appends to `kept` the stretches of `block` that survive the repair, in
  // order. A CR run can go on into the next block; the filter remembers
  // whether the last block ended with an unpaired CR.
  void feed(byte_span block, std::vector<byte_span>& kept);

 private:
  bool odd_cr_ = false;  // the last byte seen was a CR that still lacks its pair
};

}  // namespace logput
