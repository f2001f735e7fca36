/*
 * Works through an unfinished batch record: it looks up what became of its logs, then settles its
 * targets one after another. A record with a target outside the log tree is dropped before a file
 * is opened. For each target, the states of the logs and the bytes behind the cut decide which
 * copies stay, which hidden logs are deleted or put back, and whether the target is cut. Failures
 * collect in one flag, which decides at the end whether the record stays for the next run.
 */
#include "transfer/settle_batch.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "text/notes.h"
#include "text/texts.h"
#include "transfer/append_steps.h"
#include "transfer/log_removal.h"
#include "transfer/target_guard.h"
#include "transfer/transfer.h"

namespace logput {

namespace {

// Reads no further than `limit` bytes of `file`.
class bounded_input : public read_only_input {
 public:
  bounded_input(input_file& file, std::uint64_t limit) : file_(file), left_(limit) {}
  std::optional<byte_span> next_block() override {
    // An empty block means the end, while nullopt means that reading failed. With 10 bytes left
    // and a block of 4096, the caller gets 10 bytes now and an empty block on the next call.
    if (left_ == 0) return byte_span();
    auto block = file_.next_block();
    if (!block) {
      // The wrapper needs its own copy of the error, as the caller sees only the wrapper and not
      // the file behind it.
      error_ = file_.error();
      return block;
    }
    if (block->size() > left_) block = block->first(static_cast<std::size_t>(left_));
    left_ -= block->size();
    return block;
  }
  bool intact() override { return file_.intact(); }
  file_identity identity() const override { return file_.identity(); }
  std::string host_name() const override { return file_.host_name(); }
  std::uint64_t read_to() const override { return file_.read_to(); }

 private:
  input_file& file_;
  std::uint64_t left_;
};

// A log of the batch as found now, by the host name it is under.
struct found_log {
  // Holds only what the lookup saw: there, aside_part or gone. That a set-aside log has its whole
  // copy in the target is noted in settle_target's own list, so put_back still finds aside_part
  // here.
  log_state state = log_state::gone;
  std::string host;  // where it is: its name, or its set-aside name
  // Used only to delete a log found set aside, which must still have this length then; a log found
  // by its DOS name does not get it set.
  std::uint64_t size = 0;
};

// A target as found now: by its DOS path under the drives as mapped now,
// else by the host name kept; `host` empty unless it is the recorded file.
struct found_target {
  std::string host;
  std::uint64_t size = 0;
};

// Lives for one call of settle() and keeps references to the run and the record, so both must
// outlive it.
class batch_settling {
 public:
  batch_settling(run_state& run, const batch_record& record)
      : run_(run), h_(run.h), record_(record), logs_(record.logs.size()) {}

  void settle() {
    // All logs are looked up before the first target is settled, since settle_target hands the
    // states of the whole batch to the judgement, not just those of its own logs.
    for (std::size_t i = 0; i < record_.logs.size(); ++i) logs_[i] = find_log(record_.logs[i]);
    for (std::size_t t = 0; t < record_.targets.size(); ++t) settle_target(t);
    // One failure keeps the whole record, though the other targets are still settled in this run.
    // The next run then meets targets that are already settled and must find nothing more to do
    // there.
    if (keep_) {
      keep_intent(run_);
    } else {
      drop_intent(run_);
    }
  }

 private:
  std::string what(std::size_t log) const {
    std::string said(text::left_by_unfinished);
    said += record_.logs[log].dos;
    said += text::appending_to;
    said += record_.targets[record_.logs[log].target].dos;
    return said;
  }

  std::unique_ptr<input_file> open(const std::string& host, std::uint64_t offset) {
    host_error why;
    std::uint64_t size = 0;
    return h_.open_recorded(host, offset, size, why);
  }

  // Tries the set-aside name first, then the DOS name, then the recorded host name. A name alone
  // proves nothing: a new log may have been started under it, so the identity must match too. When
  // no name leads to the recorded file, the state stays gone.
  found_log find_log(const batch_log& log) {
    found_log found;
    host_error why;
    const std::string aside = h_.set_aside_of(log.host);
    if (!aside.empty()) {
      const auto file = h_.open_recorded(aside, 0, found.size, why);
      if (file && file->identity() == log.id) {
        found.state = log_state::aside_part;
        found.host = aside;
        return found;
      }
    }
    if (const auto by_dos = h_.open_read(log.dos, why); by_dos && by_dos->identity() == log.id) {
      found.state = log_state::there;
      found.host = by_dos->host_name();
      return found;
    }
    const auto by_host = h_.open_recorded(log.host, 0, found.size, why);
    if (by_host && by_host->identity() == log.id) {
      found.state = log_state::there;
      found.host = log.host;
    }
    return found;
  }

