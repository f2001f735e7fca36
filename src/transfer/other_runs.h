// Records runs in other directories keep for a target this run is about to
// append to. A run killed in the middle of its append leaves its copy in
// part at the target's end and its record in its own directory's store; an
// append behind that copy, before a run there settles it, has the copy
// judged another's bytes and kept, and the killed run's log appended again:
// in part twice. So a run that has locked a target looks for such a record
// first and settles it, under that directory's lock, as a run there would;
// while the run there still goes on, it waits for it.
#pragma once

#include <memory>

#include "host/host.h"
#include "transfer/run_context.h"

namespace logput {

// Whether another directory's run keeps a record that names the target
// `target` and that this run could settle: its directory known, every
// target of it in this run's log tree. A look only, made with the target
// locked (its run held the lock while the record was true), and cheap
// when no other run keeps a record.
bool left_elsewhere(run_state& run, file_identity target);

enum class settled_elsewhere {
  settled,   // such records there were are settled: the target is to be locked again
  running,   // the run that keeps one still goes on, and settles it itself
  kept,      // settling failed, or left a log hidden there: the record stays
  unlocked,  // its directory is gone, another, or cannot be locked: nobody settles it from here
};
// Settles the records left_elsewhere finds, each under its directory's
// lock, as a run there would, and says so; the target let go first, as
// settling locks it.
settled_elsewhere settle_elsewhere(run_state& run, file_identity target);

}  // namespace logput
