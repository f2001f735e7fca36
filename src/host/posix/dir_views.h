// The entries of host directories by their DOS names. A directory is read
// at most once a run for the names that must be found by their DOS view,
// kept true by LOGPUT's own creations and deletions, and read again only
// when it changed for another reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/posix/calls.h"

namespace logput {

struct dir_entry {
  std::string name;   // the host name
  unsigned char type;  // d_type: DT_UNKNOWN and DT_LNK are looked at again
};

class dir_views {
 public:
  // What a directory holds, by DOS view in byte order; each list in byte
  // order too, so the scan hands names on as they come.
  using by_dos_name = std::map<std::string, std::vector<dir_entry>>;

  // The entries of `dir` ("" is the current directory), read now unless
  // nothing but LOGPUT changed it since it was read; nullptr when it cannot
  // be read.
  const by_dos_name* entries(const std::string& dir);
  // The entries of `dir` that are `dos_name` to DOS, or nullptr.
  const std::vector<dir_entry>* alike(const std::string& dir, const std::string& dos_name);

  // The entries of `dir` that are `dos_name` to DOS, when the directory is
  // known to be just as it was read: nothing, LOGPUT included, changed it
  // since. nullptr otherwise; never reads the directory.
  const std::vector<dir_entry>* alike_if_unchanged(const std::string& dir,
                                                   const std::string& dos_name);
  // The entries of `dir` that were `dos_name` to DOS when last looked at,
  // or nullptr when it has not been read; never looks at the directory.
  const std::vector<dir_entry>* alike_when_read(const std::string& dir,
                                                const std::string& dos_name) const;
  // The calls directories are read and looked at through.
  void use_calls(posix_calls& calls) { calls_ = &calls; }
  // The view of `dir` turned out wrong: it is read again when next asked for.
  void forget(const std::string& dir) { views_.erase(dir); }
  // LOGPUT made or removed `name` in `dir`.
  void note_created(const std::string& dir, const std::string& name);
  void note_deleted(const std::string& dir, const std::string& name);

 private:
  // When a directory last changed, as its status tells.
  struct stamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    std::uint64_t bytes = 0;  // its size: no part of when it changed
    bool operator==(const stamp& other) const;
  };
  struct view {
    stamp when;
    by_dos_name entries;
    // Read within a tick of the file system's clock after the directory
    // last changed: a change in that tick would leave the stamp as it is,
    // so the view is read again when next used.
    bool racy = false;
    // LOGPUT changed the directory since the stamp was taken: the next
    // stamp is taken as the one of that change.
    bool changed_by_us = false;
    // Nothing but a read of the directory made the view: no stamp taken
    // as ours since, which might hide another program's change.
    bool as_read = true;
  };
  std::optional<stamp> stamp_of(const std::string& dir);
  posix_calls* calls_ = &system_calls();

  std::unordered_map<std::string, view> views_;
};

// `name` in the host directory `dir` ("" is the current directory).
std::string join_host_path(const std::string& dir, const std::string& name);

// Whether the listing said what the entry is: a plain file or a directory,
// not a link (nor a file system that does not say).
bool kind_listed(const dir_entry& entry);

// Whether an entry is a directory (else: a plain file), links followed.
bool entry_is(posix_calls& calls, const std::string& dir, const dir_entry& entry,
              bool want_directory);

}  // namespace logput
