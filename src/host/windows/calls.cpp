#include "host/windows/calls.h"

namespace logput {

HANDLE windows_calls::create_file(const wchar_t* path, DWORD access, DWORD share,
                                  DWORD disposition, DWORD flags) {
  return ::CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

BOOL windows_calls::read_file(HANDLE file, void* buffer, DWORD size, DWORD* done) {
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

BOOL windows_calls::set_end_of_file(HANDLE file, std::uint64_t length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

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
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

windows_calls& system_windows_calls() {
  static windows_calls calls;
  return calls;
}

}  // namespace logput
