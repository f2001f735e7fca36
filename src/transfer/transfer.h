// Appending one log to another, and the transfer that follows every listing
// line: nothing in test mode, an append in copy mode, an append and then the
// deletion of the source in move mode.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "transfer/intent_record.h"
#include "transfer/run_context.h"
#include "transfer/target_guard.h"

namespace logput {

// Asked before each block of an append; true stops it.
using stop_check = std::function<bool()>;

// How an append of the repaired bytes ended.
struct copy_result {
  enum class ending { whole, read_failed, write_failed, stopped };
  ending end = ending::whole;
  std::uint64_t read = 0;  // source bytes read
  bool operator==(const copy_result&) const = default;
};

// Appends the repaired bytes of `source` to `target`: a CR LF first, then the
// source with each CR CR pair written as one CR, until the end of the source,
// a failed read or write, or `stop` says so. `whole_lines` ends every write
// but the last at a line end, for a target other programs may write to
// meanwhile. `synced_after`: the target is synced once the copy is in (a
// move), so its write-back is started as the copy goes.
copy_result copy_repaired(input_file& source, append_target& target, const stop_check& stop = {},
                          bool whole_lines = false, bool synced_after = false);

struct append_outcome {
  bool ok = false;
  file_identity source_id;
  std::uint64_t source_size = 0;  // bytes read from the source
  bool moved = false;  // the log was deleted, its bytes appended
};

// Opens both files and appends `source` to `target`; in move mode deletes
// the source too, before the target is closed. All or nothing: when any of
// it fails, or the run is interrupted, or in move mode the log changed,
// was opened by another program or cannot be deleted, the target is rolled
// back and the log stays. A move puts the appended bytes on stable storage
// before the log goes. A target that is the configuration file is refused.
append_outcome append_log(run_state& run, std::string_view source, std::string_view target);

// The transfer of one match, after its listing line. Nothing (nullopt) in
// test mode and once the run was interrupted.
std::optional<append_outcome> transfer_log(run_state& run, std::string_view source,
                                           std::string_view target);

// What a left intent record points at now, looked at without changing
// anything; `unreadable` when reading the target or the log failed. The
// target and the log are found by their DOS names under the drives as
// mapped now, else by the host names kept; `source`, when given, is the log
// to compare with (one left set aside).
struct left_facts {
  settle_facts facts;
  std::optional<host_error> unreadable;
  std::string target_host;  // where the target is now
  std::uint64_t target_size = 0;
  tail_match match = tail_match::differs;
};
left_facts examine_left(host& h, const intent_record& record, input_file* source = nullptr);
// What settling did, as the note says it.
std::string_view settled_text(settle_action action);

// Settles the intent record a run that did not end left behind: takes its
// append back when the target still holds just the start of it, finishes
// a move whose log was left set aside with its whole copy in the target,
// else says what was found; then drops it. A record whose target lies
// outside the log tree `log_root` is not used. Kept, said, when settling
// failed: the run then appends nothing, and the next run tries again.
// Before the scan of a copy or move run.
void settle_left_intent(run_state& run, std::string_view log_root);

}  // namespace logput
