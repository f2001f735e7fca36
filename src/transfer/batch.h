// The transfers of one pass, run in batches: a move batch pays for the
// record, the syncs and the wait for late openers once, a copy batch for
// the record and a shared target's open, lock and close; not once a log.
// What each transfer says is held, and written out after its listing line
// in the order of the listing, as if they went one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "transfer/held_output.h"
#include "transfer/run_context.h"
#include "transfer/transfer.h"

namespace logput {

// One match of a log: its listing line and its transfer.
struct batch_entry {
  std::string source;
  std::string target;
  std::string listing;  // shown before what its transfer says
  bool listed = false;  // its listing line is out
  // What its transfer says goes straight out: everything before it is out.
  bool live = false;
  bool done = false;  // tried, or passed over once the run was interrupted
  std::optional<append_outcome> outcome = std::nullopt;  // none when it was not tried
  transcript said = {};
  // Whether its transfer got as far as trying, or saying, anything.
  bool tried() const { return outcome.has_value() || !said.empty(); }
};

// What one batch may hold: a log never waits long behind the others, and
// a batch's record stays small.
inline constexpr std::size_t batch_max_logs = 128;
inline constexpr std::uint64_t batch_max_bytes = 8 << 20;  // of the logs, read

// Runs one batch of the entries not yet done, in order from the first of
// them, which it always does; the others it leaves are for the next batch.
// Once the run is interrupted no further entry is started.
void run_batch(run_state& run, std::span<batch_entry> entries);

}  // namespace logput
