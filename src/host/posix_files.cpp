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
#include <climits>
#include <cstdint>
#include <vector>

#include "host/posix_host.h"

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

// A file cut short while it is mapped raises SIGBUS on the first access
// past its new end. The handler puts a zero page over the missing page of
// the window it falls in and marks that window damaged; the input then
// fails its next read, and the append is taken back.
struct guarded_window {
  volatile std::uintptr_t base = 0;  // 0: a free slot
  volatile std::size_t length = 0;
  volatile sig_atomic_t damaged = 0;
};
constexpr std::size_t guard_slots = 8;  // two windows an input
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
    if (::mmap(at, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
      break;
    window.damaged = 1;
    return;
  }
  // Not ours: fall back to what was there, and let the access fault again.
  ::sigaction(signal, &previous_bus_action, nullptr);
  bus_handler_installed = 0;
}

bool install_bus_handler() {
  if (bus_handler_installed != 0) return true;
  page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &previous_bus_action) != 0) return false;
  bus_handler_installed = 1;
  return true;
}

guarded_window* claim_guard(const void* base, std::size_t length) {
  for (guarded_window& window : guarded) {
    if (window.base != 0) continue;
    window.length = length;
    window.damaged = 0;
    window.base = reinterpret_cast<std::uintptr_t>(base);  // last: the handler reads it first
    return &window;
  }
  return nullptr;
}

bool fault_due(int& count, int when) { return when != 0 && ++count == when; }

class posix_input : public input_file {
 public:
  posix_input(int fd, file_identity id, std::uint64_t size, posix_host::fault_counters& faults)
      : fd_(fd), id_(id), mapped_end_(size >= map_threshold ? size : 0), faults_(faults) {}

  ~posix_input() override {
    for (window& w : windows_) release(w);
    ::close(fd_);
  }

  std::optional<byte_span> next_block() override {
    // The block before last goes; any window that was cut short fails the read.
    if (!release(windows_[turn_])) return std::nullopt;
    if (damaged(windows_[turn_ ^ 1])) return std::nullopt;
    if (fault_due(faults_.reads, faults_.plan.fail_read)) return std::nullopt;
    const auto block = offset_ < mapped_end_ ? map_next() : read_next();
    if (block) turn_ ^= 1;
    return block;
  }

  bool intact() const override {
    struct stat st;
    return !damaged(windows_[0]) && !damaged(windows_[1]) && ::fstat(fd_, &st) == 0 &&
           static_cast<std::uint64_t>(st.st_size) >= offset_;
  }

  file_identity identity() const override { return id_; }

 private:
  struct window {
    unsigned char* data = nullptr;
    std::size_t length = 0;
    guarded_window* guard = nullptr;
  };

  static bool damaged(const window& w) { return w.guard != nullptr && w.guard->damaged != 0; }

  // Unmaps a window; false when it turned out to be cut short while in use.
  static bool release(window& w) {
    if (w.data == nullptr) return true;
    const bool ok = !damaged(w);
    ::munmap(w.data, w.length);
    w.guard->base = 0;
    w = window{};
    return ok;
  }

