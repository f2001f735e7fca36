// The system's own calls with failures made on purpose, for tests: the Nth
// call of the kinds chosen fails as the system would fail it. A test sweeps
// N from 1 until the operation goes through, so every call it makes fails
// once.
#pragma once

#include <cerrno>
#include <map>
#include <set>
#include <string_view>
#include <string>

#include "host/posix/calls.h"

namespace logput::testing {

enum class call {
  open, fstat, stat, read, write, mmap, sync, close, truncate, unlink, rename,
  list,    // a directory's listing
  path,    // realpath, getcwd
  signal,   // sigaction
  console,  // a write to standard output or error
};

class failing_calls : public posix_calls {
 public:
  std::set<int> fail_at;  // the counted calls that fail, by number from 1
  // Once a call has failed: the calls after it, of any kind, that fail too
  // (by number from 1), to reach what runs on a failure.
  std::set<int> then_fail;
  std::set<call> counted = {call::open,  call::fstat, call::stat,     call::read,
                            call::write, call::mmap,  call::sync,     call::close,
                            call::truncate, call::unlink, call::rename, call::list,
                            call::path, call::signal};  // not the console's writes
  // The second kind of failure: the call that fails is carried out all
  // the same, then reported as failed, as a network file system's client
  // may report a request it sent twice. A mapping is refused either way.
  bool carry_out = false;
  std::size_t max_write = 0;  // when set, a write takes at most this many bytes
  bool refuse_mmap = false;   // every mapping is refused, as some file systems do
  bool refuse_leases = false;  // leases and locks are refused, as some file systems do

  int calls = 0;  // counted calls so far
  int calls_after_failure = 0;
  std::string failed;  // the kinds of the calls that failed, in turn, each behind a space
  std::string failed_on;  // the path of the last call that failed, where it names or opened one
  static const char* name_of(call c);

  int open(const char* path, int flags, mode_t mode) override;
  int fstat(int fd, struct stat* st) override;
  int stat(const char* path, struct stat* st) override;
  int lstat(const char* path, struct stat* st) override;
  int access(const char* path, int mode) override;
  int statx(const char* path, unsigned int mask, struct statx* sx) override;
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t writev(int fd, const struct iovec* pieces, int count) override;
  ssize_t pwrite(int fd, const void* bytes, std::size_t size, off_t offset) override;
  ssize_t write(int fd, const void* bytes, std::size_t size) override;
  void* mmap(std::size_t length, int fd, off_t offset) override;
  void* mmap_writable(std::size_t length, int fd) override;
  int fdatasync(int fd) override;
  int fsync(int fd) override;
  int start_writeback(int fd) override;
  int close(int fd) override;
  int ftruncate(int fd, off_t length) override;
  int unlink(const char* path) override;
  int rename_noreplace(const char* from, const char* to) override;
  int set_lease(int fd, int type) override;
  int flock(int fd, int operation) override;
  int openat(int dir_fd, const char* path, int flags) override;
  int list_dir(const char* path,
               const std::function<void(const char* name, unsigned char type)>& each) override;
  char* realpath(const char* path) override;
  char* getcwd(char* buffer, std::size_t size) override;
  int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) override;

 private:
  // Whether this call is the one to fail; sets errno for it when it is.
  bool fails(call c, int error, std::string_view on = {});
  std::string_view path_of(int fd) const;
  std::map<int, std::string> opened_;  // what each descriptor it opened names
  // What a failing call returns: -1, after making it when `carry_out`.
  template <typename Call>
  int failed_call(Call&& real) {
    const int error = errno;
    if (carry_out) real();
    errno = error;
    return -1;
  }
};

}  // namespace logput::testing
