// The dry run, `logput --dry-run`: what a copy or move run with the other
// options would do in the current directory, and every failure it would
// meet, found by looking only. Nothing is written, locked or made.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/host.h"

namespace logput {

// Where a foreseen failure lies: the cause a line names.
enum class blocker {
  none,              // the append would work
  log,               // the log itself (unreadable, in use, undeletable)
  log_directory,     // the directory the log lies in, for its deletion
  target,            // the target itself
  target_directory,  // the directory a new target would be made in
};

struct foresight {
  blocker where = blocker::none;
  std::string why;
};

// Whether appending the log to the target would fail, and why, in the
// order a run meets the checks: the log opened, the target opened (made),
// the log held against other programs and, in a move, deleted. A target
// that is the log itself or CRAFT.DAT (`config_file`) is refused as a run
// refuses it.
foresight foresee_append(const path_outlook& log, const path_outlook& target, bool move,
                         const std::optional<file_identity>& config_file);

// The whole dry run; `args` holds the program's name first. Its lines go
// to standard output; returns the exit status the run would have: 2 when
// it would be refused, 1 when an append would fail, else 0.
int run_dry(host& h, std::span<const std::string_view> args);

}  // namespace logput
