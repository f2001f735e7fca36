// Name lookup on Windows: DOS drives mapped onto folders through
// LOGPUT_DRIVE_<L> (a letter not mapped is the Windows drive of that
// letter), names in UTF-16 seen by DOS in code page 932, the current
// directory as DOS sees it, and the scan.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/drives.h"
#include "host/host.h"
#include "host/path_walk.h"
#include "host/windows/calls.h"
#include "text/notes.h"

namespace logput {

// Where a DOS path lies on the host.
struct windows_path {
  std::wstring host_path;  // absolute, backslashes
  bool exists = false;     // the last component names an existing entry
};

// The value of an environment variable; nullopt when it is not set.
std::optional<std::wstring> environment_value(const std::wstring& name);
// A host path or name as the console shows it, in code page 932 ("?" for
// what it does not hold).
std::string dos_form(const std::wstring& host_text);

class windows_lookup {
 public:
  // Takes the drive variables from the environment; warnings go to `notes`.
  explicit windows_lookup(host& notes);
  // Its looks at the file system go through `calls` from now on.
  void use_calls(windows_calls& calls) { calls_ = &calls; }

  // The host path a DOS path names; nullopt when its drive is neither
  // mapped nor a drive of this PC, a directory on the way is missing or a
  // name is none that Windows can hold, `why` says which.
  std::optional<windows_path> resolve(std::string_view dos_path, bool directory,
                                      lookup_failure* why);
  std::optional<std::string> get_current_dir();
  bool current_dir_within(std::string_view dos_path);
  std::optional<std::vector<std::string>> list_current_dir(const name_filter& wanted);
  // The host name of the file the scan handed on as `dos_name`, so that a
  // log is opened as the scan saw it, whatever the file system picks for
  // the DOS name; nullopt for a name the scan did not list.
  std::optional<std::wstring> listed_as(std::string_view dos_name) const;

 private:
  // The folder a drive letter stands for; nullopt for a letter that is
  // neither mapped nor a drive of this PC, `why` says so.
  std::optional<std::wstring> drive_root(char letter, host_error& why);
  std::optional<std::wstring> mapped_root(char letter, const std::wstring& root,
                                          host_error& why);
  // The mapped drive whose root holds the current directory most closely,
  // with that root and the current directory, both as final paths.
  struct current_place {
    std::optional<char> letter;
    std::wstring root;  // the drive's root; for no mapped drive, the volume's
    std::wstring cwd;
  };
  std::optional<current_place> where_am_i();

  host& notes_;
  windows_calls* calls_ = &system_windows_calls();
  said_notes warned_;  // each warning once a run
  drive_table<std::wstring> drives_;  // folders, as given
  std::map<std::string, std::wstring> listed_;  // the last scan's names and their files
};

}  // namespace logput
