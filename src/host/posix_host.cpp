/*
 * Maps DOS paths onto a POSIX directory tree and carries out file, environment and console
 * requests through that mapping. A path is cut into components, and `resolve` matches them one by
 * one against real directory entries; opening, deleting and examining all start from its result.
 * The way back, from host names to DOS names, serves the current directory and its listing. Both
 * directions lean on the drive table filled by the constructor, so the drive variables must be set
 * before the host is built. Warnings go through one set of texts already shown, which keeps
 * repeated lookups from repeating them.
 */
#include "host/posix_host.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/dos_names.h"
#include "host/dos_path.h"

namespace logput {

namespace {

std::optional<std::string> canonical(const std::string& path) {
  // realpath follows links and fails for a path that does not exist, so a result names something
  // that was there. It allocates the string, which has to be freed here.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

// Whether `path` is `root` or lies below it; both canonical.
bool at_or_below(const std::string& path, const std::string& root) {
  // "/" already ends in the separator, so the test below would fail for it: with "/srv" it would
  // look for a slash at index 1 and find "s".
  if (root == "/") return true;
  // The slash after the prefix keeps "/srv/logs2" from counting as below "/srv/logs".
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::string join(const std::string& dir, const std::string& name) {
  // An empty `dir` stands for the current directory and must give the bare name; adding a slash
  // would turn it into a path from the host root.
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// How many names a canonical host path has below its start.
std::size_t host_depth(std::string_view rest) {
  std::size_t depth = 0;
  bool in_name = false;
  for (const char c : rest) {
    // Counted where a name starts, so doubled or trailing slashes add nothing: "/logs//app/" gives
    // 2.
    if (c != '/' && !in_name) ++depth;
    in_name = c != '/';
  }
  return depth;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Splits the path behind its drive or root into components, trailing dots
// and spaces dropped. A host path in UTF-8 is split at every "/" and "\\";
// a DOS path never at the trail byte of a double-byte character.
std::vector<posix_host::component> posix_host::components_of(std::string_view rest,
                                                             bool host_names) {
  std::vector<component> out;
  std::vector<std::string> parts;
  if (host_names) {
    std::string part;
    for (const char c : rest) {
      if (c == '/' || c == '\\') {
        if (!part.empty()) parts.push_back(std::move(part));
        // A string moved from has an unspecified value, so it is emptied before the next name is
        // gathered.
        part.clear();
      } else {
        part += c;
      }
    }
    if (!part.empty()) parts.push_back(std::move(part));
  } else {
    parts = path_components(rest);
  }
  for (const std::string& raw : parts) {
    const std::string name(trim_dos_component(raw));
    if (name.empty()) continue;
    if (host_names) {
      // A host name is kept as it is, and its DOS form may be absent; a name from a DOS path has
      // both, the host name it would be created under and the upper-case form that entries are
      // compared with.
      out.push_back({name, dos_view(name)});
    } else {
      out.push_back({host_name_for(name), dos_upper(name)});
    }
  }
  return out;
}

posix_host::posix_host() : posix_host(system_calls(), locale_is_utf8()) {}

posix_host::posix_host(posix_calls& calls, bool console_utf8)
    : calls_(calls), out_(STDOUT_FILENO, console_utf8), err_(STDERR_FILENO, console_utf8) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = "LOGPUT_DRIVE_";
    name += letter;
    const char* value = std::getenv(name.c_str());
    // An empty variable counts as not set. The root is kept as written and made canonical only
    // where it is compared with the current directory.
    if (value != nullptr && *value != '\0') drives_[static_cast<std::size_t>(letter - 'A')] = value;
  }
}

posix_host::~posix_host() = default;

std::optional<std::string> posix_host::get_env(std::string_view name) {
  // getenv needs a terminated string, which a view does not promise. A variable set to nothing
  // gives an empty string, not nullopt.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void posix_host::warn(const std::string& text) {
  if (!warned_.insert(text).second) return;
  err_.write_raw("logput: " + text + "\n");
}

std::optional<std::string> posix_host::drive_root(char letter) {
  // `letter` must be 'A' to 'Z', as nothing here checks the index.
  const auto& root = drives_[static_cast<std::size_t>(letter - 'A')];
  if (!root) {
    warn(std::string("drive ") + letter + ": is not mapped; set LOGPUT_DRIVE_" + letter +
         " to the host directory that is its root");
  }
  return root;
}

// The drive whose canonical root holds `cwd` most closely, with that root.
std::optional<std::pair<char, std::string>> posix_host::current_drive(const std::string& cwd) {
  std::optional<std::pair<char, std::string>> best;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const auto& root = drives_[static_cast<std::size_t>(letter - 'A')];
    if (!root) continue;
    const auto real = canonical(*root);
    if (!real || !at_or_below(cwd, *real)) continue;
    // With C: at /srv and D: at /srv/logs, a current directory of /srv/logs/app belongs to D:. Of
    // two drives with the same root the earlier letter stays, since only a longer root replaces
    // it.
    if (!best || real->size() > best->second.size()) best.emplace(letter, *real);
  }
  return best;
}

std::optional<std::string> posix_host::get_current_dir() {
  const auto cwd = canonical(".");
  if (!cwd) return std::nullopt;
  const auto drive = current_drive(*cwd);
  if (!drive) return cwd;
  std::string dos = std::string(1, drive->first) + ":\\";
  // With the drive at /srv and the current directory /srv/logs/app this leaves "/logs/app", two
  // components. At the root itself nothing is left and the answer is just the drive with its
  // backslash.
  const std::string_view rest = std::string_view(*cwd).substr(drive->second.size());
  bool first = true;
  for (const component& part : components_of(rest, true)) {
    if (!part.dos) return cwd;  // a name DOS cannot show: give the host path
    if (!first) dos += '\\';
    dos += *part.dos;
    first = false;
  }
  return dos;
}

bool posix_host::current_dir_within(std::string_view dos_path) {
  const auto where = resolve(dos_path, true);
  if (!where || !where->exists) return false;
  // Both sides are made canonical, so a link on either path does not hide that one directory holds
  // the other.
  const auto root = canonical(where->host_path);
  const auto cwd = canonical(".");
  return root && cwd && at_or_below(*cwd, *root);
}

std::optional<std::string> posix_host::find_entry(const std::string& dir, const component& part,
                                                 bool want_directory) {
  // Entries of the kind wanted come first, so that a file and a directory
  // whose names fold alike do not hide one another: the scan hands on only
  // plain files, and a path goes on only through directories.
  const auto wanted = [&](const std::string& name) {
    struct stat st;
    // stat follows links, so a link to a directory serves as a directory on the way.
    if (::stat(join(dir, name).c_str(), &st) != 0) return false;
    return want_directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  };
  struct stat st;
  // lstat, so that a link whose target is gone still counts as an entry holding this name.
  const bool exact_exists = ::lstat(join(dir, part.exact).c_str(), &st) == 0;
  if (exact_exists && wanted(part.exact)) return part.exact;

  std::vector<std::string> found;
  // Without a DOS form there is nothing to compare folded names with, and only the exact name can
  // match.
  if (part.dos) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return std::nullopt;
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == part.exact) continue;
      if (dos_view(name) == *part.dos) found.push_back(name);
    }
    ::closedir(d);
  }
  // readdir promises no order. Sorting makes the choice repeatable, and the stable partition keeps
  // byte order among the entries of the wanted kind.
  std::sort(found.begin(), found.end());
  std::stable_partition(found.begin(), found.end(), wanted);
  // An exact name of the wrong kind gives way only to a folded match of the right kind; among
  // wrong kinds it wins.
  if (exact_exists && (found.empty() || !wanted(found.front()))) return part.exact;
  if (found.empty()) return std::nullopt;
  if (found.size() > 1) {
    warn("several files in " + (dir.empty() ? std::string(".") : dir) + " are " + part.exact +
         " to DOS; using " + found.front());
  }
  return found.front();
}