  found_target find_target(const batch_target& target) {
    found_target found;
    host_error why;
    std::string host = target.host;
    if (const auto by_dos = h_.open_read(target.dos, why);
        by_dos && by_dos->identity() == target.id)
      host = by_dos->host_name();
    // Opened again even when the DOS path matched, because this open gives the length; the
    // identity is checked once more, as the name may lead elsewhere by now.
    const auto file = h_.open_recorded(host, 0, found.size, why);
    if (file && file->identity() == target.id) found.host = host;
    return found;
  }

  // Whether the target holds the whole copy of log `i`, set aside: its
  // append from where it began, and no further than where it ends when
  // another log followed it there. nullopt when reading failed.
  std::optional<bool> whole_copy(const found_target& target, std::size_t i) {
    const std::uint64_t start = append_start(record_, i);
    const auto tail = open(target.host, start);
    const auto log = open(logs_[i].host, 0);
    if (!tail || !log) return std::nullopt;
    bool followed = false;
    // A later log for the same target has its bytes right behind this one's. If this append is 200
    // bytes long, the comparison must stop after 200, or the next log's bytes would count as part
    // of this copy. The last log's tail is read to the end of the target.
    for (std::size_t j = i + 1; j < record_.logs.size(); ++j)
      followed = followed || record_.logs[j].target == record_.logs[i].target;
    std::optional<tail_match> match;
    if (followed) {
      bounded_input bounded(*tail, record_.logs[i].append_length);
      match = tail_of_append(bounded, *log);
    } else {
      match = tail_of_append(*tail, *log);
    }
    if (!match) return std::nullopt;
    return *match == tail_match::whole;
  }

  // Whether the target's bytes from `at` start the appends of the logs
  // from `from` on into `target`. nullopt when reading failed.
  std::optional<bool> tail_is_kept(const found_target& found, std::size_t target,
                                   std::uint64_t at, std::size_t from) {
    const auto tail = open(found.host, at);
    if (!tail) return std::nullopt;
    // Owns the open files while sources points to them, so it must last until the comparison is
    // done.
    std::vector<std::unique_ptr<input_file>> files;
    std::vector<input_file*> sources;
    for (std::size_t i = from; i < record_.logs.size(); ++i) {
      if (record_.logs[i].target != target) continue;
      files.push_back(open(logs_[i].host, 0));
      if (!files.back()) return std::nullopt;
      sources.push_back(files.back().get());
    }
    const auto match = tail_of_appends(*tail, sources);
    if (!match) return std::nullopt;
    // A tail that breaks off partway passes as well, since a killed run may have stopped in the
    // middle of an append; whole_copy is stricter because a log is deleted on its word.
    return *match != tail_match::differs;
  }

  void unreadable(std::size_t log) {
    note(h_, what(log), std::string(text::settle_failed) + std::string(text::unreadable_now));
    keep_ = true;
  }

