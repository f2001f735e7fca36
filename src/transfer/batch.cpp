#include "transfer/batch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "text/notes.h"
#include "text/texts.h"
#include "transfer/append_stream.h"
#include "transfer/append_steps.h"
#include "transfer/batch_steps.h"
#include "transfer/copy_batch.h"
#include "transfer/intent_record.h"
#include "transfer/log_removal.h"
#include "transfer/target_guard.h"

namespace logput {

namespace {

// The run as it goes on over `h`, and what it learnt carried back after.
class run_over {
 public:
  run_over(run_state& run, host& h)
      : outer_(run),
        inner_{h,         run.flags,  run.any_failed, run.config_file, std::move(run.noted),
               run.counts, run.in_use, run.record_kept, run.log_root} {}
  ~run_over() {
    outer_.any_failed = inner_.any_failed;
    outer_.noted = std::move(inner_.noted);
    outer_.record_kept = inner_.record_kept;
  }
  run_over(const run_over&) = delete;
  run_over& operator=(const run_over&) = delete;
  run_state& run() { return inner_; }

 private:
  run_state& outer_;
  run_state inner_;
};

// A target of the batch: open and locked from its first log to the end.
struct target_slot {
  std::string dos;
  std::unique_ptr<append_target> out;
  bool others_held = false;
  bool closed = false;   // a log into it failed: no later one goes in this batch
  bool synced = false;   // what it holds of the batch is on stable storage
  bool settled = false;  // taken back or closed: nothing more to do with it
};

enum class stage { opened, appended, moved, failed, deferred };

struct log_slot {
  batch_entry* entry = nullptr;
  std::unique_ptr<input_file> in;
  std::size_t target = 0;
  // What its append writes; none for a log too large to count, which is
  // the last of its batch.
  std::optional<std::uint64_t> length;
  std::uint64_t start = 0;   // where its append began
  stage at = stage::opened;
  bool moved_but = false;  // moved, with a failure said after its deletion
  std::unique_ptr<log_removal> removal;
};

// A move of several logs, step by step for all of them: open, hold and
// lock every log and target; one record, made durable once; every append;
// one sync of each target; the deletions; the record cleared. A log is
// deleted only once its target has returned from its sync. A log that
// fails has its own append taken back; as a cut only takes a target's
// tail, the logs behind it in that target are taken back too and left for
// the next batch. An interruption takes back all the batch has not yet
// deleted.
class batch_move {
 public:
  batch_move(run_state& run, held_output_host& held) : run_(run), h_(run.h), held_(held) {}

  void run(std::span<batch_entry> entries) {
    open_all(entries);
    if (logs_.empty()) return;
    if (h_.interruption() == 0) record();
    append_all();
    if (h_.interruption() == 0) sync_all();
    if (h_.interruption() == 0) delete_all();
    if (h_.interruption() != 0) take_back_undeleted();
    close_all();
    for (log_slot& log : logs_) finish(log);
  }

 private:
  void speak_for(batch_entry& entry) { logput::speak_for(held_, entry); }
  void failed(batch_entry& entry) { fail_entry(run_, entry); }

  // Admits the entries in order until a cap, a busy lock or an interruption
  // ends the batch.
  void open_all(std::span<batch_entry> entries) {
    for (batch_entry& entry : entries) {
      if (entry.done) continue;
      if (h_.interruption() != 0) {
        // As a single transfer does: nothing, once interrupted.
        if (logs_.empty() && !started_) entry.done = true;
        return;
      }
      if (logs_.size() == batch_max_logs || full_) return;
      started_ = true;
      if (!start_entry(run_, held_, entry)) continue;
      if (!admit(entry)) return;
    }
  }

