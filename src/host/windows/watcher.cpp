#include "host/windows/watcher.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/windows/files.h"
#include "host/windows/guards.h"

namespace logput {

HANDLE windows_watch_calls::open_directory(const wchar_t* path) {
  return ::CreateFileW(path, FILE_LIST_DIRECTORY, share_all, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
}

BOOL windows_watch_calls::read_changes(HANDLE dir, void* buffer, DWORD size,
                                       OVERLAPPED* pending) {
  return ::ReadDirectoryChangesW(dir, buffer, size, FALSE, watch_filter, nullptr, pending,
                                 nullptr);
}

BOOL windows_watch_calls::changes_read(HANDLE dir, OVERLAPPED* pending, DWORD* bytes) {
  return ::GetOverlappedResult(dir, pending, bytes, FALSE);
}

DWORD windows_watch_calls::wait(DWORD count, const HANDLE* handles, DWORD milliseconds) {
  return ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
}

windows_watch_calls& system_windows_watch_calls() {
  static windows_watch_calls calls;
  return calls;
}

namespace {

std::atomic<HANDLE> console_woke{nullptr};

// Rounded up, so that a sleep never ends before its deadline.
DWORD as_milliseconds(std::optional<watch_clock::duration> d) {
  if (!d) return INFINITE;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*d).count();
  if (ns <= 0) return 0;
  const long long ms = (ns + 999999) / 1000000;
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

class windows_watcher : public dir_watcher {
 public:
  windows_watcher(windows_watch_calls& calls, host_error& why) : calls_(calls) {
    woken_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    console_woke.store(woken_);
    ::SetConsoleCtrlHandler(watch_console_event, TRUE);
    pending_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    dir_ = calls_.open_directory(L".");
    if (dir_ == INVALID_HANDLE_VALUE || !ask()) {
      why = windows_error(::GetLastError());
      stop_watching();
    }
  }
  ~windows_watcher() override {
    stop_watching();
    ::SetConsoleCtrlHandler(watch_console_event, FALSE);
    console_woke.store(nullptr);
    ::CloseHandle(pending_.hEvent);
    ::CloseHandle(woken_);
  }
  windows_watcher(const windows_watcher&) = delete;
  windows_watcher& operator=(const windows_watcher&) = delete;

  watch_clock::time_point now() override { return watch_clock::now(); }
  // There is no event for a close.
  bool sees_closes() const override { return false; }

  watch_wake wait(std::optional<watch_clock::duration> timeout) override {
    watch_wake wake;
    take_changes(wake);
    const DWORD limit = as_milliseconds(timeout);
    if (!wake.changed && console_interruption() == 0 && limit != 0) {
      const HANDLE handles[] = {woken_, pending_.hEvent};
      calls_.wait(dir_ != INVALID_HANDLE_VALUE ? 2 : 1, handles, limit);
      take_changes(wake);
    }
    return wake;
  }

 private:
  bool ask() {
    ::ResetEvent(pending_.hEvent);
    return calls_.read_changes(dir_, buffer_, sizeof buffer_, &pending_);
  }

  void stop_watching() {
    if (dir_ == INVALID_HANDLE_VALUE) return;
    DWORD bytes = 0;
    if (::CancelIoEx(dir_, &pending_)) ::GetOverlappedResult(dir_, &pending_, &bytes, TRUE);
    ::CloseHandle(dir_);
    dir_ = INVALID_HANDLE_VALUE;
  }

  // Takes the answers that have come, asking again after each: until the
  // next question, the system holds the changes for it. A few at a time,
  // so that a folder that never rests still lets a pass begin.
  void take_changes(watch_wake& wake) {
    for (int answer = 0; answer < 16 && dir_ != INVALID_HANDLE_VALUE; ++answer) {
      DWORD bytes = 0;
      if (!calls_.changes_read(dir_, &pending_, &bytes)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_IO_INCOMPLETE) return;
        // Too many changes to tell them (ERROR_NOTIFY_ENUM_DIR): the scan
        // finds them. Any other failure ends the events; the timer is left.
        wake.changed = true;
        if (code != ERROR_NOTIFY_ENUM_DIR) {
          stop_watching();
          return;
        }
      } else if (bytes == 0) {
        wake.changed = true;  // the system's buffer overflowed, the changes dropped
      } else {
        read_changes(bytes, wake);
      }
      if (!ask()) {
        wake.changed = true;
        stop_watching();
      }
    }
  }

  // A name made, changed or renamed into the folder; a name removed or
  // renamed away (a log that moved) sets off no pass.
  void read_changes(DWORD bytes, watch_wake& wake) const {
    for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
      FILE_NOTIFY_INFORMATION change;
      std::memcpy(&change, buffer_ + at, sizeof change);
      if (change.Action == FILE_ACTION_ADDED || change.Action == FILE_ACTION_MODIFIED ||
          change.Action == FILE_ACTION_RENAMED_NEW_NAME)
        wake.changed = true;
      if (change.NextEntryOffset == 0) break;
      at += change.NextEntryOffset;
    }
  }

  windows_watch_calls& calls_;
  HANDLE dir_ = INVALID_HANDLE_VALUE;
  HANDLE woken_ = nullptr;
  OVERLAPPED pending_{};
  // Under 64 KiB, which network shares refuse; DWORD-aligned, as the
  // answers must be.
  alignas(DWORD) unsigned char buffer_[32768];
};

}  // namespace

BOOL WINAPI watch_console_event(DWORD event) {
  const BOOL taken = on_console_event(event);
  const HANDLE woken = console_woke.load();
  if (taken && woken != nullptr) ::SetEvent(woken);
  return taken;
}

std::unique_ptr<dir_watcher> watch_windows_dir(windows_watch_calls& calls, host_error& why) {
  return std::make_unique<windows_watcher>(calls, why);
}

}  // namespace logput
