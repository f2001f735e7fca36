/*
 * Makes chosen system calls fail on purpose. Most overrides first ask fails(), which numbers the
 * call, notes a failure and sets errno; when no failure is due they go on to posix_calls
 * unchanged. A due failure of a call that changes something goes through failed_call(), which can
 * still carry it out, while one that only looks simply returns its error value. The counters and
 * the descriptor table last as long as the object, so the numbering runs on across operations made
 * with it.
 */
#include "failing_calls.h"

#include <sys/mman.h>

#include <algorithm>
#include <vector>

namespace logput::testing {

const char* failing_calls::name_of(call c) {
  switch (c) {
    case call::open: return "open";
    case call::fstat: return "fstat";
    case call::stat: return "stat";
    case call::read: return "read";
    case call::write: return "write";
    case call::mmap: return "mmap";
    case call::sync: return "sync";
    case call::close: return "close";
    case call::truncate: return "truncate";
    case call::unlink: return "unlink";
    case call::rename: return "rename";
    case call::list: return "list";
    case call::path: return "path";
    case call::signal: return "signal";
    case call::console: return "console";
  }
  return "?";
}

// Two counts run side by side: `calls` for the counted kinds, and `calls_after_failure` for
// whatever comes here once something has failed. With fail_at {3} and then_fail {1}, the third
// counted call fails, and so does the very next call, even of a kind that is not counted.
bool failing_calls::fails(call c, int error, std::string_view on) {
  // The failing call is not number 1 of the calls after it: `failed` is still empty here while
  // that call is judged, so the count starts with the next one.
  bool due = !failed.empty() && then_fail.count(++calls_after_failure) != 0;
  // The left side is tested first, so a kind left out of `counted` does not use up a number of the
  // sweep.
  if (counted.count(c) != 0 && fail_at.count(++calls) != 0) due = true;
  if (!due) return false;
  failed += ' ';
  failed += name_of(c);
  // A call that passes no path empties this, even when an earlier failure had filled it.
  failed_on = on;
  errno = error;
  return true;
}

// The view points into opened_, so it holds only until that entry is erased or overwritten. A
// descriptor that open() did not record gives an empty view.
std::string_view failing_calls::path_of(int fd) const {
  const auto it = opened_.find(fd);
  return it == opened_.end() ? std::string_view() : std::string_view(it->second);
}

int failing_calls::open(const char* path, int flags, mode_t mode) {
  if (fails(call::open, EMFILE, path)) {
    // Made, then reported as failed: the descriptor is the system's alone.
    return failed_call([&] {
      const int fd = posix_calls::open(path, flags, mode);
      if (fd >= 0) posix_calls::close(fd);
    });
  }
  const int fd = posix_calls::open(path, flags, mode);
  // Descriptor numbers are reused, so this replaces whatever an earlier file left under the same
  // number.
  if (fd >= 0) opened_[fd] = path;
  return fd;
}

int failing_calls::fstat(int fd, struct stat* st) {
  // Looking changes nothing on the system, so there is no effect to carry out and a plain -1 is
  // enough.
  if (fails(call::fstat, EIO, path_of(fd))) return -1;
  return posix_calls::fstat(fd, st);
}

int failing_calls::stat(const char* path, struct stat* st) {
  if (fails(call::stat, EIO)) return -1;
  return posix_calls::stat(path, st);
}

int failing_calls::lstat(const char* path, struct stat* st) {
  if (fails(call::stat, EIO)) return -1;
  return posix_calls::lstat(path, st);
}

int failing_calls::access(const char* path, int mode) {
  if (fails(call::stat, EIO)) return -1;
  return posix_calls::access(path, mode);
}

int failing_calls::statx(const char* path, unsigned int mask, struct statx* sx) {
  if (fails(call::stat, EIO)) return -1;
  return posix_calls::statx(path, mask, sx);
}

ssize_t failing_calls::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (fails(call::read, EIO, path_of(fd))) return -1;
  return posix_calls::pread(fd, buffer, size, offset);
}

ssize_t failing_calls::writev(int fd, const struct iovec* pieces, int count) {
  // A failure that is carried out writes the pieces whole, as max_write is applied only further
  // down.
  if (fails(call::write, ENOSPC))
    return failed_call([&] { posix_calls::writev(fd, pieces, count); });
  if (max_write == 0) return posix_calls::writev(fd, pieces, count);
  // Offer the system no more than max_write bytes, as a short write would.
  std::vector<struct iovec> cut;
  // With max_write 10 and pieces of 6 and 8 bytes, the first is taken whole and leaves room for 4,
  // the second is cut to 4, and later pieces are dropped.
  std::size_t room = max_write;
  for (int i = 0; i < count && room > 0; ++i) {
    const std::size_t take = std::min(room, pieces[i].iov_len);
    cut.push_back({pieces[i].iov_base, take});
    room -= take;
  }
  return posix_calls::writev(fd, cut.data(), static_cast<int>(cut.size()));
}

