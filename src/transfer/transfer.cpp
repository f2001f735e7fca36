#include "transfer/transfer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "text/notes.h"
#include "text/texts.h"
#include "transfer/intent_record.h"
#include "transfer/line_end_repair.h"

namespace logput {

namespace {

constexpr unsigned char leading_line_end[] = {0x0D, 0x0A};

// Writes go out in batches that end on these offsets of the target. The
// leading CR LF and the dropped CRs would otherwise put every write off the
// boundaries of the page cache's folios, and large aligned writes let the
// system use large folios; both save it much time. A batch waits across
// the end of a block for its boundary, which the next block of a large
// source reaches.
constexpr std::uint64_t write_alignment = 1 << 20;
constexpr std::size_t max_pieces = 1024;  // IOV_MAX on the hosts we know

class batched_writer {
 public:
  batched_writer(output_file& out, bool whole_lines)
      : out_(out), whole_lines_(whole_lines), offset_(out.size()) {
    pending_.reserve(max_pieces);
  }

  // What is held now came from the blocks before the next one.
  void begin_block() { older_ = pending_.size(); }
  // A block lasts until the read after next: what is still held of the one
  // before this must go now, as the next read ends it (up to a line end
  // when that is enough).
  bool end_block() {
    if (older_ != 0 && whole_lines_ && !flush_lines()) return false;
    return older_ == 0 || flush();
  }

