// The watch of the current directory on Windows: ReadDirectoryChangesW for
// the changes, one wait with a deadline for them and for Ctrl-C.
#pragma once

#include <windows.h>

#include <memory>

#include "host/host.h"

namespace logput {

// The calls the watcher makes, behind one seam: tests wrap them to drop
// changes or to have the system's buffer overflow.
class windows_watch_calls {
 public:
  virtual ~windows_watch_calls() = default;
  // The folder, opened to hear of its changes (overlapped).
  virtual HANDLE open_directory(const wchar_t* path);
  // ReadDirectoryChangesW on the folder itself, overlapped.
  virtual BOOL read_changes(HANDLE dir, void* buffer, DWORD size, OVERLAPPED* pending);
  // GetOverlappedResult, without waiting.
  virtual BOOL changes_read(HANDLE dir, OVERLAPPED* pending, DWORD* bytes);
  virtual DWORD wait(DWORD count, const HANDLE* handles, DWORD milliseconds);
};
windows_watch_calls& system_windows_watch_calls();

// What the watch hears of: names made, removed and renamed, sizes, times
// of writing and attributes.
inline constexpr DWORD watch_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                      FILE_NOTIFY_CHANGE_LAST_WRITE |
                                      FILE_NOTIFY_CHANGE_ATTRIBUTES;

// The console handler a watch puts before the run's own: it takes Ctrl-C
// and Ctrl-Break as on_console_event does, and wakes the watch's sleep.
BOOL WINAPI watch_console_event(DWORD event);

// Watches the current directory. When the folder cannot be watched, `why`
// says why and the watcher only sleeps.
std::unique_ptr<dir_watcher> watch_windows_dir(windows_watch_calls& calls, host_error& why);

}  // namespace logput
