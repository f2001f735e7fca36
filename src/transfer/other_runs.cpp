#include "transfer/other_runs.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "text/notes.h"
#include "text/texts.h"
#include "transfer/held_output.h"
#include "transfer/intent_record.h"
#include "transfer/settle_batch.h"
#include "transfer/transfer.h"

namespace logput {

namespace {

bool names_target(const batch_record& record, file_identity target) {
  for (const batch_target& t : record.targets)
    if (t.id == target) return true;
  return false;
}

bool all_in_tree(const batch_record& record, std::string_view log_root) {
  for (const batch_target& t : record.targets)
    if (!in_log_tree(t.dos, log_root)) return false;
  return true;
}

// A record another directory's run may be settled from here, now.
bool ours_to_settle(const std::optional<batch_record>& record, file_identity target,
                    std::string_view log_root) {
  return record && !record->run_dir.empty() && names_target(*record, target) &&
         all_in_tree(*record, log_root);
}

bool drive_absolute(std::string_view dos_path) {
  return dos_path.size() >= 2 && dos_path[1] == ':';
}

// The record's bytes with its host names as this run names them, and its
// logs named by where they are: a log's DOS name is relative to the
// directory the record belongs to, not to ours.
std::optional<std::string> as_named_here(host& h, const other_record& record) {
  if (auto one = decode_intent(record.bytes())) {
    one->target_host = record.host_name_in(one->target_host);
    one->source_host = record.host_name_in(one->source_host);
    one->source_dos = h.shown_name(one->source_host);
    return encode_intent(*one);
  }
  auto batch = decode_batch(record.bytes());
  if (!batch) return std::nullopt;
  for (batch_target& t : batch->targets) t.host = record.host_name_in(t.host);
  for (batch_log& l : batch->logs) {
    l.host = record.host_name_in(l.host);
    l.dos = h.shown_name(l.host);
  }
  return encode_batch(*batch);
}

// The host as settling a record of another directory sees it: that
// record is the one to load and clear, and a relative DOS name, which
// names a file of this run's directory, finds nothing.
class settling_elsewhere : public held_output_host {
 public:
  settling_elsewhere(host& beneath, other_record& record, std::string bytes)
      : held_output_host(beneath), record_(record), bytes_(std::move(bytes)) {}

  std::unique_ptr<input_file> open_read(std::string_view dos_path, host_error& why) override {
    if (drive_absolute(dos_path)) return held_output_host::open_read(dos_path, why);
    why = {ENOENT, {}};
    return nullptr;
  }
  std::optional<std::string> load_intent(host_error&) override { return bytes_; }
  std::optional<std::string> peek_intent(host_error&) override { return bytes_; }
  bool save_intent(std::string_view, bool, host_error& why) override {
    why = {EPERM, {}};
    return false;
  }
  bool clear_intent(host_error& why) override {
    cleared_ = record_.clear(why);
    return cleared_;
  }
  // Settled and cleared, or kept: a record settled but not cleared would
  // be found, and settled, again and again.
  bool cleared() const { return cleared_; }
  std::vector<std::unique_ptr<other_record>> other_records(host_error& why) override {
    why = {};
    return {};
  }

 private:
  other_record& record_;
  std::string bytes_;
  bool cleared_ = false;
};

}  // namespace

bool left_elsewhere(run_state& run, file_identity target) {
  host_error why;
  const auto records = run.h.other_records(why);
  if (!why.reason.empty())
    note_once(run, text::intent_record, why.reason + std::string(text::others_unseen));
  for (const auto& record : records)
    if (ours_to_settle(decode_batch(record->bytes()), target, run.log_root)) return true;
  return false;
}

settled_elsewhere settle_elsewhere(run_state& run, file_identity target) {
  host_error why;
  auto records = run.h.other_records(why);
  bool running = false;
  bool unlocked = false;
  for (auto& record : records) {
    const auto listed = decode_batch(record->bytes());
    if (!ours_to_settle(listed, target, run.log_root)) continue;
    const guard_result locked = record->lock_run(listed->run_dir);
    running = running || locked == guard_result::busy;
    unlocked = unlocked || (locked != guard_result::held && locked != guard_result::busy);
    if (locked != guard_result::held) continue;
    // Read again under the lock: the run may have ended well meanwhile.
    if (!ours_to_settle(decode_batch(record->bytes()), target, run.log_root)) continue;
    auto bytes = as_named_here(run.h, *record);
    if (!bytes) continue;
    settling_elsewhere there_host(run.h, *record, std::move(*bytes));
    run_state there{there_host, run.flags, false, run.config_file};
    there.log_root = run.log_root;
    settle_left_intent(there, run.log_root);
    if (there.record_kept || !there_host.cleared()) return settled_elsewhere::kept;
  }
  if (running) return settled_elsewhere::running;
  return unlocked ? settled_elsewhere::unlocked : settled_elsewhere::settled;
}

}  // namespace logput
