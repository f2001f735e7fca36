/*
 * Answers questions about DOS paths and opens their files by resolving each to a host path and
 * handing that to the system. Opens by DOS path first take the directory listing's word; when the
 * system contradicts it, the path is resolved again by the full rule, and files made or deleted
 * are reported back to the lookup. Loading, saving and clearing the intent share one record file,
 * opened at first need in a place derived from the current directory. lock_run() keeps a
 * descriptor of that directory, and whether its lock was held decides if the record file may be
 * removed at the end.
 */
#include "host/posix/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "host/dos_names.h"
#include "host/dos_path.h"
#include "host/path_walk.h"
#include "host/posix/watcher.h"
#include "text/notes.h"
#include "text/texts.h"

namespace logput {

namespace {

// An open of what the directory's listing said failed as if the listing
// were out of date: the file went, or is no plain file now. The whole rule
// then finds what the name means now.
bool listing_out_of_date(const host_error& why) {
  // Other codes, EACCES for one, stand as the answer and bring no second lookup.
  return why.code == ENOENT || why.code == EISDIR || why.code == EINVAL;
}

}  // namespace

posix_host::posix_host() : posix_host(system_calls(), locale_is_utf8()) {}

posix_host::posix_host(posix_calls& calls, bool console_utf8)
    : system_host(std::tuple<int, bool, posix_calls&>(STDOUT_FILENO, console_utf8, calls),
                  std::tuple<int, bool, posix_calls&>(STDERR_FILENO, console_utf8, calls)),
      calls_(calls),
      intents_(calls),
      others_(calls) {
  // The base class is built first and is handed just the two console streams, so the lookup gets
  // its calls here, before any path can be resolved.
  lookup_.use_calls(calls);
}

posix_host::~posix_host() {
  // A record file left empty goes while the run still holds its directory:
  // no other run can be using it then.
  intents_.close(run_locked_);
  // Closing this descriptor drops the flock, so it must follow the record's removal; in the other
  // order a new run could open the record and then have it unlinked.
  if (run_dir_fd_ >= 0) calls_.close(run_dir_fd_);  // a directory: nothing to lose
}

std::optional<std::string> posix_host::get_env(std::string_view name) {
  // The copy supplies the ending zero byte that getenv needs and a view may lack. A variable set
  // to nothing gives an empty string, not nullopt.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::unique_ptr<input_file> posix_host::open_read(std::string_view dos_path, host_error& why) {
  bool unchecked = false;
  auto in = open_input(dos_path, lookup_for::reading, why, unchecked);
  // Suppose the log was deleted after the listing was read: the first open gives ENOENT with
  // `unchecked` set, and the second lookup decides. Its error then replaces the first.
  if (!in && unchecked && listing_out_of_date(why))
    in = open_input(dos_path, lookup_for::examining, why, unchecked);
  return in;
}

std::unique_ptr<input_file> posix_host::open_input(std::string_view dos_path, lookup_for purpose,
                                                   host_error& why, bool& unchecked) {
  lookup_failure failed;
  auto where = lookup_.resolve_path(dos_path, false, &failed, purpose);
  if (!where) {
    why = failed.error;
    return nullptr;
  }
  // Set before the existence test, so that the ENOENT below can also lead open_read() to its
  // second lookup.
  unchecked = where->unchecked;
  if (!where->exists) {
    why = system_error(ENOENT);
    return nullptr;
  }
  // Once the log is deleted, its directory's view is told.
  auto on_removed = [this, dir = where->dir, name = where->name] {
    // The callback holds copies of the directory and name because `where` ends with this function.
    // It also holds `this`, so the host must outlive the input file's last remove.
    lookup_.note_deleted(dir, name);
  };
  return open_posix_input(where->host_path, calls_, why, std::move(on_removed));
}

std::unique_ptr<output_file> posix_host::open_append(std::string_view dos_path, host_error& why) {
  lookup_failure failed;
  auto where = lookup_.resolve_path(dos_path, false, &failed, lookup_for::appending);
  if (!where) {
    why = failed.error;
    return nullptr;
  }
  auto out = open_posix_output(*where, calls_, why);
  // Same second try as in open_read(), but `where` itself is replaced, so the steps below judge by
  // the newer lookup.
  if (!out && where->unchecked && listing_out_of_date(why)) {
    where = lookup_.resolve_path(dos_path, false, &failed, lookup_for::examining);
    if (!where) {
      why = failed.error;
      return nullptr;
    }
    out = open_posix_output(*where, calls_, why);
  }
  // `exists` dates from before the open, so a success without it means the file was new.
  if (out && !where->exists) lookup_.note_created(where->dir, where->name);
  // A new file refused: its directory is what refuses.
  if (!out && !where->exists && (why.code == EACCES || why.code == EPERM || why.code == EROFS)) {
    // Just the wording changes; the code stays for callers that test it. A refused file that
    // already existed keeps its own reason.
    why.reason = std::string(text::directory_word) + directory_of(dos_path) + " (" +
                 shown_host_path(where->dir.empty() ? "." : where->dir) +
                 std::string(text::directory_refuses) + why.reason;
  }
  return out;
}

guard_result posix_host::lock_run() {
  if (run_dir_fd_ < 0) run_dir_fd_ = calls_.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (run_dir_fd_ < 0) return guard_result::unsupported;
  // Does not wait: a directory locked by another run gives busy at once. The descriptor stays open
  // even then, since intents() uses it to identify the directory.
  const guard_result locked = lock_exclusive(calls_, run_dir_fd_, false);
  run_locked_ = locked == guard_result::held;
  return locked;
}

intent_file* posix_host::intents(host_error& why) {
  if (intents_.is_open()) return &intents_;
  const int dir_fd =
      run_dir_fd_ >= 0 ? run_dir_fd_ : calls_.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd < 0) {
    why = system_error(errno);
    return nullptr;
  }
  std::string reason;
  const auto path = intent_record_path(dir_fd, calls_, reason);
  // Closes just a descriptor opened here; closing run_dir_fd_ would give up the run's lock.
  if (dir_fd != run_dir_fd_) calls_.close(dir_fd);
  if (!path) {
    // Code 0, because the reason is already a full text and need not come from a system call.
    why = {0, reason};
    return nullptr;
  }
  if (const int code = intents_.open(*path); code != 0) {
    why = system_error(code);
    why.reason = shown_host_path(*path) + ": " + why.reason;
    return nullptr;
  }
  // Marks the store as joined, which other_records() tests to know whether intents() must run
  // first.
  others_.join(*path);
  return &intents_;
}

