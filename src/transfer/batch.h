// The transfers of one pass, run in batches: in move mode a batch pays
// for the record, the syncs and the wait for late openers once, not once
// a log. Standard output is what it would be log by log: each transfer's
// listing line, then what its transfer says there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "transfer/run_context.h"
#include "transfer/transfer.h"

namespace logput {

// One match of a log: its listing line and its transfer.
struct batch_entry {
  std::string source;
  std::string target;
  std::string listing;  // shown before anything is said of its transfer
  bool listed = false;  // shown already (tried again in a later batch)
  std::optional<append_outcome> outcome = std::nullopt;  // none when it was not tried
};

// What one batch may hold: a log never waits long behind the others, and
// a batch's record stays small.
inline constexpr std::size_t batch_max_logs = 64;
inline constexpr std::uint64_t batch_max_bytes = 8 << 20;  // of the logs, read

// Runs the first transfers of `entries` as one batch, in order, and says
// how many it ran (at least one); the rest are for the next batch. Once
// the run is interrupted, no further entry is started, nor listed.
std::size_t run_batch(run_state& run, std::span<batch_entry> entries);

}  // namespace logput
