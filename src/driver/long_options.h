// LOGPUT's own additions to the command line: the long options (every
// argument that begins with two dashes) and the help requests a DOS or Unix
// user types (-h, -?, /?). Every other argument is read as the original
// read it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "host/host.h"

namespace logput {

enum class long_option { none, help, version, config, dry_run, watch, unknown };

struct option_request {
  long_option which = long_option::none;
  std::string_view arg;  // the argument that asked for it
};

// The first argument (from argument 1 on) that is a long option or a help
// request decides; none when there is no such argument.
option_request find_long_option(std::span<const std::string_view> args);

// Carries out the request of the command line, if any: prints what it asks
// for and returns the exit status. nullopt when there is none and the run
// goes on, or it asks for a watch (--watch, or one of its settings).
std::optional<int> run_long_option(host& h, std::span<const std::string_view> args);

}  // namespace logput
