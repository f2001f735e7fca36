#include "transfer/copy_batch.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/notes.h"
#include "text/texts.h"
#include "transfer/append_stream.h"
#include "transfer/append_steps.h"
#include "transfer/batch_steps.h"
#include "transfer/intent_record.h"
#include "transfer/target_guard.h"

namespace logput {

namespace {

// Blocks already read, handed out again as a file.
class blocks_input : public read_only_input {
 public:
  explicit blocks_input(std::span<const byte_span> blocks) : blocks_(blocks) {}
  std::optional<byte_span> next_block() override {
    return next_ < blocks_.size() ? blocks_[next_++] : byte_span();
  }
  bool intact() override { return true; }
  file_identity identity() const override { return {}; }
  std::string host_name() const override { return {}; }
  std::uint64_t read_to() const override { return 0; }

 private:
  std::span<const byte_span> blocks_;
  std::size_t next_ = 0;
};

// A log read ahead of its append, so that what the append writes is
// counted before the batch's record is written, and the log is still read
// only once: what was read is handed out again, in order, then the rest.
// Its file keeps its last two blocks valid; no more are read ahead.
class read_ahead : public read_only_input {
 public:
  explicit read_ahead(std::unique_ptr<input_file> file) : file_(std::move(file)) {}

  // The bytes appending the log writes, when it ended within two blocks;
  // nullopt for a longer log, or when a read failed (which its append
  // then meets, and says).
  std::optional<std::uint64_t> count() {
    std::vector<byte_span> data;
    while (held_ < std::size(ahead_)) {
      std::optional<byte_span>& block = ahead_[held_++];
      block = file_->next_block();
      if (!block) {
        failed_ = file_->error();
        return std::nullopt;
      }
      if (block->empty()) {
        blocks_input read(data);
        return append_length(read, std::numeric_limits<std::uint64_t>::max() - 1);
      }
      data.push_back(*block);
    }
    return std::nullopt;
  }

  std::optional<byte_span> next_block() override {
    if (given_ < held_) {
      const std::optional<byte_span>& block = ahead_[given_++];
      if (!block) error_ = failed_;
      return block;
    }
    auto block = file_->next_block();
    if (!block) error_ = file_->error();
    return block;
  }
  bool intact() override {
    if (file_->intact()) return true;
    error_ = file_->error();
    return false;
  }
  file_identity identity() const override { return file_->identity(); }
  std::string host_name() const override { return file_->host_name(); }
  std::uint64_t read_to() const override { return file_->read_to(); }

 private:
  std::unique_ptr<input_file> file_;
  std::optional<byte_span> ahead_[2];
  std::size_t held_ = 0;   // read ahead
  std::size_t given_ = 0;  // of those, handed out again
  host_error failed_;
};

// A target of the batch: open, locked and leased from its first log to
// the batch's end.
struct copy_target {
  std::string dos;
  std::unique_ptr<append_target> out;
  bool others_held = false;
  // A log into it failed: the batch's logs behind it wait for the next.
  bool ended = false;
  bool kept = false;  // its take-back failed: let go as it is, for the record
};

enum class stage { admitted, copied, failed, left };

struct copy_log {
  batch_entry* entry = nullptr;
  std::unique_ptr<read_ahead> in;
  std::size_t target = 0;
  std::uint64_t length = 0;  // what its append writes, as the record says
  std::uint64_t start = 0;   // where its append began
  std::uint64_t read = 0;
  stage at = stage::admitted;
};

class batch_copy {
 public:
  batch_copy(run_state& run, held_output_host& held) : run_(run), h_(run.h), held_(held) {}

  void run(std::span<batch_entry> entries) {
    admit_all(entries);
    if (logs_.empty()) return;
    record();
    for (std::size_t i = 0; i < logs_.size(); ++i) copy(i);
    close_all();
  }

 private:
  void speak_for(batch_entry& entry) { logput::speak_for(held_, entry); }
  void failed(batch_entry& entry) { fail_entry(run_, entry); }

  // Admits the entries in order until a cap, a busy lock, a log not
  // counted or an interruption ends the batch.
  void admit_all(std::span<batch_entry> entries) {
    bool admitted = false;  // the last entry tried was admitted
    for (batch_entry& entry : entries) {
      if (entry.done) continue;
      if (h_.interruption() != 0) {
        // As a single copy does: nothing once interrupted.
        if (logs_.empty() && !started_) entry.done = true;
        break;
      }
      if (ended_) break;
      started_ = true;
      admitted = false;
      if (!start_entry(run_, held_, entry)) continue;
      if (!admit(entry, admitted)) break;
    }
    // The log read last may have been read as the signal came: it is
    // taken back, those read before it go in whole.
    if (h_.interruption() != 0) read_before_signal_ = logs_.size() - (admitted ? 1 : 0);
  }

