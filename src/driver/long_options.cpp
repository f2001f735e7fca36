/*
 * Decides whether the command line asks for something other than an ordinary run, and carries it
 * out. which_option classifies one argument, find_long_option takes the first that is not none,
 * and run_long_option acts on it. A returned status means the request is done; nullopt leaves the
 * caller to go on, with an ordinary run or with a watch.
 */
#include "driver/long_options.h"

#include <string>

#include "driver/config_report.h"
#include "driver/dry_run.h"
#include "driver/exit_status.h"
#include "host/dos_names.h"
#include "host/dos_path.h"
#include "text/notes.h"
#include "text/texts.h"

#ifndef LOGPUT_VERSION
#error "LOGPUT_VERSION must be defined by the build"
#endif

namespace logput {

namespace {

// -h and -help in either case: what a user tries first. Every other word
// after one dash keeps its old reading by its first letter (-move is -m).
bool is_help_request(std::string_view arg) {
  if (arg == "--help" || arg == "-?" || arg == "/?") return true;
  // Only an argument as long as -h or -help is worth folding, so -move leaves here as no help
  // request.
  if (arg.size() != 2 && arg.size() != 5) return false;
  std::string folded;
  for (const char c : arg) folded += ascii_tolower(c);
  return folded == "-h" || folded == "-help";
}

long_option which_option(std::string_view arg) {
  if (is_help_request(arg)) return long_option::help;
  if (!arg.starts_with("--")) return long_option::none;
  if (arg == "--version") return long_option::version;
  if (arg == "--config") return long_option::config;
  if (arg == "--dry-run") return long_option::dry_run;
  // The settings count by their prefix alone: --settle=abc is still a watch request, and
  // read_watch_request judges the value. --settle without the equals sign is unknown.
  if (arg == "--watch" || arg.starts_with("--settle=") || arg.starts_with("--rescan="))
    return long_option::watch;
  return long_option::unknown;
}

}  // namespace

option_request find_long_option(std::span<const std::string_view> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const long_option which = which_option(args[i]);
    // The first match hides later ones: in --watch --help the watch decides, and
    // read_watch_request refuses --help as unknown.
    if (which != long_option::none) return {which, args[i]};
  }
  return {};
}

std::optional<int> run_long_option(host& h, std::span<const std::string_view> args) {
  const option_request request = find_long_option(args);
  switch (request.which) {
    case long_option::none:
    case long_option::watch:
      return std::nullopt;
    case long_option::help:
      h.write_out(text::usage);
      h.write_out("\n");
      h.write_out(text::long_options_help);
      return exit_ok;
    case long_option::version:
      h.write_out(std::string(text::version_prefix) + LOGPUT_VERSION + "\n");
      return exit_ok;
    case long_option::config:
      return print_config_report(h);
    case long_option::dry_run:
      return run_dry(h, args);
    case long_option::unknown:
      // The argument comes from the host's command line: shown, not trusted.
      note_line(h, std::string(text::unknown_option) + shown_host_path(request.arg) +
                       std::string(text::unknown_option_hint));
      return exit_refused;
  }
  return std::nullopt;
}

}  // namespace logput