  // False when the batch ends before `entry`, which is left for the next.
  bool admit(batch_entry& entry) {
    auto in = open_entry_log(h_, entry);
    if (!in) {
      failed(entry);
      return true;
    }
    host_error why;
    // Counted before the log is held: another open of it would break our
    // own lease. A log changed since shows in its append's length.
    const std::uint64_t room = logs_.empty() ? batch_max_bytes : batch_max_bytes - bytes_;
    const auto length = count(*in, room, why);
    if (!length) {
      note(h_, appending(entry.source, entry.target),
           std::string(text::step_read) + ": " + why.reason + std::string(text::taken_back));
      failed(entry);
      return true;
    }
    std::optional<std::uint64_t> counted = length;
    if (*length > room) {
      if (!logs_.empty()) return false;
      full_ = true;  // a log this large goes alone
      counted.reset();
    }
    target_slot* slot = slot_named(targets_, target_at_, entry.target);
    std::unique_ptr<append_target> out;
    if (slot == nullptr) {
      out = open_target(run_, *in, entry.target);
      if (!out) {
        failed(entry);
        return true;
      }
    } else if (log_is_target(h_, *slot->out, *in, entry.target)) {
      failed(entry);
      return true;
    }
    if (!hold_log(run_, *in, entry.source)) {
      if (out && !out->roll_back())
        note(h_, entry.target, std::string(text::not_taken_back_empty) + out->error().reason);
      failed(entry);
      return true;
    }
    if (slot == nullptr) {
      bool others_held = false;
      switch (lock_new_target(run_, *in, out, entry, logs_.empty(), others_held)) {
        case target_lock::held:
          break;
        case target_lock::busy:
          return false;
        case target_lock::refused:
          failed(entry);
          return true;
      }
      target_at_.emplace(entry.target, targets_.size());
      targets_.push_back({std::string(entry.target), std::move(out), others_held});
      slot = &targets_.back();
    }
    bytes_ += counted.value_or(0);
    log_slot log;
    log.entry = &entry;
    log.in = std::move(in);
    log.target = static_cast<std::size_t>(slot - targets_.data());
    log.length = counted;
    logs_.push_back(std::move(log));
    return true;
  }

  // The length of the append of the log `in` is, read through a second
  // open of it; nullopt, `why` set, when that failed.
  std::optional<std::uint64_t> count(const input_file& in, std::uint64_t limit,
                                     host_error& why) {
    std::uint64_t size = 0;
    auto again = h_.open_recorded(in.host_name(), 0, size, why);
    if (!again) return std::nullopt;
    if (!(again->identity() == in.identity())) {
      why = {0, std::string(text::name_taken)};
      return std::nullopt;
    }
    const auto length = append_length(*again, limit);
    if (!length) why = again->error();
    return length;
  }

  // The record of a batch of one log is the record of one append.
  void record() {
    if (logs_.size() == 1) {
      const log_slot& log = logs_[0];
      record_intent(run_, *log.in, *targets_[0].out, log.entry->source, targets_[0].dos);
      return;
    }
    batch_record record;
    for (const target_slot& slot : targets_)
      record.targets.push_back(recorded_target(*slot.out, slot.dos));
    for (const log_slot& log : logs_)
      record.logs.push_back({log.target, log.in->host_name(), log.entry->source,
                             log.in->identity(), log.length.value_or(0)});
    record_batch(run_, std::move(record), true);
  }

  // Takes `slot` back to `length`, its own bytes behind it only; once, as
  // the target is let go after it.
  bool take_back_to(target_slot& slot, std::uint64_t length) {
    slot.settled = true;
    return slot.out->take_back_to(length);
  }

  // `log` failed: its append and those behind it in its target are taken
  // back; those are for the next batch. What stays before it is made
  // durable first: the target is let go after the cut.
  void fail_at(log_slot& log, const failure& why) {
    target_slot& slot = targets_[log.target];
    if (!slot.synced && log.start > slot.out->start() && !sync(slot, &log)) {
      const bool taken_back =
          take_back_all(slot, failure{text::step_sync, slot.out->error().reason}, &log);
      say_failed(log, why, taken_back);
      return;
    }
    say_failed(log, why, take_back_to(slot, log.start));
    slot.closed = true;
    for (log_slot& later : logs_)
      if (&later != &log && later.target == log.target &&
          (later.at == stage::appended || later.at == stage::opened) && later.start >= log.start)
        defer(later);
  }

  void say_failed(log_slot& log, const failure& why, bool taken_back) {
    target_slot& slot = targets_[log.target];
    speak_for(*log.entry);
    if (!say_taken_back(run_, *slot.out, log.entry->source, slot.dos, why, taken_back))
      keep_intent(run_);
    log.at = stage::failed;
  }

  // Left for the next batch; set aside already, it goes back first.
  void defer(log_slot& log) {
    log.at = stage::deferred;
    if (!put_back(log)) log.at = stage::failed;
  }

