// Files on Windows: sources read in large plain reads, targets appended to
// through a FILE_APPEND_DATA handle, everything needed to take an append
// back, and deletion that checks what it deletes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/windows/calls.h"

namespace logput {

// Every open lets other programs go on reading, writing and deleting, as
// vazoze and vuz izede expect of files they keep open.
inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A system error code as the layers above see it: the nearest errno value,
// and the system's own words in code page 932.
host_error windows_error(DWORD code);

// What a handle shows of its file.
struct handle_facts {
  file_identity id;  // volume serial number, file index
  std::uint64_t size = 0;
  DWORD attributes = 0;
};
std::optional<handle_facts> facts_of(HANDLE handle, windows_calls& calls);
// A plain file on a disk: no directory, no device ("NUL", "CON").
bool is_plain_file(HANDLE handle, const handle_facts& facts, windows_calls& calls);

// Read from `offset`; `size`, when given, set to the file's length.
std::unique_ptr<input_file> open_windows_input(const std::wstring& path, windows_calls& calls,
                                               host_error& why, std::uint64_t offset = 0,
                                               std::uint64_t* size = nullptr);
// `exists`: whether the path named an entry when it was looked up; a new
// file is created only where none was.
std::unique_ptr<output_file> open_windows_output(const std::wstring& path, bool exists,
                                                 windows_calls& calls, host_error& why);
// A file a record kept, opened by its name to be cut back.
std::unique_ptr<output_file> open_recorded_windows_file(const std::wstring& path,
                                                        windows_calls& calls, host_error& why);

}  // namespace logput
