// The steps a batch takes with each entry it admits, shared by a move's
// batch and a copy's: what each says goes to its own transcript, its log
// opened, a target the batch opens locked.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "transfer/batch.h"
#include "transfer/held_output.h"
#include "transfer/intent_record.h"
#include "transfer/run_context.h"
#include "transfer/target_guard.h"

namespace logput {

// What is said from now on is `entry`'s, held or, once it is live, out.
void speak_for(held_output_host& held, batch_entry& entry);
// `entry` failed: its outcome and the run's status say so.
void fail_entry(run_state& run, batch_entry& entry);

// Where each target of a batch is among its slots, by DOS name: every log
// of a batch looks its own up.
using slot_index = std::map<std::string, std::size_t, std::less<>>;

// The slot of the batch's target `dos`; null when the batch holds none yet.
template <typename Slot>
Slot* slot_named(std::vector<Slot>& slots, const slot_index& index, std::string_view dos) {
  const auto at = index.find(dos);
  return at == index.end() ? nullptr : &slots[at->second];
}

// Starts `entry`: what was listed goes out first; once a record stays for
// the next run, no append starts (said, the entry failed: false).
bool start_entry(run_state& run, held_output_host& held, batch_entry& entry);
// The log of `entry`; null, said, when it cannot be opened.
std::unique_ptr<input_file> open_entry_log(host& h, const batch_entry& entry);
// Whether the log `in` is the target `out` the batch holds for it (said):
// appending it would read its own output.
bool log_is_target(host& h, const append_target& out, const input_file& in,
                   std::string_view target);

// Locks a target the batch opened for `entry`, waiting for another run's
// lock only when `may_wait` (while the batch holds no other, so that two
// runs never wait for each other).
enum class target_lock {
  held,     // locked; `others_held` says whether other programs are kept off
  refused,  // said, taken back: the entry failed
  busy,     // another run's, not waited for: let go, the entry is for the next batch
};
target_lock lock_new_target(run_state& run, const input_file& in,
                            std::unique_ptr<append_target>& out, const batch_entry& entry,
                            bool may_wait, bool& others_held);

// The record of a batch's target as it is now, before the batch's appends.
batch_target recorded_target(const append_target& out, std::string_view dos);
// Keeps the record of a batch of several logs, made durable when
// `durable`; says once when it cannot, and the batch goes on.
void record_batch(run_state& run, batch_record record, bool durable);

}  // namespace logput