// Nullopt means an unusable drive or a directory missing on the way. A missing last component is
// no failure: the path comes back with `exists` false, ready for a file to be created there.
std::optional<resolved_path> posix_host::resolve(std::string_view dos_path, bool directory) {
  std::string base;
  std::string_view rest = dos_path;
  bool host_names = false;
  bool rooted = true;
  std::size_t climbs_left = SIZE_MAX;  // ".." allowed above the start of a relative path
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    const char letter = ascii_toupper(dos_path[0]);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    const auto root = drive_root(letter);
    if (!root) return std::nullopt;
    base = *root;
    // What follows the colon starts at the drive's root whether or not a backslash comes first; no
    // current directory is kept per drive.
    rest.remove_prefix(2);
  } else if (!dos_path.empty() && dos_path[0] == '/') {
    base = "/";
    // A path that is not valid UTF-8 is split and converted like a DOS path, though it still
    // starts at the host's root.
    host_names = is_valid_utf8(dos_path);
  } else if (!dos_path.empty() && dos_path[0] == '\\') {
    const auto cwd = canonical(".");
    const auto drive = cwd ? current_drive(*cwd) : std::nullopt;
    base = drive ? drive->second : "/";
  } else {
    rooted = false;
    // On a drive, a relative path climbs no higher than its root.
    const auto cwd = canonical(".");
    const auto drive = cwd ? current_drive(*cwd) : std::nullopt;
    // With the drive at /srv and the current directory /srv/logs/app this is 2, so a third leading
    // ".." is dropped.
    if (drive) climbs_left = host_depth(std::string_view(*cwd).substr(drive->second.size()));
  }

  // DOS keeps ".." from climbing above the root of a drive.
  std::vector<std::string> names;
  resolved_path out;
  out.exists = true;
  const auto parts = components_of(rest, host_names);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const component& part = parts[i];
    if (part.exact == ".") continue;
    if (part.exact == "..") {
      if (!names.empty() && names.back() != "..") {
        // Taken back by name, not by asking the system: after a linked directory, ".." returns to
        // where the link lies, not to the parent of its target.
        names.pop_back();
      } else if (!rooted && climbs_left > 0) {
        names.push_back("..");
        --climbs_left;
      }
      continue;
    }
    // Built anew for each component because ".." may have shortened `names`.
    std::string dir = base;
    for (const std::string& name : names) dir = join(dir, name);
    const bool last = i + 1 == parts.size();
    const auto found = find_entry(dir, part, !last || directory);
    if (found) {
      names.push_back(*found);
      continue;
    }
    if (!last) return std::nullopt;  // a directory on the way is missing
    names.push_back(part.exact);
    out.exists = false;
  }
  std::string path = base;
  for (const std::string& name : names) path = join(path, name);
  // Only a relative path that leaves no names ends up empty, and it means the current directory.
  out.host_path = path.empty() ? "." : path;
  return out;
}

