// Copy mode in batches: the logs of a batch into one target share its
// open, lock, lease and close, and the batch has one record, written
// before its first append and cleared after its last close. Nothing is
// synced: a copy leaves its log, and its record is not made durable.
#pragma once

#include <span>

#include "transfer/batch.h"
#include "transfer/held_output.h"
#include "transfer/run_context.h"

namespace logput {

// Runs one copy batch of the entries not yet done, from the first of
// them, which it always does; those it leaves are for the next batch.
// Each says what copying it alone says, into `held`. A log whose append
// fails has its own bytes cut from its target; the logs behind it into
// that target are left for the next batch, as the batch's record
// promises their bytes right behind its own.
void copy_batch(run_state& run, held_output_host& held, std::span<batch_entry> entries);

}  // namespace logput