std::optional<std::string> posix_host::load_intent(host_error& why) {
  intent_file* file = intents(why);
  if (file == nullptr) return std::nullopt;
  auto bytes = file->load();
  // An empty string is a good answer, meaning no record; nullopt alone is a failure.
  if (!bytes) why = system_error(errno);
  return bytes;
}

bool posix_host::save_intent(std::string_view bytes, bool durable, host_error& why) {
  intent_file* file = intents(why);
  if (file == nullptr) return false;
  if (const int code = file->save(bytes, durable); code != 0) {
    why = system_error(code);
    return false;
  }
  return true;
}

bool posix_host::clear_intent(host_error& why) {
  intent_file* file = intents(why);
  if (file == nullptr) return false;
  if (const int code = file->clear(); code != 0) {
    why = system_error(code);
    return false;
  }
  return true;
}

std::string posix_host::run_dir_name() {
  return lookup_.current_dir_path().value_or(std::string());
}

std::vector<std::unique_ptr<other_record>> posix_host::other_records(host_error& why) {
  // Emptied first, since an empty list may also mean failure and `why` is what tells the two
  // apart.
  why = {};
  // The store is the one this directory's own record is in, which an
  // append makes next anyway.
  if (!others_.joined() && intents(why) == nullptr) return {};
  return others_.list(why);
}

