#include "host/windows/lookup.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "host/dos_names.h"
#include "host/dos_path.h"
#include "host/scan_groups.h"
#include "host/windows/files.h"
#include "host/windows/text.h"
#include "text/texts.h"

namespace logput {

namespace {

std::wstring full_path(windows_calls& calls, const std::wstring& path) {
  std::wstring out;
  return calls.full_path(path.c_str(), out) ? out : path;
}

std::wstring without_trailing_backslash(std::wstring path) {
  // "C:\" keeps its backslash: it is the root.
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

// The path with links and junctions seen through, "\\?\" left off; the
// full path when the system cannot tell.
std::wstring final_path(windows_calls& calls, const std::wstring& path) {
  const HANDLE h = calls.create_file(path.c_str(), FILE_READ_ATTRIBUTES, share_all,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return without_trailing_backslash(full_path(calls, path));
  std::wstring out;
  const bool found = calls.final_path(h, out);
  calls.close(h);
  if (!found) return without_trailing_backslash(full_path(calls, path));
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

bool is_directory(windows_calls& calls, const std::wstring& path) {
  const DWORD attributes = calls.file_attributes(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A directory entry the scan hands on: a plain file, or a link to one; not
// hidden.
bool listed_entry(windows_calls& calls, const wchar_t* name, DWORD attributes) {
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN)) != 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  const HANDLE h = calls.create_file(name, FILE_READ_ATTRIBUTES, share_all, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return false;  // a dangling link
  const auto facts = facts_of(h, calls);
  const bool plain = facts && is_plain_file(h, *facts, calls);
  calls.close(h);
  return plain;
}

// "D:\..." or "\\server\share\...": a path that names the same folder from
// any current directory.
bool is_absolute(std::wstring_view path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && path[1] == L':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

// The DOS view of a host name (dos_view), none when it has none.
std::optional<std::string> dos_view_of(const std::wstring& name) {
  const auto utf8 = wide_to_utf8(name);
  return utf8 ? dos_view(*utf8) : std::nullopt;
}

}  // namespace

std::optional<std::wstring> environment_value(const std::wstring& name) {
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

std::string dos_form(const std::wstring& host_text) {
  return wide_to_cp932(host_text).value_or(wide_to_cp932_lossy(host_text));
}

windows_lookup::windows_lookup(host& notes)
    : notes_(notes),
      drives_(read_drive_table<std::wstring>([](const std::string& name) {
        return environment_value(std::wstring(name.begin(), name.end()));
      })) {}

std::optional<std::wstring> windows_lookup::drive_root(char letter, host_error& why) {
  const auto& root = drives_[drive_index(letter)];
  if (root) return mapped_root(letter, *root, why);
  std::wstring windows_drive = L"A:\\";
  windows_drive[0] = static_cast<wchar_t>(letter);
  if (calls_->drive_type(windows_drive.c_str()) != DRIVE_NO_ROOT_DIR) return windows_drive;
  why = {ENOENT, drive_not_mapped(letter, text::drive_not_mapped_nor_pc,
                                  text::drive_not_mapped_nor_pc_end)};
  return std::nullopt;
}

// A mapped drive's folder, when it is one: a relative path would be taken
// against whatever the current directory is.
std::optional<std::wstring> windows_lookup::mapped_root(char letter, const std::wstring& root,
                                                        host_error& why) {
  const std::string shown = dos_form(root);
  if (!is_absolute(root)) {
    why = {EINVAL, drive_relative(letter, shown, text::drive_relative_end_windows)};
    return std::nullopt;
  }
  const DWORD attributes = calls_->file_attributes(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const bool missing = attributes == INVALID_FILE_ATTRIBUTES;
    why = {missing ? ENOENT : ENOTDIR,
           drive_names(letter, shown, missing ? text::drive_missing : text::drive_no_directory)};
    return std::nullopt;
  }
  return full_path(*calls_, root);
}

std::optional<windows_lookup::current_place> windows_lookup::where_am_i() {
  current_place here;
  here.cwd = final_path(*calls_, L".");
  if (!is_directory(*calls_, here.cwd)) return std::nullopt;
  drive_table<std::wstring> finals;
  for (std::size_t i = 0; i < drive_count; ++i) {
    if (drives_[i] && is_absolute(*drives_[i])) finals[i] = final_path(*calls_, *drives_[i]);
  }
  here.letter = nearest_mapped_root(
      [&](char letter) { return finals[drive_index(letter)] ? &*finals[drive_index(letter)] : nullptr; },
      [&](const std::wstring& root) { return at_or_below(here.cwd, root); });
  if (here.letter) {
    here.root = *finals[drive_index(*here.letter)];
  } else {
    // No mapped drive: the Windows volume, "Z:\" say, is the root.
    const bool lettered = here.cwd.size() >= 2 && here.cwd[1] == L':';
    here.root = lettered ? here.cwd.substr(0, 2) + L"\\" : here.cwd;
  }
  return here;
}

std::optional<std::string> windows_lookup::get_current_dir() {
  const auto here = where_am_i();
  if (!here) return std::nullopt;
  std::optional<std::string> dos;
  if (here->letter) {
    std::vector<std::optional<std::string>> views;
    for (const std::wstring& name : names_below(here->cwd, here->root)) views.push_back(dos_view_of(name));
    dos = dos_current_dir(*here->letter, views);
  }
  // On no mapped drive, or a name DOS cannot show: the Windows path.
  return dos ? dos : dos_form(here->cwd);
}

bool windows_lookup::current_dir_within(std::string_view dos_path) {
  const auto where = resolve(dos_path, true, nullptr);
  if (!where || !where->exists) return false;
  const auto here = where_am_i();
  return here && at_or_below(here->cwd, final_path(*calls_, where->host_path));
}

std::optional<windows_path> windows_lookup::resolve(std::string_view dos_path, bool directory,
                                                    lookup_failure* why) {
  lookup_failure ignored;
  lookup_failure& failed = why != nullptr ? *why : ignored;
  auto form = take_apart(dos_path, false, failed);
  if (!form) return std::nullopt;
  // "/" separates here: a path beginning with it begins at the current drive's root.
  if (form->from == dos_path_form::start::host_root) form->from = dos_path_form::start::current_drive;
  std::wstring dir;
  std::size_t climbs = 0;
  if (form->from == dos_path_form::start::drive) {
    const auto root = drive_root(form->drive, failed.error);
    if (!root) return std::nullopt;
    dir = *root;
  } else {
    const auto here = where_am_i();
    if (!here) {
      failed.error = {ENOENT, std::string(text::no_current_dir)};
      return std::nullopt;
    }
    dir = here->root;
    if (form->from == dos_path_form::start::current_dir) {
      // A relative path starts at the current directory and, as on DOS,
      // climbs no higher than the root of its drive.
      std::vector<std::wstring> below = names_below(here->cwd, here->root);
      climbs = std::min(form->climbs, below.size());
      below.resize(below.size() - climbs);
      for (const std::wstring& name : below) dir = join(dir, name);
    }
  }

  const std::vector<std::string>& names = form->names;
  const auto windows_name = [&](std::size_t i) -> std::optional<std::wstring> {
    const auto name = cp932_to_wide(names[i]);
    if (name && usable_name(*name)) return name;
    const bool last = i + 1 == names.size();
    failed.kind = last ? path_facts::what::nothing : path_facts::what::no_directory;
    failed.error = {EINVAL, names[i] + std::string(text::no_windows_name)};
    return std::nullopt;
  };
  const auto enter = [&](std::size_t i) {
    const auto name = windows_name(i);
    if (!name) return step::refused;
    const std::wstring path = join(dir, *name);
    // A file on the way leaves the path naming nothing, as on DOS.
    if (calls_->file_attributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) return step::missing;
    dir = path;
    return step::entered;
  };
  const auto show = [](const std::string& name) { return name; };
  if (!walk_directories(*form, shown_start(*form, climbs), enter, show, failed))
    return std::nullopt;

  windows_path out;
  out.exists = true;
  if (!names.empty()) {
    const auto name = windows_name(names.size() - 1);
    if (!name) return std::nullopt;
    dir = join(dir, *name);
    const DWORD attributes = calls_->file_attributes(dir.c_str());
    out.exists = attributes != INVALID_FILE_ATTRIBUTES &&
                 (!directory || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  }
  out.host_path = std::move(dir);
  return out;
}

std::optional<std::vector<std::string>> windows_lookup::list_current_dir(
    const name_filter& wanted) {
  std::vector<std::pair<std::wstring, scan_entry>> files;  // by host name
  const bool whole = calls_->list_dir(L".", [&](const wchar_t* entry, DWORD attributes) {
    if (!listed_entry(*calls_, entry, attributes)) return;
    const std::wstring name = entry;
    if (const auto view = dos_view_of(name)) {
      // Only a folder that tells case apart holds two files of one DOS
      // name; the name opens the one it is created under, else the first.
      const bool exact = cp932_to_wide(*view) == name;
      files.emplace_back(name, scan_entry{*view, dos_form(name), exact});
    }
  });
  if (!whole) return std::nullopt;

  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // The file each DOS name opens, by the rule group_scan names in its
  // warning: the exact one, else the first.
  listed_.clear();
  for (const auto& [name, file] : files) {
    const auto [at, fresh] = listed_.emplace(file.dos, name);
    if (!fresh && file.exact) at->second = name;
  }
  std::vector<scan_entry> entries;
  for (auto& [name, file] : files) entries.push_back(std::move(file));
  scan_result scan = group_scan(std::move(entries), dos_form(final_path(*calls_, L".")));
  for (const std::string& warning : scan.warnings) note_line_once(notes_, warned_, warning);
  if (wanted) std::erase_if(scan.names, [&](const std::string& name) { return !wanted(name); });
  return std::move(scan.names);
}

std::optional<std::wstring> windows_lookup::listed_as(std::string_view dos_name) const {
  const auto found = listed_.find(std::string(dos_name));
  if (found == listed_.end()) return std::nullopt;
  return found->second;
}

}  // namespace logput
