#include "host/posix/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/dos_names.h"
#include "text/texts.h"

namespace logput {

namespace {

std::optional<std::string> canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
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

const dir_entry* listed_as(const std::vector<dir_entry>& alike, const std::string& name) {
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
bool current_dir_is_at_or_below(file_identity target) {
  int fd = ::open(".", walk_flags);
  struct stat st;
  bool found = false;
  while (fd >= 0 && ::fstat(fd, &st) == 0) {
    const file_identity here = identity_of(st);
    if (here == target) {
      found = true;
      break;
    }
    const int parent = ::openat(fd, "..", walk_flags);
    ::close(fd);
    fd = parent;
    if (fd < 0 || ::fstat(fd, &st) != 0 || identity_of(st) == here) break;  // the root
  }
  if (fd >= 0) ::close(fd);
  return found;
}

}  // namespace

posix_host::posix_host() : posix_host(system_calls(), locale_is_utf8()) {}

posix_host::posix_host(posix_calls& calls, bool console_utf8)
    : calls_(calls), intents_(calls), out_(STDOUT_FILENO, console_utf8),
      err_(STDERR_FILENO, console_utf8) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name(text::drive_variable);
    name += letter;
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && *value != '\0') drives_[static_cast<std::size_t>(letter - 'A')].given = value;
  }
}

posix_host::~posix_host() {
  if (run_dir_fd_ >= 0) ::close(run_dir_fd_);
}

std::optional<std::string> posix_host::get_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void posix_host::warn(const std::string& text) {
  if (!warned_.insert(text).second) return;
  write_err(std::string(text::note_prefix) + text + "\n");
}

std::string posix_host::look_alike_note(const std::string& dir, const std::string& dos_name,
                                        const std::vector<std::string>& names,
                                        const std::string& used) {
  std::string note(text::look_alike);
  note += shown_host_path(dir.empty() ? current_dir_path().value_or(".") : dir);
  note += text::look_alike_are;
  note += dos_name;
  note += text::look_alike_to_dos;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) note += ", ";
    note += shown_host_path(names[i]);
  }
  note += text::look_alike_using;
  note += shown_host_path(used);
  return note;
}

// A drive's root is checked once a run: a relative path or one that leads
// nowhere is refused, rather than taken against whatever directory the run
// started in.
const posix_host::drive_root_state& posix_host::drive(char letter) {
  drive_root_state& d = drives_[static_cast<std::size_t>(letter - 'A')];
  if (d.checked || !d.given) return d;
  d.checked = true;
  const std::string variable = std::string(text::drive_variable) + letter;
  const std::string shown = shown_host_path(*d.given);
  if (d.given->front() != '/') {
    d.problem = {0, variable + std::string(text::drive_relative) + shown +
                        std::string(text::drive_relative_hint) + letter + ":" +
                        std::string(text::drive_relative_end)};
    return d;
  }
  struct stat st;
  std::string why;
  if (::stat(d.given->c_str(), &st) != 0) {
    d.problem.code = errno;
    why = errno == ENOENT ? std::string(text::drive_missing)
                          : std::string(text::drive_unusable) + system_error(errno).reason;
  } else if (!S_ISDIR(st.st_mode)) {
    d.problem.code = ENOTDIR;
    why = text::drive_no_directory;
  } else if (!(d.canonical = canonical(*d.given))) {
    d.problem.code = errno;
    why = std::string(text::drive_unusable) + system_error(errno).reason;
  }
  if (!d.canonical) d.problem.reason = variable + std::string(text::drive_names) + shown + why;
  return d;
}

std::optional<std::string> posix_host::current_dir_path() {
  // The program never changes directory: worked out once a run.
  if (cwd_path_) return cwd_path_;
  std::string buffer(PATH_MAX, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  cwd_path_ = std::move(buffer);
  return cwd_path_;
}

// The drive whose canonical root holds the current directory most closely,
// with that root.
std::optional<std::pair<char, std::string>> posix_host::current_drive() {
  const auto cwd = current_dir_path();
  if (!cwd) return std::nullopt;
  std::optional<std::pair<char, std::string>> best;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const auto& root = drive(letter).canonical;
    if (!root || !at_or_below(*cwd, *root)) continue;
    if (!best || root->size() > best->second.size()) best.emplace(letter, *root);
  }
  return best;
}

