// The system calls the Windows file layer makes, behind one seam: the
// program uses them as they are; tests wrap them to fail any one of them,
// so that every failure path runs on real files. What touches no file
// stays direct: the error code and its words, code page conversions and
// ordinal comparison, the environment, the command line, the console and
// its handler, Sleep, the process id; the watcher has a seam of its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace logput {

class windows_calls {
 public:
  virtual ~windows_calls() = default;
  // CreateFileW with no security attributes and no template.
  virtual HANDLE create_file(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                             DWORD flags);
  virtual BOOL read_file(HANDLE file, void* buffer, DWORD size, DWORD* done);
  virtual BOOL write_file(HANDLE file, const void* buffer, DWORD size, DWORD* done);
  virtual BOOL flush(HANDLE file);
  virtual BOOL close(HANDLE file);
  virtual BOOL file_information(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
  virtual BOOL file_size(HANDLE file, LARGE_INTEGER* size);
  // SetFilePointerEx to `length`, then SetEndOfFile.
  virtual BOOL set_end_of_file(HANDLE file, std::uint64_t length);
  // The file goes when its last handle closes (`marked` false: it stays).
  virtual BOOL mark_for_deletion(HANDLE file, bool marked = true);
  // GetFileInformationByHandleEx, FileStandardInfo: links, deletion pending.
  virtual BOOL standard_info(HANDLE file, FILE_STANDARD_INFO* info);
  // SetFilePointerEx to `offset`, for the next read or write.
  virtual BOOL seek(HANDLE file, std::uint64_t offset);
  // LockFileEx, exclusive, failing at once: the one byte at `offset`.
  virtual BOOL lock_byte(HANDLE file, std::uint64_t offset);
  // FindFirstFileExW / FindNextFileW over `dir`: every name, "." and ".."
  // too, with the attributes the listing gives; FALSE, the error kept, when
  // it cannot be listed to its end.
  virtual BOOL list_dir(const wchar_t* dir,
                        const std::function<void(const wchar_t* name, DWORD attributes)>& each);
  virtual BOOL delete_file(const wchar_t* path);
  // GetFileAttributesW: INVALID_FILE_ATTRIBUTES when nothing is there.
  virtual DWORD file_attributes(const wchar_t* path);
  // GetCurrentDirectoryW into `out`; FALSE when there is none.
  virtual BOOL current_directory(std::wstring& out);
  // GetFullPathNameW of `path` into `out`.
  virtual BOOL full_path(const wchar_t* path, std::wstring& out);
  // GetFinalPathNameByHandleW, normalised, with a DOS volume name ("\\?\"
  // in front).
  virtual BOOL final_path(HANDLE file, std::wstring& out);
  // GetDriveTypeW of a root such as "D:\".
  virtual UINT drive_type(const wchar_t* root);
  // CreateDirectoryW with no security attributes.
  virtual BOOL make_dir(const wchar_t* path);
  // GetFileTime: the last write.
  virtual BOOL file_times(HANDLE file, FILETIME* written);
  // GetFileType: FILE_TYPE_DISK for a file on a disk.
  virtual DWORD file_type(HANDLE file);
};

// The calls as the system makes them.
windows_calls& system_windows_calls();

}  // namespace logput
