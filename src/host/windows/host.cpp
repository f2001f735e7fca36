#include "host/windows/host.h"

#include <shellapi.h>

#include <algorithm>
#include <cerrno>

#include "host/dos_names.h"
#include "host/dos_path.h"
#include "host/windows/files.h"
#include "host/windows/text.h"
#include "text/texts.h"

namespace logput {

namespace {

std::optional<std::wstring> env_value(const std::wstring& name) {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

std::wstring full_path(const std::wstring& path) {
  const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  const DWORD m = ::GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  if (m == 0 || m >= n) return path;
  out.resize(m);
  return out;
}

std::wstring without_trailing_backslash(std::wstring path) {
  // "C:\" keeps its backslash: it is the root.
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

// The path with links and junctions seen through, "\\?\" left off; the
// full path when the system cannot tell.
std::wstring final_path(const std::wstring& path) {
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return without_trailing_backslash(full_path(path));
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= out.size()) {
    out.resize(n);
    n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= out.size()) return without_trailing_backslash(full_path(path));
  out.resize(n);
  if (out.starts_with(L"\\\\?\\UNC\\")) {
    out = L"\\" + out.substr(7);
  } else if (out.starts_with(L"\\\\?\\")) {
    out = out.substr(4);
  }
  return without_trailing_backslash(out);
}

bool same_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether `path` is `root` or lies below it; both final paths.
bool at_or_below(std::wstring_view path, std::wstring_view root) {
  if (path.size() < root.size() || !same_ignoring_case(path.substr(0, root.size()), root))
    return false;
  return path.size() == root.size() || root.back() == L'\\' || path[root.size()] == L'\\';
}

std::wstring join(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty() || dir.back() == L'\\' || dir.back() == L'/') return dir + name;
  return dir + L"\\" + name;
}

// The names of a path below `root`, split at its backslashes.
std::vector<std::wstring> names_below(const std::wstring& path, const std::wstring& root) {
  std::vector<std::wstring> names;
  std::wstring name;
  for (const wchar_t c : std::wstring_view(path).substr(root.size())) {
    if (c != L'\\') {
      name += c;
      continue;
    }
    if (!name.empty()) names.push_back(std::move(name));
    name.clear();
  }
  if (!name.empty()) names.push_back(std::move(name));
  return names;
}

// Characters no Windows name holds: a ":" would name a stream of a file,
// a "?" or "*" a pattern.
bool usable_name(std::wstring_view name) {
  return std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c < 0x20 || std::wstring_view(L"<>:\"|?*").find(c) != std::wstring_view::npos;
  });
}

bool is_directory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A directory entry the scan hands on: a plain file, or a link to one; not
// hidden.
bool listed_entry(const WIN32_FIND_DATAW& entry) {
  const DWORD attributes = entry.dwFileAttributes;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN)) != 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  const HANDLE h = ::CreateFileW(entry.cFileName, FILE_READ_ATTRIBUTES, share_all, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;  // a dangling link
  const auto facts = facts_of(h);
  const bool plain = facts && is_plain_file(h, *facts);
  ::CloseHandle(h);
  return plain;
}

// "D:\..." or "\\server\share\...": a path that names the same folder from
// any current directory.
bool is_absolute(std::wstring_view path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && path[1] == L':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::string dos_form(const std::wstring& host_text) {
  return wide_to_cp932(host_text).value_or(wide_to_cp932_lossy(host_text));
}

}  // namespace

std::vector<std::string> windows_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide_args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide_args == nullptr) return args;
  for (int i = 0; i < count; ++i) {
    const std::wstring_view arg = wide_args[i];
    args.push_back(wide_to_cp932(arg).value_or(wide_to_utf8(arg).value_or("")));
  }
  ::LocalFree(wide_args);
  return args;
}

windows_host::windows_host()
    : windows_host(::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)) {}

windows_host::windows_host(HANDLE out, HANDLE err, windows_calls& calls)
    : calls_(calls), intents_(calls), out_(out), err_(err) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::wstring name = L"LOGPUT_DRIVE_";
    name += static_cast<wchar_t>(letter);
    auto value = env_value(name);
    if (value && !value->empty()) drives_[static_cast<std::size_t>(letter - 'A')] = *value;
  }
}

