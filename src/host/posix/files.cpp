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
#include <memory>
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


}  // namespace

guarded_window* guard_writable_mapping(posix_calls& calls, void* base, std::size_t length) {
  return install_bus_handler(calls) ? claim_guard(base, length, true) : nullptr;
}

guarded_window* guard_mapping(posix_calls& calls, const void* base, std::size_t length) {
  return install_bus_handler(calls) ? claim_guard(base, length) : nullptr;
}

bool mapping_damaged(const guarded_window& guard) { return guard.damaged != 0; }

void unguard_mapping(guarded_window& guard) { guard.base = 0; }

bool owner_may_write(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

file_identity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

file_facts facts_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_nlink),
          identity_of(st), !owner_may_write(st)};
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
        // in one read).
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
    // What one read delivered was the file at one moment, whatever became
    // of it since; only a mapping, or reads one after another, can hand out
    // bytes it no longer holds.
    if (!mapped_ && reads_ <= 1) return true;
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

  std::uint64_t read_to() const override { return offset_; }

  guard_result hold() override {
    const guard_result r = take_write_lease(calls_, fd_);
    leased_ = r == guard_result::held;
    if (r != guard_result::held) error_ = system_error(errno);
    return r;
  }
  bool held() const override { return leased_; }

  bool disturbed() override { return leased_ && lease_broken(calls_, fd_); }

  bool sync_removal() override {
    const int r = sync_directory_of(calls_, path_);
    if (r != 0) error_ = system_error(r);
    return r == 0;
  }

  std::optional<file_facts> facts() override {
    struct stat st;
    if (calls_.fstat(fd_, &st) != 0) {
      error_ = system_error(errno);
      return std::nullopt;
    }
    return facts_of(st);
  }

  bool removes_by_name() const override { return true; }

  std::optional<name_facts> look_at_name(bool aside) override {
    const std::string path = aside ? set_aside_name(path_) : path_;
    auto seen = look_at_path(calls_, path, error_);
    if (!seen) error_.reason = shown_host_path(path) + ": " + error_.reason;
    return seen;
  }

  bool set_aside() override { return rename(path_, set_aside_name(path_)); }
  bool put_back() override { return rename(set_aside_name(path_), path_); }

  bool remove_name(bool aside) override {
    const int r = calls_.unlink((aside ? set_aside_name(path_) : path_).c_str());
    if (r != 0) error_ = system_error(errno);
    // Even one reported as failed may have been made.
    if (on_removed_) on_removed_();
    return r == 0;
  }

 private:
  bool rename(const std::string& from, const std::string& to) {
    if (calls_.rename_noreplace(from.c_str(), to.c_str()) == 0) return true;
    error_ = system_error(errno);
    return false;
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
    mapped_ = true;
    offset_ += length;
    return byte_span(static_cast<unsigned char*>(p), length);
  }

  // Reads on from the offset, so that a log that grows meanwhile is read to
  // its new end.
  std::optional<byte_span> read_next() {
    // A plain file reads short only at its end: no read is needed to see it.
    if (read_short_) return byte_span();
    // Not cleared: a read fills what is handed out, and clearing costs a
    // small log more than reading it.
    std::unique_ptr<unsigned char[]>& buffer = buffers_[turn_];
    if (!buffer) buffer = std::make_unique_for_overwrite<unsigned char[]>(buffer_size_);
    for (;;) {
      const ssize_t n =
          calls_.pread(fd_, buffer.get(), buffer_size_, static_cast<off_t>(offset_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = system_error(errno);
        return std::nullopt;
      }
      offset_ += static_cast<std::uint64_t>(n);
      if (reads_ < 2) ++reads_;
      read_short_ = static_cast<std::size_t>(n) < buffer_size_;
      return byte_span(buffer.get(), static_cast<std::size_t>(n));
    }
  }

  int fd_;
  std::string path_;
  file_identity id_;
  bool leased_ = false;
  std::uint64_t mapped_end_;  // sources this large are mapped up to here
  std::uint64_t offset_;
  bool read_short_ = false;   // the last read found the end
  bool mapped_ = false;       // a window was mapped
  unsigned reads_ = 0;        // reads made, counted up to two
  std::size_t buffer_size_;
  std::function<void()> on_removed_;  // tells the host its view lost the file
  // The last two blocks: the one handed out last and the one before.
  window windows_[2];
  std::unique_ptr<unsigned char[]> buffers_[2];
  std::size_t turn_ = 0;  // where the next block goes
  posix_calls& calls_;
};

class posix_output : public output_file {
 public:
  posix_output(int fd, std::string path, bool created, const struct stat& st, posix_calls& calls)
      : fd_(fd), path_(std::move(path)), created_(created), id_(identity_of(st)),
        size_at_open_(static_cast<std::uint64_t>(st.st_size)), calls_(calls) {}