  bool put(byte_span piece) {
    while (!piece.empty()) {
      const std::uint64_t room = write_alignment - (offset_ + pending_bytes_) % write_alignment;
      const std::size_t take = piece.size() < room ? piece.size() : static_cast<std::size_t>(room);
      pending_.push_back(piece.first(take));
      pending_bytes_ += take;
      piece = piece.subspan(take);
      if (take == room || pending_.size() == max_pieces) {
        const bool ok = whole_lines_ && pending_.size() < max_pieces ? flush_lines() : flush();
        if (!ok) return false;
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

  output_file& out_;
  bool whole_lines_;
  std::uint64_t offset_;
  std::vector<byte_span> pending_;
  std::vector<byte_span> rest_;
  std::uint64_t pending_bytes_ = 0;
  std::size_t older_ = 0;  // how many of the pieces held came from blocks before this one
};


}  // namespace

copy_result copy_repaired(input_file& source, output_file& target, const stop_check& stop,
                          bool whole_lines) {
  using ending = copy_result::ending;
  copy_result result;
  const auto ended = [&result](ending how) {
    result.end = how;
    return result;
  };
  batched_writer writer(target, whole_lines);
  if (!writer.put(leading_line_end)) return ended(ending::write_failed);
  cr_pair_filter filter;
  std::vector<byte_span> kept;
  for (;;) {
    if (stop && stop()) return ended(ending::stopped);
    const auto block = source.next_block();
    if (!block) return ended(ending::read_failed);
    if (block->empty()) break;
    result.read += block->size();
    kept.clear();
    filter.feed(*block, kept);
    writer.begin_block();
    for (const byte_span piece : kept)
      if (!writer.put(piece)) return ended(ending::write_failed);
    if (!writer.end_block()) return ended(ending::write_failed);
  }
  if (!writer.flush()) return ended(ending::write_failed);
  return result;
}

namespace {

// The first failure of an append: its step and the system's reason (none
// for an interruption), or a changed log, which standard output names.
struct failure {
  std::string_view step;
  std::string reason;
  bool changed = false;
};

std::string appending(std::string_view source, std::string_view target) {
  std::string what(text::appending);
  what += source;
  what += text::appending_to;
  what += target;
  return what;
}

// Why an append stopped before its end, when it was asked to.
std::optional<failure> stopped(host& h, input_file& in) {
  if (h.interruption() != 0) return failure{text::step_interrupted, {}};
  if (in.disturbed()) return failure{text::step_move, std::string(text::opened_meanwhile)};
  return std::nullopt;
}

std::optional<failure> finish_append(host& h, input_file& in, output_file& out,
                                     const copy_result& copied, bool move) {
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
  if (move && !out.sync()) return failure{text::step_sync, out.error().reason};
  if (!move) {
    if (!out.close()) return failure{text::step_close, out.error().reason};
    return std::nullopt;
  }
  // The log goes while the target can still be taken back, so that a log
  // that cannot go leaves no copy behind.
  switch (in.remove()) {
    case delete_result::deleted:
      return std::nullopt;
    case delete_result::changed:
      return failure{text::step_move, {}, true};
    case delete_result::opened:
      return failure{text::step_move, std::string(text::opened_meanwhile)};
    case delete_result::failed:
      break;
  }
  return failure{text::step_delete, in.error().reason};
}

// Takes back a failed append and says so: a changed log on standard output,
// anything else with its reason on standard error.
void take_back(run_state& run, output_file& out, std::string_view source,
               std::string_view target, const failure& failed) {
  const bool taken_back = out.roll_back();
  if (failed.changed) print_with_path(run.h, text::source_changed, source);
  if (failed.changed && taken_back) return;
  std::string reason(failed.step);
  if (!failed.reason.empty() && !failed.changed) {
    reason += ": ";
    reason += failed.reason;
  }
  if (taken_back) {
    reason += text::taken_back;
  } else {
    reason += text::not_taken_back;
    reason += out.error().reason;
  }
  note(run.h, appending(source, target), reason);
}

// Keeps other programs from opening the log unseen while it moves.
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
    case guard_result::unsupported:
      note_once(run, source, std::string(text::no_lease) + in.error().reason);
      break;
  }
  return true;
}

// Keeps other runs and, where the host can, other programs off the target.
// False when the wait for the target was interrupted; `others_held` says
// whether other programs are kept off.
bool guard_target(run_state& run, output_file& out, std::string_view target, bool& others_held) {
  switch (out.lock()) {
    case guard_result::held:
      break;
    case guard_result::busy:
      return false;  // the wait was interrupted
    case guard_result::unsupported:
      note_once(run, target, std::string(text::no_target_lock) + out.error().reason);
      break;
  }
  const guard_result others = out.hold_off_others();
  if (others == guard_result::unsupported)
    note_once(run, target, std::string(text::no_lease) + out.error().reason);
  others_held = others == guard_result::held;
  return true;
}

// Keeps the record of this append until it is done; says once when it
// cannot, and goes on.
void record_intent(run_state& run, const input_file& in, const output_file& out,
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
  host_error why;
  if (!run.h.save_intent(encode_intent(record), run.flags.do_delete != 0, why))
    note_once(run, text::intent_record, why.reason + std::string(text::no_intent));
}

void drop_intent(run_state& run) {
  host_error why;
  if (!run.h.clear_intent(why))
    note_once(run, text::intent_record, why.reason + std::string(text::no_intent));
}

}  // namespace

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
  const auto out = h.open_append(target, why);
  if (!out) {
    print_with_path(h, text::cant_open_output, target);
    note(h, target, why.reason);
    return outcome;
  }
  // A target that is the log itself, through a link, would read its own
  // output for ever; CRAFT.DAT belongs to vuz izede and is only read.
  const bool is_log = out->identity() == in->identity();
  if (is_log || (run.config_file && out->identity() == *run.config_file)) {
    out->close();
    print_with_path(h, text::cant_open_output, target);
    note(h, target, is_log ? text::target_is_log : text::target_is_config);
    return outcome;
  }
  // Held only now: the target's open would break a lease on a log that is
  // the target itself.
  if (move && !hold_log(run, *in, source)) {
    out->roll_back();
    return outcome;
  }
  bool others_held = false;
  if (!guard_target(run, *out, target, others_held)) {
    take_back(run, *out, source, target, failure{text::step_interrupted, {}});
    return outcome;
  }
  record_intent(run, *in, *out, source, target);
  const stop_check stop = [&] { return stopped(h, *in).has_value(); };
  const copy_result copied = copy_repaired(*in, *out, stop, !others_held);
  if (const auto failed = finish_append(h, *in, *out, copied, move)) {
    take_back(run, *out, source, target, *failed);
    drop_intent(run);
    return outcome;
  }
  // Past the deletion nothing can be taken back; the bytes are synced.
  const auto moved_but = [&](std::string_view step, const std::string& reason,
                             std::string_view what_stands) {
    out->keep();
    note(h, appending(source, target), std::string(step) + ": " + reason + std::string(what_stands));
  };
  // The deletion is durable before the record of it goes: a power cut must
  // not bring the log back while its copy stays in the target. When it may
  // not be, the record stays for the next run to settle.
  if (move && !in->sync_removal()) {
    moved_but(text::step_sync, in->error().reason, text::removal_not_durable);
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
  const append_outcome outcome = append_log(run, source, target);
  if (!outcome.ok) run.any_failed = true;
  return outcome;
}

left_facts examine_left(host& h, const intent_record& record) {
  left_facts found;
  host_error why;
  std::uint64_t size = 0;
  const auto tail = h.open_recorded(record.target_host, record.target_length, size, why);
  if (!tail || !(tail->identity() == record.target_id)) return found;
  found.facts.target_same = true;
  found.facts.target_size = size;
  const auto source = h.open_recorded(record.source_host, 0, size, why);
  found.facts.source_same = source && source->identity() == record.source_id;
  if (!found.facts.source_same || found.facts.target_size <= record.target_length) return found;
  const auto matches = tail_starts_append(*tail, *source);
  if (!matches) {
    found.unreadable = tail->error().reason.empty() ? source->error() : tail->error();
    return found;
  }
  found.facts.tail_matches = *matches;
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

void settle_left_intent(run_state& run) {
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
    note(h, text::intent_record, text::unreadable_record);
    drop_intent(run);
    return;
  }
  std::string what(text::left_by_unfinished);
  what += record->source_dos;
  what += text::appending_to;
  what += record->target_dos;
  // Killed between setting its log aside and deleting it, a move leaves
  // the log under its moving name.
  h.restore_set_aside(record->source_host, record->source_id);
  const left_facts found = examine_left(h, *record);
  if (found.unreadable) {
    note(h, what, std::string(text::settle_failed) + found.unreadable->reason);
    drop_intent(run);
    return;
  }
  const settle_action action = judge_left_intent(*record, found.facts);
  if (action == settle_action::cut_back &&
      !h.cut_back_recorded(record->target_host, record->target_id, record->target_length,
                           record->target_created, why)) {
    note(h, what, std::string(text::settle_failed) + why.reason);
    drop_intent(run);
    return;
  }
  note(h, what, settled_text(action));
  drop_intent(run);
}

}  // namespace logput