  // A log set aside for a deletion that is not to be, back under its name;
  // false, said, when it stays hidden (its record stays for the next run).
  bool put_back(log_slot& log) {
    if (!log.removal || !log.removal->set_aside() || log.in->put_back()) return true;
    speak_for(*log.entry);
    note(h_, appending(log.entry->source, targets_[log.target].dos),
         std::string(text::step_delete) + ": " + std::string(text::kept_as) +
             h_.shown_name(h_.set_aside_of(log.in->host_name())) + ": " +
             log.in->error().reason + std::string(text::left_for_next_run_hidden));
    keep_intent(run_);
    return false;
  }

  void append_all() {
    for (log_slot& log : logs_) {
      target_slot& slot = targets_[log.target];
      if (slot.closed) {
        defer(log);
        continue;
      }
      if (h_.interruption() != 0) return;
      speak_for(*log.entry);
      log.start = slot.out->size();
      const stop_check stop = [&] { return stopped(h_, *log.in).has_value(); };
      const copy_result copied = copy_repaired(*log.in, *slot.out, stop, !slot.others_held, true);
      auto why = appended_whole(h_, *log.in, *slot.out, copied);
      // Not what was counted and recorded: the log changed meanwhile.
      if (!why && log.length && slot.out->size() - log.start != *log.length)
        why = failure{text::step_move, {}, true};
      log.at = stage::appended;
      if (why) fail_at(log, *why);
    }
  }

  // The data of each target the batch wrote to, then the name of each
  // directory where it made one, once.
  void sync_all() {
    const auto to_sync = [&](const target_slot& slot) {
      return !slot.settled && !slot.synced && has(slot, stage::appended);
    };
    for (target_slot& slot : targets_)
      if (to_sync(slot)) slot.out->start_sync();
    for (target_slot& slot : targets_) {
      if (!to_sync(slot)) continue;
      if (!sync(slot, nullptr))
        take_back_all(slot, failure{text::step_sync, slot.out->error().reason}, nullptr);
    }
    std::vector<std::string> named;
    for (target_slot& slot : targets_) {
      if (slot.settled || !slot.out->created()) continue;
      const std::string dir = slot.dos.substr(0, slot.dos.rfind('\\'));
      if (std::find(named.begin(), named.end(), dir) != named.end()) continue;
      named.push_back(dir);
      if (slot.out->sync_name()) continue;
      // Every target made there waits on that directory's entries.
      const failure why{text::step_sync, slot.out->error().reason};
      for (target_slot& other : targets_)
        if (!other.settled && other.out->created() &&
            other.dos.substr(0, other.dos.rfind('\\')) == dir)
          take_back_all(other, why, nullptr);
    }
  }

  // The data of `slot` on stable storage; in the middle of the batch (for
  // `failing`), its name too when the batch made it.
  bool sync(target_slot& slot, const log_slot* failing) {
    slot.synced = failing == nullptr ? slot.out->sync_data() : slot.out->sync();
    return slot.synced;
  }

  // Takes back every append to `slot` not yet moved (at the tail: the logs
  // go in append order), each said, but `except`, said by the caller.
  bool take_back_all(target_slot& slot, const failure& why, const log_slot* except) {
    const std::size_t index = static_cast<std::size_t>(&slot - targets_.data());
    bool taken_back = true;
    bool cut = false;
    for (log_slot& log : logs_) {
      if (log.target != index) continue;
      if (log.at == stage::opened || log.at == stage::deferred) {
        defer(log);
        continue;
      }
      if (log.at != stage::appended) continue;
      if (!cut) taken_back = take_back_to(slot, log.start);
      cut = true;
      put_back(log);
      if (&log != except) say_failed(log, why, taken_back);
    }
    if (!cut) take_back_to(slot, slot.out->size());
    return taken_back;
  }

  bool has(const target_slot& slot, stage at) const {
    const std::size_t index = static_cast<std::size_t>(&slot - targets_.data());
    for (const log_slot& log : logs_)
      if (log.target == index && log.at == at) return true;
    return false;
  }