std::optional<std::string> posix_host::get_current_dir() {
  const auto cwd = current_dir_path();
  if (!cwd) return std::nullopt;
  const auto drive = current_drive();
  if (!drive) return cwd;
  std::string dos = std::string(1, drive->first) + ":\\";
  const auto form = normalise_dos_path("/" + cwd->substr(drive->second.size()), true);
  bool first = true;
  for (const std::string& name : form->names) {
    const auto view = dos_view(name);
    if (!view) return cwd;  // a name DOS cannot show: give the host path
    if (!first) dos += '\\';
    dos += *view;
    first = false;
  }
  return dos;
}

bool posix_host::current_dir_within(std::string_view dos_path) {
  // A log root that cannot be reached says so when its logs are appended.
  const auto where = resolve_path(dos_path, true, nullptr);
  struct stat st;
  if (!where || !where->exists || ::stat(where->host_path.c_str(), &st) != 0) return false;
  return current_dir_is_at_or_below(identity_of(st));
}

// The one rule for which host entry a DOS name means: the exact name when it
// is of the kind wanted; else, of the entries that look the same to DOS, the
// first of that kind in byte order (so that a file and a directory whose
// names fold alike do not hide one another: the scan hands on only plain
// files, and a path goes on only through directories); else the exact name
// when it exists; else the first look-alike.
std::optional<std::string> posix_host::choose_entry(const std::string& dir, const component& part,
                                                    exact_state exact, bool want_directory,
                                                    const std::vector<dir_entry>& alike) {
  if (exact.wanted) return part.exact;
  const dir_entry* first = nullptr;
  std::vector<std::string> wanted;  // the look-alikes of the kind wanted, in byte order
  for (const dir_entry& entry : alike) {
    if (entry.name == part.exact) continue;
    if (first == nullptr) first = &entry;
    if (entry_is(dir, entry, want_directory)) wanted.push_back(entry.name);
  }
  if (exact.exists && wanted.empty()) return part.exact;
  if (first == nullptr) return std::nullopt;
  if (wanted.empty()) return first->name;
  if (wanted.size() > 1) warn(look_alike_note(dir, *part.dos, wanted, wanted.front()));
  return wanted.front();
}

// The exact name first: a file another program made under it since the
// directory was read is found all the same (a log the scan handed on is
// opened as the scan saw it, see find_listed). A directory that nothing
// changed since it was read (`unchanged` holds its look-alikes) answers for
// it: in a large directory a look at the directory costs less than looking
// a name up.
posix_host::exact_state posix_host::look_at_exact(const std::string& dir, const component& part,
                                                  bool want_directory,
                                                  const std::vector<dir_entry>* unchanged) {
  if (unchanged != nullptr) {
    const dir_entry* listed = listed_as(*unchanged, part.exact);
    if (listed == nullptr) return {false, false};
    if (kind_listed(*listed)) return {true, entry_is(dir, *listed, want_directory)};
  }
  struct stat st;
  const bool exists = ::stat(join_host_path(dir, part.exact).c_str(), &st) == 0;
  return {exists, exists && is_kind(st, want_directory)};
}

// A lookup that the directory's last listing settles before anything is
// looked at. For an open that checks what it opened: the plain file the
// listing gives the name to, so a log the scan handed on is the file the
// scan saw. For an open that creates the file: no entry listed that DOS
// would call so (one look at the directory confirms that this still holds).
std::optional<std::string> posix_host::find_listed(const std::string& dir, const component& part,
                                                   lookup_for purpose, entry_seen& seen,
                                                   bool& settled) {
  settled = false;
  if (!part.dos || purpose == lookup_for::examining) return std::nullopt;
  const std::vector<dir_entry>* listed = views_.alike_when_read(dir, *part.dos);
  if (listed == nullptr) return std::nullopt;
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
  if (!listed->empty()) return std::nullopt;
  const std::vector<dir_entry>* alike = views_.alike(dir, *part.dos);
  settled = alike != nullptr && alike->empty();
  return std::nullopt;
}

