#include "transfer/batch.h"

namespace logput {

std::size_t run_batch(run_state& run, std::span<batch_entry> entries) {
  std::size_t ran = 0;
  for (batch_entry& entry : entries) {
    // Interrupted, a run lists no further log: only the one it was at.
    if (ran > 0 && run.h.interruption() != 0) break;
    if (!entry.listed) run.h.write_out(entry.listing);
    entry.listed = true;
    entry.outcome = transfer_log(run, entry.source, entry.target);
    ++ran;
  }
  return ran;
}

}  // namespace logput