  // In append order, so that the logs still here are always at their
  // targets' tails: each checked and set aside, one wait for late openers
  // for all, then each checked again and removed, in rounds: the first log
  // of each target, one sync of their directory, the second of each, and
  // so on. A removal not yet synced may be lost in a power cut, and one
  // made after a later sync may not; so no log is ever gone while one
  // before it in its target comes back.
  void delete_all() {
    bool any_aside = false;
    std::vector<std::size_t> rank(logs_.size(), 0);
    std::vector<std::size_t> per_target(targets_.size(), 0);
    std::size_t rounds = 0;
    for (std::size_t i = 0; i < logs_.size(); ++i) {
      log_slot& log = logs_[i];
      if (log.at != stage::appended) continue;
      rank[i] = per_target[log.target]++;
      rounds = std::max(rounds, rank[i] + 1);
      log.removal = std::make_unique<log_removal>(h_, *log.in);
      if (log.removal->begin()) {
        any_aside = any_aside || log.removal->set_aside();
        continue;
      }
      fail_removal(log);
    }
    if (any_aside) wait_for_openers(h_);
    for (std::size_t round = 0; round < rounds; ++round) {
      log_slot* last = nullptr;
      for (std::size_t i = 0; i < logs_.size(); ++i) {
        log_slot& log = logs_[i];
        if (log.at != stage::appended || rank[i] != round) continue;
        if (h_.interruption() != 0) return;
        if (log.removal->finish() != delete_result::deleted) {
          fail_removal(log);
          continue;
        }
        log.at = stage::moved;
        last = &log;
      }
      // The deletions are durable before the record of them goes: a power
      // cut must not bring a log back while its copy stays in the target.
      if (last != nullptr && !last->in->sync_removal()) return removal_not_durable(*last);
    }
  }

  // A sync of the logs' directory failed: what it removed may come back,
  // and is said; the record stays for the next run, and no further log of
  // the batch goes.
  void removal_not_durable(log_slot& last) {
    const std::string reason = last.in->error().reason;
    for (log_slot& log : logs_) {
      if (log.at != stage::moved || log.moved_but) continue;
      speak_for(*log.entry);
      note(h_, appending(log.entry->source, targets_[log.target].dos),
           std::string(text::step_sync) + ": " + reason + std::string(text::removal_not_durable));
      log.moved_but = true;
    }
    keep_intent(run_);
    for (target_slot& slot : targets_)
      if (!slot.settled) take_back_all(slot, failure{text::step_sync, reason}, nullptr);
  }

  void fail_removal(log_slot& log) {
    speak_for(*log.entry);
    fail_at(log, *removal_failure(log.removal->result(), log.removal->error()));
  }

  void take_back_undeleted() {
    for (target_slot& slot : targets_)
      if (!slot.settled) take_back_all(slot, failure{text::step_interrupted, {}}, nullptr);
  }

  void close_all() {
    for (target_slot& slot : targets_) {
      if (slot.settled) continue;
      slot.settled = true;
      // Nothing of the batch stays in it: a file it made goes again.
      if (!has(slot, stage::moved)) {
        if (!slot.out->roll_back())
          note(h_, slot.dos, std::string(text::not_taken_back_empty) + slot.out->error().reason);
        continue;
      }
      if (slot.out->close()) continue;
      const std::size_t index = static_cast<std::size_t>(&slot - targets_.data());
      for (log_slot& log : logs_)
        if (log.target == index && log.at == stage::moved) {
          speak_for(*log.entry);
          note(h_, appending(log.entry->source, slot.dos),
               std::string(text::step_close) + ": " + slot.out->error().reason +
                   std::string(text::close_after_move));
          log.moved_but = true;
        }
      slot.out->keep();
    }
    if (!run_.record_kept) drop_intent(run_);
  }

  void finish(log_slot& log) {
    batch_entry& entry = *log.entry;
    switch (log.at) {
      case stage::moved:
        entry.outcome = append_outcome{!log.moved_but, log.in->identity(), 0, true};
        if (log.moved_but) run_.any_failed = true;
        entry.done = true;
        break;
      case stage::failed:
        failed(entry);
        break;
      case stage::opened:
        // Never reached: the run was interrupted first.
        entry.done = true;
        break;
      case stage::appended:
      case stage::deferred:
        break;  // for the next batch
    }
  }

  run_state& run_;
  host& h_;
  held_output_host& held_;
  std::vector<target_slot> targets_;
  slot_index target_at_;
  std::vector<log_slot> logs_;
  std::uint64_t bytes_ = 0;
  bool full_ = false;
  bool started_ = false;
};

}  // namespace

void run_batch(run_state& outer, std::span<batch_entry> entries) {
  held_output_host held(outer.h);
  run_over over(outer, held);
  run_state& run = over.run();
  if (run.flags.do_delete != 0) {
    batch_move move(run, held);
    move.run(entries);
    return;
  }
  copy_batch(run, held, entries);
}

}  // namespace logput
