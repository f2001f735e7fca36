#include "host/posix/lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/dos_names.h"
#include "host/scan_groups.h"
#include "text/texts.h"

namespace logput {

namespace {

std::optional<std::string> canonical(posix_calls& calls, const std::string& path) {
  char* real = calls.realpath(path.c_str());
  if (real == nullptr) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

// Whether `path` is `root` or lies below it; both canonical.
bool at_or_below(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// How many names a canonical host path has below its start.
std::size_t host_depth(std::string_view rest) {
  std::size_t depth = 0;
  bool in_name = false;
  for (const char c : rest) {
    if (c != '/' && !in_name) ++depth;
    in_name = c != '/';
  }
  return depth;
}

const dir_entry* listed_as(entry_list alike, const std::string& name) {
  const auto found = std::find_if(alike.begin(), alike.end(),
                                  [&](const dir_entry& e) { return e.name == name; });
  return found == alike.end() ? nullptr : &*found;
}

bool is_kind(const struct stat& st, bool want_directory) {
  return want_directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

#ifdef O_PATH
constexpr int walk_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int walk_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Whether the directory `target` is the current directory or one of the
// directories above it, by identity: links and bind mounts lead to the same
// directories.
bool current_dir_is_at_or_below(posix_calls& calls, file_identity target) {
  int fd = calls.open(".", walk_flags, 0);
  struct stat st;
  bool found = false;
  while (fd >= 0 && calls.fstat(fd, &st) == 0) {
    const file_identity here = identity_of(st);
    if (here == target) {
      found = true;
      break;
    }
    const int parent = calls.openat(fd, "..", walk_flags);
    calls.close(fd);
    fd = parent;
    if (fd < 0 || calls.fstat(fd, &st) != 0 || identity_of(st) == here) break;  // the root
  }
  if (fd >= 0) calls.close(fd);
  return found;
}

}  // namespace

posix_lookup::posix_lookup(host& notes) : notes_(notes) {
  const auto given = read_drive_table<std::string>(
      [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
  for (std::size_t i = 0; i < drive_count; ++i) drives_[i].given = given[i];
}

// A directory as the look-alike warning shows it.
std::string posix_lookup::shown_dir(const std::string& dir) {
  return shown_host_path(dir.empty() ? current_dir_path().value_or(".") : dir);
}

// A drive's root is checked once a run: a relative path or one that leads
// nowhere is refused, rather than taken against whatever directory the run
// started in.
const posix_lookup::drive_root_state& posix_lookup::drive(char letter) {
  drive_root_state& d = drives_[drive_index(letter)];
  if (d.checked || !d.given) return d;
  d.checked = true;
  const std::string shown = shown_host_path(*d.given);
  if (d.given->front() != '/') {
    d.problem = {0, drive_relative(letter, shown, text::drive_relative_end)};
    return d;
  }
  struct stat st;
  std::string why;
  if (calls_->stat(d.given->c_str(), &st) != 0) {
    d.problem.code = errno;
    why = errno == ENOENT ? std::string(text::drive_missing)
                          : std::string(text::drive_unusable) + system_error(errno).reason;
  } else if (!S_ISDIR(st.st_mode)) {
    d.problem.code = ENOTDIR;
    why = text::drive_no_directory;
  } else if (!(d.canonical = canonical(*calls_, *d.given))) {
    d.problem.code = errno;
    why = std::string(text::drive_unusable) + system_error(errno).reason;
  }
  if (!d.canonical) d.problem.reason = drive_names(letter, shown, why);
  return d;
}

std::optional<std::string> posix_lookup::current_dir_path() {
  // The program never changes directory: worked out once a run.
  if (cwd_path_) return cwd_path_;
  std::string buffer(PATH_MAX, '\0');
  while (calls_->getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  cwd_path_ = std::move(buffer);
  return cwd_path_;
}

// The drive whose canonical root holds the current directory most closely,
// with that root.
std::optional<std::pair<char, std::string>> posix_lookup::current_drive() {
  const auto cwd = current_dir_path();
  if (!cwd) return std::nullopt;
  const auto letter = nearest_mapped_root(
      [&](char l) { return drive(l).canonical ? &*drive(l).canonical : nullptr; },
      [&](const std::string& root) { return at_or_below(*cwd, root); });
  if (!letter) return std::nullopt;
  return std::pair(*letter, *drive(*letter).canonical);
}

std::optional<std::string> posix_lookup::get_current_dir() {
  const auto cwd = current_dir_path();
  if (!cwd) return std::nullopt;
  const auto drive = current_drive();
  if (!drive) return cwd;
  const auto form = normalise_dos_path("/" + cwd->substr(drive->second.size()), true);
  if (!form) return cwd;
  std::vector<std::optional<std::string>> views;
  for (const std::string& name : form->names) views.push_back(dos_view(name));
  // A name DOS cannot show: the host path.
  return dos_current_dir(drive->first, views).value_or(*cwd);
}

bool posix_lookup::current_dir_within(std::string_view dos_path) {
  // A log root that cannot be reached says so when its logs are appended.
  const auto where = resolve_path(dos_path, true, nullptr);
  struct stat st;
  if (!where || !where->exists || calls_->stat(where->host_path.c_str(), &st) != 0) return false;
  return current_dir_is_at_or_below(*calls_, identity_of(st));
}

// The one rule for which host entry a DOS name means: the exact name when it
// is of the kind wanted; else, of the entries that look the same to DOS, the
// first of that kind in byte order (so that a file and a directory whose
// names fold alike do not hide one another: the scan hands on only plain
// files, and a path goes on only through directories); else the exact name
// when it exists; else the first look-alike.
std::optional<std::string> posix_lookup::choose_entry(const std::string& dir, const component& part,
                                                    exact_state exact, bool want_directory,
                                                    entry_list alike) {
  if (exact.wanted) return part.exact;
  const dir_entry* first = nullptr;
  std::vector<std::string> wanted;  // the look-alikes of the kind wanted, in byte order
  for (const dir_entry& entry : alike) {
    if (entry.name == part.exact) continue;
    if (first == nullptr) first = &entry;
    if (entry_is(*calls_, dir, entry, want_directory)) wanted.push_back(entry.name);
  }
  if (exact.exists && wanted.empty()) return part.exact;
  if (first == nullptr) return std::nullopt;
  if (wanted.empty()) return first->name;
  if (wanted.size() > 1) {
    std::vector<std::string> shown;
    for (const std::string& name : wanted) shown.push_back(shown_host_path(name));
    warn(look_alike_note(shown_dir(dir), *part.dos, shown, shown.front()));
  }
  return wanted.front();
}

// The exact name first: a file another program made under it since the
// directory was read is found all the same (a log the scan handed on is
// opened as the scan saw it, see find_listed). A directory that nothing
// changed since it was read (`unchanged` holds its look-alikes) answers for
// it: in a large directory a look at the directory costs less than looking
// a name up.
posix_lookup::exact_state posix_lookup::look_at_exact(const std::string& dir, const component& part,
                                                  bool want_directory,
                                                  std::optional<entry_list> unchanged) {
  if (unchanged) {
    const dir_entry* listed = listed_as(*unchanged, part.exact);
    if (listed == nullptr) return {false, false};
    if (kind_listed(*listed)) return {true, entry_is(*calls_, dir, *listed, want_directory)};
  }
  struct stat st;
  const bool exists = calls_->stat(join_host_path(dir, part.exact).c_str(), &st) == 0;
  return {exists, exists && is_kind(st, want_directory)};
}

// A lookup that the directory's last listing settles before anything is
// looked at. For an open that checks what it opened: the plain file the
// listing gives the name to, so a log the scan handed on is the file the
// scan saw. For an open that creates the file: no entry listed that DOS
// would call so (a look at the directory confirms that this still holds,
// where a look can tell: not right after a change of our own);
// or the exact name listed as a plain file, which the whole rule would
// choose too while it is one (the open checks that, and an open that finds
// it gone or no plain file looks again).
std::optional<std::string> posix_lookup::find_listed(const std::string& dir, const component& part,
                                                   lookup_for purpose, entry_seen& seen,
                                                   bool& settled) {
  settled = false;
  if (!part.dos || purpose == lookup_for::examining) return std::nullopt;
  const std::optional<entry_list> listed = views_.alike_when_read(dir, *part.dos);
  if (!listed) return std::nullopt;
  if (purpose == lookup_for::reading) {
    if (!std::all_of(listed->begin(), listed->end(), kind_listed)) return std::nullopt;
    const dir_entry* exact = listed_as(*listed, part.exact);
    const exact_state state{exact != nullptr, exact != nullptr && exact->type == DT_REG};
    auto chosen = choose_entry(dir, part, state, false, *listed);
    const dir_entry* entry = chosen ? listed_as(*listed, *chosen) : nullptr;
    if (entry == nullptr || entry->type != DT_REG) return std::nullopt;
    settled = seen.of_kind = seen.unchecked = true;
    return chosen;
  }
  if (const dir_entry* exact = listed_as(*listed, part.exact); exact && exact->type == DT_REG) {
    settled = seen.of_kind = seen.unchecked = true;
    return part.exact;
  }
  if (!listed->empty()) return std::nullopt;
  // Within a run of our own creations the directory is not looked at before
  // each: the look would take the one before, and whatever came with it, as
  // ours. The first look of another kind does so once, for the whole run.
  if (views_.changed_only_by_us(dir)) {
    settled = true;
    return std::nullopt;
  }
  const std::optional<entry_list> alike = views_.alike(dir, *part.dos);
  settled = alike && alike->empty();
  return std::nullopt;
}

std::optional<std::string> posix_lookup::find_entry(const std::string& dir, const component& part,
                                                  bool want_directory, lookup_for purpose,
                                                  entry_seen* seen) {
  entry_seen ignored;
  entry_seen& saw = seen != nullptr ? *seen : ignored;
  bool settled = false;
  auto listed = find_listed(dir, part, purpose, saw, settled);
  if (settled) return listed;
  const std::optional<entry_list> unchanged =
      part.dos ? views_.alike_if_unchanged(dir, *part.dos) : std::nullopt;
  const exact_state exact = look_at_exact(dir, part, want_directory, unchanged);
  saw.of_kind = exact.wanted;
  if (exact.wanted) return part.exact;
  // A link that leads nowhere exists all the same.
  const auto link_exists = [&] {
    struct stat st;
    return calls_->lstat(join_host_path(dir, part.exact).c_str(), &st) == 0;
  };
  if (!part.dos) {
    if (exact.exists || link_exists()) return part.exact;
    return std::nullopt;
  }
  // A directory nothing changed since it was read answers from its listing.
  if (unchanged) return choose_entry(dir, part, exact, want_directory, *unchanged);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::optional<entry_list> alike = views_.alike(dir, *part.dos);
    if (!alike) return std::nullopt;
    const bool exact_exists =
        exact.exists || (listed_as(*alike, part.exact) != nullptr && link_exists());
    const auto chosen = choose_entry(dir, part, {exact_exists, false}, want_directory, *alike);
    // What the view holds may have gone since (a creation of ours taken
    // back, say): a name it gives is looked at before it is trusted.
    struct stat st;
    if (!chosen || *chosen == part.exact ||
        calls_->lstat(join_host_path(dir, *chosen).c_str(), &st) == 0)
      return chosen;
    views_.forget(dir);
  }
  return std::nullopt;
}

std::optional<std::string> posix_lookup::find_directory(const std::string& dir,
                                                      const component& part) {
  const std::string_view dos = part.dos ? std::string_view(*part.dos) : std::string_view();
  std::string key;
  key.reserve(dir.size() + part.exact.size() + dos.size() + 2);
  key += dir;
  key += '\0';
  key += part.exact;
  key += '\0';
  key += dos;
  const auto known = directories_.find(key);
  if (known != directories_.end()) return known->second;
  auto found = find_entry(dir, part, true);
  if (found) directories_.emplace(std::move(key), *found);
  return found;
}

std::optional<resolved_path> posix_lookup::resolve(std::string_view dos_path, bool directory,
                                                 host_error* why) {
  lookup_failure failed;
  auto where = resolve_path(dos_path, directory, &failed);
  if (where) return where;
  if (failed.kind == path_facts::what::unreachable) warn(failed.error.reason);
  if (why != nullptr) *why = failed.error;
  return where;
}

// The host directory a path starts from, and `shown`, that start as a
// reason shows it; nullopt when it lies on no usable drive.
std::optional<std::string> posix_lookup::start_of(const dos_path_form& form, std::string& shown,
                                                  lookup_failure& failed) {
  switch (form.from) {
    case dos_path_form::start::drive: {
      const auto& d = drive(form.drive);
      if (!d.canonical) {
        failed.error = d.problem;
        if (!d.given) {
          failed.error.reason =
              drive_not_mapped(form.drive, text::drive_not_mapped, text::drive_not_mapped_end);
        }
        return std::nullopt;
      }
      shown = shown_start(form, 0);
      return d.given;
    }
    case dos_path_form::start::host_root:
      shown = shown_start(form, 0);
      return "/";
    case dos_path_form::start::current_drive: {
      // Never the host's own root: that would write outside every drive.
      const auto d = current_drive();
      if (!d) {
        const auto cwd = current_dir_path();
        failed.error.code = cwd ? 0 : errno;
        failed.error.reason = cwd ? std::string(text::no_current_drive) + shown_host_path(*cwd) +
                                        std::string(text::no_current_drive_end)
                                  : std::string(text::no_current_dir);
        return std::nullopt;
      }
      shown = shown_start(form, 0);
      return d->second;
    }
    case dos_path_form::start::current_dir:
      break;
  }
  // On a drive, a relative path climbs no higher than its root.
  std::size_t climbs = form.climbs;
  if (climbs > 0) {
    const auto cwd = current_dir_path();
    const auto d = current_drive();
    if (cwd && d) climbs = std::min(climbs, host_depth(cwd->substr(d->second.size())));
  }
  shown = shown_start(form, climbs);
  std::string dir;
  for (std::size_t i = 0; i < climbs; ++i) dir = join_host_path(dir, "..");
  return dir;
}

std::optional<resolved_path> posix_lookup::resolve_path(std::string_view dos_path, bool directory,
                                                        lookup_failure* why, lookup_for purpose) {
  lookup_failure ignored;
  lookup_failure& failed = why != nullptr ? *why : ignored;
  // A host path in UTF-8 names host entries; every other path DOS names.
  const bool host_names = !dos_path.empty() && dos_path[0] == '/' && is_valid_utf8(dos_path);
  const auto form = take_apart(dos_path, host_names, failed);
  if (!form) return std::nullopt;
  std::string shown;
  auto start = start_of(*form, shown, failed);
  if (!start) return std::nullopt;
  std::string dir = std::move(*start);

  const std::vector<std::string>& names = form->names;
  const auto part_of = [&](const std::string& name) {
    return host_names ? component{name, dos_view(name)}
                      : component{host_name_for(name), dos_upper(name)};
  };
  const auto enter = [&](std::size_t i) {
    const auto found = find_directory(dir, part_of(names[i]));
    if (!found) return step::missing;
    dir = join_host_path(dir, *found);
    return step::entered;
  };
  const auto show = [&](const std::string& name) {
    return host_names ? shown_host_path(name) : name;
  };
  if (!walk_directories(*form, std::move(shown), enter, show, failed)) return std::nullopt;

  resolved_path out;
  out.exists = true;
  if (!names.empty()) {
    const component part = part_of(names.back());
    entry_seen seen;
    const auto found = find_entry(dir, part, directory, purpose, &seen);
    out.of_kind = seen.of_kind;
    out.unchecked = seen.unchecked;
    out.exists = found.has_value();
    out.dir = dir;
    out.name = found.value_or(part.exact);
  }
  out.host_path = names.empty() ? dir : join_host_path(out.dir, out.name);
  if (out.host_path.empty()) out.host_path = ".";
  return out;
}

std::optional<std::vector<std::string>> posix_lookup::list_current_dir(const name_filter& wanted) {
  std::vector<std::string> names;
  std::vector<scan_entry> files;
  const bool listed = views_.each_group("", [&](const std::string& dos, entry_list group) {
    // Names beginning with "." are this host's hidden files.
    const auto handed_on = [&](const dir_entry& entry) {
      return entry.name[0] != '.' && entry_is(*calls_, "", entry, false);
    };
    // Most names are one file each, and come in byte order: handed on as
    // they come, as the grouping below would. A name LOGPUT removed is none.
    if (group.empty()) return;
    if (group.size() == 1) {
      if ((!wanted || wanted(dos)) && handed_on(group.front()) && fits_8_3(dos))
        names.push_back(dos);
      return;
    }
    // Only files that are one name to DOS are named in a warning.
    files.clear();
    const std::string exact = host_name_for(dos);
    for (const dir_entry& entry : group)
      if (handed_on(entry)) files.push_back({dos, shown_host_path(entry.name), entry.name == exact});
    scan_result scan = group_scan(std::move(files), shown_dir(""));
    for (std::string& name : scan.names)
      if (!wanted || wanted(name)) names.push_back(std::move(name));
    for (const std::string& warning : scan.warnings) warn(warning);
  });
  if (!listed) return std::nullopt;
  return names;
}

void posix_lookup::note_created(const std::string& dir, const std::string& name) {
  views_.note_created(dir, name);
}

void posix_lookup::note_deleted(const std::string& dir, const std::string& name) {
  views_.note_deleted(dir, name);
}

void posix_lookup::look_afresh() {
  views_ = dir_views{};
  directories_.clear();
  cwd_path_.reset();
  for (drive_root_state& d : drives_) {
    drive_root_state fresh;
    fresh.given = std::move(d.given);
    d = std::move(fresh);
  }
}

}  // namespace logput
