// The whole run of LOGPUT: banner, options, configuration, the two checks,
// the mode line and the scan of the current directory.
#pragma once

#include <functional>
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
// Prints a refusal, the original's text and the note; the exit status.
int refuse(host& h, const refusal& refused);
// Takes the current directory's lock for a copy or move; the exit status
// when another run holds it.
std::optional<int> lock_directory(host& h);
// One scan of the current directory: each plain file that `wanted` (when
// given) takes goes to a transfer_planner, until a signal asks the run to
// end. False, and noted, when the directory cannot be listed.
bool scan_current_dir(const craft_config& config, run_state& run,
                      const std::function<bool(const std::string&)>& wanted = {});
// Says that a signal ended the run before it was done.
void say_interrupted(host& h);
// The text and a line feed, to standard output.
void print_line(host& h, std::string_view line);
// The letter an option chooses by: the byte right after its "-", folded.
char option_letter(std::string_view arg);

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
