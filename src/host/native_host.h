// The host layer of the system this program is built for, and the
// program's arguments as that system hands them over.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include "host/windows_host.h"
namespace logput {
using native_host = windows_host;
// Windows keeps the command line in UTF-16; argv is in the ANSI code page.
inline std::vector<std::string> program_arguments(int, char**) { return windows_arguments(); }
}  // namespace logput
#else
#include "host/posix_host.h"
namespace logput {
using native_host = posix_host;
inline std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
}  // namespace logput
#endif
