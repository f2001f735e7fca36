// The records this user's runs keep for other working folders, in the
// store the intent record lives in (guards.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/windows/calls.h"

namespace logput {

// The records in the store `dir` that hold something, but the file `own`
// there (this run's own); each read as it is listed. A store not made yet
// holds none.
std::vector<std::unique_ptr<other_record>> list_other_records(windows_calls& calls,
                                                              const std::wstring& dir,
                                                              const std::wstring& own,
                                                              host_error& why);

}  // namespace logput