std::optional<std::vector<std::string>> posix_host::list_current_dir() {
  DIR* d = ::opendir(".");
  if (d == nullptr) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> entries;  // DOS name, host name
  for (;;) {
    // Only readdir's own errno tells a failed scan; stat and iconv below set
    // it for entries that are merely passed over.
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;  // this host's hidden files
    if (!is_regular_file(name)) continue;
    const auto view = dos_view(name);
    if (!view || !fits_8_3(*view)) continue;
    entries.emplace_back(*view, name);
  }
  // Saved before closedir, which may set errno itself.
  const bool failed = errno != 0;
  ::closedir(d);
  if (failed) return std::nullopt;

  // Sorted by DOS name, then host name, so entries that share a DOS name stand together for the
  // grouping below.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i;
    bool exact = false;
    // The one the DOS name opens later: the host name it is created under,
    // else the first in byte order.
    const std::string exact_name = host_name_for(entries[i].first);
    while (end < entries.size() && entries[end].first == entries[i].first) {
      exact = exact || entries[end].second == exact_name;
      ++end;
    }
    if (end - i > 1) {
      warn("several files here are " + exact_name + " to DOS; using " +
           (exact ? exact_name : entries[i].second));
    }
    // A DOS name is given once however many host files share it.
    names.push_back(entries[i].first);
    i = end;
  }
  return names;
}

