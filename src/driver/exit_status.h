// The statuses a run ends with.
#pragma once

namespace logput {

inline constexpr int exit_ok = 0;           // the scan ran to its end, every transfer worked
inline constexpr int exit_some_failed = 1;  // the scan ran to its end, a transfer failed
inline constexpr int exit_refused = 2;      // the run stopped before the scan

}  // namespace logput
