// The side-by-side sweep's runs on Windows: `windows_calls` taking turns.
// The two runs share only the target: each has its own directory, so its
// own run lock file and intent record, and its own log. What makes one run
// wait for the other is the target's lock, which is tried without waiting
// and polled; that poll gives the turn back.
#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <type_traits>

#include "host/windows/files.h"
#include "host/windows/guards.h"
#include "side_by_side.h"

namespace logput::testing {
namespace {

class turn_calls : public windows_calls {
 public:
  explicit turn_calls(turn_taker& t) : t_(t) {}

  HANDLE create_file(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags) override {
    const HANDLE h =
        call([&] { return windows_calls::create_file(path, access, share, disposition, flags); });
    // Only a target is opened to append, not to write.
    if (h != INVALID_HANDLE_VALUE && (access & FILE_APPEND_DATA) != 0) appending_.insert(h);
    return h;
  }
  BOOL read_file(HANDLE file, void* buffer, DWORD size, DWORD* done) override {
    return call([&] { return windows_calls::read_file(file, buffer, size, done); });
  }
  BOOL write_file(HANDLE file, const void* buffer, DWORD size, DWORD* done) override {
    if (appending_.count(file) == 0)
      return call([&] { return windows_calls::write_file(file, buffer, size, done); });
    const bool first = t_.first_target_write();
    if (first && t_.fail_first_write) {
      *done = 0;
      return call([] {
        ::SetLastError(ERROR_DISK_FULL);
        return FALSE;
      });
    }
    const BOOL ok = call([&] { return windows_calls::write_file(file, buffer, size, done); });
    t_.die_after_write(first);
    return ok;
  }
  // No power is cut here: a flush changes nothing the runs can see, and
  // the real one would only cost time.
  BOOL flush(HANDLE) override { return call([] { return TRUE; }); }
  // A killed process's handles close all the same.
  BOOL close(HANDLE file) override {
    appending_.erase(file);
    if (t_.dead()) return windows_calls::close(file);
    return call([&] { return windows_calls::close(file); });
  }
  BOOL file_information(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) override {
    return call([&] { return windows_calls::file_information(file, info); });
  }
  BOOL file_size(HANDLE file, LARGE_INTEGER* size) override {
    return call([&] { return windows_calls::file_size(file, size); });
  }
  BOOL set_end_of_file(HANDLE file, std::uint64_t length) override {
    return call([&] { return windows_calls::set_end_of_file(file, length); });
  }
  BOOL mark_for_deletion(HANDLE file, bool marked) override {
    return call([&] { return windows_calls::mark_for_deletion(file, marked); });
  }
  BOOL standard_info(HANDLE file, FILE_STANDARD_INFO* info) override {
    return call([&] { return windows_calls::standard_info(file, info); });
  }
  BOOL seek(HANDLE file, std::uint64_t offset) override {
    return call([&] { return windows_calls::seek(file, offset); });
  }
  // Tried without waiting, as the program tries it, and again each time
  // the other run has made a call: the lock is had once the other lets it
  // go, whether the program would poll or give up.
  BOOL lock_byte(HANDLE file, std::uint64_t offset) override {
    for (;;) {
      const BOOL locked = call([&] { return windows_calls::lock_byte(file, offset); });
      const DWORD code = ::GetLastError();
      if (locked || code != ERROR_LOCK_VIOLATION || t_.dead()) return locked;
      const bool again = t_.wait_for_other();
      ::SetLastError(code);
      if (!again) return locked;
    }
  }
  BOOL list_dir(const wchar_t* dir,
                const std::function<void(const wchar_t* name, DWORD attributes)>& each) override {
    return call([&] { return windows_calls::list_dir(dir, each); });
  }
  BOOL delete_file(const wchar_t* path) override {
    return call([&] { return windows_calls::delete_file(path); });
  }
  DWORD file_attributes(const wchar_t* path) override {
    return looked(INVALID_FILE_ATTRIBUTES, [&] { return windows_calls::file_attributes(path); });
  }
  BOOL current_directory(std::wstring& out) override {
    return call([&] { return windows_calls::current_directory(out); });
  }
  BOOL full_path(const wchar_t* path, std::wstring& out) override {
    return call([&] { return windows_calls::full_path(path, out); });
  }
  BOOL final_path(HANDLE file, std::wstring& out) override {
    return call([&] { return windows_calls::final_path(file, out); });
  }
  UINT drive_type(const wchar_t* root) override {
    return looked(UINT{DRIVE_UNKNOWN}, [&] { return windows_calls::drive_type(root); });
  }
  BOOL make_dir(const wchar_t* path) override {
    return call([&] { return windows_calls::make_dir(path); });
  }
  BOOL file_times(HANDLE file, FILETIME* written) override {
    return call([&] { return windows_calls::file_times(file, written); });
  }
  DWORD file_type(HANDLE file) override {
    return looked(DWORD{FILE_TYPE_UNKNOWN}, [&] { return windows_calls::file_type(file); });
  }

 private:
  template <typename F>
  auto call(F f) -> decltype(f()) {
    if (t_.dead()) {
      ::SetLastError(ERROR_OPERATION_ABORTED);
      if constexpr (std::is_same_v<decltype(f()), HANDLE>) {
        return INVALID_HANDLE_VALUE;
      } else {
        return FALSE;
      }
    }
    const auto r = f();
    const DWORD code = ::GetLastError();
    t_.after_call();
    ::SetLastError(code);
    return r;
  }

  // A call whose answer is no BOOL: `dead` once the run is killed.
  template <typename T, typename F>
  T looked(T dead, F f) {
    if (t_.dead()) return dead;
    T answer = dead;
    call([&] {
      answer = f();
      return TRUE;
    });
    return answer;
  }

  turn_taker& t_;
  std::set<HANDLE> appending_;
};

}  // namespace

int run_taking_turns(turn_taker& taker, const std::string& cwd, bool move) {
  turn_calls calls(taker);
  return run_in_process(calls, cwd, move);
}

int run_plainly(const std::string& cwd, bool move) {
  return run_in_process(system_windows_calls(), cwd, move);
}

// Open to write, as vazoze keeps its log while it writes: the move cannot
// hold it.
log_held_open::log_held_open(const std::string& path)
    : handle_(::CreateFileW(fs_path(path).c_str(), FILE_APPEND_DATA, share_all, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {}

log_held_open::~log_held_open() {
  if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
}

}  // namespace logput::testing