windows_host::~windows_host() = default;

std::optional<std::string> windows_host::get_env(std::string_view name) {
  const auto wide_name = cp932_to_wide(name);
  if (!wide_name) return std::nullopt;
  const auto value = env_value(*wide_name);
  if (!value) return std::nullopt;
  // DOS sees the value in code page 932; one that has no such form cannot
  // name anything DOS could.
  return wide_to_cp932(*value);
}

void windows_host::warn(const std::string& cp932_text) {
  if (!warned_.insert(cp932_text).second) return;
  err_.write("logput: " + cp932_text + "\n");
  err_.flush();
}

std::optional<std::wstring> windows_host::drive_root(char letter, host_error& why) {
  const auto& root = drives_[static_cast<std::size_t>(letter - 'A')];
  if (root) return mapped_root(letter, *root, why);
  std::wstring windows_drive = L"A:\\";
  windows_drive[0] = static_cast<wchar_t>(letter);
  if (::GetDriveTypeW(windows_drive.c_str()) != DRIVE_NO_ROOT_DIR) return windows_drive;
  why = {ENOENT, std::string(text::drive_word) + letter + std::string(text::drive_not_mapped_nor_pc) +
                     std::string(text::drive_variable) + letter +
                     std::string(text::drive_not_mapped_nor_pc_end)};
  return std::nullopt;
}

// A mapped drive's folder, when it is one: a relative path would be taken
// against whatever the current directory is.
std::optional<std::wstring> windows_host::mapped_root(char letter, const std::wstring& root,
                                                      host_error& why) {
  const std::string variable = std::string(text::drive_variable) + letter;
  const std::string shown = dos_form(root);
  if (!is_absolute(root)) {
    why = {EINVAL, variable + std::string(text::drive_relative) + shown +
                       std::string(text::drive_relative_hint) + letter + ":" +
                       std::string(text::drive_relative_end_windows)};
    return std::nullopt;
  }
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const bool missing = attributes == INVALID_FILE_ATTRIBUTES;
    why = {missing ? ENOENT : ENOTDIR,
           variable + std::string(text::drive_names) + shown +
               std::string(missing ? text::drive_missing : text::drive_no_directory)};
    return std::nullopt;
  }
  return full_path(root);
}

std::optional<windows_host::current_place> windows_host::where_am_i() {
  current_place here;
  here.cwd = final_path(L".");
  if (!is_directory(here.cwd)) return std::nullopt;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const auto& root = drives_[static_cast<std::size_t>(letter - 'A')];
    if (!root || !is_absolute(*root)) continue;
    const std::wstring real = final_path(*root);
    if (!at_or_below(here.cwd, real)) continue;
    if (!here.letter || real.size() > here.root.size()) {
      here.letter = letter;
      here.root = real;
    }
  }
  if (!here.letter) {
    // No mapped drive: the Windows volume, "Z:\" say, is the root.
    const bool lettered = here.cwd.size() >= 2 && here.cwd[1] == L':';
    here.root = lettered ? here.cwd.substr(0, 2) + L"\\" : here.cwd;
  }
  return here;
}

std::optional<std::string> windows_host::get_current_dir() {
  const auto here = where_am_i();
  if (!here) return std::nullopt;
  if (!here->letter) return dos_form(here->cwd);
  std::string dos = std::string(1, *here->letter) + ":\\";
  bool first = true;
  for (const std::wstring& name : names_below(here->cwd, here->root)) {
    if (!first) dos += '\\';
    dos += dos_form(name);
    first = false;
  }
  return dos;
}

bool windows_host::current_dir_within(std::string_view dos_path) {
  const auto where = resolve(dos_path, true);
  if (!where || !where->exists) return false;
  const auto here = where_am_i();
  return here && at_or_below(here->cwd, final_path(where->host_path));
}

