#include "host/posix/guards.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/dos_names.h"
#include "text/texts.h"

namespace logput {

namespace {

volatile sig_atomic_t first_signal = 0;

void remember_signal(int signal) {
  if (first_signal == 0) first_signal = signal;
}

constexpr int run_ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// mkdir -p, 0700: the record names the user's files.
bool make_dirs(const std::string& path, posix_calls& calls) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (calls.mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return calls.stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The home directory the password database gives the user the program
// runs as; empty when it gives none.
std::string account_home() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr)
    return {};
  return found->pw_dir;
}

}  // namespace

int sync_directory_of(posix_calls& calls, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int r = calls.fsync(fd) == 0 ? 0 : errno;
  calls.close(fd);
  return r;
}

std::string install_run_signals(posix_calls& calls) {
  struct sigaction action {};
  action.sa_handler = remember_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns EINTR
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Each is tried whatever became of the others; the first failure is said.
  int failed = 0;
  const auto install = [&](int s, const struct sigaction& how) {
    if (calls.sigaction(s, &how, nullptr) != 0 && failed == 0) failed = errno;
  };
  for (const int s : run_ending_signals) install(s, action);
  install(SIGXFSZ, ignore);
  install(SIGPIPE, ignore);
  if (failed == 0) return {};
  return std::string(text::signals_not_caught) + system_error(failed).reason;
}

int caught_signal() { return first_signal; }

void end_by_signal(int signal) {
  std::fflush(nullptr);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Should the default not come back, the signal raised is only remembered
  // and the exit below ends the program all the same.
  system_calls().sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // a signal whose default is to be ignored
}

guard_result take_write_lease(posix_calls& calls, int fd) {
  // A lease break is seen by asking the lease, not by its signal, whose
  // default action would end the program.
  // Set once a process, by the system's own calls: a test's failing one
  // would leave leases off for every later run. Without it, no lease.
  static const bool quiet = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return system_calls().sigaction(SIGIO, &ignore, nullptr) == 0;
  }();
  if (!quiet) return guard_result::unsupported;
  if (calls.set_lease(fd, F_WRLCK) == 0) return guard_result::held;
  return errno == EAGAIN || errno == EBUSY ? guard_result::busy : guard_result::unsupported;
}

bool lease_broken(posix_calls& calls, int fd) { return calls.get_lease(fd) != F_WRLCK; }

void release_lease(posix_calls& calls, int fd) { calls.set_lease(fd, F_UNLCK); }

guard_result lock_exclusive(posix_calls& calls, int fd, bool wait) {
  if (calls.flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return guard_result::held;
  if (errno == EWOULDBLOCK || errno == EINTR) return guard_result::busy;
  return guard_result::unsupported;
}

std::optional<std::string> state_directory(const char* xdg_state_home, const char* home,
                                           const std::string& account_home) {
  if (xdg_state_home != nullptr && xdg_state_home[0] == '/') return std::string(xdg_state_home);
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state";
  if (!account_home.empty() && account_home[0] == '/') return account_home + "/.local/state";
  return std::nullopt;
}

std::optional<std::string> intent_record_path(int working_dir_fd, posix_calls& calls,
                                              std::string& why, bool make) {
  const auto base = state_directory(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"),
                                    account_home());
  if (!base) {
    why = "neither XDG_STATE_HOME nor HOME names a directory, nor has this user a home";
    return std::nullopt;
  }
  const std::string dir = *base + "/logput";
  if (make && !make_dirs(dir, calls)) {
    why = "cannot make " + shown_host_path(dir);
    return std::nullopt;
  }
  // Another user's directory could hand this run a record it made up.
  struct stat st;
  if (calls.stat(dir.c_str(), &st) != 0) {
    if (make || errno != ENOENT) {  // not made yet, for a look only: no record
      why = shown_host_path(dir) + ": " + system_error(errno).reason;
      return std::nullopt;
    }
  } else if (st.st_uid != ::geteuid()) {
    why = shown_host_path(dir) + " belongs to another user; not used";
    return std::nullopt;
  }
  if (calls.fstat(working_dir_fd, &st) != 0) {
    why = "the current directory cannot be examined";
    return std::nullopt;
  }
  return dir + "/" + record_file_name(st);
}

std::string record_file_name(const struct stat& dir) {
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx.intent",
                static_cast<unsigned long long>(dir.st_dev),
                static_cast<unsigned long long>(dir.st_ino));
  return name;
}

namespace {

// What a cleared record starts with: no record starts with a zero byte.
constexpr char cleared_mark[8] = {};

bool starts_cleared(std::string_view bytes) {
  return bytes.size() >= sizeof cleared_mark &&
         bytes.substr(0, sizeof cleared_mark) == std::string_view(cleared_mark, sizeof cleared_mark);
}

}  // namespace

intent_file::~intent_file() { close(false); }

