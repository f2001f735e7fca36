#include "transfer/transfer.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "text/notes.h"
#include "text/texts.h"
#include "transfer/intent_record.h"
#include "transfer/append_stream.h"
#include "transfer/append_steps.h"
#include "transfer/other_runs.h"
#include "transfer/settle_batch.h"
#include "transfer/log_removal.h"
#include "host/dos_path.h"

namespace logput {

namespace {

// Writes go out in batches that end on these offsets of the target. The
// leading CR LF and the dropped CRs would otherwise put every write off the
// boundaries of the page cache's folios, and large aligned writes let the
// system use large folios; both save it much time. A batch waits across
// the end of a block for its boundary, which the next block of a large
// source reaches.
constexpr std::uint64_t write_alignment = 1 << 20;
constexpr std::size_t max_pieces = 1024;  // IOV_MAX on the hosts we know
constexpr std::uint64_t max_line = 4 << 20;

class batched_writer {
 public:
  batched_writer(append_target& out, bool whole_lines)
      : out_(out), whole_lines_(whole_lines), offset_(out.size()) {
    // Room for a small log's few pieces; a large log's grow to max_pieces.
    pending_.reserve(16);
  }

  // What is held now came from the blocks before the next one.
  void begin_block() { older_ = pending_.size(); }
  // A block lasts until the read after next: what is still held of the one
  // before this must go now, as the next read ends it (up to a line end
  // when that is enough).
  bool end_block() {
    if (older_ == 0) return true;
    return whole_lines_ ? write_lines() : flush();
  }

  bool put(byte_span piece) {
    while (!piece.empty()) {
      const std::uint64_t room = write_alignment - (offset_ + pending_bytes_) % write_alignment;
      const std::size_t take = piece.size() < room ? piece.size() : static_cast<std::size_t>(room);
      pending_.push_back(piece.first(take));
      pending_bytes_ += take;
      piece = piece.subspan(take);
      if (take == room || pending_.size() == max_pieces) {
        if (!(whole_lines_ ? write_lines() : flush())) return false;
      }
    }
    return true;
  }

  bool flush() {
    if (pending_.empty()) return true;
    const bool ok = out_.write(pending_);
    offset_ += pending_bytes_;
    pending_.clear();
    pending_bytes_ = 0;
    older_ = 0;
    return ok;
  }

 private:
  // Writes up to the last line end held; the rest is copied out of the
  // blocks it points into when they are about to go or the pieces run
  // out, so that every write ends at a line end. Only a line longer than
  // max_line is written in parts.
  bool write_lines() {
    if (!flush_lines()) return false;
    if (older_ == 0 && pending_.size() < max_pieces) return true;
    if (pending_bytes_ >= max_line) return flush();
    std::vector<unsigned char> joined;
    joined.reserve(static_cast<std::size_t>(pending_bytes_));
    for (const byte_span p : pending_) joined.insert(joined.end(), p.begin(), p.end());
    joined_.swap(joined);
    pending_.assign(1, byte_span(joined_.data(), joined_.size()));
    older_ = 0;
    return true;
  }

  // Writes up to the last line end held and keeps the rest, so that a
  // program that appends to the target too (every write is appended whole)
  // lands between our lines, never inside one. Nothing goes before a line
  // end comes, or the pieces run out.
  bool flush_lines() {
    for (std::size_t i = pending_.size(); i-- > 0;) {
      const byte_span piece = pending_[i];
      const auto lf = std::find(piece.rbegin(), piece.rend(), '\n');
      if (lf == piece.rend()) continue;
      const auto cut = static_cast<std::size_t>(piece.rend() - lf);
      rest_.clear();
      if (cut < piece.size()) rest_.push_back(piece.subspan(cut));
      rest_.insert(rest_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                   pending_.end());
      const std::size_t still_older =
          older_ > i ? older_ - i - 1 + (cut < piece.size() ? 1 : 0) : 0;
      pending_[i] = piece.first(cut);
      pending_.resize(i + 1);
      std::uint64_t bytes = 0;
      for (const byte_span p : pending_) bytes += p.size();
      const bool ok = out_.write(pending_);
      offset_ += bytes;
      pending_bytes_ -= bytes;
      pending_.swap(rest_);
      older_ = still_older;
      return ok;
    }
    return true;
  }

