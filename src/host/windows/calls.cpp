/*
 * Passes each call on to Win32 and hands its result back, leaving the reason for a failure in
 * GetLastError for the caller. The calls that return a path share one loop that enlarges the
 * buffer until the text fits. The directory listing is the one call that runs a whole sequence,
 * with a callback for each entry. system_windows_calls gives out the single shared instance.
 */
#include "host/windows/calls.h"

namespace logput {

namespace {

// `out` filled by `get(buffer, size)`, which returns the length it wrote,
// the size it needs when that is more, or 0 when it fails.
template <typename Get>
BOOL grown(std::wstring& out, Get get) {
  // Relies on `get` counting the terminator only when the buffer is too small. A path of 300
  // characters returns 301 against the first 260, then 300 against 301, and is cut to 300. After a
  // failure `out` holds only filler.
  for (DWORD size = MAX_PATH;;) {
    out.assign(size, L'\0');
    const DWORD n = get(out.data(), size);
    if (n == 0) return FALSE;
    if (n < size) {
      out.resize(n);
      return TRUE;
    }
    // Goes round again instead of trusting one retry, since the current directory can grow longer
    // between two calls.
    size = n;
  }
}

}  // namespace

HANDLE windows_calls::create_file(const wchar_t* path, DWORD access, DWORD share,
                                  DWORD disposition, DWORD flags) {
  return ::CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

BOOL windows_calls::read_file(HANDLE file, void* buffer, DWORD size, DWORD* done) {
  // At the end of a file this succeeds with *done at 0, so the count tells the end, not the
  // result.
  return ::ReadFile(file, buffer, size, done, nullptr);
}

BOOL windows_calls::write_file(HANDLE file, const void* buffer, DWORD size, DWORD* done) {
  return ::WriteFile(file, buffer, size, done, nullptr);
}

BOOL windows_calls::flush(HANDLE file) { return ::FlushFileBuffers(file); }

BOOL windows_calls::close(HANDLE file) { return ::CloseHandle(file); }

BOOL windows_calls::standard_info(HANDLE file, FILE_STANDARD_INFO* info) {
  return ::GetFileInformationByHandleEx(file, FileStandardInfo, info, sizeof *info);
}

BOOL windows_calls::file_information(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return ::GetFileInformationByHandle(file, info);
}

BOOL windows_calls::file_size(HANDLE file, LARGE_INTEGER* size) {
  return ::GetFileSizeEx(file, size);
}

// Leaves the file pointer at `length`, so a later read or write through this handle starts there
// unless it seeks first. If the move fails, the end is not touched.
BOOL windows_calls::set_end_of_file(HANDLE file, std::uint64_t length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

// The handle must have been opened with DELETE access.
BOOL windows_calls::mark_for_deletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = marked ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info);
}

BOOL windows_calls::seek(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
}

BOOL windows_calls::lock_byte(HANDLE file, std::uint64_t offset) {
  OVERLAPPED at{};
  // The 64-bit offset goes in as two halves: 0x100000002 becomes Offset 2 and OffsetHigh 1. The
  // byte may lie past the end of the file.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

BOOL windows_calls::list_dir(
    const wchar_t* dir, const std::function<void(const wchar_t* name, DWORD attributes)>& each) {
  std::wstring pattern(dir);
  // A root such as "D:\" already ends in a backslash and becomes "D:\*". An empty `dir` stays a
  // bare "*", which lists the current directory.
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry{};
  const HANDLE find =
      ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  // Nothing matching is an empty listing and a success, with `each` never called; any other error
  // is a failure.
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  BOOL whole = TRUE;
  for (;;) {
    each(entry.cFileName, entry.dwFileAttributes);
    if (!::FindNextFileW(find, &entry)) {
      // FindNextFileW returns FALSE both at the end and on an error, and only the code tells them
      // apart. By then `each` has already had the earlier names, so a caller must be ready to
      // discard them.
      whole = ::GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  }
  // Kept across FindClose, which may overwrite the last error.
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  ::SetLastError(code);
  return whole;
}

BOOL windows_calls::delete_file(const wchar_t* path) { return ::DeleteFileW(path); }

DWORD windows_calls::file_attributes(const wchar_t* path) { return ::GetFileAttributesW(path); }

BOOL windows_calls::current_directory(std::wstring& out) {
  return grown(out, [](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
}

BOOL windows_calls::full_path(const wchar_t* path, std::wstring& out) {
  return grown(out, [&](wchar_t* buffer, DWORD size) {
    return ::GetFullPathNameW(path, size, buffer, nullptr);
  });
}

BOOL windows_calls::final_path(HANDLE file, std::wstring& out) {
  return grown(out, [&](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
}

UINT windows_calls::drive_type(const wchar_t* root) { return ::GetDriveTypeW(root); }

BOOL windows_calls::make_dir(const wchar_t* path) { return ::CreateDirectoryW(path, nullptr); }

BOOL windows_calls::file_times(HANDLE file, FILETIME* written) {
  return ::GetFileTime(file, nullptr, nullptr, written);
}

DWORD windows_calls::file_type(HANDLE file) { return ::GetFileType(file); }

windows_calls& system_windows_calls() {
  // Built on the first call and kept until the program ends, so the reference can be held.
  static windows_calls calls;
  return calls;
}

}  // namespace logput
