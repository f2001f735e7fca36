// How a DOS path is walked on a host, the same on every host: taken apart
// by normalise_dos_path, started at a drive's root, the current drive's or
// the current directory, then every name but the last entered as a
// directory; what a reason shows of it; the current directory as DOS sees
// it; and what examine makes of what the walk found. Each host looks the
// names up its own way.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_path.h"
#include "host/host_types.h"

namespace logput {

// Why a path could not be looked up, and how far it got.
struct lookup_failure {
  path_facts::what kind = path_facts::what::unreachable;
  host_error error;
};

// `dos_path` taken apart; nullopt, and `failed` saying so, for a drive that
// is no letter. `host_names`: a host path in UTF-8 (split_every_separator).
std::optional<dos_path_form> take_apart(std::string_view dos_path, bool host_names,
                                        lookup_failure& failed);

// Where a path starts, as a reason shows it: "C:\", "\", "/", or a "..\"
// for each of the `climbs` it made above the current directory.
std::string shown_start(const dos_path_form& form, std::size_t climbs);

// "directory <shown> does not exist"
std::string missing_directory(std::string_view shown);

// How entering one directory of a path came out.
enum class step {
  entered,
  missing,  // no such directory
  refused,  // the host refused the name; it has said why in the failure
};

// Enters every name of `form` but the last, `enter(i)` looking names[i] up
// and going into it. At the first missing one `failed` says "directory
// <the path so far> does not exist": `shown` where it started (above),
// `show(name)` a name as a reason shows it. False when the walk stopped.
template <class enter_fn, class show_fn>
bool walk_directories(const dos_path_form& form, std::string shown, enter_fn&& enter,
                      show_fn&& show, lookup_failure& failed) {
  const char separator = form.from == dos_path_form::start::host_root ? '/' : '\\';
  for (std::size_t i = 0; i + 1 < form.names.size(); ++i) {
    const step entered = enter(i);
    if (entered == step::entered) continue;
    if (entered == step::missing) {
      for (std::size_t k = 0; k <= i; ++k) {
        if (k > 0) shown += separator;
        shown += show(form.names[k]);
      }
      failed.kind = path_facts::what::no_directory;
      failed.error.code = ENOENT;
      failed.error.reason = missing_directory(shown);
    }
    return false;
  }
  return true;
}

// The current directory as DOS sees it: "<L>:\" and then the DOS views of
// the names below the drive's root, by "\"; nullopt when one has none.
std::optional<std::string> dos_current_dir(char letter,
                                           const std::vector<std::optional<std::string>>& views);

// What examine says: of a path whose lookup failed,
path_facts examined(const lookup_failure& failed);
// and of one it found, `shown` its host path as the console shows it. A
// file may be deleted when it is not read-only and its directory lets it.
enum class entry_kind { nothing, directory, file, other };
path_facts examined(std::string shown, entry_kind kind, bool read_only, bool directory_lets_delete);

}  // namespace logput
