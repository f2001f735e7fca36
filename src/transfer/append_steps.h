// The steps of an append, shared by the append of one log and by a batch:
// how a failure is named and said, and how the log and its target are
// opened, held and locked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "transfer/run_context.h"
#include "transfer/target_guard.h"
#include "transfer/transfer.h"

namespace logput {

// The first failure of an append: its step and the system's reason (none
// for an interruption), or a changed log, which standard output names.
// `hidden`: the log lies under its set-aside name, the reason says where.
// `busy`: the target's lock is another's, and it was not to be waited for.
struct failure {
  std::string_view step;
  std::string reason;
  bool changed = false;
  bool hidden = false;
  bool busy = false;
};

// "appending <source> to <target>", what a failure's note is about.
std::string appending(std::string_view source, std::string_view target);
// Why an append stopped before its end, when it was asked to.
std::optional<failure> stopped(host& h, input_file& in);
// Why an append that ended so is not a whole copy; nullopt when it is.
std::optional<failure> appended_whole(host& h, input_file& in, append_target& out,
                                      const copy_result& copied);
// Why a log could not be deleted, as its removal said.
std::optional<failure> removal_failure(delete_result removed, const host_error& why);

// Takes back a failed append and says so: a changed log on standard output,
// anything else with its reason on standard error. False when the record
// must stay for the next run: what was appended is still there, or the
// log lies hidden.
bool take_back(run_state& run, append_target& out, std::string_view source,
               std::string_view target, const failure& failed);
// Says so for an append already taken back (`taken_back`) or not.
bool say_taken_back(run_state& run, const append_target& out, std::string_view source,
                    std::string_view target, const failure& failed, bool taken_back);

// Keeps other programs from opening the log unseen while it moves; false,
// said, when one has it open.
bool hold_log(run_state& run, input_file& in, std::string_view source);
// Waits for the target's lock (tries once unless `may_wait`); nullopt once
// held (or when the host cannot lock, said once), else why not.
std::optional<failure> wait_for_lock(run_state& run, append_target& out, std::string_view target,
                                     bool may_wait);
// Opens the target for an append of `in`; null, said, when it cannot be.
std::unique_ptr<append_target> open_target(run_state& run, const input_file& in,
                                           std::string_view target);
// Keeps other runs and, where the host can, other programs off the target,
// and makes sure, once it is locked, that its name still names the file
// that is open: a run that made the target may have removed it again
// before our lock, and an append to a removed file would be lost. The
// target is then opened again. `others_held` says whether other programs
// are kept off.
std::optional<failure> guard_target(run_state& run, const input_file& in,
                                    std::unique_ptr<append_target>& out, std::string_view target,
                                    bool& others_held, bool may_wait = true);

// Keeps the record of one append until it is done; says once when it
// cannot, and goes on.
void record_intent(run_state& run, const input_file& in, const append_target& out,
                   std::string_view source, std::string_view target);
void drop_intent(run_state& run);
// The record stays for the next run: no later append of this run may put
// its own over it.
void keep_intent(run_state& run);

}  // namespace logput
