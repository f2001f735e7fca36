// The system calls the POSIX file layer makes, behind one seam: the program
// uses them as they are; tests wrap them to fail any one of them, so that
// every failure path runs on real files.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <functional>

#include "host/host.h"

namespace logput {

class posix_calls {
 public:
  virtual ~posix_calls() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual int fstat(int fd, struct stat* st);
  // stat and lstat of a path: what a name names now, through a link or not.
  virtual int stat(const char* path, struct stat* st);
  virtual int lstat(const char* path, struct stat* st);
  // access(2), what this user may do with a path; statx(2) of the entry
  // itself (a link not followed), for the marks that stat does not show.
  virtual int access(const char* path, int mode);
  virtual int statx(const char* path, unsigned int mask, struct statx* sx);
  virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);
  virtual ssize_t writev(int fd, const struct iovec* pieces, int count);
  virtual ssize_t pwrite(int fd, const void* bytes, std::size_t size, off_t offset);
  // write(2), for standard output and standard error.
  virtual ssize_t write(int fd, const void* bytes, std::size_t size);
  // A read-only shared mapping; MAP_FAILED when refused.
  virtual void* mmap(std::size_t length, int fd, off_t offset);
  // A shared mapping to write the start of a small file through.
  virtual void* mmap_writable(std::size_t length, int fd);
  virtual int munmap(void* base, std::size_t length);
  virtual int fdatasync(int fd);
  virtual int fsync(int fd);
  // Starts writing the file's dirty pages out without waiting
  // (sync_file_range(2), SYNC_FILE_RANGE_WRITE where there is one): makes
  // nothing durable, only leaves less for a sync that follows.
  virtual int start_writeback(int fd);
  virtual int close(int fd);
  virtual int ftruncate(int fd, off_t length);
  virtual int unlink(const char* path);
  // Fails with EEXIST when `to` exists.
  virtual int rename_noreplace(const char* from, const char* to);
  // fcntl F_SETLEASE and F_GETLEASE; flock.
  virtual int set_lease(int fd, int type);
  virtual int get_lease(int fd);
  virtual int flock(int fd, int operation);
  // mkdir(2), for the directory of the intent record.
  virtual int mkdir(const char* path, mode_t mode);
  // openat(2), for walking up from the current directory.
  virtual int openat(int dir_fd, const char* path, int flags);
  // The names a directory holds ("." and ".." among them), each with its
  // d_type, handed to `each` as readdir gives them; -1 with errno when the
  // directory cannot be opened or read to its end.
  virtual int list_dir(const char* path,
                       const std::function<void(const char* name, unsigned char type)>& each);
  // realpath(3) into a buffer it allocates (freed by the caller); getcwd(3).
  virtual char* realpath(const char* path);
  virtual char* getcwd(char* buffer, std::size_t size);
  // sigaction(2).
  virtual int sigaction(int signal, const struct sigaction* action, struct sigaction* previous);
};

// What errno `code` means, in the system's words (English, whatever the
// locale: the console shows code page 932).
host_error system_error(int code);

// The calls as the system makes them.
posix_calls& system_calls();

}  // namespace logput
