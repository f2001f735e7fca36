// Settling the record of a batch that a run left unfinished: in each
// target, the appends whose logs are still there (or set aside without a
// whole copy) are taken back, by one cut from where the first of them
// began; the logs before them were moved, and their copies stay.
#pragma once

#include <string_view>

#include "transfer/intent_record.h"
#include "transfer/run_context.h"

namespace logput {

// Whether the DOS path `target` lies in the log tree `log_root`.
bool in_log_tree(std::string_view target, std::string_view log_root);

// A record whose targets do not all lie in the log tree `log_root` is not
// used. Kept, said, when settling failed: the run then appends nothing,
// and the next run tries again.
void settle_left_batch(run_state& run, std::string_view log_root, const batch_record& record);

}  // namespace logput