  std::optional<byte_span> map_next() {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(window_size, mapped_end_ - offset_));
    if (!install_bus_handler()) return std::nullopt;
    // Not populated: faulting the pages in as the scan comes to them maps
    // them faster than MAP_POPULATE does.
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(offset_));
    if (p == MAP_FAILED) return std::nullopt;
    guarded_window* guard = claim_guard(p, length);
    if (guard == nullptr) {
      ::munmap(p, length);
      return std::nullopt;
    }
    windows_[turn_] = {static_cast<unsigned char*>(p), length, guard};
    offset_ += length;
    // A log that grows meanwhile is read on from here.
    if (offset_ >= mapped_end_ && ::lseek(fd_, static_cast<off_t>(offset_), SEEK_SET) < 0)
      return std::nullopt;
    return byte_span(static_cast<unsigned char*>(p), length);
  }

  std::optional<byte_span> read_next() {
    std::vector<unsigned char>& buffer = buffers_[turn_];
    if (buffer.empty()) buffer.resize(read_buffer_size);
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      offset_ += static_cast<std::uint64_t>(n);
      return byte_span(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  int fd_;
  file_identity id_;
  std::uint64_t mapped_end_;  // sources this large are mapped up to here
  std::uint64_t offset_ = 0;
  // The last two blocks: the one handed out last and the one before.
  window windows_[2];
  std::vector<unsigned char> buffers_[2];
  std::size_t turn_ = 0;  // where the next block goes
  posix_host::fault_counters& faults_;
};

class posix_output : public output_file {
 public:
  posix_output(int fd, int keep_fd, std::string path, bool created, const struct stat& st,
               posix_host::fault_counters& faults)
      : fd_(fd), keep_fd_(keep_fd), path_(std::move(path)), created_(created),
        id_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
        original_size_(static_cast<std::uint64_t>(st.st_size)), size_(original_size_),
        faults_(faults) {}

  ~posix_output() override {
    if (keep_fd_ >= 0) roll_back();
  }

  std::uint64_t size() const override { return size_; }
  file_identity identity() const override { return id_; }

  bool write(std::span<const byte_span> pieces) override {
    iovs_.clear();
    std::size_t total = 0;
    for (const byte_span piece : pieces) {
      if (piece.empty()) continue;
      iovs_.push_back({const_cast<unsigned char*>(piece.data()), piece.size()});
      total += piece.size();
    }
    if (fault_due(faults_.writes, faults_.plan.fail_write)) {
      write_all(total / 2);  // part of it reaches the file, as with a full disk
      return false;
    }
    return write_all(total);
  }

  bool sync() override {
    if (faults_.plan.fail_sync) return false;
    if (::fdatasync(fd_) != 0) return false;
    if (!created_) return true;
    // A new file is durable only once its directory entry is.
    const std::size_t slash = path_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    const bool ok = ::fsync(dir_fd) == 0;
    ::close(dir_fd);
    return ok;
  }

  bool close() override {
    int r = ::close(fd_);
    fd_ = -1;
    if (faults_.plan.fail_close) r = -1;
    if (r != 0) return false;  // keep_fd_ stays for the roll-back
    ::close(keep_fd_);
    keep_fd_ = -1;
    return true;
  }

  bool roll_back() override {
    if (keep_fd_ < 0) return false;  // closed for good: nothing left to take back
    bool ok = !faults_.plan.fail_roll_back && untouched_by_others();
    if (ok && created_) {
      ok = still_ours() && ::unlink(path_.c_str()) == 0;
    } else if (ok) {
      ok = ::ftruncate(keep_fd_, static_cast<off_t>(original_size_)) == 0;
    }
    if (fd_ >= 0) ::close(fd_);
    ::close(keep_fd_);
    fd_ = keep_fd_ = -1;
    return ok;
  }

 private:
  // Writes `limit` bytes of the queued pieces, looping over short writes.
  bool write_all(std::size_t limit) {
    std::size_t first = 0;
    while (limit > 0 && first < iovs_.size()) {
      // Offer at most `limit` bytes (and at most max_write when a test asks).
      std::size_t cap = limit;
      if (faults_.plan.max_write != 0) cap = std::min(cap, faults_.plan.max_write);
      std::size_t count = 0;
      std::size_t offered = 0;
      struct iovec last_saved {};
      std::size_t last = 0;
      for (std::size_t i = first; i < iovs_.size() && count < IOV_MAX && offered < cap; ++i) {
        ++count;
        last = i;
        offered += iovs_[i].iov_len;
      }
      last_saved = iovs_[last];
      if (offered > cap) iovs_[last].iov_len -= offered - cap;
      const ssize_t n = ::writev(fd_, iovs_.data() + first, static_cast<int>(count));
      iovs_[last] = last_saved;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      auto done = static_cast<std::size_t>(n);
      size_ += done;
      limit -= std::min(limit, done);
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
  bool untouched_by_others() const {
    struct stat st;
    return ::fstat(keep_fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size_;
  }

  // Whether the path still names the file that was created.
  bool still_ours() const {
    struct stat by_path;
    struct stat by_fd;
    return ::lstat(path_.c_str(), &by_path) == 0 && ::fstat(keep_fd_, &by_fd) == 0 &&
           by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
  }

  int fd_;
  int keep_fd_;  // a second descriptor, so that a failed close can still be taken back
  std::string path_;
  bool created_;
  file_identity id_;
  std::uint64_t original_size_;
  std::uint64_t size_;
  std::vector<struct iovec> iovs_;
  posix_host::fault_counters& faults_;
};

bool owner_may_write(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

}  // namespace

std::unique_ptr<input_file> open_posix_input(const std::string& host_path,
                                             posix_host::fault_counters& faults) {
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const file_identity id{static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(st.st_ino)};
  return std::make_unique<posix_input>(fd, id, static_cast<std::uint64_t>(st.st_size), faults);
}

std::unique_ptr<output_file> open_posix_output(const resolved_path& where,
                                               posix_host::fault_counters& faults) {
  const char* path = where.host_path.c_str();
  bool created = false;
  int fd = -1;
  if (!where.exists) {
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // Read-only is read-only for root as well; only plain files can be cut back.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (!created && !owner_may_write(st))) {
    ::close(fd);
    if (created) ::unlink(path);
    return nullptr;
  }
  const int keep_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (keep_fd < 0) {
    ::close(fd);
    if (created) ::unlink(path);
    return nullptr;
  }
  return std::make_unique<posix_output>(fd, keep_fd, where.host_path, created, st, faults);
}

}  // namespace logput
