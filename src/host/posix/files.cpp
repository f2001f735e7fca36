// Files on a POSIX host: sources read in large mapped windows (small ones
// simply read), targets appended to with writev, and everything needed to
// take an append back.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <climits>
#include <cstdint>
#include <vector>

#include "host/dos_names.h"
#include "host/posix/calls.h"
#include "host/posix/files.h"
#include "host/posix/guards.h"
#include "text/texts.h"

namespace logput {

namespace {

// Sources at least this large are mapped, a window at a time; smaller ones
// are read. A block stays valid until the call after next, so the writer
// can keep its last pieces until its next write boundary, which lies in the
// block after (windows are larger than the writer's 1 MiB batches). Only
// two blocks are ever held, so memory does not grow with the log.
constexpr std::uint64_t map_threshold = 1 << 20;
constexpr std::size_t window_size = 2 << 20;
constexpr std::size_t read_buffer_size = 256 * 1024;
constexpr std::size_t min_read_buffer_size = 4096;
constexpr useconds_t lease_poll_us = 10000;

}  // namespace

// A file cut short while it is mapped raises SIGBUS on the first access
// past its new end, and so does a page written to that the file system has
// no room for. The handler puts a zero page over the page of the window it
// falls in and marks that window damaged; the input then fails its next
// read, and the append is taken back; the intent record is written instead.
struct guarded_window {
  volatile std::uintptr_t base = 0;  // 0: a free slot
  volatile std::size_t length = 0;
  volatile sig_atomic_t writable = 0;
  volatile sig_atomic_t damaged = 0;
};

namespace {

constexpr std::size_t guard_slots = 8;  // two windows an input, and the record
guarded_window guarded[guard_slots];
std::uintptr_t page_size = 4096;
struct sigaction previous_bus_action;
volatile sig_atomic_t bus_handler_installed = 0;

void on_bus_error(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (guarded_window& window : guarded) {
    const std::uintptr_t base = window.base;
    if (base == 0 || address < base || address - base >= window.length) continue;
    void* at = reinterpret_cast<void*>(address & ~(page_size - 1));
    const int protection = window.writable != 0 ? PROT_READ | PROT_WRITE : PROT_READ;
    // Straight to the system: a signal handler may call nothing else.
    if (::mmap(at, page_size, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
      break;
    window.damaged = 1;
    return;
  }
  // Not ours: fall back to what was there, and let the access fault again.
  // Inside a handler there is nowhere to say a failure: the fault then
  // comes back here, and this handler, gone from the window, lets it be.
  ::sigaction(signal, &previous_bus_action, nullptr);
  bus_handler_installed = 0;
}

// False when the handler cannot be had: nothing is then mapped, the file
// is read instead.
bool install_bus_handler(posix_calls& calls) {
  if (bus_handler_installed != 0) return true;
  page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (calls.sigaction(SIGBUS, &action, &previous_bus_action) != 0) return false;
  bus_handler_installed = 1;
  return true;
}

guarded_window* claim_guard(const void* base, std::size_t length, bool writable = false) {
  for (guarded_window& window : guarded) {
    if (window.base != 0) continue;
    window.length = length;
    window.writable = writable ? 1 : 0;
    window.damaged = 0;
    window.base = reinterpret_cast<std::uintptr_t>(base);  // last: the handler reads it first
    return &window;
  }
  return nullptr;
}

host_error refusal(int code, std::string_view reason) { return {code, std::string(reason)}; }


// Opens `host_path` for writing, when it still names the file `id`; -1,
// and `why` set, when it does not.
int open_if_same(const std::string& host_path, file_identity id, posix_calls& calls,
                 host_error& why) {
  const int fd = calls.open(host_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    why = system_error(errno);
    return -1;
  }
  struct stat st;
  if (calls.fstat(fd, &st) != 0) {
    why = system_error(errno);
  } else if (identity_of(st) == id) {
    return fd;
  } else {
    why = refusal(0, text::name_taken);
  }
  calls.close(fd);
  return -1;
}

}  // namespace

guarded_window* guard_writable_mapping(posix_calls& calls, void* base, std::size_t length) {
  return install_bus_handler(calls) ? claim_guard(base, length, true) : nullptr;
}

bool mapping_damaged(const guarded_window& guard) { return guard.damaged != 0; }

void unguard_mapping(guarded_window& guard) { guard.base = 0; }

bool owner_may_write(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

file_identity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

// A descriptor that is closed when it goes, unless released.
class fd_guard {
 public:
  fd_guard(posix_calls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~fd_guard() {
    if (fd_ >= 0) calls_.close(fd_);
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  int release() { return std::exchange(fd_, -1); }

 private:
  posix_calls& calls_;
  int fd_;
};

class posix_input : public input_file {
 public:
  posix_input(int fd, std::string path, file_identity id, std::uint64_t size, std::uint64_t from,
              std::function<void()> on_removed, posix_calls& calls)
      : fd_(fd), path_(std::move(path)), id_(id),
        mapped_end_(size >= map_threshold && from == 0 ? size : 0), offset_(from),
        // A small log gets a buffer its size (and one byte to see the end
        // in one read): clearing a full buffer costs more than reading it.
        buffer_size_(static_cast<std::size_t>(
            std::clamp<std::uint64_t>(size - std::min(size, from) + 1, min_read_buffer_size,
                                      read_buffer_size))),
        on_removed_(std::move(on_removed)),
        calls_(calls) {}

  ~posix_input() override {
    for (window& w : windows_) release(w);
    if (leased_) release_lease(calls_, fd_);
    calls_.close(fd_);
  }

  std::optional<byte_span> next_block() override {
    // The block before last goes; any window that was cut short fails the read.
    if (!release(windows_[turn_]) || damaged(windows_[turn_ ^ 1])) {
      error_ = refusal(EIO, text::cut_short);
      return std::nullopt;
    }
    std::optional<byte_span> block;
    if (offset_ < mapped_end_) block = map_next();
    if (!block && offset_ >= mapped_end_) block = read_next();
    if (block) turn_ ^= 1;
    return block;
  }

  bool intact() override {
    if (damaged(windows_[0]) || damaged(windows_[1])) {
      error_ = refusal(EIO, text::cut_short);
      return false;
    }
    struct stat st;
    if (calls_.fstat(fd_, &st) != 0) {
      error_ = system_error(errno);
      return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) < offset_) {
      error_ = refusal(EIO, text::cut_short);
      return false;
    }
    return true;
  }

  file_identity identity() const override { return id_; }
  std::string host_name() const override { return path_; }

  guard_result hold() override {
    const guard_result r = take_write_lease(calls_, fd_);
    leased_ = r == guard_result::held;
    if (r != guard_result::held) error_ = system_error(errno);
    return r;
  }

  bool disturbed() override { return leased_ && lease_broken(calls_, fd_); }

  bool sync_removal() override {
    const int r = sync_directory_of(calls_, path_);
    if (r != 0) error_ = system_error(r);
    return r == 0;
  }

  delete_result remove() override {
    struct stat by_fd;
    if (calls_.fstat(fd_, &by_fd) != 0) {
      error_ = system_error(errno);
      return delete_result::failed;
    }
    const auto named = names_log(path_);
    if (!named) return delete_result::failed;
    if (!*named || static_cast<std::uint64_t>(by_fd.st_size) != offset_)
      return delete_result::changed;
    if (disturbed()) return delete_result::opened;
    // Read-only means read-only for every user here, root included; a
    // link's own mode says nothing.
    if (!owner_may_write(by_fd)) {
      error_ = refusal(EACCES, text::is_read_only);
      return delete_result::failed;
    }
    if (!leased_) return unlink_log(path_);
    // An opener that had found the log by its name when it was deleted
    // would write on into the deleted file once the lease is gone. Set
    // aside first, the log is still there for such an opener, which waits
    // for the lease a moment later and is seen; the log then goes back.
    const std::string aside = set_aside_name(path_);
    if (calls_.rename_noreplace(path_.c_str(), aside.c_str()) != 0) {
      const int code = errno;
      // A rename reported as failed may have been made all the same.
      const auto moved = names_log(aside);
      if (!moved || !*moved) {
        error_ = system_error(code);
        return delete_result::failed;
      }
    }
    ::usleep(opener_grace_us);
    const auto same = names_log(aside);
    if (!same || !*same || disturbed()) {
      const host_error seen = error_;
      if (!put_back(aside)) return delete_result::hidden;
      if (!same) {
        error_ = seen;
        return delete_result::failed;
      }
      return *same ? delete_result::opened : delete_result::changed;
    }
    return unlink_log(aside);
  }

 private:
  // Long enough for an opener that found the name just before it was set
  // aside to reach the lease.
  static constexpr useconds_t opener_grace_us = 500;

  // Whether `path` names the log that was read: the file itself, or a link
  // that leads to it (the link is what a move removes). nullopt, with the
  // reason, when that cannot be seen.
  std::optional<bool> names_log(const std::string& path) {
    struct stat st;
    if (calls_.lstat(path.c_str(), &st) == 0) {
      const bool link = S_ISLNK(st.st_mode);
      if (path == path_) is_link_ = link;
      if (!link || calls_.stat(path.c_str(), &st) == 0) return identity_of(st) == id_;
    }
    if (errno == ENOENT) return false;
    error_ = system_error(errno);
    error_.reason = shown_host_path(path) + ": " + error_.reason;
    return std::nullopt;
  }

  // Whether the log is still there after an unlink of `path` that reported
  // a failure: under that name, or, a file rather than a link, linked
  // still. A client may report a removal it made as failed.
  bool still_there(const std::string& path) {
    const auto named = names_log(path);
    if (!named || *named) return true;
    struct stat st;
    return is_link_ ? false : calls_.fstat(fd_, &st) != 0 || st.st_nlink > 0;
  }

  // Puts the log set aside back under its name; false, with the host path
  // it stays hidden under, when that cannot be done.
  bool put_back(const std::string& aside) {
    if (calls_.rename_noreplace(aside.c_str(), path_.c_str()) == 0) return true;
    const int code = errno;
    const auto back = names_log(path_);
    if (back && *back) return true;  // made, though reported as failed
    error_ = system_error(code);
    error_.reason = std::string(text::kept_as) +
                    shown_host_path(absolute_host_path(calls_, aside)) +
                    ": " + error_.reason;
    return false;
  }

  delete_result unlink_log(const std::string& path) {
    if (calls_.unlink(path.c_str()) != 0) {
      const host_error failed = system_error(errno);
      if (still_there(path)) {
        error_ = failed;
        if (path != path_ && !put_back(path)) {
          error_.reason = failed.reason + "; " + error_.reason;
          return delete_result::hidden;
        }
        return delete_result::failed;
      }
    }
    if (on_removed_) on_removed_();
    return delete_result::deleted;
  }

  struct window {
    unsigned char* data = nullptr;
    std::size_t length = 0;
    guarded_window* guard = nullptr;
  };

  static bool damaged(const window& w) { return w.guard != nullptr && w.guard->damaged != 0; }

  // Unmaps a window; false when it turned out to be cut short while in use.
  bool release(window& w) {
    if (w.data == nullptr) return true;
    const bool ok = !damaged(w);
    calls_.munmap(w.data, w.length);
    w.guard->base = 0;
    w = window{};
    return ok;
  }

  // The next window; nullopt when the file cannot be mapped (a file system
  // that refuses it, no address space): the rest is then read.
  std::optional<byte_span> map_next() {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(window_size, mapped_end_ - offset_));
    void* p = install_bus_handler(calls_) ? calls_.mmap(length, fd_, static_cast<off_t>(offset_))
                                    : MAP_FAILED;
    guarded_window* guard = p == MAP_FAILED ? nullptr : claim_guard(p, length);
    if (guard == nullptr) {
      if (p != MAP_FAILED) calls_.munmap(p, length);
      mapped_end_ = offset_;
      return std::nullopt;
    }
    windows_[turn_] = {static_cast<unsigned char*>(p), length, guard};
    offset_ += length;
    return byte_span(static_cast<unsigned char*>(p), length);
  }

  // Reads on from the offset, so that a log that grows meanwhile is read to
  // its new end.
  std::optional<byte_span> read_next() {
    // A plain file reads short only at its end: no read is needed to see it.
    if (read_short_) return byte_span();
    std::vector<unsigned char>& buffer = buffers_[turn_];
    if (buffer.empty()) buffer.resize(buffer_size_);
    for (;;) {
      const ssize_t n =
          calls_.pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = system_error(errno);
        return std::nullopt;
      }
      offset_ += static_cast<std::uint64_t>(n);
      read_short_ = static_cast<std::size_t>(n) < buffer.size();
      return byte_span(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  int fd_;
  std::string path_;
  file_identity id_;
  bool leased_ = false;
  bool is_link_ = false;  // its name is a link to it
  std::uint64_t mapped_end_;  // sources this large are mapped up to here
  std::uint64_t offset_;
  bool read_short_ = false;   // the last read found the end
  std::size_t buffer_size_;
  std::function<void()> on_removed_;  // tells the host its view lost the file
  // The last two blocks: the one handed out last and the one before.
  window windows_[2];
  std::vector<unsigned char> buffers_[2];
  std::size_t turn_ = 0;  // where the next block goes
  posix_calls& calls_;
};

class posix_output : public output_file {
 public:
  // A file the open made that holds bytes already is another run's too:
  // that run opened it between our creation and our look at it.
  posix_output(int fd, std::string path, bool created, const struct stat& st, posix_calls& calls)
      : fd_(fd), path_(std::move(path)), created_(created && st.st_size == 0),
        id_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
        original_size_(static_cast<std::uint64_t>(st.st_size)), size_(original_size_),
        calls_(calls) {}

  ~posix_output() override {
    if (!settled_) roll_back();
  }

  std::uint64_t size() const override { return size_; }
  file_identity identity() const override { return id_; }
  std::string host_name() const override { return path_; }
  bool created() const override { return created_; }

  guard_result lock() override {
    const guard_result r = lock_exclusive(calls_, fd_, false);
    if (r == guard_result::busy) return r;
    if (r != guard_result::held) error_ = system_error(errno);
    locked_ = r == guard_result::held;
    // Another run may have appended while we waited for the lock: our append
    // starts behind its bytes, and a roll back must leave them.
    struct stat st;
    if (calls_.fstat(fd_, &st) != 0) {
      error_ = system_error(errno);
      return guard_result::failed;
    }
    if (static_cast<std::uint64_t>(st.st_size) != original_size_) {
      original_size_ = size_ = static_cast<std::uint64_t>(st.st_size);
      created_ = false;  // no longer ours alone to remove
    }
    return r;
  }

  std::optional<bool> still_named() override {
    struct stat by_fd;
    struct stat by_path;
    if (calls_.fstat(fd_, &by_fd) != 0) {
      fail(errno);
      return std::nullopt;
    }
    if (by_fd.st_nlink == 0) return false;
    if (calls_.lstat(path_.c_str(), &by_path) != 0) {
      if (errno == ENOENT) return false;
      fail(errno);
      return std::nullopt;
    }
    return identity_of(by_path) == identity_of(by_fd);
  }

  guard_result hold_off_others() override {
    const guard_result r = take_write_lease(calls_, fd_);
    leased_ = r == guard_result::held;
    if (r != guard_result::held) error_ = system_error(errno);
    return r;
  }

  bool write(std::span<const byte_span> pieces) override {
    iovs_.clear();
    for (const byte_span piece : pieces) {
      if (piece.empty()) continue;
      iovs_.push_back({const_cast<unsigned char*>(piece.data()), piece.size()});
    }
    return write_all();
  }

  bool sync() override {
    if (calls_.fdatasync(fd_) != 0) return fail(errno);
    // A new file is durable only once its directory entry is.
    if (!created_) return true;
    const int r = sync_directory_of(calls_, path_);
    return r == 0 || fail(r);
  }

  bool close() override {
    // The lease goes with the descriptor.
    const int r = calls_.close(fd_);
    fd_ = -1;
    if (r != 0) return fail(errno);  // still to be taken back, by the file's name
    settled_ = true;
    return true;
  }

  // Durable before the record that asked for it is cleared.
  bool cut_to(std::uint64_t length) override {
    return cut(fd_, length) && (calls_.fdatasync(fd_) == 0 || fail(errno));
  }

  bool remove_file() override {
    if (calls_.unlink(path_.c_str()) != 0 && !gone(fd_)) return false;
    const int r = sync_directory_of(calls_, path_);
    return r == 0 || fail(r);
  }

  void keep() override {
    let_others_in();
    if (fd_ >= 0) calls_.close(fd_);
    fd_ = -1;
    settled_ = true;
  }

  bool roll_back() override {
    if (settled_) return false;  // closed for good: nothing left to take back
    settled_ = true;
    // Our own cut would break our lease and wait for ourselves.
    let_others_in();
    // A failed close leaves no descriptor: the file is found again by its
    // name, and must be the one we appended to.
    const int fd = fd_ >= 0 ? fd_ : open_if_same(path_, id_, calls_, error_);
    fd_ = -1;
    if (fd < 0) return false;
    fd_guard guard(calls_, fd);
    if (size_ == original_size_ && !created_) return true;  // nothing of ours to take back
    // Only under the lock: a run that waits for it has opened the file and
    // looks again once it has the lock. A file we made and never wrote is
    // left to a run that holds it now.
    if (!locked_ && lock_exclusive(calls_, fd, false) == guard_result::busy)
      return size_ == original_size_;
    if (!untouched_by_others(fd)) return false;
    if (created_) return still_ours(fd) && (calls_.unlink(path_.c_str()) == 0 || gone(fd));
    return cut(fd, original_size_);
  }

 private:
  bool cut(int fd, std::uint64_t length) {
    if (calls_.ftruncate(fd, static_cast<off_t>(length)) == 0) return true;
    // A cut reported as failed may have been made.
    const int code = errno;
    struct stat st;
    if (calls_.fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == length)
      return true;
    return fail(code);
  }

  bool fail(int code) {
    error_ = system_error(code);
    return false;
  }

  // Whether a removal reported as failed was made all the same.
  bool gone(int fd) {
    const int code = errno;
    struct stat st;
    if (calls_.fstat(fd, &st) == 0 && st.st_nlink == 0) return true;
    return fail(code);
  }

  // After a write reported as failed: what of it reached the file all the
  // same is ours to take back, once the bytes there are the ones offered.
  void count_what_landed(std::size_t first) {
    struct stat st;
    if (calls_.fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= size_) return;
    std::uint64_t grown = static_cast<std::uint64_t>(st.st_size) - size_;
    std::vector<unsigned char> there;
    std::uint64_t at = size_;
    for (std::size_t i = first; i < iovs_.size() && grown > 0; ++i) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(grown, iovs_[i].iov_len));
      there.resize(n);
      if (calls_.pread(fd_, there.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
          std::memcmp(there.data(), iovs_[i].iov_base, n) != 0)
        return;
      at += n;
      grown -= n;
    }
    if (grown == 0) size_ = at;
  }

  void let_others_in() {
    if (leased_ && fd_ >= 0) release_lease(calls_, fd_);
    leased_ = false;
  }

  // Writes all queued pieces, looping over short writes.
  bool write_all() {
    std::size_t first = 0;
    while (first < iovs_.size()) {
      const int count = static_cast<int>(std::min<std::size_t>(iovs_.size() - first, IOV_MAX));
      const ssize_t n = calls_.writev(fd_, iovs_.data() + first, count);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int code = errno;
        count_what_landed(first);
        return fail(code);
      }
      if (n == 0) return fail(EIO);
      auto done = static_cast<std::size_t>(n);
      size_ += done;
      while (done > 0 && first < iovs_.size()) {
        const std::size_t step = std::min(done, iovs_[first].iov_len);
        iovs_[first].iov_base = static_cast<unsigned char*>(iovs_[first].iov_base) + step;
        iovs_[first].iov_len -= step;
        done -= step;
        if (iovs_[first].iov_len == 0) ++first;
      }
    }
    return true;
  }

  // Whether the file holds just what it had and what we wrote: a program
  // that appended meanwhile would lose its bytes to the cut.
  bool untouched_by_others(int fd) {
    struct stat st;
    if (calls_.fstat(fd, &st) != 0) return fail(errno);
    if (static_cast<std::uint64_t>(st.st_size) == size_) return true;
    error_ = refusal(0, text::written_meanwhile);
    return false;
  }

  // Whether the path still names the file that was created.
  bool still_ours(int fd) {
    struct stat by_path;
    struct stat by_fd;
    if (calls_.lstat(path_.c_str(), &by_path) != 0) return fail(errno);
    if (calls_.fstat(fd, &by_fd) != 0) return fail(errno);
    if (by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino) return true;
    error_ = refusal(0, text::name_taken);
    return false;
  }

  int fd_;  // -1 once closed
  bool settled_ = false;  // closed or kept for good, or taken back
  std::string path_;
  bool created_;
  bool leased_ = false;
  bool locked_ = false;
  file_identity id_;
  std::uint64_t original_size_;
  std::uint64_t size_;
  std::vector<struct iovec> iovs_;
  posix_calls& calls_;
};


}  // namespace

std::unique_ptr<input_file> open_posix_input(const std::string& host_path, posix_calls& calls,
                                             host_error& why, std::function<void()> on_removed,
                                             std::uint64_t from, std::uint64_t* size) {
  // Non-blocking, so that a FIFO put where a log was opens at once, to be
  // refused below; a plain file reads as usual.
  const int fd = calls.open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    why = system_error(errno);
    return nullptr;
  }
  fd_guard guard(calls, fd);
  struct stat st;
  if (calls.fstat(fd, &st) != 0) {
    why = system_error(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    why = refusal(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, text::not_plain_file);
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return std::make_unique<posix_input>(guard.release(), host_path, identity_of(st),
                                       static_cast<std::uint64_t>(st.st_size), from,
                                       std::move(on_removed), calls);
}

std::unique_ptr<output_file> open_posix_output(const resolved_path& where, posix_calls& calls,
                                               host_error& why) {
  const char* path = where.host_path.c_str();
  // Anything but a plain file is refused before it is opened: opening a
  // device or a FIFO may do something of its own. fstat checks again below.
  struct stat seen;
  if (where.exists && !where.of_kind && calls.stat(path, &seen) == 0 &&
      !S_ISREG(seen.st_mode)) {
    why = refusal(S_ISDIR(seen.st_mode) ? EISDIR : EINVAL, text::not_plain_file);
    return nullptr;
  }
  // Non-blocking: a FIFO put there meanwhile fails at once instead of waiting.
  constexpr int flags = O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC;
  bool created = false;
  int fd = -1;
  if (!where.exists) {
    fd = calls.open(path, flags | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
  }
  // Opened as it is only when someone made it meanwhile: any other failure
  // of the creation is the one to tell.
  if (fd < 0 && (where.exists || errno == EEXIST)) fd = calls.open(path, flags, 0);
  // Another run holds the target's lease for the length of its append: wait
  // for it (polling, as the open must not block), until a signal comes.
  while (fd < 0 && errno == EWOULDBLOCK && caught_signal() == 0) {
    ::usleep(lease_poll_us);
    fd = calls.open(path, flags, 0);
  }
  if (fd < 0) {
    why = system_error(errno);
    return nullptr;
  }
  fd_guard guard(calls, fd);
  const auto refuse = [&](host_error error) -> std::unique_ptr<output_file> {
    why = std::move(error);
    // Made by this open, and not yet locked: nobody else's yet.
    if (created && calls.unlink(path) != 0)
      why.reason += "; " + std::string(text::not_taken_back_empty) + system_error(errno).reason;
    return nullptr;
  };
  struct stat st;
  if (calls.fstat(fd, &st) != 0) return refuse(system_error(errno));
  // Only plain files can be cut back; read-only is read-only for root too.
  if (!S_ISREG(st.st_mode)) return refuse(refusal(EINVAL, text::not_plain_file));
  if (!created && !owner_may_write(st)) return refuse(refusal(EACCES, text::is_read_only));
  return std::make_unique<posix_output>(guard.release(), where.host_path, created, st, calls);
}

std::string set_aside_name(const std::string& host_path) {
  const std::size_t slash = host_path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return host_path.substr(0, base) + "." + host_path.substr(base) + ".logput-moving";
}

std::string absolute_host_path(posix_calls& calls, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (calls.getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

set_aside_state restore_set_aside(const std::string& host_path, file_identity id,
                                  posix_calls& calls, host_error& why) {
  const std::string aside = set_aside_name(host_path);
  struct stat st;
  if (calls.lstat(aside.c_str(), &st) != 0) {
    if (errno == ENOENT) return set_aside_state::none;
    why = system_error(errno);
    return set_aside_state::failed;
  }
  if (S_ISLNK(st.st_mode) && calls.stat(aside.c_str(), &st) != 0) return set_aside_state::none;
  if (!(identity_of(st) == id)) return set_aside_state::none;
  if (calls.rename_noreplace(aside.c_str(), host_path.c_str()) == 0) {
    // Durable before the record that asked for it is cleared.
    const int r = sync_directory_of(calls, host_path);
    if (r == 0) return set_aside_state::restored;
    why = system_error(r);
    return set_aside_state::failed;
  }
  const int code = errno;
  if (calls.lstat(aside.c_str(), &st) != 0 && errno == ENOENT) return set_aside_state::restored;
  why = system_error(code);
  return code == EEXIST ? set_aside_state::name_taken : set_aside_state::failed;
}

std::unique_ptr<output_file> open_recorded_posix_file(const std::string& host_path,
                                                      file_identity id, posix_calls& calls,
                                                      host_error& why) {
  const int fd = open_if_same(host_path, id, calls, why);
  if (fd < 0) return nullptr;
  fd_guard guard(calls, fd);
  struct stat st;
  if (calls.fstat(fd, &st) != 0) {
    why = system_error(errno);
    return nullptr;
  }
  return std::make_unique<posix_output>(guard.release(), host_path, false, st, calls);
}

}  // namespace logput