std::optional<windows_path> windows_host::resolve(std::string_view dos_path, bool directory,
                                                  failure* why) {
  failure ignored;
  failure& failed = why != nullptr ? *why : ignored;
  std::wstring base;
  std::vector<std::wstring> names;  // below base
  std::string_view rest = dos_path;
  std::string shown;  // the path so far, as DOS names it, for the reason
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    const char letter = ascii_toupper(dos_path[0]);
    if (letter < 'A' || letter > 'Z') {
      failed.error = {ENOENT, std::string(text::drive_word) + std::string(dos_path.substr(0, 2)) +
                                  std::string(text::does_not_exist)};
      return std::nullopt;
    }
    const auto root = drive_root(letter, failed.error);
    if (!root) return std::nullopt;
    base = *root;
    shown = dos_path.substr(0, 2);
    rest.remove_prefix(2);
  } else {
    const auto here = where_am_i();
    if (!here) {
      failed.error = {ENOENT, std::string(text::no_current_dir)};
      return std::nullopt;
    }
    base = here->root;
    // A relative path starts at the current directory and, as on DOS,
    // climbs no higher than the root of its drive.
    if (dos_path.empty() || !is_separator(static_cast<unsigned char>(dos_path[0])))
      names = names_below(here->cwd, here->root);
  }

  windows_path out;
  out.exists = true;
  const auto parts = path_components(rest);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = trim_dos_component(parts[i]);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    if (!shown.empty() || is_separator(static_cast<unsigned char>(rest.empty() ? 0 : rest[0])))
      shown += '\\';
    shown += part;
    const bool last = i + 1 == parts.size();
    const auto name = cp932_to_wide(part);
    if (!name || !usable_name(*name)) {
      failed.kind = last ? path_facts::what::nothing : path_facts::what::no_directory;
      failed.error = {EINVAL, std::string(part) + std::string(text::no_windows_name)};
      return std::nullopt;
    }
    std::wstring dir = base;
    for (const std::wstring& n : names) dir = join(dir, n);
    names.push_back(*name);
    const DWORD attributes = ::GetFileAttributesW(join(dir, *name).c_str());
    if (!last && attributes == INVALID_FILE_ATTRIBUTES) {
      failed.kind = path_facts::what::no_directory;
      failed.error = {ENOENT, std::string(text::directory_word) + shown +
                                  std::string(text::does_not_exist)};
      return std::nullopt;
    }
    // A file on the way leaves the path naming nothing, as on DOS.
    if (last) {
      out.exists = attributes != INVALID_FILE_ATTRIBUTES &&
                   (!directory || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    }
  }
  std::wstring path = base;
  for (const std::wstring& n : names) path = join(path, n);
  out.host_path = path;
  return out;
}

std::optional<std::vector<std::string>> windows_host::list_current_dir() {
  WIN32_FIND_DATAW entry{};
  const HANDLE find =
      ::FindFirstFileExW(L"*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::wstring>> entries;  // DOS name, host name
  bool failed = false;
  for (;;) {
    if (listed_entry(entry)) {
      const std::wstring name = entry.cFileName;
      const auto cp932 = wide_to_cp932(name);
      const std::string view = cp932 ? dos_upper(*cp932) : std::string();
      if (cp932 && fits_8_3(view)) entries.emplace_back(view, name);
    }
    if (!::FindNextFileW(find, &entry)) {
      failed = ::GetLastError() != ERROR_NO_MORE_FILES;
      break;
    }
  }
  ::FindClose(find);
  if (failed) return std::nullopt;

  std::sort(entries.begin(), entries.end());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t end = i;
    bool exact = false;
    // Only a folder that tells case apart holds two such names; the DOS
    // name opens the one it is created under, else the first.
    const std::wstring exact_name = cp932_to_wide(entries[i].first).value_or(L"");
    while (end < entries.size() && entries[end].first == entries[i].first) {
      exact = exact || entries[end].second == exact_name;
      ++end;
    }
    if (end - i > 1) {
      warn("several files here are " + entries[i].first + " to DOS; using " +
           dos_form(exact ? exact_name : entries[i].second));
    }
    names.push_back(entries[i].first);
    i = end;
  }
  return names;
}