std::unique_ptr<input_file> posix_host::open_read(std::string_view dos_path, host_error& why) {
  const auto where = resolve(dos_path);
  if (!where || !where->exists) {
    why = system_error(ENOENT);
    return nullptr;
  }
  return open_posix_input(where->host_path, calls_, why);
}

std::unique_ptr<output_file> posix_host::open_append(std::string_view dos_path, host_error& why) {
  const auto where = resolve(dos_path);
  // Unlike reading, appending accepts a path whose last name does not exist; `exists` is handed on
  // and decides whether the file is created.
  if (!where) {
    why = system_error(ENOENT);
    return nullptr;
  }
  return open_posix_output(*where, calls_, why);
}

delete_result posix_host::delete_file(std::string_view dos_path, file_identity id,
                                      std::uint64_t size, host_error& why) {
  const auto where = resolve(dos_path);
  if (!where || !where->exists) {
    why = system_error(ENOENT);
    return delete_result::failed;
  }
  return delete_posix_file(where->host_path, id, size, calls_, why);
}

path_facts posix_host::examine(std::string_view dos_path) {
  path_facts facts;
  const auto where = resolve(dos_path);
  if (!where) {
    // `resolve` gives no reason, so the path is looked at again: a drive that is no letter or has
    // no root is unreachable, and otherwise a directory on the way was missing.
    const bool on_drive = dos_path.size() >= 2 && dos_path[1] == ':';
    const bool mapped =
        !on_drive || (ascii_toupper(dos_path[0]) >= 'A' && ascii_toupper(dos_path[0]) <= 'Z' &&
                      drives_[static_cast<std::size_t>(ascii_toupper(dos_path[0]) - 'A')]);
    facts.kind = mapped ? path_facts::what::no_directory : path_facts::what::unreachable;
    return facts;
  }
  facts.host_path = shown_host_path(where->host_path);
  struct stat st;
  if (::stat(where->host_path.c_str(), &st) != 0) {
    facts.kind = path_facts::what::nothing;
    return facts;
  }
  if (S_ISDIR(st.st_mode)) {
    facts.kind = path_facts::what::directory;
    return facts;
  }
  if (!S_ISREG(st.st_mode)) {
    facts.kind = path_facts::what::other;
    return facts;
  }
  facts.kind = path_facts::what::file;
  // The owner's write bit decides, not what this user may do, so a file without it is read-only
  // for root too.
  facts.read_only = (st.st_mode & S_IWUSR) == 0;
  const std::size_t slash = where->host_path.rfind('/');
  // The slash is kept, so that "/app.log" gives "/" and not an empty path.
  const std::string dir = slash == std::string::npos ? "." : where->host_path.substr(0, slash + 1);
  // Removing a name changes the directory, so the write and search rights that count are the
  // directory's.
  facts.deletable = !facts.read_only && ::access(dir.c_str(), W_OK | X_OK) == 0;
  return facts;
}

void posix_host::write_out(std::string_view text) { out_.write(text); }

void posix_host::write_err(std::string_view text) {
  // What standard output holds goes first, so the two streams keep their
  // order on a terminal and in a shared file.
  out_.flush();
  err_.write(text);
  err_.flush();
}

bool posix_host::flush_out() { return out_.flush(); }

}  // namespace logput