std::optional<std::string> posix_host::find_entry(const std::string& dir, const component& part,
                                                  bool want_directory, lookup_for purpose,
                                                  entry_seen* seen) {
  entry_seen ignored;
  entry_seen& saw = seen != nullptr ? *seen : ignored;
  bool settled = false;
  auto listed = find_listed(dir, part, purpose, saw, settled);
  if (settled) return listed;
  const std::vector<dir_entry>* unchanged =
      part.dos ? views_.alike_if_unchanged(dir, *part.dos) : nullptr;
  const exact_state exact = look_at_exact(dir, part, want_directory, unchanged);
  saw.of_kind = exact.wanted;
  if (exact.wanted) return part.exact;
  // A link that leads nowhere exists all the same.
  const auto link_exists = [&] {
    struct stat st;
    return ::lstat(join_host_path(dir, part.exact).c_str(), &st) == 0;
  };
  if (!part.dos) {
    if (exact.exists || link_exists()) return part.exact;
    return std::nullopt;
  }
  // A directory nothing changed since it was read answers from its listing.
  if (unchanged != nullptr) return choose_entry(dir, part, exact, want_directory, *unchanged);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::vector<dir_entry>* alike = views_.alike(dir, *part.dos);
    if (alike == nullptr) return std::nullopt;
    const bool exact_exists =
        exact.exists || (listed_as(*alike, part.exact) != nullptr && link_exists());
    const auto chosen = choose_entry(dir, part, {exact_exists, false}, want_directory, *alike);
    // What the view holds may have gone since (a creation of ours taken
    // back, say): a name it gives is looked at before it is trusted.
    struct stat st;
    if (!chosen || *chosen == part.exact ||
        ::lstat(join_host_path(dir, *chosen).c_str(), &st) == 0)
      return chosen;
    views_.forget(dir);
  }
  return std::nullopt;
}

std::optional<std::string> posix_host::find_directory(const std::string& dir,
                                                      const component& part) {
  std::string key = dir;
  key += '\0';
  key += part.exact;
  key += '\0';
  key += part.dos.value_or("");
  const auto known = directories_.find(key);
  if (known != directories_.end()) return known->second;
  auto found = find_entry(dir, part, true);
  if (found) directories_.emplace(std::move(key), *found);
  return found;
}

std::optional<resolved_path> posix_host::resolve(std::string_view dos_path, bool directory,
                                                 host_error* why) {
  failure failed;
  auto where = resolve_path(dos_path, directory, &failed);
  if (where) return where;
  if (failed.kind == path_facts::what::unreachable) warn(failed.error.reason);
  if (why != nullptr) *why = failed.error;
  return where;
}

