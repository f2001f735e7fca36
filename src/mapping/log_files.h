// The files of the current directory as logs: every target a file name
// maps to gets its listing line, and then its transfer (or, in test mode,
// what a transfer would meet).
#pragma once

#include <string>
#include <string_view>

#include "config/craft_config.h"
#include "transfer/run_context.h"

namespace logput {

// "入力file = %-12s ,  出力file = %s\n" in code page 932.
std::string listing_line(std::string_view source, std::string_view target);

// Handles one file name of the current directory: every target of it gets
// its listing line and then its transfer.
void process_log_file(const craft_config& config, run_state& run, std::string_view file_name);

}  // namespace logput
