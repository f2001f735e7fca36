// The record of the transfer in progress, kept while its bytes go to the
// target, so that a run that follows a crash can take back what a killed
// append left behind. This part is pure: the record's bytes, and what to do
// with one found at the start of a run; the host stores the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "host/host_types.h"

namespace logput {

class input_file;  // read by tail_starts_append only

struct intent_record {
  std::string target_host;  // the host's name for the target, opaque above the host
  std::string target_dos;   // the target as the listing showed it
  file_identity target_id;
  std::uint64_t target_length = 0;  // before the append
  bool target_created = false;      // the append created the target
  std::string source_host;
  std::string source_dos;
  file_identity source_id;
  // The host's name for the working directory the run was in, so that a
  // run elsewhere can settle the record (host names above are relative
  // to it); empty in a record of an earlier version.
  std::string run_dir;
  bool operator==(const intent_record&) const = default;
};

// Small, versioned and checksummed: a record torn by a crash while it was
// written reads as none, and nothing was appended before it was whole.
std::string encode_intent(const intent_record& record);
std::optional<intent_record> decode_intent(std::string_view bytes);

// The record of a batch: every target it appends to, and every log, in
// the order of their appends. The logs into one target follow each other
// there: the first from the target's length before the batch, each next
// one where the one before it ends.
struct batch_target {
  std::string host;  // as intent_record::target_host
  std::string dos;
  file_identity id;
  std::uint64_t length = 0;  // before the batch's first append to it
  bool created = false;      // the batch created it
  bool operator==(const batch_target&) const = default;
};
struct batch_log {
  std::size_t target = 0;  // its index in batch_record::targets
  std::string host;
  std::string dos;
  file_identity id;
  std::uint64_t append_length = 0;  // the bytes its append writes: CR LF and the log repaired
  bool operator==(const batch_log&) const = default;
};
struct batch_record {
  std::vector<batch_target> targets;
  std::vector<batch_log> logs;
  std::string run_dir;  // as intent_record::run_dir
  bool operator==(const batch_record&) const = default;
};

// Checksummed as a whole, like the record of one append. The decoder also
// reads the record of one append that an earlier version left, as a batch
// of one log; a record whose numbers do not fit together (a log into no
// target, a target without logs or twice in it, a created target with a
// length before it) is damage and reads as none.
std::string encode_batch(const batch_record& record);
std::optional<batch_record> decode_batch(std::string_view bytes);
batch_record batch_of(const intent_record& record);

// Where the append of log `log` begins in its target.
std::uint64_t append_start(const batch_record& record, std::size_t log);

// What was found where a left record points.
struct settle_facts {
  bool target_same = false;  // the recorded name still names the recorded file
  std::uint64_t target_size = 0;
  bool source_same = false;  // the source is there under its name, the file that was read
  bool tail_matches = false;  // the bytes behind the recorded length start what the append writes
};

enum class settle_action {
  cut_back,          // take back the append's bytes
  nothing_appended,  // the target holds no more than it had: only drop the record
  target_changed,    // gone, replaced or shorter than before: leave it
  source_gone,       // the source is gone or replaced (a finished move, say): leave the target
  bytes_differ,      // something else follows the old end: leave the target
};

settle_action judge_left_intent(const intent_record& record, const settle_facts& facts);

// Each log of a left batch as found now.
enum class log_state {
  there,        // under its name, the file that was read
  aside_whole,  // under its set-aside name, its whole copy in the target
  aside_part,   // under its set-aside name, without a whole copy
  gone,         // neither, or another file
};
// Whether the batch finished moving the log: its bytes are in the target,
// and it is gone or only its deletion was left to do.
bool was_moved(log_state state);

// What settling a left batch does to one target: the logs into it from
// `kept_from` on (indices into batch_record::logs, in append order) are
// taken back, by a cut to `cut_to` (a removal, when the batch created the
// target and keeps all of its logs); those before were moved, and their
// copies stay. One set aside behind a kept one is kept too; one gone
// behind a kept one (which no batch leaves) leaves the target as it is, as
// the kept log's tail cannot be cut without its copy.
struct batch_cut {
  std::size_t kept_from = 0;  // the first log kept; the count of logs when none is
  std::uint64_t cut_to = 0;   // where the kept logs' appends begin
  bool kept_ones_last = true;  // no moved log follows a kept one
  bool operator==(const batch_cut&) const = default;
};
batch_cut kept_appends(const batch_record& record, std::size_t target,
                       std::span<const log_state> states);

struct batch_target_facts {
  bool same = false;  // the recorded name still names the recorded file
  std::uint64_t size = 0;
  bool tail_matches = false;  // the bytes from cut_to start what the kept logs' appends write
};
struct batch_judgement {
  settle_action action = settle_action::nothing_appended;
  batch_cut cut;
  bool remove = false;  // the cut is the removal of a target the batch made
  bool operator==(const batch_judgement&) const = default;
};
batch_judgement judge_left_batch(const batch_record& record, std::size_t target,
                                 std::span<const log_state> states,
                                 const batch_target_facts& facts);

// Whether everything `tail` holds is the start of what appending `source`
// writes: CR LF, then the source repaired. Reads both to the end of `tail`.
// nullopt when reading either failed.
std::optional<bool> tail_starts_append(input_file& tail, input_file& source);

// How the bytes of `tail` compare with what appending `source` writes:
// none of it, its start, or all of it. Zeros where other bytes were
// written are a write torn by a power cut: its start, never all of it.
// nullopt when reading either failed.
enum class tail_match { differs, part, whole };
std::optional<tail_match> tail_of_append(input_file& tail, input_file& source);
// The same against what appending each of `sources` in turn writes: all
// of it only when every append is there whole.
std::optional<tail_match> tail_of_appends(input_file& tail, std::span<input_file* const> sources);

}  // namespace logput