  append_target& out_;
  bool whole_lines_;
  std::uint64_t offset_;
  std::vector<byte_span> pending_;
  std::vector<byte_span> rest_;
  std::vector<unsigned char> joined_;  // a line's start, kept past its blocks
  std::uint64_t pending_bytes_ = 0;
  std::size_t older_ = 0;  // how many of the pieces held came from blocks before this one
};


}  // namespace

// A large log's copy asks for the write-back of each stretch this long as
// it goes, so that the sync after it waits for the last stretch alone, not
// for the whole log, written only then. Only where a sync follows: a copy
// that is never synced would pay for the write-back.
constexpr std::uint64_t writeback_stretch = 8u << 20;

copy_result copy_repaired(input_file& source, append_target& target, const stop_check& stop,
                          bool whole_lines, bool synced_after) {
  using ending = copy_result::ending;
  copy_result result;
  append_stream bytes(source);
  const auto ended = [&](ending how) {
    result.end = how;
    result.read = bytes.read();
    return result;
  };
  batched_writer writer(target, whole_lines);
  std::uint64_t next_writeback = writeback_stretch;
  for (;;) {
    if (bytes.needs_read()) {
      // What is still held of the block before the last goes before the
      // read that ends it.
      if (!writer.end_block()) return ended(ending::write_failed);
      if (stop && stop()) return ended(ending::stopped);
      if (!bytes.read_block()) return ended(ending::read_failed);
      if (synced_after && bytes.read() >= next_writeback) {
        target.start_sync();
        next_writeback = bytes.read() + writeback_stretch;
      }
      writer.begin_block();
      continue;
    }
    if (bytes.ended()) break;
    if (!writer.put(bytes.take())) return ended(ending::write_failed);
  }
  if (!writer.flush()) return ended(ending::write_failed);
  return ended(ending::whole);
}

std::string appending(std::string_view source, std::string_view target) {
  std::string what(text::appending);
  what += source;
  what += text::appending_to;
  what += target;
  return what;
}

std::optional<failure> stopped(host& h, input_file& in) {
  if (h.interruption() != 0) return failure{text::step_interrupted, {}};
  if (in.disturbed()) return failure{text::step_move, std::string(text::opened_meanwhile)};
  return std::nullopt;
}

std::optional<failure> appended_whole(host& h, input_file& in, append_target& out,
                                      const copy_result& copied) {
  switch (copied.end) {
    case copy_result::ending::whole:
      break;
    case copy_result::ending::stopped:
      return stopped(h, in).value_or(failure{text::step_interrupted, {}});
    case copy_result::ending::read_failed:
      return failure{text::step_read, in.error().reason};
    case copy_result::ending::write_failed:
      return failure{text::step_write, out.error().reason};
  }
  if (!in.intact()) return failure{text::step_read, in.error().reason};
  return std::nullopt;
}

std::optional<failure> removal_failure(delete_result removed, const host_error& why) {
  switch (removed) {
    case delete_result::deleted:
      return std::nullopt;
    case delete_result::changed:
      return failure{text::step_move, {}, true};
    case delete_result::opened:
      return failure{text::step_move, std::string(text::opened_meanwhile)};
    case delete_result::failed:
      break;
    case delete_result::hidden:
      return failure{text::step_delete, why.reason, false, true};
  }
  return failure{text::step_delete, why.reason};
}

namespace {

std::optional<failure> finish_append(host& h, input_file& in, append_target& out,
                                     const copy_result& copied, bool move) {
  if (auto failed = appended_whole(h, in, out, copied)) return failed;
  if (move && !out.sync()) return failure{text::step_sync, out.error().reason};
  if (!move) {
    if (!out.close()) return failure{text::step_close, out.error().reason};
    return std::nullopt;
  }
  // The log goes while the target can still be taken back, so that a log
  // that cannot go leaves no copy behind.
  host_error why;
  const delete_result removed = remove_log(h, in, why);
  return removal_failure(removed, why);
}

}  // namespace

bool take_back(run_state& run, append_target& out, std::string_view source,
               std::string_view target, const failure& failed) {
  const bool taken_back = out.roll_back();
  return say_taken_back(run, out, source, target, failed, taken_back);
}

bool say_taken_back(run_state& run, const append_target& out, std::string_view source,
                    std::string_view target, const failure& failed, bool taken_back) {
  if (failed.changed) print_with_path(run.h, text::source_changed, source);
  if (failed.changed && taken_back) return true;
  std::string reason(failed.step);
  if (!failed.reason.empty() && !failed.changed) {
    reason += ": ";
    reason += failed.reason;
  }
  if (failed.hidden) {
    reason += taken_back ? text::hidden_taken_back : text::hidden_not_taken_back;
  } else if (taken_back) {
    reason += text::taken_back;
  } else {
    reason += text::not_taken_back;
    reason += out.error().reason;
    reason += text::left_for_next_run;
  }
  note(run.h, appending(source, target), reason);
  return taken_back && !failed.hidden;
}

bool hold_log(run_state& run, input_file& in, std::string_view source) {
  switch (in.hold()) {
    case guard_result::held:
      break;
    case guard_result::busy:
      if (run.in_use) {
        run.in_use(source);
      } else {
        note(run.h, source, text::in_use);
      }
      return false;
    case guard_result::failed:
    case guard_result::unsupported:
      note_once(run, source, std::string(text::no_lease) + in.error().reason);
      break;
  }
  return true;
}

// Another run appends to the target: said after a second, given up after
// this long (the log kept), so that a run from cron never hangs.
constexpr unsigned lock_poll_ms = 10;
constexpr unsigned lock_said_after_ms = 1000;
constexpr unsigned lock_given_up_after_ms = 120 * 1000;
// A target removed under us again and again is given up on.
constexpr int max_reopens = 8;

std::optional<failure> wait_for_lock(run_state& run, append_target& out, std::string_view target,
                                     bool may_wait) {
  for (unsigned waited = 0;; waited += lock_poll_ms) {
    switch (out.lock()) {
      case guard_result::held:
        return std::nullopt;
      case guard_result::unsupported:
        note_once(run, target, std::string(text::no_target_lock) + out.error().reason);
        return std::nullopt;
      case guard_result::failed:
        return failure{text::step_lock, out.error().reason};
      case guard_result::busy:
        if (!may_wait) return failure{text::step_lock, {}, false, false, true};
        break;
    }
    if (run.h.interruption() != 0) return failure{text::step_interrupted, {}};
    if (waited >= lock_given_up_after_ms)
      return failure{text::step_lock, std::string(text::lock_given_up)};
    if (waited == lock_said_after_ms) note(run.h, target, text::waiting_for_lock);
    run.h.pause(lock_poll_ms);
  }
}

std::unique_ptr<append_target> open_target(run_state& run, const input_file& in,
                                           std::string_view target) {
  host& h = run.h;
  host_error why;
  auto opened = h.open_append(target, why);
  if (!opened) {
    print_with_path(h, text::cant_open_output, target);
    note(h, target, why.reason);
    return nullptr;
  }
  auto out = std::make_unique<append_target>(std::move(opened));
  // A target that is the log itself, through a link, would read its own
  // output for ever; CRAFT.DAT belongs to vuz izede and is only read.
  const bool is_log = out->identity() == in.identity();
  if (is_log || (run.config_file && out->identity() == *run.config_file)) {
    out->close();
    print_with_path(h, text::cant_open_output, target);
    note(h, target, is_log ? text::target_is_log : text::target_is_config);
    return nullptr;
  }
  return out;
}

std::optional<failure> guard_target(run_state& run, const input_file& in,
                                    std::unique_ptr<append_target>& out, std::string_view target,
                                    bool& others_held, bool may_wait) {
  unsigned waited = 0;          // for a run elsewhere to settle a record of its own
  bool look_elsewhere = true;  // until a record elsewhere proves one nobody here can settle
  int settles = 0;
  for (int opened = 1;;) {
    if (auto failed = wait_for_lock(run, *out, target, may_wait)) return failed;
    const auto named = out->still_named();
    if (!named) return failure{text::step_lock, out->error().reason};
    const bool elsewhere = *named && look_elsewhere && left_elsewhere(run, out->identity());
    if (*named && !elsewhere) break;
    if (elsewhere && !may_wait) return failure{text::step_lock, {}, false, false, true};
    if (!elsewhere && opened++ == max_reopens)
      return failure{text::step_lock, std::string(text::name_taken)};
    if (elsewhere) {
      if (run.h.interruption() != 0) return failure{text::step_interrupted, {}};
      if (waited >= lock_given_up_after_ms)
        return failure{text::step_lock, std::string(text::lock_given_up)};
    }
    if (!out->roll_back())  // nothing written yet: nothing changes but a file it made
      return failure{text::step_lock, out->error().reason};
    const file_identity id = out->identity();
    out.reset();  // and its lock: settling takes it
    settled_elsewhere settled = settled_elsewhere::settled;
    if (elsewhere) {
      settled = settle_elsewhere(run, id);
      // A record found settled again and again is one no look here ends.
      if (settled == settled_elsewhere::settled) ++settles;
      look_elsewhere = settled != settled_elsewhere::unlocked && settles < max_reopens;
      if (settled == settled_elsewhere::running) {
        if (waited == lock_said_after_ms) note(run.h, target, text::waiting_for_lock);
        run.h.pause(lock_poll_ms);
        waited += lock_poll_ms;
      }
    }
    out = open_target(run, in, target);
    if (!out) return failure{};
    if (settled == settled_elsewhere::kept)
      return failure{text::step_lock, std::string(text::left_elsewhere_kept)};
  }
  const guard_result others = out->hold_off_others();
  if (others == guard_result::unsupported || others == guard_result::failed)
    note_once(run, target, std::string(text::no_lease) + out->error().reason);
  others_held = others == guard_result::held;
  return std::nullopt;
}

void record_intent(run_state& run, const input_file& in, const append_target& out,
                   std::string_view source, std::string_view target) {
  intent_record record;
  record.target_host = out.host_name();
  record.target_dos = std::string(target);
  record.target_id = out.identity();
  record.target_length = out.size();
  record.target_created = out.created();
  record.source_host = in.host_name();
  record.source_dos = std::string(source);
  record.source_id = in.identity();
  record.run_dir = run.h.run_dir_name();
  host_error why;
  if (!run.h.save_intent(encode_intent(record), run.flags.do_delete != 0, why))
    note_once(run, text::intent_record, why.reason + std::string(text::no_intent));
}

void drop_intent(run_state& run) {
  host_error why;
  if (!run.h.clear_intent(why))
    note_once(run, text::intent_record, why.reason + std::string(text::no_intent));
}

void keep_intent(run_state& run) { run.record_kept = true; }

append_outcome append_log(run_state& run, std::string_view source, std::string_view target) {
  host& h = run.h;
  const bool move = run.flags.do_delete != 0;
  append_outcome outcome;
  host_error why;
  const auto in = h.open_read(source, why);
  if (!in) {
    print_with_path(h, text::cant_open_input, source);
    note(h, source, why.reason);
    return outcome;
  }
  auto out = open_target(run, *in, target);
  if (!out) return outcome;
  // Held only now: the target's open would break a lease on a log that is
  // the target itself.
  if (move && !hold_log(run, *in, source)) {
    if (!out->roll_back())
      note(h, target, std::string(text::not_taken_back_empty) + out->error().reason);
    return outcome;
  }
  bool others_held = false;
  if (const auto failed = guard_target(run, *in, out, target, others_held)) {
    // Nothing written, no record yet: only said.
    if (out) take_back(run, *out, source, target, *failed);
    return outcome;
  }
  record_intent(run, *in, *out, source, target);
  const stop_check stop = [&] { return stopped(h, *in).has_value(); };
  const copy_result copied = copy_repaired(*in, *out, stop, !others_held, move);
  if (const auto failed = finish_append(h, *in, *out, copied, move)) {
    if (take_back(run, *out, source, target, *failed)) {
      drop_intent(run);
    } else {
      keep_intent(run);
    }
    return outcome;
  }
  // Past the deletion nothing can be taken back; the bytes are synced.
  const auto moved_but = [&](std::string_view step, const std::string& reason,
                             std::string_view what_stands) {
    out->keep();
    note(h, appending(source, target),
         std::string(step) + ": " + reason + std::string(what_stands));
  };
  // The deletion is durable before the record of it goes: a power cut must
  // not bring the log back while its copy stays in the target.
  if (move && !in->sync_removal()) {
    moved_but(text::step_sync, in->error().reason, text::removal_not_durable);
    keep_intent(run);
    outcome.moved = true;
    return outcome;
  }
  if (move && !out->close()) {
    moved_but(text::step_close, out->error().reason, text::close_after_move);
    drop_intent(run);
    outcome.moved = true;
    return outcome;
  }
  drop_intent(run);
  outcome.ok = true;
  outcome.moved = move;
  outcome.source_id = in->identity();
  outcome.source_size = copied.read;
  return outcome;
}

std::optional<append_outcome> transfer_log(run_state& run, std::string_view source,
                                           std::string_view target) {
  if (run.flags.do_copy == 0 || run.h.interruption() != 0) return std::nullopt;
  // What was listed shows before anything happens to it, and before any
  // note on standard error.
  run.h.flush_out();
  if (run.record_kept) {
    note(run.h, appending(source, target), text::not_after_kept_record);
    run.any_failed = true;
    return append_outcome{};
  }
  const append_outcome outcome = append_log(run, source, target);
  if (!outcome.ok) run.any_failed = true;
  return outcome;
}

namespace {

// The target as the record names it, found again by its DOS path under the
// drives as mapped now (its folder may have moved since), else by the host
// name kept; null unless it is the recorded file.
std::unique_ptr<input_file> find_recorded_target(host& h, const intent_record& record) {
  host_error why;
  std::uint64_t size = 0;
  if (const auto by_dos = h.open_read(record.target_dos, why);
      by_dos && by_dos->identity() == record.target_id)
    return h.open_recorded(by_dos->host_name(), record.target_length, size, why);
  auto by_host = h.open_recorded(record.target_host, record.target_length, size, why);
  if (by_host && by_host->identity() == record.target_id) return by_host;
  return nullptr;
}

// Compares the target's tail with what appending `source` writes.
void compare_tail(left_facts& found, input_file& tail, std::string_view tail_host,
                  std::uint64_t tail_from, input_file& source) {
  found.target_host = std::string(tail_host);
  if (found.facts.target_size <= tail_from) return;
  const auto match = tail_of_append(tail, source);
  if (!match) {
    found.unreadable = tail.error().reason.empty() ? source.error() : tail.error();
    return;
  }
  found.match = *match;
  found.facts.tail_matches = *match != tail_match::differs;
}

}  // namespace

left_facts examine_left(host& h, const intent_record& record, input_file* source) {
  left_facts found;
  host_error why;
  const auto target = find_recorded_target(h, record);
  if (!target) return found;
  std::uint64_t size = 0;
  // The length now, for the cut: opened again by the name it was found by.
  const auto again = h.open_recorded(target->host_name(), 0, size, why);
  if (!again || !(again->identity() == record.target_id)) return found;
  found.facts.target_same = true;
  found.facts.target_size = size;
  found.target_size = size;
  std::unique_ptr<input_file> by_name;
  if (source == nullptr) {
    // By its DOS name in this directory first, as the target.
    by_name = h.open_read(record.source_dos, why);
    if (!by_name || !(by_name->identity() == record.source_id))
      by_name = h.open_recorded(record.source_host, 0, size, why);
    if (by_name && by_name->identity() == record.source_id) source = by_name.get();
  }
  found.facts.source_same = source != nullptr;
  if (source == nullptr) return found;
  compare_tail(found, *target, target->host_name(), record.target_length, *source);
  return found;
}

std::string_view settled_text(settle_action action) {
  switch (action) {
    case settle_action::cut_back: return text::settled_cut_back;
    case settle_action::nothing_appended: return text::settled_nothing;
    case settle_action::target_changed: return text::settled_target_changed;
    case settle_action::source_gone: return text::settled_source_gone;
    case settle_action::bytes_differ: return text::settled_bytes_differ;
  }
  return {};
}

bool in_log_tree(std::string_view target, std::string_view log_root) {
  if (log_root.empty() || target.size() <= log_root.size()) return false;
  for (std::size_t i = 0; i < log_root.size(); ++i)
    if (ascii_tolower(target[i]) != ascii_tolower(log_root[i])) return false;
  return log_root.back() == '\\' || target[log_root.size()] == '\\';
}


void settle_left_intent(run_state& run, std::string_view log_root) {
  host& h = run.h;
  host_error why;
  const auto bytes = h.load_intent(why);
  if (!bytes) {
    if (!why.reason.empty())
      note_once(run, text::intent_record, why.reason + std::string(text::no_intent));
    return;
  }
  if (bytes->empty()) return;
  const auto record = decode_intent(*bytes);
  if (!record) {
    if (const auto batch = decode_batch(*bytes)) return settle_left_batch(run, log_root, *batch);
  }
  // A target the append made had no length before it.
  if (!record || (record->target_created && record->target_length != 0)) {
    note(h, text::intent_record, text::unreadable_record);
    drop_intent(run);
    return;
  }
  std::string what(text::left_by_unfinished);
  what += record->source_dos;
  what += text::appending_to;
  what += record->target_dos;
  // A damaged or stale record must not cut a file that is no split log.
  if (!in_log_tree(record->target_dos, log_root)) {
    note(h, what, text::settled_outside_tree);
    drop_intent(run);
    return;
  }
  // Killed between setting its log aside and deleting it, a move leaves
  // the log under its moving name: deleted when its whole copy is in the
  // target (the move had finished), else put back.
  std::unique_ptr<input_file> aside;
  const std::string aside_host = h.set_aside_of(record->source_host);
  std::uint64_t aside_size = 0;
  if (!aside_host.empty()) {
    aside = h.open_recorded(aside_host, 0, aside_size, why);
    if (aside && !(aside->identity() == record->source_id)) aside.reset();
  }
  const left_facts found = examine_left(h, *record, aside.get());
  if (found.unreadable) {
    note(h, what, std::string(text::settle_failed) + found.unreadable->reason);
    keep_intent(run);  // the next run tries again
    return;
  }
  bool still_hidden = false;
  if (aside) {
    if (found.match == tail_match::whole) {
      if (!cut_back_recorded(h, aside_host, record->source_id, 0, aside_size,
                             recorded_cut::hidden_log, why)) {
        note(h, what, std::string(text::hidden_not_deleted) + h.shown_name(aside_host) + ": " +
                          why.reason);
        keep_intent(run);
        return;
      }
      note(h, what, text::settled_hidden_deleted);
      drop_intent(run);
      return;
    }
    switch (put_back_set_aside(h, record->source_host, record->source_id, why)) {
      case set_aside_state::restored:
      case set_aside_state::none:
        note(h, what, text::settled_put_back);
        break;
      case set_aside_state::name_taken:
        note(h, what, std::string(text::kept_as) + h.shown_name(aside_host) + ": " + why.reason +
                          std::string(text::hidden_what_to_do));
        break;
      case set_aside_state::failed:
        // Its copy is taken back below all the same; the record stays, so
        // that the next run puts it back.
        note(h, what, std::string(text::kept_as) + h.shown_name(aside_host) + ": " + why.reason +
                          std::string(text::left_for_next_run_hidden));
        still_hidden = true;
        break;
    }
  }
  const settle_action action = judge_left_intent(*record, found.facts);
  if (action == settle_action::cut_back &&
      !cut_back_recorded(h, found.target_host, record->target_id, record->target_length,
                         found.target_size,
                         record->target_created ? recorded_cut::made_target : recorded_cut::to_length,
                         why)) {
    note(h, what, std::string(text::settle_failed) + why.reason);
    keep_intent(run);  // the next run tries again
    return;
  }
  note(h, what, settled_text(action));
  if (still_hidden) {
    keep_intent(run);
  } else {
    drop_intent(run);
  }
}

}  // namespace logput
