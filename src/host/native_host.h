// The host layer of the system this program is built for, and the
// program's arguments as that system hands them over.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include "host/windows/guards.h"
#include "host/windows/host.h"
namespace logput {
using native_host = windows_host;
// Windows keeps the command line in UTF-16; argv is in the ANSI code page.
inline std::vector<std::string> program_arguments(int, char**) { return windows_arguments(); }
// Ctrl-C and Ctrl-Break are caught, to end a run between blocks; it then
// ends with 128 + the signal's number, as on POSIX: 130 for Ctrl-C, 149 for
// Ctrl-Break. (Windows's own STATUS_CONTROL_C_EXIT is negative to a batch
// file, and `if errorlevel 1` would take it for success.)
inline std::string prepare_run() {
  install_console_handler();
  return {};
}
[[noreturn]] inline void end_interrupted(int signal) { std::_Exit(128 + signal); }
}  // namespace logput
#else
#include "host/posix/guards.h"
#include "host/posix/host.h"
namespace logput {
using native_host = posix_host;
// Signals that end a run are caught, to end it between blocks; what could
// not be set up is said once the host is there.
inline std::string prepare_run() { return install_run_signals(); }
[[noreturn]] inline void end_interrupted(int signal) { end_by_signal(signal); }
inline std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
}  // namespace logput
#endif
