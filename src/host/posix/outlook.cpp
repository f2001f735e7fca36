// What the dry run sees of the host: who may do what with a file, who else
// has it open, and a left intent record, all looked at without anything
// being opened to write, locked or made.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/dos_names.h"
#include "host/posix/guards.h"
#include "host/posix/host.h"
#include "text/texts.h"

namespace logput {

namespace {

// Empty when this user may reach `path` so, else the system's words.
std::string denied(posix_calls& calls, const std::string& path, int mode) {
  if (calls.access(path.c_str(), mode) == 0) return {};
  return system_error(errno).reason;
}

// Marked immutable or append-only: no user may delete it.
bool undeletable_mark(posix_calls& calls, const std::string& path) {
  struct statx sx;
  if (calls.statx(path.c_str(), STATX_BASIC_STATS, &sx) != 0) return false;
  const auto marks = static_cast<std::uint64_t>(STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
  return (sx.stx_attributes & sx.stx_attributes_mask & marks) != 0;
}

// A sticky directory (/tmp, say) lets only the file's owner, its own owner
// and root delete.
bool sticky_denies(const struct stat& dir, const struct stat& file) {
  const uid_t me = ::geteuid();
  return (dir.st_mode & S_ISVTX) != 0 && me != 0 && me != file.st_uid && me != dir.st_uid;
}

bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

}  // namespace

// The plain files other processes hold open, as /proc shows them: those of
// this user's processes, every process's for root. A move's lease could
// not be had on any of them. Taken once, when first asked.
const std::vector<file_identity>& posix_host::files_open_elsewhere() {
  if (open_elsewhere_) return *open_elsewhere_;
  std::vector<file_identity>& ids = open_elsewhere_.emplace();
  const std::string self = std::to_string(::getpid());
  // What cannot be listed or looked at is another user's, or gone.
  calls_.list_dir("/proc", [&](const char* process, unsigned char) {
    if (!all_digits(process) || self == process) return;
    const std::string fds_path = std::string("/proc/") + process + "/fd";
    calls_.list_dir(fds_path.c_str(), [&](const char* fd, unsigned char) {
      struct stat st;
      if (fd[0] == '.' || calls_.stat((fds_path + "/" + fd).c_str(), &st) != 0 ||
          !S_ISREG(st.st_mode))
        return;
      ids.push_back(identity_of(st));
    });
  });
  return ids;
}

path_outlook posix_host::look_ahead(std::string_view dos_path) {
  path_outlook ahead;
  ahead.facts = examine(dos_path);
  using what = path_facts::what;
  if (ahead.facts.kind != what::file && ahead.facts.kind != what::nothing) return ahead;
  const auto where = lookup_.resolve_path(dos_path, false, nullptr);
  if (!where) return ahead;
  const std::string dir = where->dir.empty() ? "." : where->dir;
  if (ahead.facts.kind == what::nothing) {
    ahead.cannot_write = denied(calls_, dir, W_OK | X_OK);
    ahead.write_by_directory = !ahead.cannot_write.empty();
    return ahead;
  }
  const std::string& path = where->host_path;
  const bool read_only = ahead.facts.read_only;
  ahead.cannot_read = denied(calls_, path, R_OK);
  ahead.cannot_write = read_only ? std::string(text::is_read_only) : denied(calls_, path, W_OK);
  struct stat file_st;
  struct stat dir_st;
  if (read_only) {
    ahead.cannot_delete = text::is_read_only;
  } else if (undeletable_mark(calls_, path)) {
    ahead.cannot_delete = system_error(EPERM).reason;
  } else if (ahead.cannot_delete = denied(calls_, dir, W_OK | X_OK); !ahead.cannot_delete.empty()) {
    ahead.delete_by_directory = true;
  } else if (calls_.lstat(path.c_str(), &file_st) == 0 && calls_.stat(dir.c_str(), &dir_st) == 0 &&
             sticky_denies(dir_st, file_st)) {
    ahead.cannot_delete = system_error(EPERM).reason;
    ahead.delete_by_directory = true;
  }
  const auto& open = files_open_elsewhere();
  ahead.in_use = std::find(open.begin(), open.end(), ahead.facts.identity) != open.end();
  return ahead;
}

std::optional<std::string> posix_host::set_aside_log(std::string_view host_name,
                                                     file_identity id) {
  const std::string aside = set_aside_name(std::string(host_name));
  struct stat st;
  if (calls_.lstat(aside.c_str(), &st) != 0 || !(identity_of(st) == id)) return std::nullopt;
  return aside;
}

std::optional<std::string> posix_host::peek_intent(host_error& why) {
  const int dir_fd = calls_.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd < 0) {
    why = system_error(errno);
    return std::nullopt;
  }
  std::string reason;
  const auto path = intent_record_path(dir_fd, calls_, reason, false);
  calls_.close(dir_fd);  // a directory: nothing to lose
  if (!path) {
    why = {0, reason};
    return std::nullopt;
  }
  intent_file record(calls_);
  const int code = record.open_to_read(*path);
  if (code == 0 && !record.is_open()) return std::string();
  auto bytes = code == 0 ? record.load() : std::nullopt;
  if (!bytes) {
    why = system_error(code != 0 ? code : errno);
    why.reason = shown_host_path(*path) + ": " + why.reason;
  }
  return bytes;
}

}  // namespace logput