// The host directory a path starts from, and `shown`, the DOS form of that
// start as given; nullopt when it lies on no usable drive.
std::optional<std::string> posix_host::start_of(const dos_path_form& form, std::string& shown,
                                                failure& failed) {
  switch (form.from) {
    case dos_path_form::start::drive: {
      const auto& d = drive(form.drive);
      if (!d.canonical) {
        failed.error = d.problem;
        if (!d.given) {
          const std::string letter(1, form.drive);
          failed.error.reason = std::string(text::drive_word) + letter +
                                std::string(text::drive_not_mapped) +
                                std::string(text::drive_variable) + letter +
                                std::string(text::drive_not_mapped_end);
        }
        return std::nullopt;
      }
      shown = std::string(1, form.drive) + ":\\";
      return d.given;
    }
    case dos_path_form::start::host_root:
      shown = "/";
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
      shown = "\\";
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
  std::string dir;
  for (std::size_t i = 0; i < climbs; ++i) {
    dir = join_host_path(dir, "..");
    shown += "..\\";
  }
  return dir;
}

std::optional<resolved_path> posix_host::resolve_path(std::string_view dos_path, bool directory,
                                                      failure* why, lookup_for purpose) {
  failure ignored;
  failure& failed = why != nullptr ? *why : ignored;
  // A host path in UTF-8 names host entries; every other path DOS names.
  const bool host_names = !dos_path.empty() && dos_path[0] == '/' && is_valid_utf8(dos_path);
  const auto form = normalise_dos_path(dos_path, host_names);
  if (!form) {
    failed.error = {0, std::string(text::drive_word) + std::string(dos_path.substr(0, 2)) +
                           std::string(text::does_not_exist)};
    return std::nullopt;
  }
  std::string shown;  // where the path starts, as given
  auto start = start_of(*form, shown, failed);
  if (!start) return std::nullopt;
  std::string dir = std::move(*start);

  const std::vector<std::string>& names = form->names;
  const char separator = form->from == dos_path_form::start::host_root ? '/' : '\\';
  resolved_path out;
  out.exists = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const component part = host_names ? component{names[i], dos_view(names[i])}
                                      : component{host_name_for(names[i]), dos_upper(names[i])};
    if (i + 1 == names.size()) {
      entry_seen seen;
      const auto found = find_entry(dir, part, directory, purpose, &seen);
      out.of_kind = seen.of_kind;
      out.unchecked = seen.unchecked;
      out.exists = found.has_value();
      out.dir = dir;
      out.name = found.value_or(part.exact);
      break;
    }
    const auto found = find_directory(dir, part);
    if (!found) {
      for (std::size_t k = 0; k <= i; ++k) {
        if (k > 0) shown += separator;
        shown += host_names ? shown_host_path(names[k]) : names[k];
      }
      failed.kind = path_facts::what::no_directory;
      failed.error = {ENOENT, std::string(text::directory_word) + shown +
                                  std::string(text::does_not_exist)};
      return std::nullopt;
    }
    dir = join_host_path(dir, *found);
  }
  out.host_path = names.empty() ? dir : join_host_path(out.dir, out.name);
  if (out.host_path.empty()) out.host_path = ".";
  return out;
}

std::optional<std::vector<std::string>> posix_host::list_current_dir() {
  const dir_views::by_dos_name* all = views_.entries("");
  if (all == nullptr) return std::nullopt;
  std::vector<std::string> names;
  // Names beginning with "." are this host's hidden files.
  const auto is_file = [](const dir_entry& entry) {
    return entry.name[0] != '.' && entry_is("", entry, false);
  };
  for (const auto& [dos, group] : *all) {
    if (!fits_8_3(dos)) continue;
    exact_state exact;
    const component part{host_name_for(dos), dos};
    std::size_t files = 0;
    for (const dir_entry& entry : group) {
      const bool file = is_file(entry);
      if (entry.name == part.exact) exact = {true, file};
      files += file;
    }
    if (files == 0) continue;
    const auto used = choose_entry("", part, exact, false, group);
    // Look-alikes beside a file of the exact name; without one, the choice
    // above said so.
    if (exact.wanted && files > 1) {
      std::vector<std::string> alike;
      for (const dir_entry& entry : group)
        if (is_file(entry)) alike.push_back(entry.name);
      warn(look_alike_note("", dos, alike, *used));
    }
    names.push_back(dos);
  }
  return names;
}

std::unique_ptr<input_file> posix_host::open_read(std::string_view dos_path, host_error& why) {
  bool unchecked = false;
  auto in = open_input(dos_path, lookup_for::reading, why, unchecked);
  // The listing was out of date: the log went, or is no plain file now.
  // The whole rule finds what the name means now.
  const bool listing_wrong = why.code == ENOENT || why.code == EISDIR || why.code == EINVAL;
  if (!in && unchecked && listing_wrong)
    in = open_input(dos_path, lookup_for::examining, why, unchecked);
  return in;
}