  // Decides first and changes files after: until the judgement is made, files are only read, so an
  // unreadable one leaves this target and its logs as they were.
  void settle_target(std::size_t t) {
    const batch_target& target = record_.targets[t];
    const found_target found = find_target(target);
    std::vector<log_state> states(logs_.size());
    for (std::size_t i = 0; i < logs_.size(); ++i) states[i] = logs_[i].state;
    std::vector<std::size_t> mine;
    for (std::size_t i = 0; i < logs_.size(); ++i)
      if (record_.logs[i].target == t) mine.push_back(i);
    if (!found.host.empty()) {
      for (const std::size_t i : mine) {
        if (states[i] != log_state::aside_part) continue;
        const auto whole = whole_copy(found, i);
        if (!whole) return unreadable(i);
        // Raised in the local list only. Whether the log may really be deleted depends also on
        // where the cut falls, which is not known yet.
        if (*whole) states[i] = log_state::aside_whole;
      }
    }
    batch_target_facts facts{!found.host.empty(), found.size, false};
    const batch_cut cut = kept_appends(record_, t, states);
    // Bytes are compared only when some log's append is to be taken back and the target reaches
    // past its start. With a cut at 1200 and a target 1200 long there is nothing to compare.
    if (facts.same && cut.kept_from < logs_.size() && found.size > cut.cut_to) {
      const auto kept = tail_is_kept(found, t, cut.cut_to, cut.kept_from);
      if (!kept) return unreadable(cut.kept_from);
      facts.tail_matches = *kept;
    }
    const batch_judgement judged = judge_left_batch(record_, t, states, facts);
    for (const std::size_t i : mine) {
      // Both conditions count. If log 0 is still there and log 1 is set aside with a whole copy
      // behind it, the cut starts at log 0 and takes log 1's copy too. Log 1 must then be put
      // back; deleting it would lose its last copy.
      const bool moved = i < judged.cut.kept_from && was_moved(states[i]);
      if (moved) {
        settle_moved(i, states[i]);
      } else {
        // A log that cannot be put back keeps the record but does not hold up the cut below.
        put_back(i);
      }
    }
    if (judged.action == settle_action::cut_back) {
      host_error why;
      // The length seen at the lookup goes along, so that the cut is refused when the target has
      // grown since, and another program's bytes stay.
      if (!cut_back_recorded(h_, found.host, target.id, judged.cut.cut_to, found.size,
                             judged.remove ? recorded_cut::made_target : recorded_cut::to_length,
                             why)) {
        note(h_, what(judged.cut.kept_from), std::string(text::settle_failed) + why.reason);
        keep_ = true;
        return;
      }
    }
    for (const std::size_t i : mine) {
      if (i < judged.cut.kept_from && was_moved(states[i])) continue;
      // A cut that ends elsewhere than at the length before the batch leaves earlier copies in
      // place. With 1000 recorded and a cut at 1200, the 200 bytes of moved logs stay, and the
      // note says so.
      const bool behind_moved =
          judged.action == settle_action::cut_back && judged.cut.cut_to != target.length;
      note(h_, what(i),
           behind_moved ? text::settled_cut_back_behind_moved : settled_text(judged.action));
    }
  }

  // A log the batch had moved: its copy stays; left hidden, it goes.
  void settle_moved(std::size_t i, log_state state) {
    if (state != log_state::aside_whole) {
      note(h_, what(i), text::settled_moved);
      return;
    }
    host_error why;
    // The length 0 has no effect for a hidden log, which is removed as it is; identity and size
    // must still match.
    if (!cut_back_recorded(h_, logs_[i].host, record_.logs[i].id, 0, logs_[i].size,
                           recorded_cut::hidden_log, why)) {
      note(h_, what(i),
           std::string(text::hidden_not_deleted) + h_.shown_name(logs_[i].host) + ": " + why.reason);
      keep_ = true;
      return;
    }
    note(h_, what(i), text::settled_hidden_deleted);
  }

  // A log the batch had not moved, left set aside: back under its name.
  void put_back(std::size_t i) {
    if (logs_[i].state != log_state::aside_part) return;
    host_error why;
    const std::string shown = h_.shown_name(logs_[i].host);
    switch (put_back_set_aside(h_, record_.logs[i].host, record_.logs[i].id, why)) {
      case set_aside_state::restored:
      case set_aside_state::none:
        note(h_, what(i), text::settled_put_back);
        break;
      // The record is not kept for this: the log stays under its hidden name and the note tells
      // the user what to do. Only a failed attempt is left to the next run.
      case set_aside_state::name_taken:
        note(h_, what(i), std::string(text::kept_as) + shown + ": " + why.reason +
                              std::string(text::hidden_what_to_do));
        break;
      case set_aside_state::failed:
        note(h_, what(i), std::string(text::kept_as) + shown + ": " + why.reason +
                              std::string(text::left_for_next_run_hidden));
        keep_ = true;
        break;
    }
  }

  run_state& run_;
  host& h_;
  const batch_record& record_;
  std::vector<found_log> logs_;
  // Set by any failure and not cleared again, so a later target that settles well cannot let the
  // record go.
  bool keep_ = false;
};

}  // namespace

void settle_left_batch(run_state& run, std::string_view log_root, const batch_record& record) {
  for (const batch_target& target : record.targets) {
    // One target outside is enough to give up the whole record, with the targets inside left
    // untouched too. The match ends at a folder name: under the root C:\LOG, C:\LOGS\A.LOG is
    // outside.
    if (in_log_tree(target.dos, log_root)) continue;
    std::string what(text::left_by_unfinished);
    what += record.logs[0].dos;
    what += text::appending_to;
    what += target.dos;
    note(run.h, what, text::settled_outside_tree);
    drop_intent(run);
    return;
  }
  batch_settling(run, record).settle();
}

}  // namespace logput
