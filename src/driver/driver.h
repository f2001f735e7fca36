// The whole run of LOGPUT: banner, options, configuration, the two checks,
// the mode line and the scan of the current directory.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "driver/exit_status.h"
#include "host/host.h"
#include "transfer/run_context.h"

namespace logput {

// Reads the options (arguments 1 on) into the run flags.
run_flags read_options(std::span<const std::string_view> args);

// Whether a -t follows an option that chose copy or move mode: it selects
// nothing, so the mode stays.
bool test_after_mode(std::span<const std::string_view> args);

// Whether the current directory, as `get_current_dir` gives it, lies at or
// below `log_root`, compared as the original compares them.
bool inside_log_root(std::string_view current_dir, std::string_view log_root);

// One run; `args` holds the program's name first. Returns the exit status.
int run_logput(host& h, std::span<const std::string_view> args);

}  // namespace logput
