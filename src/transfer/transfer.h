// Appending one log to another, and the transfer that follows every listing
// line: nothing in test mode, an append in copy mode, an append and then the
// deletion of the source in move mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/host.h"

namespace logput {

// The run mode: 0/0 test, 1/0 copy, 1/1 move.
struct run_flags {
  std::int16_t do_copy = 0;
  std::int16_t do_delete = 0;
};

// What one run carries from match to match.
struct run_state {
  host& h;
  run_flags flags;
  bool any_failed = false;  // some transfer failed: the exit status says so
  // CRAFT.DAT, which no target may be.
  std::optional<file_identity> config_file = std::nullopt;
};

// Prints `text`, the path and a line feed: the original's "...: %s\n".
void print_with_path(host& h, std::string_view text, std::string_view path);

// One line on standard error: "logput: <what>: <reason>".
void note(host& h, std::string_view what, std::string_view reason);

// Appends the repaired bytes of `source` to `target`: a CR LF first, then the
// source with each CR CR pair written as one CR. Returns the number of
// source bytes read, or -1 when reading or writing failed.
std::int64_t copy_repaired(input_file& source, output_file& target);

struct append_outcome {
  bool ok = false;
  file_identity source_id;
  std::uint64_t source_size = 0;  // bytes read from the source
};

// Opens both files and appends `source` to `target`. All or nothing: when it
// fails after the target was opened, the target is rolled back. `durable`
// puts the appended bytes on stable storage before it reports success. A
// target that is `config_file` is refused.
append_outcome append_log(host& h, std::string_view source, std::string_view target,
                          bool durable, std::optional<file_identity> config_file = std::nullopt);

// The transfer of one match, after its listing line.
void transfer_log(run_state& run, std::string_view source, std::string_view target);

}  // namespace logput
