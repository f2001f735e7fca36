#include "transfer/transfer.h"

#include <string>
#include <vector>

#include "text/texts.h"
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
  explicit batched_writer(output_file& out) : out_(out), offset_(out.size()) {
    pending_.reserve(max_pieces);
  }

  bool put(byte_span piece) {
    while (!piece.empty()) {
      const std::uint64_t room = write_alignment - (offset_ + pending_bytes_) % write_alignment;
      const std::size_t take = piece.size() < room ? piece.size() : static_cast<std::size_t>(room);
      pending_.push_back(piece.first(take));
      pending_bytes_ += take;
      piece = piece.subspan(take);
      if (take == room || pending_.size() == max_pieces) {
        if (!flush()) return false;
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
    ++writes_;
    return ok;
  }

  bool holds_pieces() const { return !pending_.empty(); }
  std::uint64_t writes() const { return writes_; }

 private:
  output_file& out_;
  std::uint64_t offset_;
  std::vector<byte_span> pending_;
  std::uint64_t pending_bytes_ = 0;
  std::uint64_t writes_ = 0;
};


}  // namespace

std::int64_t copy_repaired(input_file& source, output_file& target) {
  batched_writer writer(target);
  if (!writer.put(leading_line_end)) return -1;
  cr_pair_filter filter;
  std::vector<byte_span> kept;
  std::int64_t read = 0;
  for (;;) {
    const auto block = source.next_block();
    if (!block) return -1;
    if (block->empty()) break;
    read += static_cast<std::int64_t>(block->size());
    kept.clear();
    filter.feed(*block, kept);
    const bool holds_older = writer.holds_pieces();
    const std::uint64_t writes = writer.writes();
    for (const byte_span piece : kept)
      if (!writer.put(piece)) return -1;
    // A block lasts until the read after next. When no write went out during
    // this block, pieces of the one before it still wait, and the next read
    // ends that one: write them now.
    if (holds_older && writer.writes() == writes && !writer.flush()) return -1;
  }
  if (!writer.flush()) return -1;
  return read;
}

void print_with_path(host& h, std::string_view text, std::string_view path) {
  std::string line(text);
  line += path;
  line += '\n';
  h.write_out(line);
}

void note(host& h, std::string_view what, std::string_view reason) {
  std::string line(text::note_prefix);
  line += what;
  line += ": ";
  line += reason;
  line += '\n';
  h.write_err(line);
}

namespace {

// The first failure of an append: its step and the system's reason.
struct failure {
  std::string_view step;
  std::string reason;
};

std::optional<failure> finish_append(input_file& in, output_file& out, std::int64_t read,
                                     bool durable) {
  if (read < 0) {
    if (!in.error().reason.empty()) return failure{text::step_read, in.error().reason};
    return failure{text::step_write, out.error().reason};
  }
  if (!in.intact()) return failure{text::step_read, in.error().reason};
  if (durable && !out.sync()) return failure{text::step_sync, out.error().reason};
  if (!out.close()) return failure{text::step_close, out.error().reason};
  return std::nullopt;
}

}  // namespace

append_outcome append_log(host& h, std::string_view source, std::string_view target,
                          bool durable, std::optional<file_identity> config_file) {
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
  if (is_log || (config_file && out->identity() == *config_file)) {
    out->close();
    print_with_path(h, text::cant_open_output, target);
    note(h, target, is_log ? text::target_is_log : text::target_is_config);
    return outcome;
  }
  const std::int64_t read = copy_repaired(*in, *out);
  if (const auto failed = finish_append(*in, *out, read, durable)) {
    std::string what(text::appending);
    what += source;
    what += text::appending_to;
    what += target;
    std::string reason(failed->step);
    reason += ": ";
    reason += failed->reason;
    if (out->roll_back()) {
      reason += text::taken_back;
    } else {
      reason += text::not_taken_back;
      reason += out->error().reason;
    }
    note(h, what, reason);
    return outcome;
  }
  outcome.ok = true;
  outcome.source_id = in->identity();
  outcome.source_size = static_cast<std::uint64_t>(read);
  return outcome;
}

void transfer_log(run_state& run, std::string_view source, std::string_view target) {
  if (run.flags.do_copy == 0) return;
  // What was listed shows before anything happens to it, and before any
  // note on standard error.
  run.h.flush_out();
  const bool move = run.flags.do_delete != 0;
  const append_outcome appended = append_log(run.h, source, target, move, run.config_file);
  if (!appended.ok) {
    run.any_failed = true;
    return;
  }
  if (!move) return;
  // A source that grew or was replaced while it was appended stays: its new
  // bytes have not reached the target.
  host_error why;
  switch (run.h.delete_file(source, appended.source_id, appended.source_size, why)) {
    case delete_result::deleted:
      break;
    case delete_result::changed:
      print_with_path(run.h, text::source_changed, source);
      run.any_failed = true;
      break;
    case delete_result::failed:
      break;  // settled with the safe move: the log stays
  }
}

}  // namespace logput