std::unique_ptr<input_file> posix_host::open_recorded(std::string_view host_name,
                                                      std::uint64_t offset, std::uint64_t& size,
                                                      host_error& why) {
  return open_posix_input(std::string(host_name), calls_, why, nullptr, offset, &size);
}

std::string posix_host::set_aside_of(std::string_view host_name) {
  return set_aside_name(std::string(host_name));
}

std::unique_ptr<output_file> posix_host::open_recorded_target(std::string_view host_name,
                                                             host_error& why) {
  return open_recorded_posix_file(std::string(host_name), calls_, why);
}

std::optional<name_facts> posix_host::look_at(std::string_view host_name, host_error& why) {
  return look_at_path(calls_, std::string(host_name), why);
}

bool posix_host::put_back(std::string_view host_name, host_error& why) {
  const std::string name(host_name);
  // The set-aside name is worked out anew from the log's name, so set_aside_name() must keep
  // giving the same result for the same path. A plain rename would overwrite a log made under the
  // old name meanwhile.
  if (calls_.rename_noreplace(set_aside_name(name).c_str(), name.c_str()) == 0) return true;
  why = system_error(errno);
  return false;
}

bool posix_host::sync_dir_of(std::string_view host_name, host_error& why) {
  const int r = sync_directory_of(calls_, std::string(host_name));
  if (r != 0) why = system_error(r);
  return r == 0;
}

std::string posix_host::shown_name(std::string_view host_name) {
  return shown_host_path(absolute_host_path(calls_, std::string(host_name)));
}

int posix_host::interruption() { return caught_signal(); }

void posix_host::pause(unsigned milliseconds) {
  // A signal caught earlier skips the wait, and one arriving during the sleep cuts it short. 250
  // becomes 250000 microseconds.
  if (caught_signal() == 0) ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

// Unlike pause(), sleeps even when a signal has already been caught.
void posix_host::pause_briefly(unsigned microseconds) {
  ::usleep(static_cast<useconds_t>(microseconds));
}

path_facts posix_host::examine(std::string_view dos_path) {
  lookup_failure why;
  const auto where = lookup_.resolve_path(dos_path, false, &why);
  if (!where) return examined(why);
  struct stat st;
  // The lookup has just found that nothing is there.
  const bool there = where->exists && calls_.stat(where->host_path.c_str(), &st) == 0;
  // stat follows links, so a link to a file counts as a file and a dangling one as nothing. `st`
  // is read only once `there` is true.
  const entry_kind kind = !there               ? entry_kind::nothing
                          : S_ISDIR(st.st_mode) ? entry_kind::directory
                          : S_ISREG(st.st_mode) ? entry_kind::file
                                                : entry_kind::other;
  const bool read_only = kind == entry_kind::file && !owner_may_write(st);
  const std::string dir = where->dir.empty() ? "." : where->dir;
  // Removing or renaming an entry needs write and search permission on its directory, not on the
  // file, hence the access check on `dir`.
  path_facts facts =
      examined(shown_host_path(where->host_path), kind, read_only,
               kind == entry_kind::file && calls_.access(dir.c_str(), W_OK | X_OK) == 0);
  if (kind == entry_kind::file) {
    facts.identity = identity_of(st);
    facts.size = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. Widening before multiplying keeps
    // a 32-bit time_t from overflowing.
    facts.modified =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return facts;
}

void posix_host::look_afresh() { lookup_.look_afresh(); }

std::unique_ptr<dir_watcher> posix_host::watch_current_dir(host_error& why) {
  host_error no_reload;
  // A reload signal that cannot be caught has its own error, so it costs a note and not the
  // watcher.
  auto watcher = watch_posix_dir(system_watch_calls(), why, &no_reload);
  if (!no_reload.reason.empty())
    note_line(*this, std::string(text::reload_not_caught) + no_reload.reason);
  return watcher;
}

}  // namespace logput