void intent_file::close(bool remove) {
  unmap();
  if (fd_ < 0) return;
  // Between runs the file is left empty, as a reader of it expects; or,
  // when nothing else can be using it, not left at all.
  const bool empty = cleared_ || size_ == 0;
  if (empty && remove && !read_only_) calls_.unlink(path_.c_str());
  if (cleared_ && !remove && !read_only_) calls_.ftruncate(fd_, 0);
  calls_.close(fd_);
  fd_ = -1;
}

int intent_file::open(const std::string& path, bool make) {
  path_ = path;
  fd_ = calls_.open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd_ >= 0) {
    name_durable_ = true;  // a run before this one made it
    struct stat st;
    if (calls_.fstat(fd_, &st) != 0) return errno;
    // Another user's record is not ours to follow.
    if (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) return EPERM;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }
  if (errno != ENOENT || !make) return errno;
  fd_ = calls_.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  return fd_ >= 0 ? 0 : errno;
}

int intent_file::open_to_read(const std::string& path) {
  path_ = path;
  read_only_ = true;
  fd_ = calls_.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  return fd_ >= 0 || errno == ENOENT ? 0 : errno;
}

std::optional<std::string> intent_file::load() {
  std::string bytes;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = calls_.pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) {
      cleared_ = starts_cleared(bytes);
      return cleared_ ? std::string() : bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
    if (bytes.size() > (1u << 20)) return bytes;  // no record is this large: damage
  }
}

void intent_file::unmap() {
  if (mapped_ == nullptr) return;
  unguard_mapping(*guard_);
  calls_.munmap(mapped_, mapped_size_);
  mapped_ = nullptr;
  guard_ = nullptr;
  mapped_size_ = used_ = 0;
}

int intent_file::map_room(std::size_t size) {
  constexpr std::size_t page = 4096;
  const std::size_t room = (size + page - 1) / page * page;
  unmap();
  // The room is written out first: a page of the mapping past the file's
  // end, or one the file system has not yet found room for, faults when it
  // is written to.
  if (const int r = write_in_place(std::string(room, '\0')); r != 0) return r;
  void* p = calls_.mmap_writable(room, fd_);
  guarded_window* guard = p == MAP_FAILED ? nullptr : guard_writable_mapping(calls_, p, room);
  if (guard == nullptr) {
    if (p != MAP_FAILED) calls_.munmap(p, room);
    unmappable_ = true;
    return 0;
  }
  mapped_ = static_cast<char*>(p);
  guard_ = guard;
  mapped_size_ = room;
  return 0;
}

// A page that faulted took nothing in: the mapping goes, and the file is
// written to from now on, where a failure has its error.
bool intent_file::lost_in_mapping() {
  if (!mapping_damaged(*guard_)) return false;
  unmap();
  unmappable_ = true;
  return true;
}

int intent_file::save(std::string_view bytes, bool durable) {
  // Written in place, not beside and renamed: its checksum tells a torn
  // record, and one sync a log is all a move may add. Zeros fill what a
  // longer record before it held.
  if (!unmappable_ && (mapped_ == nullptr || bytes.size() > mapped_size_)) {
    if (const int r = map_room(bytes.size()); r != 0) return r;
  }
  if (mapped_ != nullptr) {
    std::memcpy(mapped_, bytes.data(), bytes.size());
    if (used_ > bytes.size()) std::memset(mapped_ + bytes.size(), 0, used_ - bytes.size());
    used_ = bytes.size();
  }
  if (mapped_ == nullptr || lost_in_mapping()) {
    if (const int r = write_in_place(bytes); r != 0) return r;
  }
  cleared_ = false;
  if (!durable) return 0;
  if (calls_.fdatasync(fd_) != 0) return errno;
  if (name_durable_) return 0;
  const int r = sync_directory_of(calls_, path_);
  name_durable_ = r == 0;
  return r;
}

// The file holds `bytes` and nothing more.
int intent_file::write_in_place(std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = calls_.pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  // A longer record before, or one a crash left, must not trail this one.
  if (size_ > bytes.size() && calls_.ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0)
    return errno;
  size_ = bytes.size();
  return 0;
}

int intent_file::clear() {
  if (size_ == 0 || cleared_) return 0;
  if (mapped_ != nullptr) {
    std::memset(mapped_, 0, sizeof cleared_mark);
    if (!lost_in_mapping()) {
      cleared_ = true;
      return 0;
    }
  }
  // Marked, not truncated: the file keeps its block, so neither this nor
  // the next append's record costs the file system an allocation.
  if (size_ < sizeof cleared_mark) {
    if (calls_.ftruncate(fd_, 0) != 0) return errno;
    size_ = 0;
    return 0;
  }
  for (;;) {
    const ssize_t n = calls_.pwrite(fd_, cleared_mark, sizeof cleared_mark, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof cleared_mark)) return n < 0 ? errno : EIO;
    cleared_ = true;
    return 0;
  }
}

}  // namespace logput
