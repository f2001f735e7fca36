/*
 * The steps refuse an entry by return value and message, so that one bad log does not stop the
 * others. start_entry points the output at its entry first, and what the later steps say then
 * lands in that entry's transcript. Of the steps that can refuse, only start_entry marks the entry
 * failed itself; after the others the caller does it.
 */
#include "transfer/batch_steps.h"

#include <string>
#include <utility>

#include "text/notes.h"
#include "text/texts.h"
#include "transfer/append_steps.h"

namespace logput {

void speak_for(held_output_host& held, batch_entry& entry) {
  // The host keeps the address of `said`, so the entry must not move or go away until the next
  // call.
  held.hold_for(entry.live ? nullptr : &entry.said);
}

void fail_entry(run_state& run, batch_entry& entry) {
  // Even a default outcome makes tried() true; no outcome at all would mean the entry was passed
  // over.
  entry.outcome = append_outcome{};
  entry.done = true;
  run.any_failed = true;
}

bool start_entry(run_state& run, held_output_host& held, batch_entry& entry) {
  speak_for(held, entry);
  run.h.flush_out();
  if (!run.record_kept) return true;
  note(run.h, appending(entry.source, entry.target), text::not_after_kept_record);
  fail_entry(run, entry);
  return false;
}

std::unique_ptr<input_file> open_entry_log(host& h, const batch_entry& entry) {
  host_error why;
  auto in = h.open_read(entry.source, why);
  if (in) return in;
  print_with_path(h, text::cant_open_input, entry.source);
  note(h, entry.source, why.reason);
  return nullptr;
}

bool log_is_target(host& h, const append_target& out, const input_file& in,
                   std::string_view target) {
  if (!(out.identity() == in.identity())) return false;
  print_with_path(h, text::cant_open_output, target);
  note(h, target, text::target_is_log);
  return true;
}

target_lock lock_new_target(run_state& run, const input_file& in,
                            std::unique_ptr<append_target>& out, const batch_entry& entry,
                            bool may_wait, bool& others_held) {
  const auto refused = guard_target(run, in, out, entry.target, others_held, may_wait);
  if (!refused) return target_lock::held;
  if (refused->busy) {
    // The entry comes round again in a later batch, so this opening is undone without a word.
    out->roll_back();
    return target_lock::busy;
  }
  if (out) take_back(run, *out, entry.source, entry.target, *refused);
  return target_lock::refused;
}

batch_target recorded_target(const append_target& out, std::string_view dos) {
  return {out.host_name(), std::string(dos), out.identity(), out.start(), out.created()};
}

void record_batch(run_state& run, batch_record record, bool durable) {
  record.run_dir = run.h.run_dir_name();
  host_error why;
  if (!run.h.save_intent(encode_batch(record), durable, why))
    note_once(run, text::intent_record, why.reason + std::string(text::no_intent));
}

}  // namespace logput
