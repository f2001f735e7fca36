// The host layer of the system this program is built for.
#pragma once

#ifdef _WIN32
#include "host/windows_host.h"
namespace logput {
using native_host = windows_host;
}
#else
#include "host/posix_host.h"
namespace logput {
using native_host = posix_host;
}
#endif