  // False when the batch ends before `entry`, which is left for the next.
  bool admit(batch_entry& entry, bool& admitted) {
    auto opened = open_entry_log(h_, entry);
    if (!opened) {
      failed(entry);
      return true;
    }
    std::size_t index = 0;
    if (copy_target* slot = slot_named(targets_, target_at_, entry.target)) {
      if (log_is_target(h_, *slot->out, *opened, entry.target)) {
        failed(entry);
        return true;
      }
      index = static_cast<std::size_t>(slot - targets_.data());
    } else {
      auto out = open_target(run_, *opened, entry.target);
      if (!out) {
        failed(entry);
        return true;
      }
      bool others_held = false;
      switch (lock_new_target(run_, *opened, out, entry, logs_.empty(), others_held)) {
        case target_lock::held:
          break;
        case target_lock::busy:
          return false;
        case target_lock::refused:
          failed(entry);
          return true;
      }
      index = targets_.size();
      target_at_.emplace(entry.target, index);
      targets_.push_back({std::string(entry.target), std::move(out), others_held});
    }
    auto in = std::make_unique<read_ahead>(std::move(opened));
    const auto length = in->count();
    // The record names where each append begins: no append may follow one
    // whose length is not known into its target, nor any past the cap.
    bytes_ += length.value_or(0);
    if (!length || bytes_ >= batch_max_bytes) ended_ = true;
    copy_log log;
    log.entry = &entry;
    log.in = std::move(in);
    log.target = index;
    log.length = length.value_or(0);
    logs_.push_back(std::move(log));
    admitted = true;
    return true;
  }

  // One record for the batch, not made durable; that of a batch of one log
  // is the record of one append.
  void record() {
    speak_for(*logs_[0].entry);
    if (logs_.size() == 1) {
      record_intent(run_, *logs_[0].in, *targets_[0].out, logs_[0].entry->source,
                    targets_[0].dos);
      return;
    }
    batch_record record;
    for (const copy_target& slot : targets_)
      record.targets.push_back(recorded_target(*slot.out, slot.dos));
    for (const copy_log& log : logs_)
      record.logs.push_back(
          {log.target, log.in->host_name(), log.entry->source, log.in->identity(), log.length});
    record_batch(run_, std::move(record), false);
  }

  void copy(std::size_t i) {
    copy_log& log = logs_[i];
    copy_target& slot = targets_[log.target];
    batch_entry& entry = *log.entry;
    if (slot.ended) {
      log.at = stage::left;  // for the next batch
      return;
    }
    const bool before_signal = read_before_signal_ && i < *read_before_signal_;
    const bool at_signal = read_before_signal_ && i == *read_before_signal_;
    if (!before_signal && !at_signal && h_.interruption() != 0) {
      // Never reached: the run was interrupted first.
      log.at = stage::left;
      entry.done = true;
      return;
    }
    speak_for(entry);
    if (run_.record_kept) {
      note(h_, appending(entry.source, entry.target), text::not_after_kept_record);
      log.at = stage::failed;
      failed(entry);
      return;
    }
    log.start = slot.out->size();
    stop_check stop;
    if (!before_signal) stop = [&] { return stopped(h_, *log.in).has_value(); };
    const copy_result copied = copy_repaired(*log.in, *slot.out, stop, !slot.others_held);
    if (const auto why = appended_whole(h_, *log.in, *slot.out, copied)) return fail(log, *why);
    log.at = stage::copied;
    log.read = copied.read;
  }

  // Only the log's own bytes are cut; what the logs before it wrote stays,
  // and the target stays open for its close.
  void fail(copy_log& log, const failure& why) {
    copy_target& slot = targets_[log.target];
    const bool taken_back = slot.out->cut_back_to(log.start);
    if (!say_taken_back(run_, *slot.out, log.entry->source, slot.dos, why, taken_back))
      keep_intent(run_);
    if (!taken_back) {
      slot.out->keep();
      slot.kept = true;
    }
    slot.ended = true;
    log.at = stage::failed;
    failed(*log.entry);
  }

  void close_all() {
    for (std::size_t t = 0; t < targets_.size(); ++t) close(t);
    for (copy_log& log : logs_) {
      if (log.at != stage::copied) continue;
      log.entry->outcome = append_outcome{true, log.in->identity(), log.read, false};
      log.entry->done = true;
    }
    speak_for(*logs_[0].entry);
    if (!run_.record_kept) drop_intent(run_);
  }

  void close(std::size_t t) {
    copy_target& slot = targets_[t];
    if (slot.kept) return;
    const copy_log* first = nullptr;
    for (const copy_log& log : logs_)
      if (log.target == t && log.at == stage::copied && first == nullptr) first = &log;
    if (first == nullptr) {
      // Nothing of the batch stays in it: a file it made goes again.
      if (!slot.out->roll_back())
        note(h_, slot.dos, std::string(text::not_taken_back_empty) + slot.out->error().reason);
      return;
    }
    if (slot.out->close()) return;
    // What a failed close leaves is not to be trusted: every copy of the
    // batch into it is taken back.
    const failure why{text::step_close, slot.out->error().reason};
    const bool taken_back = slot.out->take_back_to(first->start);
    for (copy_log& log : logs_) {
      if (log.target != t || log.at != stage::copied) continue;
      speak_for(*log.entry);
      if (!say_taken_back(run_, *slot.out, log.entry->source, slot.dos, why, taken_back))
        keep_intent(run_);
      log.at = stage::failed;
      failed(*log.entry);
    }
  }

  run_state& run_;
  host& h_;
  held_output_host& held_;
  std::vector<copy_target> targets_;
  slot_index target_at_;
  std::vector<copy_log> logs_;
  std::uint64_t bytes_ = 0;
  bool ended_ = false;    // no further log joins the batch
  bool started_ = false;  // an entry was tried
  // Set when the run was interrupted while logs were admitted: the logs
  // before this one were read whole before the signal and go in whole.
  std::optional<std::size_t> read_before_signal_;
};

}  // namespace

void copy_batch(run_state& run, held_output_host& held, std::span<batch_entry> entries) {
  batch_copy(run, held).run(entries);
}

}  // namespace logput
