// Which vazoze logs of the current directory belong to which vuz izede log
// file. Pure: the configuration and a name in, the targets out; nothing is
// printed or touched here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/craft_config.h"

namespace logput {

// One target of a log, in table order.
struct log_match {
  std::string target;
  // Longer than the original's 80-byte path buffer allows: listed, never
  // appended to.
  bool too_long = false;
  bool operator==(const log_match&) const = default;
};

// The suffix of log number n (1 to 20): _1 .. _9, _A, ~1 .. ~9, ~A.
std::string log_number_suffix(int n);

// The log number of a numbered-log extension (".T3" gives 3), or 0 when the
// extension is no numbered-log extension.
int log_number(std::string_view extension);

// Every target of one file name of the current directory: its Patio or HP
// targets first, then its numbered-log targets.
std::vector<log_match> map_log_file(const craft_config& config, std::string_view file_name);

// False for a name no CRAFT.DAT maps, told from the name alone, without
// splitting it where that can be helped: most names of a directory are no
// log. True leaves it to map_log_file.
bool may_be_log(std::string_view file_name);

std::vector<log_match> map_numbered_log(const craft_config& config, std::string_view base_name,
                                        std::string_view extension);
std::vector<log_match> map_patio_log(const craft_config& config, std::string_view base_name);
std::vector<log_match> map_hp_log(const craft_config& config, std::string_view base_name);

// The target of an area entry's numbered logs, given the log number's
// suffix ("_3", or a placeholder such as "_<n>").
std::string numbered_log_target(const craft_config& config, const area_entry& area,
                                std::string_view suffix);

// The target of a room entry's Patio or HP logs; nullopt for a kind that
// takes neither.
std::optional<std::string> room_log_target(const craft_config& config, const room_entry& room);

}  // namespace logput
