// The report of `logput --config`: what LOGPUT read from CRAFT.DAT, where
// it lies on the host, and the entries that can never take a log.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/craft_config.h"
#include "host/host.h"

namespace logput {

// What the host says a DOS path names.
using examine_path = std::function<path_facts(std::string_view dos_path)>;

// The report's lines, without their line feeds, in code page 932. Only
// looks at the host, through `examine`.
std::vector<std::string> config_report(const craft_config& config, std::string_view craft_dat,
                                       const examine_path& examine);

// Loads CRAFT.DAT as a run does and prints the report. Returns the exit
// status: refused, with the run's message, when the load fails.
int print_config_report(host& h);

// A DOS path with the host path it names, when that differs:
// "C:\\AIR\\CRAFT.DAT (/srv/c/AIR/CRAFT.DAT)".
std::string where_shown(host& h, std::string_view dos_path);

// Why CRAFT.DAT was not loaded: "<where>: <reason>".
std::string config_refusal(host& h, const config_load& load);

// Says that CRAFT.DAT was not loaded, and why; returns the exit status.
int refuse_config(host& h, const config_load& load);
// Where CRAFT.DAT was looked for, for a note: its DOS path with the host
// path it names ("C:\\AIR\\CRAFT.DAT (/srv/c/AIR/CRAFT.DAT)").
std::string config_shown(host& h, const config_load& load);

}  // namespace logput
