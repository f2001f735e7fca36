// Files on a POSIX host, below the DOS names: opened by host path, every
// system call made through `posix_calls`.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/posix/calls.h"

namespace logput {

// Where a DOS path lies on the host.
struct resolved_path {
  std::string host_path;  // the path to hand to the system
  bool exists = false;    // the last component names an existing entry
  bool of_kind = false;   // the lookup saw it to be of the kind asked for
  bool unchecked = false;  // only the directory's listing says it is there
  // The directory it lies in ("" the current one) and its name there; both
  // empty when the path names a root or the current directory itself.
  std::string dir;
  std::string name;
};

// Keeps a SIGBUS in a shared writable mapping (its file cut short under
// it, or no room on the disk for a page written to) from ending the
// program: a page of zeros takes the faulting page's place, what is
// written there goes nowhere, and the mapping is marked damaged. nullptr
// when it cannot be guarded; then it must not be used.
struct guarded_window;
guarded_window* guard_writable_mapping(posix_calls& calls, void* base, std::size_t length);
guarded_window* guard_mapping(posix_calls& calls, const void* base, std::size_t length);
bool mapping_damaged(const guarded_window& guard);
void unguard_mapping(guarded_window& guard);  // before the mapping goes

// Read-only is the owner's write bit clear, for every user, root included.
bool owner_may_write(const struct stat& st);
file_identity identity_of(const struct stat& st);
file_facts facts_of(const struct stat& st);
// What `path` names now, a link followed; nullopt, `why` set, when the
// look failed.
std::optional<name_facts> look_at_path(posix_calls& calls, const std::string& path,
                                       host_error& why);

// Read from `from` on (then read, never mapped) when it is not 0; `size`,
// when given, is set to its length. `on_removed` is called after each
// remove_name(), also one reported as failed (it may have been made).
std::unique_ptr<input_file> open_posix_input(const std::string& host_path, posix_calls& calls,
                                             host_error& why,
                                             std::function<void()> on_removed = nullptr,
                                             std::uint64_t from = 0,
                                             std::uint64_t* size = nullptr);
// The name a move sets a log aside under in its own directory, for the
// moment before it is deleted: hidden from the scan, and from DOS.
std::string set_aside_name(const std::string& host_path);
// A path relative to the current directory made absolute, for a note that
// must say where a file is.
std::string absolute_host_path(posix_calls& calls, const std::string& path);

// A file a record kept, opened by its name to be cut back.
std::unique_ptr<output_file> open_recorded_posix_file(const std::string& host_path,
                                                      posix_calls& calls, host_error& why);
// Creates the file when `where` does not exist; never creates a directory.
std::unique_ptr<output_file> open_posix_output(const resolved_path& where, posix_calls& calls,
                                               host_error& why);

}  // namespace logput
