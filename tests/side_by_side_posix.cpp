// The side-by-side sweep's runs on POSIX: `posix_calls` taking turns.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

#include "side_by_side.h"

namespace logput::testing {
namespace {

class turn_calls : public posix_calls {
 public:
  explicit turn_calls(turn_taker& t) : t_(t) {}

  int open(const char* path, int flags, mode_t mode) override {
    // An open waits for another run's lease on the file.
    return waiting_for([&] { return posix_calls::open(path, flags, mode); });
  }
  int openat(int dir_fd, const char* path, int flags) override {
    return call([&] { return posix_calls::openat(dir_fd, path, flags); });
  }
  int fstat(int fd, struct stat* st) override {
    return call([&] { return posix_calls::fstat(fd, st); });
  }
  int stat(const char* path, struct stat* st) override {
    return call([&] { return posix_calls::stat(path, st); });
  }
  int lstat(const char* path, struct stat* st) override {
    return call([&] { return posix_calls::lstat(path, st); });
  }
  int access(const char* path, int mode) override {
    return call([&] { return posix_calls::access(path, mode); });
  }
  int statx(const char* path, unsigned int mask, struct statx* sx) override {
    return call([&] { return posix_calls::statx(path, mask, sx); });
  }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return call([&] { return posix_calls::pread(fd, buffer, size, offset); });
  }
  ssize_t writev(int fd, const struct iovec* pieces, int count) override {
    const bool first = t_.first_target_write();
    if (first && t_.fail_first_write) return call([] { return fail<ssize_t>(ENOSPC); });
    const ssize_t n = call([&] { return posix_calls::writev(fd, pieces, count); });
    t_.die_after_write(first);
    return n;
  }
  ssize_t pwrite(int fd, const void* bytes, std::size_t size, off_t offset) override {
    return call([&] { return posix_calls::pwrite(fd, bytes, size, offset); });
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    return call([&] { return posix_calls::write(fd, bytes, size); });
  }
  void* mmap(std::size_t length, int fd, off_t offset) override {
    return call([&] { return posix_calls::mmap(length, fd, offset); });
  }
  void* mmap_writable(std::size_t length, int fd) override {
    // A run to be killed writes its record to the file, not through a
    // mapping, so that nothing reaches it once it is dead.
    if (t_.die_at_first_write) {
      errno = ENODEV;
      return MAP_FAILED;
    }
    return call([&] { return posix_calls::mmap_writable(length, fd); });
  }
  int munmap(void* base, std::size_t length) override {
    if (t_.dead()) return posix_calls::munmap(base, length);
    return call([&] { return posix_calls::munmap(base, length); });
  }
  // No power is cut here: a sync changes nothing the runs can see, and the
  // real one would only cost time.
  int fdatasync(int) override { return call([] { return 0; }); }
  int fsync(int) override { return call([] { return 0; }); }
  // A killed process's descriptors and mappings go all the same.
  int close(int fd) override {
    if (t_.dead()) return posix_calls::close(fd);
    return call([&] { return posix_calls::close(fd); });
  }
  int ftruncate(int fd, off_t length) override {
    return call([&] { return posix_calls::ftruncate(fd, length); });
  }
  int unlink(const char* path) override { return call([&] { return posix_calls::unlink(path); }); }
  int rename_noreplace(const char* from, const char* to) override {
    return call([&] { return posix_calls::rename_noreplace(from, to); });
  }
  int set_lease(int fd, int type) override {
    return call([&] { return posix_calls::set_lease(fd, type); });
  }
  int get_lease(int fd) override { return call([&] { return posix_calls::get_lease(fd); }); }
  // Whether the program would wait itself or poll, the lock is had once the
  // other run lets it go.
  int flock(int fd, int operation) override {
    return waiting_for([&] { return posix_calls::flock(fd, operation | LOCK_NB); });
  }
  int mkdir(const char* path, mode_t mode) override {
    return call([&] { return posix_calls::mkdir(path, mode); });
  }
  int list_dir(const char* path,
               const std::function<void(const char* name, unsigned char type)>& each) override {
    return call([&] { return posix_calls::list_dir(path, each); });
  }
  char* realpath(const char* path) override {
    return call([&] { return posix_calls::realpath(path); });
  }
  char* getcwd(char* buffer, std::size_t size) override {
    return call([&] { return posix_calls::getcwd(buffer, size); });
  }

 private:
  template <typename T>
  static T fail(int code) {
    errno = code;
    return static_cast<T>(-1);
  }

  template <typename F>
  auto call(F f) -> decltype(f()) {
    using T = decltype(f());
    if (t_.dead()) {
      errno = EIO;
      if constexpr (std::is_same_v<T, void*>) {
        return MAP_FAILED;
      } else if constexpr (std::is_pointer_v<T>) {
        return nullptr;
      } else {
        return static_cast<T>(-1);
      }
    }
    const auto r = f();
    const int saved = errno;
    t_.after_call();
    errno = saved;
    return r;
  }

  // A call the kernel would make wait for the other run: tried without
  // waiting, and again each time the other has made a call.
  template <typename F>
  int waiting_for(F f) {
    for (;;) {
      const int r = call(f);
      if (r >= 0 || errno != EWOULDBLOCK || t_.dead()) return r;
      const int saved = errno;
      const bool again = t_.wait_for_other();
      errno = saved;
      if (!again) return r;
    }
  }

  turn_taker& t_;
};

}  // namespace

int run_taking_turns(turn_taker& taker, const std::string& cwd, bool move) {
  turn_calls calls(taker);
  return run_in_process(calls, cwd, move);
}

int run_plainly(const std::string& cwd, bool move) {
  return run_in_process(system_calls(), cwd, move);
}

// A reader breaks the move's lease: the log is in use.
log_held_open::log_held_open(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}

log_held_open::~log_held_open() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace logput::testing
