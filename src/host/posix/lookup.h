// Name lookup on a POSIX host: DOS drives mapped onto host directories
// through LOGPUT_DRIVE_<L>, DOS names found without regard to letter case
// through the directories' DOS views, the current directory as DOS sees
// it, and the scan.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/dos_path.h"
#include "host/drives.h"
#include "host/host.h"
#include "host/path_walk.h"
#include "host/posix/dir_views.h"
#include "host/posix/files.h"
#include "text/notes.h"

namespace logput {

class posix_lookup {
 public:
  // Takes the drive variables from the environment; warnings go to `notes`.
  explicit posix_lookup(host& notes);

  // What a path is looked up for. An open for reading checks for itself
  // what it opens, so the plain file the directory's listing gives will do;
  // an open for appending creates what is missing with O_EXCL, which finds
  // a file made under the exact name meanwhile.
  enum class lookup_for { examining, reading, appending };

  // The host path a DOS path names: the drive, then each component found
  // exactly or as the one entry whose DOS view matches, a plain file at the
  // end unless `directory`. nullopt when a directory on the way is missing
  // or the path lies on no usable drive; `why` then says which.
  std::optional<resolved_path> resolve_path(std::string_view dos_path, bool directory,
                                            lookup_failure* why,
                                            lookup_for purpose = lookup_for::examining);
  // As resolve_path; a path on no usable drive is hinted at on standard
  // error, once.
  std::optional<resolved_path> resolve(std::string_view dos_path, bool directory,
                                       host_error* why);

  // The calls the lookup makes (the system's until told otherwise).
  void use_calls(posix_calls& calls) {
    calls_ = &calls;
    views_.use_calls(calls);
  }
  std::optional<std::string> get_current_dir();
  // The current directory as the host names it (getcwd).
  std::optional<std::string> current_dir_path();
  bool current_dir_within(std::string_view dos_path);
  std::optional<std::vector<std::string>> list_current_dir(const name_filter& wanted);

  // LOGPUT itself made or removed `name` in the host directory `dir`, so
  // that the directory's view need not be read again.
  void note_created(const std::string& dir, const std::string& name);
  void note_deleted(const std::string& dir, const std::string& name);
  // Forgets the directories' views, the directories found on the way, the
  // current directory and the drives' roots, to look at them afresh.
  void look_afresh();

 private:
  // One component of a path to look up: the host name to try exactly, and
  // the DOS form to compare DOS views with (none when it has no DOS form).
  struct component {
    std::string exact;
    std::optional<std::string> dos;
  };
  // A drive's root: as given (paths are built on it) and canonical (to
  // compare with the current directory); worked out once a run.
  struct drive_root_state {
    std::optional<std::string> given;
    bool checked = false;
    std::optional<std::string> canonical;
    host_error problem;
  };
  // Whether the exact name exists, and whether it is of the kind wanted.
  struct exact_state {
    bool exists = false;
    bool wanted = false;
  };
  // What the lookup of an entry saw of it.
  struct entry_seen {
    bool of_kind = false;    // it is of the kind wanted
    bool unchecked = false;  // only the listing says it is there
  };

  std::optional<std::string> start_of(const dos_path_form& form, std::string& shown,
                                      lookup_failure& failed);
  void warn(const std::string& text) { note_line_once(notes_, warned_, text); }
  std::string shown_dir(const std::string& dir);
  const drive_root_state& drive(char letter);
  std::optional<std::pair<char, std::string>> current_drive();
  std::optional<std::string> choose_entry(const std::string& dir, const component& part,
                                          exact_state exact, bool want_directory,
                                          entry_list alike);
  exact_state look_at_exact(const std::string& dir, const component& part, bool want_directory,
                            std::optional<entry_list> unchanged);
  std::optional<std::string> find_entry(const std::string& dir, const component& part,
                                        bool want_directory,
                                        lookup_for purpose = lookup_for::examining,
                                        entry_seen* seen = nullptr);
  std::optional<std::string> find_listed(const std::string& dir, const component& part,
                                         lookup_for purpose, entry_seen& seen, bool& settled);
  std::optional<std::string> find_directory(const std::string& dir, const component& part);

  host& notes_;
  posix_calls* calls_ = &system_calls();
  said_notes warned_;  // each warning once a run
  std::array<drive_root_state, drive_count> drives_;
  // The canonical current directory, and which directory it was taken of.
  std::optional<std::string> cwd_path_;
  dir_views views_;
  // Directories found on the way: parent, exact name and DOS form to the
  // host name. What the run does not change is not looked up twice.
  std::unordered_map<std::string, std::string> directories_;
};

}  // namespace logput
