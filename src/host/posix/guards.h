// What keeps a transfer whole on a POSIX host: signals that end a run only
// between blocks, leases and locks on the files of an append, the lock of
// a run's working directory, and the store of the intent record.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/posix/calls.h"
#include "host/posix/files.h"

namespace logput {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT are caught and only remembered, so
// that an append in progress can be taken back before the run ends;
// SIGXFSZ and SIGPIPE are ignored, so that a file-size limit and a closed
// standard output are failed writes. Nothing is restarted: a wait for a
// lock ends when a signal comes. Empty when all were set, else the note
// that says they could not be and why; the run goes on without them.
std::string install_run_signals(posix_calls& calls = system_calls());
// The first of those signals that came, or 0.
int caught_signal();
// Ends the program as `signal` would have: its default action restored,
// the signal raised again.
[[noreturn]] void end_by_signal(int signal);

// A write lease: only when nobody else has the file open, and broken (see
// lease_broken) when anyone opens it while it is held. Openers wait until
// it is released or the system's grace time runs out.
guard_result take_write_lease(posix_calls& calls, int fd);
// Whether someone opened the file since the lease was taken, or the lease
// is gone for any other reason.
bool lease_broken(posix_calls& calls, int fd);
void release_lease(posix_calls& calls, int fd);

// Syncs the directory that holds `path`, so that its entries (a file made,
// renamed or removed there) are durable; 0, or the errno of the failure.
int sync_directory_of(posix_calls& calls, const std::string& path);

// An exclusive lock over the whole file (or directory) for other LOGPUT
// runs; `wait` waits for it, until a signal comes.
guard_result lock_exclusive(posix_calls& calls, int fd, bool wait);

// Where the intent record of a working directory lives: a file named after
// the directory's identity in $XDG_STATE_HOME/logput (or
// ~/.local/state/logput, the home taken from HOME, else from the password
// database), out of any directory a DOS program or the scan sees. The
// directory is made when missing, if `make`, and not used when another user
// owns it. nullopt, and `why` set, when there is no such place.
std::optional<std::string> intent_record_path(int working_dir_fd, posix_calls& calls,
                                              std::string& why, bool make = true);
// The name of the record file of the directory `dir` describes, in there.
std::string record_file_name(const struct stat& dir);
// The state directory of that rule, from the two variables and the home
// the password database gives; nullopt when none is absolute.
std::optional<std::string> state_directory(const char* xdg_state_home, const char* home,
                                           const std::string& account_home);

// The record file, kept open for the run. Empty, or marked cleared, means
// no record; clearing keeps the file rather than removing it, so that its
// name, made durable once, costs no sync again. The run leaves it empty.
class intent_file {
 public:
  explicit intent_file(posix_calls& calls) : calls_(calls) {}
  ~intent_file();
  intent_file(const intent_file&) = delete;
  intent_file& operator=(const intent_file&) = delete;

  // Opens (or, if `make`, creates) the record file at `path`; errno-style
  // code on failure.
  int open(const std::string& path, bool make = true);
  // Opens it to read only, for a look; none open when there is no file.
  int open_to_read(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Closes it, left empty when it holds no record; `remove` removes it
  // then, for a run that holds its directory's lock.
  void close(bool remove);
  // What it holds now; nullopt when it cannot be read.
  std::optional<std::string> load();
  // Replaces what it holds; `durable` puts it on stable storage first.
  int save(std::string_view bytes, bool durable);
  int clear();

 private:
  // Makes room for a record of `size` bytes in the mapping; errno when the
  // room could not be written. A file that cannot be mapped is written to.
  int map_room(std::size_t size);
  bool lost_in_mapping();
  void unmap();
  int write_in_place(std::string_view bytes);

  posix_calls& calls_;
  int fd_ = -1;
  bool read_only_ = false;
  bool name_durable_ = false;
  std::uint64_t size_ = 0;  // what the file holds now
  bool cleared_ = false;    // it holds a record marked as no longer true
  std::string path_;
  // The start of the file, mapped: a record is written and cleared there
  // without a system call, and what a killed run wrote stays in the file.
  char* mapped_ = nullptr;
  guarded_window* guard_ = nullptr;  // keeps a fault in it from ending the run
  std::size_t mapped_size_ = 0;
  std::size_t used_ = 0;  // the bytes of the last record in it
  bool unmappable_ = false;
};

}  // namespace logput
