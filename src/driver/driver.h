// The whole run of LOGPUT: banner, options, configuration, the two checks,
// the mode line and the scan of the current directory.
#pragma once

#include <span>
#include <string_view>

#include "host/host.h"
#include "text/texts.h"
#include "transfer/transfer.h"

namespace logput {

// Exit statuses.
inline constexpr int exit_ok = 0;           // the scan ran to its end, every transfer worked
inline constexpr int exit_some_failed = 1;  // the scan ran to its end, a transfer failed
inline constexpr int exit_refused = 2;      // the run stopped before the scan


// Reads the options (arguments 1 on) into the run flags.
run_flags read_options(std::span<const std::string_view> args);

// Whether the current directory, as `get_current_dir` gives it, lies at or
// below `log_root`, compared as the original compares them.
bool inside_log_root(std::string_view current_dir, std::string_view log_root);

// One run; `args` holds the program's name first. Returns the exit status.
int run_logput(host& h, std::span<const std::string_view> args);

}  // namespace logput
