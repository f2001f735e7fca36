// The small values that pass between the host and the rooms above it, and
// between those rooms: bytes, a file's identity, why something failed,
// what a path names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace logput {

using byte_span = std::span<const unsigned char>;

// Which DOS names a caller wants of a listing; none: all of them.
using name_filter = std::function<bool(std::string_view dos_name)>;

// Which file a path named when it was opened.
struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const file_identity&) const = default;
};

// Why an operation failed: the system's error number (an errno value; a
// host whose system has other codes maps them onto these), 0 when LOGPUT
// itself refused, and the reason to show, one line of code page 932 text:
// the system's own words, or what was found ("directory C:\LOGS\CLOG does
// not exist").
struct host_error {
  int code = 0;
  std::string reason;
};

// How taking a guard over a file or directory came out.
enum class guard_result {
  held,
  busy,         // another holds it: another run, or another program that has the file open
  unsupported,  // the file system or the host cannot; the run goes on without it
  failed,       // what it guards could not be looked at once it was held: the reason says why
};

// What a descriptor or handle shows of its file.
struct file_facts {
  std::uint64_t size = 0;
  std::uint64_t links = 1;  // 0 once it is removed (or marked to go)
  file_identity id;
  bool read_only = false;
};

// What a name names: `present` when it leads to a file, `leads_to` then
// being that file; `link` when the name itself is a symbolic link.
struct name_facts {
  bool present = false;
  bool link = false;
  file_identity leads_to;
  // The facts of the file it leads to, where the same look gives them.
  std::optional<file_facts> file;
};

enum class delete_result {
  deleted,
  changed,  // grown, cut, or its name now names another file
  opened,   // another program opened it while it was held
  failed,   // read-only, or refused by the system
  hidden,   // refused, and the log, set aside, could not be put back: the reason says where it is
};

// What was found of a log a move set aside, on putting it back.
enum class set_aside_state {
  none,        // nothing of it under the set-aside name
  restored,    // back under its own name
  name_taken,  // its name names another file now: it stays set aside
  failed,      // it could not be looked at or moved: the reason says why
};

// What a DOS path names on the host, for notes, the test-mode preflight and
// the configuration report. Looks only; changes nothing.
struct path_facts {
  enum class what {
    unreachable,   // it lies on no drive that is mapped; `reason` says why
    no_directory,  // a directory on the way is missing; `reason` names it
    nothing,       // its directory exists, the entry does not
    file,          // a plain file
    directory,
    other,         // anything else: a FIFO, a device, a socket
  };
  what kind = what::unreachable;
  std::string host_path;  // the host path, as the console shows it (code page 932)
  std::string reason;
  bool read_only = false;  // a file whose read-only mark is set
  bool deletable = false;  // a file LOGPUT may delete: not read-only, its directory writable
  file_identity identity = {};  // a file's
  // A file's length and last change (the host's own count, only compared):
  // with its identity, what tells a watch that a log is still written to.
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

// What a run would meet at a path, beyond what it names: whether this user
// may read the file, append to it (create it, where nothing is) and delete
// it, as the system tells without anything being tried that changes it.
// Each is empty when allowed, else why not (the system's words);
// `*_by_directory` when the directory it lies in is the cause.
struct path_outlook {
  path_facts facts;
  std::string cannot_read;
  std::string cannot_write;
  bool write_by_directory = false;
  std::string cannot_delete;
  bool delete_by_directory = false;
  bool in_use = false;  // another program has the file open: a move would not take it
};

}  // namespace logput
