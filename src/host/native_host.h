// The host layer of the system this program is built for, and the
// program's arguments as that system hands them over.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include "host/windows_host.h"
namespace logput {
using native_host = windows_host;
// Windows keeps the command line in UTF-16; argv is in the ANSI code page.
inline std::vector<std::string> program_arguments(int, char**) { return windows_arguments(); }
// No signals to catch here: the host never reports an interruption.
inline void prepare_run() {}
[[noreturn]] inline void end_interrupted(int) { std::_Exit(130); }
}  // namespace logput
#else
#include "host/posix_guards.h"
#include "host/posix_host.h"
namespace logput {
using native_host = posix_host;
// Signals that end a run are caught, to end it between blocks.
inline void prepare_run() { install_run_signals(); }
[[noreturn]] inline void end_interrupted(int signal) { end_by_signal(signal); }
inline std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
}  // namespace logput
#endif
