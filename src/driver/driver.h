// The whole run of LOGPUT: banner, options, configuration, the two checks,
// the mode line and the scan of the current directory.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/craft_config.h"
#include "host/host.h"
#include "text/texts.h"
#include "transfer/transfer.h"

namespace logput {

// Exit statuses.
inline constexpr int exit_ok = 0;           // the scan ran to its end, every transfer worked
inline constexpr int exit_some_failed = 1;  // the scan ran to its end, a transfer failed
inline constexpr int exit_refused = 2;      // the run stopped before the scan


// "入力file = %-12s ,  出力file = %s\n" in code page 932.
std::string listing_line(std::string_view source, std::string_view target);

// Handles one file name of the current directory: every target of it gets
// its listing line and then its transfer.
void process_log_file(const craft_config& config, run_state& run, std::string_view file_name);

// Reads the options (arguments 1 on) into the run flags.
run_flags read_options(std::span<const std::string_view> args);

// Says that CRAFT.DAT was not loaded, and why; returns the exit status.
int refuse_config(host& h, const config_load& load);

// Whether a -t follows an option that chose copy or move mode: it selects
// nothing, so the mode stays.
bool test_after_mode(std::span<const std::string_view> args);

// Whether the current directory, as `get_current_dir` gives it, lies at or
// below `log_root`, compared as the original compares them.
bool inside_log_root(std::string_view current_dir, std::string_view log_root);

// One run; `args` holds the program's name first. Returns the exit status.
int run_logput(host& h, std::span<const std::string_view> args);

}  // namespace logput
