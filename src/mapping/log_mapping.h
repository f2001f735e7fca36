// Which vazoze logs of the current directory belong to which vuz izede log
// file, and the listing line printed for every match.
#pragma once

#include <string>
#include <string_view>

#include "config/craft_config.h"
#include "transfer/transfer.h"

namespace logput {

// "入力file = %-12s ,  出力file = %s\n" in code page 932.
std::string listing_line(std::string_view source, std::string_view target);

// The suffix of log number n (1 to 20): _1 .. _9, _A, ~1 .. ~9, ~A.
std::string log_number_suffix(int n);

// The log number of a numbered-log extension (".T3" gives 3), or 0 when the
// extension is no numbered-log extension.
int log_number(std::string_view extension);

// Handles one file name of the current directory: every match gets its
// listing line and then its transfer.
void process_log_file(const craft_config& config, run_state& run, std::string_view file_name);

void map_numbered_log(const craft_config& config, run_state& run, std::string_view file_name,
                      std::string_view base_name, std::string_view extension);
void map_patio_log(const craft_config& config, run_state& run, std::string_view file_name,
                   std::string_view base_name);
void map_hp_log(const craft_config& config, run_state& run, std::string_view file_name,
                std::string_view base_name);

}  // namespace logput