ssize_t failing_calls::pwrite(int fd, const void* bytes, std::size_t size, off_t offset) {
  if (fails(call::write, ENOSPC, path_of(fd)))
    return failed_call([&] { posix_calls::pwrite(fd, bytes, size, offset); });
  return posix_calls::pwrite(fd, bytes, size, offset);
}

ssize_t failing_calls::write(int fd, const void* bytes, std::size_t size) {
  // Uncounted, they are no calls of the sweep at all, not even after a failure.
  if (counted.count(call::console) != 0 && fails(call::console, EIO))
    return failed_call([&] { posix_calls::write(fd, bytes, size); });
  return posix_calls::write(fd, bytes, size);
}

void* failing_calls::mmap(std::size_t length, int fd, off_t offset) {
  // refuse_mmap is tested first, so a mapping refused that way takes no number and leaves no trace
  // in `failed`. It also skips the errno set by fails(), which is why errno is set below for both
  // cases.
  if (refuse_mmap || fails(call::mmap, ENODEV)) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  return posix_calls::mmap(length, fd, offset);
}

void* failing_calls::mmap_writable(std::size_t length, int fd) {
  if (refuse_mmap || fails(call::mmap, ENODEV)) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  return posix_calls::mmap_writable(length, fd);
}

int failing_calls::fdatasync(int fd) {
  // fdatasync, fsync and start_writeback are one kind and share one numbering, so a sweep meets
  // them in the order they are made.
  if (fails(call::sync, EIO)) return failed_call([&] { posix_calls::fdatasync(fd); });
  return posix_calls::fdatasync(fd);
}

int failing_calls::fsync(int fd) {
  if (fails(call::sync, EIO)) return failed_call([&] { posix_calls::fsync(fd); });
  return posix_calls::fsync(fd);
}

int failing_calls::start_writeback(int fd) {
  if (fails(call::sync, EIO)) return failed_call([&] { posix_calls::start_writeback(fd); });
  return posix_calls::start_writeback(fd);
}

int failing_calls::close(int fd) {
  // Copied, because the view from path_of() would dangle once the entry is erased on the next
  // line.
  const std::string path(path_of(fd));
  opened_.erase(fd);
  if (fails(call::close, EIO, path)) {
    posix_calls::close(fd);  // the descriptor is gone all the same, as on Linux
    return -1;
  }
  return posix_calls::close(fd);
}

int failing_calls::ftruncate(int fd, off_t length) {
  if (fails(call::truncate, EIO)) return failed_call([&] { posix_calls::ftruncate(fd, length); });
  return posix_calls::ftruncate(fd, length);
}

int failing_calls::unlink(const char* path) {
  if (fails(call::unlink, EACCES)) return failed_call([&] { posix_calls::unlink(path); });
  return posix_calls::unlink(path);
}

int failing_calls::rename_noreplace(const char* from, const char* to) {
  if (fails(call::rename, EACCES))
    return failed_call([&] { posix_calls::rename_noreplace(from, to); });
  return posix_calls::rename_noreplace(from, to);
}

int failing_calls::set_lease(int fd, int type) {
  // Leases and locks never reach fails(): refusing them shifts no number of a sweep and is not
  // noted in `failed`.
  if (refuse_leases) {
    errno = EINVAL;
    return -1;
  }
  return posix_calls::set_lease(fd, type);
}

int failing_calls::flock(int fd, int operation) {
  if (refuse_leases) {
    errno = ENOLCK;
    return -1;
  }
  return posix_calls::flock(fd, operation);
}

int failing_calls::openat(int dir_fd, const char* path, int flags) {
  if (fails(call::open, EMFILE)) {
    return failed_call([&] {
      const int fd = posix_calls::openat(dir_fd, path, flags);
      if (fd >= 0) posix_calls::close(fd);
    });
  }
  return posix_calls::openat(dir_fd, path, flags);
}

int failing_calls::list_dir(const char* path,
                            const std::function<void(const char* name, unsigned char type)>& each) {
  // A failure made here comes before the first entry, so `each` is not called at all.
  if (fails(call::list, EIO)) return -1;
  return posix_calls::list_dir(path, each);
}

char* failing_calls::realpath(const char* path) {
  // Failure is a null pointer here and in getcwd, so failed_call(), which returns -1, does not
  // fit.
  if (fails(call::path, EIO)) return nullptr;
  return posix_calls::realpath(path);
}

char* failing_calls::getcwd(char* buffer, std::size_t size) {
  if (fails(call::path, EACCES)) return nullptr;
  return posix_calls::getcwd(buffer, size);
}

int failing_calls::sigaction(int signal, const struct sigaction* action,
                             struct sigaction* previous) {
  if (fails(call::signal, EINVAL)) return -1;
  return posix_calls::sigaction(signal, action, previous);
}

}  // namespace logput::testing
