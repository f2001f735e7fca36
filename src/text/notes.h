// The lines every room writes besides the listing: the original's
// "...: %s\n" messages on standard output, and LOGPUT's own notes on
// standard error, "logput: <what>: <reason>".
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "host/host.h"

namespace logput {

// Prints `text`, the path and a line feed: the original's "...: %s\n".
void print_with_path(host& h, std::string_view text, std::string_view path);

// One line on standard error: "logput: <what>: <reason>", or
// "logput: <text>".
void note(host& h, std::string_view what, std::string_view reason);
void note_line(host& h, std::string_view said);

// The reasons already said this run.
using said_notes = std::set<std::string>;
// As note(), once a run for each reason, whatever it is about.
void note_once(host& h, said_notes& said, std::string_view what, std::string_view reason);
// As note_line(), once a run for each line.
void note_line_once(host& h, said_notes& said, std::string_view line);

}  // namespace logput