std::unique_ptr<input_file> windows_host::open_read(std::string_view dos_path, host_error& why) {
  failure failed;
  const auto where = resolve(dos_path, false, &failed);
  if (!where || !where->exists) {
    why = where ? windows_error(ERROR_FILE_NOT_FOUND) : failed.error;
    return nullptr;
  }
  return open_windows_input(where->host_path, calls_, why);
}

std::unique_ptr<output_file> windows_host::open_append(std::string_view dos_path,
                                                       host_error& why) {
  failure failed;
  const auto where = resolve(dos_path, false, &failed);
  if (!where) {
    why = failed.error;
    return nullptr;
  }
  return open_windows_output(where->host_path, where->exists, calls_, why);
}

intent_file* windows_host::intents(host_error& why) {
  if (intents_.is_open()) return &intents_;
  const auto path = intent_record_path(why);
  if (!path || !intents_.open(*path, why)) return nullptr;
  return &intents_;
}

guard_result windows_host::lock_run() {
  host_error why;
  intent_file* file = intents(why);
  if (file == nullptr) return guard_result::unsupported;
  return lock_exclusive(calls_, file->handle(), false, why);
}

std::optional<std::string> windows_host::load_intent(host_error& why) {
  intent_file* file = intents(why);
  if (file == nullptr) return std::nullopt;
  return file->load(why);
}

bool windows_host::save_intent(std::string_view bytes, bool durable, host_error& why) {
  intent_file* file = intents(why);
  return file != nullptr && file->save(bytes, durable, why);
}

bool windows_host::clear_intent(host_error& why) {
  intent_file* file = intents(why);
  return file != nullptr && file->clear(why);
}

std::unique_ptr<input_file> windows_host::open_recorded(std::string_view host_name,
                                                        std::uint64_t offset, std::uint64_t& size,
                                                        host_error& why) {
  const auto path = utf8_to_wide(host_name);
  if (!path || path->empty()) {
    why = windows_error(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return open_windows_input(*path, calls_, why, offset, &size);
}

bool windows_host::cut_back_recorded(std::string_view host_name, file_identity id,
                                     std::uint64_t length, bool remove, host_error& why) {
  const auto path = utf8_to_wide(host_name);
  if (!path || path->empty()) {
    why = windows_error(ERROR_FILE_NOT_FOUND);
    return false;
  }
  return cut_back_windows_file(*path, id, length, remove, calls_, why);
}

int windows_host::interruption() { return console_interruption(); }

path_facts windows_host::examine(std::string_view dos_path) {
  path_facts facts;
  failure why;
  const auto where = resolve(dos_path, false, &why);
  if (!where) {
    facts.kind = why.kind;
    facts.reason = why.error.reason;
    return facts;
  }
  facts.host_path = dos_form(where->host_path);
  const DWORD attributes = ::GetFileAttributesW(where->host_path.c_str());
  if (!where->exists || attributes == INVALID_FILE_ATTRIBUTES) {
    facts.kind = path_facts::what::nothing;
    return facts;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    facts.kind = path_facts::what::directory;
    return facts;
  }
  const HANDLE h = ::CreateFileW(where->host_path.c_str(), FILE_READ_ATTRIBUTES, share_all,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  const auto seen = h != INVALID_HANDLE_VALUE ? facts_of(h) : std::nullopt;
  const bool plain = seen && is_plain_file(h, *seen);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  facts.kind = plain ? path_facts::what::file : path_facts::what::other;
  if (!plain) return facts;
  facts.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  // Whether the folder's access list lets this user delete shows only when
  // trying; the read-only attribute is what LOGPUT itself heeds.
  facts.deletable = !facts.read_only;
  return facts;
}

void windows_host::write_out(std::string_view text) { out_.write(text); }

void windows_host::write_err(std::string_view text) {
  // What standard output holds goes first, so the two streams keep their
  // order in a console and in a shared file.
  out_.flush();
  err_.write(text);
  err_.flush();
}

bool windows_host::flush_out() { return out_.flush(); }

}  // namespace logput