  ~posix_output() override { release(); }

  std::uint64_t size_at_open() const override { return size_at_open_; }
  file_identity identity() const override { return id_; }
  std::string host_name() const override { return path_; }
  bool created() const override { return created_; }

  guard_result try_lock() override {
    const guard_result r = lock_exclusive(calls_, fd_, false);
    if (r != guard_result::held && r != guard_result::busy) error_ = system_error(errno);
    return r;
  }

  guard_result hold_off_others() override {
    const guard_result r = take_write_lease(calls_, fd_);
    leased_ = r == guard_result::held;
    if (r != guard_result::held) error_ = system_error(errno);
    return r;
  }

  void let_others_in() override {
    if (leased_ && fd_ >= 0) release_lease(calls_, fd_);
    leased_ = false;
  }

  std::optional<file_facts> facts() override {
    struct stat st;
    if (calls_.fstat(fd_, &st) != 0) {
      fail(errno);
      return std::nullopt;
    }
    return facts_of(st);
  }

  std::optional<name_facts> look_at_name() override {
    struct stat st;
    if (calls_.lstat(path_.c_str(), &st) == 0)
      return name_facts{true, S_ISLNK(st.st_mode), identity_of(st), facts_of(st)};
    if (errno == ENOENT) return name_facts{};
    fail(errno);
    return std::nullopt;
  }

  bool write(std::span<const byte_span> pieces, std::uint64_t& written) override {
    iovs_.clear();
    iovs_.reserve(pieces.size());
    for (const byte_span piece : pieces) {
      if (piece.empty()) continue;
      iovs_.push_back({const_cast<unsigned char*>(piece.data()), piece.size()});
    }
    written = 0;
    std::size_t first = 0;
    while (first < iovs_.size()) {
      const int count = static_cast<int>(std::min<std::size_t>(iovs_.size() - first, IOV_MAX));
      const ssize_t n = calls_.writev(fd_, iovs_.data() + first, count);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno);
      if (n == 0) return fail(EIO);
      auto done = static_cast<std::size_t>(n);
      written += done;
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

  bool read_back(std::uint64_t offset, std::span<unsigned char> into) override {
    const ssize_t n = calls_.pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
    if (n < 0) return fail(errno);
    return static_cast<std::size_t>(n) == into.size() || fail(EIO);
  }

  bool truncate(std::uint64_t length) override {
    return calls_.ftruncate(fd_, static_cast<off_t>(length)) == 0 || fail(errno);
  }

  bool remove_name() override { return calls_.unlink(path_.c_str()) == 0 || fail(errno); }

  // An unlinked file shows it by its link count to every run that has it
  // open: nothing to hold here.
  guard_result hold_alone() override { return guard_result::unsupported; }

  bool sync_data() override { return calls_.fdatasync(fd_) == 0 || fail(errno); }
  // Its failure is sync_data's to report.
  void start_sync() override { calls_.start_writeback(fd_); }

  bool sync_name() override {
    const int r = sync_directory_of(calls_, path_);
    return r == 0 || fail(r);
  }

  bool close() override {
    // The lease goes with the descriptor.
    const int r = calls_.close(fd_);
    fd_ = -1;
    return r == 0 || fail(errno);
  }

  void release() override {
    if (fd_ >= 0) calls_.close(fd_);
    fd_ = -1;
  }

  bool is_open() const override { return fd_ >= 0; }

  bool reopen() override {
    if (fd_ >= 0) return true;
    fd_ = calls_.open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0);
    return fd_ >= 0 || fail(errno);
  }

 private:
  bool fail(int code) {
    error_ = system_error(code);
    return false;
  }

  int fd_;  // -1 once closed
  std::string path_;
  bool created_;
  bool leased_ = false;
  file_identity id_;
  std::uint64_t size_at_open_;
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

std::optional<name_facts> look_at_path(posix_calls& calls, const std::string& path,
                                       host_error& why) {
  struct stat st;
  if (calls.lstat(path.c_str(), &st) == 0) {
    const bool link = S_ISLNK(st.st_mode);
    if (!link || calls.stat(path.c_str(), &st) == 0) return name_facts{true, link, identity_of(st), {}};
    if (errno == ENOENT) return name_facts{false, true, {}, {}};
  }
  if (errno == ENOENT) return name_facts{};
  why = system_error(errno);
  return std::nullopt;
}

std::unique_ptr<output_file> open_recorded_posix_file(const std::string& host_path,
                                                      posix_calls& calls, host_error& why) {
  const int fd = calls.open(host_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0);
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
  return std::make_unique<posix_output>(guard.release(), host_path, false, st, calls);
}

}  // namespace logput
