/*
 * Forwards the POSIX layer's calls to the system, leaving results and errno for the caller to
 * read. Some wrappers fix arguments, such as the mapping flags; list_dir runs a whole open, read
 * and close sequence. system_error then puts an errno into words, and system_calls hands out the
 * one shared object.
 */
#include "host/posix/calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/texts.h"

namespace logput {

// The leading :: is needed throughout: without it the name would find the member itself, not the
// system's function.
int posix_calls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int posix_calls::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int posix_calls::stat(const char* path, struct stat* st) { return ::stat(path, st); }
int posix_calls::lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int posix_calls::access(const char* path, int mode) { return ::access(path, mode); }
int posix_calls::statx(const char* path, unsigned int mask, struct statx* sx) {
  return ::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, mask, sx);
}
ssize_t posix_calls::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  return ::pread(fd, buffer, size, offset);
}
ssize_t posix_calls::writev(int fd, const struct iovec* pieces, int count) {
  return ::writev(fd, pieces, count);
}
ssize_t posix_calls::pwrite(int fd, const void* bytes, std::size_t size, off_t offset) {
  return ::pwrite(fd, bytes, size, offset);
}
ssize_t posix_calls::write(int fd, const void* bytes, std::size_t size) {
  return ::write(fd, bytes, size);
}
void* posix_calls::mmap(std::size_t length, int fd, off_t offset) {
  // Not populated: faulting the pages in as the scan comes to them maps them
  // faster than MAP_POPULATE does.
  return ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, offset);
}
void* posix_calls::mmap_writable(std::size_t length, int fd) {
  // A shared writable mapping needs `fd` open for reading and writing. It doesn't lengthen the
  // file: touching a page wholly past the end raises SIGBUS.
  return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}
int posix_calls::munmap(void* base, std::size_t length) { return ::munmap(base, length); }
int posix_calls::fdatasync(int fd) { return ::fdatasync(fd); }
int posix_calls::fsync(int fd) { return ::fsync(fd); }
int posix_calls::start_writeback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Offset 0 with length 0 means the whole file, to its end.
  return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  return 0;
#endif
}
int posix_calls::close(int fd) { return ::close(fd); }
int posix_calls::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int posix_calls::unlink(const char* path) { return ::unlink(path); }
int posix_calls::rename_noreplace(const char* from, const char* to) {
  // The check and the rename are one step in the kernel, so a file that appears at `to` just
  // before isn't overwritten.
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int posix_calls::set_lease(int fd, int type) { return ::fcntl(fd, F_SETLEASE, type); }
int posix_calls::get_lease(int fd) { return ::fcntl(fd, F_GETLEASE); }
int posix_calls::flock(int fd, int operation) { return ::flock(fd, operation); }
int posix_calls::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int posix_calls::openat(int dir_fd, const char* path, int flags) {
  return ::openat(dir_fd, path, flags);
}
int posix_calls::list_dir(const char* path,
                          const std::function<void(const char* name, unsigned char type)>& each) {
  DIR* d = ::opendir(path);
  // errno is still the one opendir set.
  if (d == nullptr) return -1;
  for (;;) {
    // Reset on every round, because `each` may leave an errno of its own behind.
    errno = 0;  // only readdir's own errno tells a failed read
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    // The name may be overwritten by the next readdir, so `each` must copy what it keeps.
    each(entry->d_name, entry->d_type);
  }
  // Kept across closedir, which may change errno. It is 0 at the true end; after a failed read,
  // `each` has already had the earlier names.
  const int error = errno;
  ::closedir(d);  // a directory read: nothing to lose
  errno = error;
  return error != 0 ? -1 : 0;
}
char* posix_calls::realpath(const char* path) { return ::realpath(path, nullptr); }
char* posix_calls::getcwd(char* buffer, std::size_t size) { return ::getcwd(buffer, size); }
int posix_calls::sigaction(int signal, const struct sigaction* action,
                           struct sigaction* previous) {
  return ::sigaction(signal, action, previous);
}

host_error system_error(int code) {
  // Null for a number the C library doesn't know; the reason then ends in the number itself.
  const char* words = ::strerrordesc_np(code);
  return {code, words != nullptr ? words : std::string(text::error_number) + std::to_string(code)};
}

posix_calls& system_calls() {
  // Built on the first call, so it is ready even for a caller that runs during static
  // initialisation.
  static posix_calls calls;
  return calls;
}

}  // namespace logput