std::unique_ptr<input_file> posix_host::open_input(std::string_view dos_path, lookup_for purpose,
                                                   host_error& why, bool& unchecked) {
  failure failed;
  auto where = resolve_path(dos_path, false, &failed, purpose);
  if (!where) {
    why = failed.error;
    return nullptr;
  }
  unchecked = where->unchecked;
  if (!where->exists) {
    why = system_error(ENOENT);
    return nullptr;
  }
  // Once the log is deleted, its directory's view is told.
  auto on_removed = [this, dir = where->dir, name = where->name] { note_deleted(dir, name); };
  return open_posix_input(where->host_path, calls_, why, std::move(on_removed));
}

std::unique_ptr<output_file> posix_host::open_append(std::string_view dos_path, host_error& why) {
  failure failed;
  const auto where = resolve_path(dos_path, false, &failed, lookup_for::appending);
  if (!where) {
    why = failed.error;
    return nullptr;
  }
  auto out = open_posix_output(*where, calls_, why);
  if (out && !where->exists) note_created(where->dir, where->name);
  return out;
}

void posix_host::note_created(const std::string& dir, const std::string& name) {
  views_.note_created(dir, name);
}

void posix_host::note_deleted(const std::string& dir, const std::string& name) {
  views_.note_deleted(dir, name);
}

guard_result posix_host::lock_run() {
  if (run_dir_fd_ < 0) run_dir_fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (run_dir_fd_ < 0) return guard_result::unsupported;
  return lock_exclusive(calls_, run_dir_fd_, false);
}

intent_file* posix_host::intents(host_error& why) {
  if (intents_.is_open()) return &intents_;
  const int dir_fd =
      run_dir_fd_ >= 0 ? run_dir_fd_ : ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    why = system_error(errno);
    return nullptr;
  }
  std::string reason;
  const auto path = intent_record_path(dir_fd, reason);
  if (dir_fd != run_dir_fd_) ::close(dir_fd);
  if (!path) {
    why = {0, reason};
    return nullptr;
  }
  if (const int code = intents_.open(*path); code != 0) {
    why = system_error(code);
    why.reason = shown_host_path(*path) + ": " + why.reason;
    return nullptr;
  }
  return &intents_;
}

std::optional<std::string> posix_host::load_intent(host_error& why) {
  intent_file* file = intents(why);
  if (file == nullptr) return std::nullopt;
  auto bytes = file->load();
  if (!bytes) why = system_error(errno);
  return bytes;
}

bool posix_host::save_intent(std::string_view bytes, bool durable, host_error& why) {
  intent_file* file = intents(why);
  if (file == nullptr) return false;
  if (const int code = file->save(bytes, durable); code != 0) {
    why = system_error(code);
    return false;
  }
  return true;
}

bool posix_host::clear_intent(host_error& why) {
  intent_file* file = intents(why);
  if (file == nullptr) return false;
  if (const int code = file->clear(); code != 0) {
    why = system_error(code);
    return false;
  }
  return true;
}

std::unique_ptr<input_file> posix_host::open_recorded(std::string_view host_name,
                                                      std::uint64_t offset, std::uint64_t& size,
                                                      host_error& why) {
  return open_posix_input(std::string(host_name), calls_, why, nullptr, offset, &size);
}

bool posix_host::cut_back_recorded(std::string_view host_name, file_identity id,
                                   std::uint64_t length, bool remove, host_error& why) {
  return cut_back_posix_file(std::string(host_name), id, length, remove, calls_, why);
}

bool posix_host::restore_set_aside(std::string_view host_name, file_identity id) {
  return logput::restore_set_aside(std::string(host_name), id, calls_);
}

int posix_host::interruption() { return caught_signal(); }

path_facts posix_host::examine(std::string_view dos_path) {
  path_facts facts;
  failure why;
  const auto where = resolve_path(dos_path, false, &why);
  if (!where) {
    facts.kind = why.kind;
    facts.reason = why.error.reason;
    return facts;
  }
  facts.host_path = shown_host_path(where->host_path);
  struct stat st;
  // The lookup has just found that nothing is there.
  if (!where->exists || ::stat(where->host_path.c_str(), &st) != 0) {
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
  facts.read_only = !owner_may_write(st);
  const std::string dir = where->dir.empty() ? "." : where->dir;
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
