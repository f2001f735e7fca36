// The whole run of LOGPUT: banner, options, configuration, the two checks,
// the mode line and the scan of the current directory.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/craft_config.h"
#include "driver/exit_status.h"
#include "host/host.h"
#include "transfer/run_context.h"

namespace logput {

// Reads the options (arguments 1 on) into the run flags.
run_flags read_options(std::span<const std::string_view> args);

// What stops a run before its scan, checked in the run's order: CRAFT.DAT
// not loaded, layout 2, the current directory unreadable or in the log
// tree. `original` is what the original printed then (`line_end`: and a
// line feed), `note` says why in English.
struct refusal {
  std::string_view original;
  std::string note;
  bool line_end = false;
};
std::optional<refusal> refusal_before_scan(host& h, const config_load& load);

// "<n> logs appended, <m> moved, <k> kept after a failure".
std::string counts_line(const run_state::log_counts& counts);

// Whether a -t follows an option that chose copy or move mode: it selects
// nothing, so the mode stays.
bool test_after_mode(std::span<const std::string_view> args);

// Whether the current directory, as `get_current_dir` gives it, lies at or
// below `log_root`, compared as the original compares them.
bool inside_log_root(std::string_view current_dir, std::string_view log_root);

// One run; `args` holds the program's name first. Returns the exit status.
int run_logput(host& h, std::span<const std::string_view> args);

}  // namespace logput
