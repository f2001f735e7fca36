// The entries of host directories by their DOS names. A directory is read
// at most once a run for the names that must be found by their DOS view,
// kept true by LOGPUT's own creations and deletions, and read again only
// when it changed for another reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/posix/calls.h"

namespace logput {

struct dir_entry {
  std::string name;   // the host name
  unsigned char type;  // d_type: DT_UNKNOWN and DT_LNK are looked at again
};

// The entries of a directory that are one name to DOS, in byte order.
using entry_list = std::span<const dir_entry>;

class dir_views {
 public:
  // Hands each DOS view the entries of `dir` ("" is the current directory)
  // have to `each`, in byte order, with its entries; `dir` read now unless
  // nothing but LOGPUT changed it since it was read. False when it cannot
  // be read.
  bool each_group(const std::string& dir,
                  const std::function<void(const std::string& dos, entry_list)>& each);
  // The entries of `dir` that are `dos_name` to DOS, or nullopt.
  std::optional<entry_list> alike(const std::string& dir, const std::string& dos_name);

  // Whether LOGPUT changed `dir` since it was last looked at (and its view
  // is not racy): a look now would take whatever changed as LOGPUT's own
  // change, and tell nothing the view does not.
  bool changed_only_by_us(const std::string& dir) const;

  // The entries of `dir` that are `dos_name` to DOS, when the directory is
  // known to be just as it was read: nothing, LOGPUT included, changed it
  // since. nullopt otherwise; never reads the directory.
  std::optional<entry_list> alike_if_unchanged(const std::string& dir,
                                               const std::string& dos_name);
  // The entries of `dir` that were `dos_name` to DOS when last looked at,
  // or nullopt when it has not been read; never looks at the directory.
  std::optional<entry_list> alike_when_read(const std::string& dir,
                                            const std::string& dos_name) const;
  // The calls directories are read and looked at through.
  void use_calls(posix_calls& calls) { calls_ = &calls; }
  // The view of `dir` turned out wrong: it is read again when next asked for.
  void forget(const std::string& dir) { views_.erase(dir); }
  // LOGPUT made or removed `name` in `dir`.
  void note_created(const std::string& dir, const std::string& name);
  void note_deleted(const std::string& dir, const std::string& name);

  // What a directory holds, by DOS view. As read, one array in byte order
  // of DOS view, then of host name: a directory of many thousands of
  // entries is read for every run, and an array costs a fraction of a
  // node each. What LOGPUT changes since goes into `changed`, whole groups
  // that stand for the ones read.
  struct listing {
    std::vector<std::string> dos;      // each entry's DOS view
    std::vector<std::uint64_t> heads;  // its first eight bytes as a number, searched first
    std::vector<dir_entry> entries;    // in step with `dos`
    std::unordered_map<std::string, std::vector<dir_entry>> changed;
    entry_list find(const std::string& dos_name) const;
    // The group of `dos_name` as read, whatever changed since.
    entry_list as_read(const std::string& dos_name) const;
    // The group of `dos_name`, to be changed.
    std::vector<dir_entry>& to_change(const std::string& dos_name);
  };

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
    listing entries;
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
  // The entries of `dir`, read now unless nothing but LOGPUT changed it
  // since it was read; nullptr when it cannot be read.
  const listing* entries(const std::string& dir);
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
