// Watch mode: the current directory watched, and each log moved by the
// ordinary move once it is finished, until a signal ends the watch.
#pragma once

#include <span>
#include <string_view>

#include "host/host.h"

namespace logput {

// `logput --watch`; `args` holds the program's name first. Returns the
// exit status when it ends other than by a signal.
int run_watch(host& h, std::span<const std::string_view> args);

}  // namespace logput
