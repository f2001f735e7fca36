// The record of the transfer in progress, kept while its bytes go to the
// target, so that a run that follows a crash can take back what a killed
// append left behind. This part is pure: the record's bytes, and what to do
// with one found at the start of a run; the host stores the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  bool operator==(const intent_record&) const = default;
};

// Small, versioned and checksummed: a record torn by a crash while it was
// written reads as none, and nothing was appended before it was whole.
std::string encode_intent(const intent_record& record);
std::optional<intent_record> decode_intent(std::string_view bytes);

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

}  // namespace logput
