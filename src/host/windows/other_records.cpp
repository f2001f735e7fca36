#include "host/windows/other_records.h"

#include <windows.h>

#include <utility>

#include "host/windows/files.h"
#include "host/windows/guards.h"
#include "host/windows/text.h"

namespace logput {

namespace {

bool is_record_name(std::wstring_view name) {
  constexpr std::wstring_view suffix = L".intent";
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix &&
         name[0] != L'.';
}

// "D:\..." or "\\server\share\...": the same folder from anywhere.
bool is_absolute(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && path[1] == ':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

class windows_other_record : public other_record {
 public:
  windows_other_record(windows_calls& calls, std::wstring path, std::wstring name,
                       std::string bytes)
      : calls_(calls), path_(std::move(path)), name_(std::move(name)), bytes_(std::move(bytes)),
        file_(calls) {}
  ~windows_other_record() override {
    // Emptied by settling, it goes while its folder is still locked.
    file_.close(true);
    if (lock_ != INVALID_HANDLE_VALUE) calls_.close(lock_);  // no data: nothing to lose
  }

  const std::string& bytes() const override { return bytes_; }

  guard_result lock_run(std::string_view dir) override {
    const auto folder = utf8_to_wide(dir);
    if (!folder || !is_absolute(dir) || tried_) return guard_result::failed;
    tried_ = true;
    // The name may name another folder now: its record is not this one.
    const HANDLE there = calls_.create_file(folder->c_str(), FILE_READ_ATTRIBUTES, share_all,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (there == INVALID_HANDLE_VALUE) return guard_result::failed;
    const auto facts = facts_of(there, calls_);
    calls_.close(there);  // a folder opened to look: nothing to lose
    if (!facts || (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        record_file_name(facts->id) != name_)
      return guard_result::failed;
    const guard_result locked =
        lock_folder_run(calls_, *folder + L"\\" + run_lock_name, lock_);
    if (locked != guard_result::held) return locked;
    dir_ = std::string(dir);
    // What it holds now, the run there over: gone, or cleared, it is none.
    // One that cannot be opened to be cleared, or read, nobody settles from
    // here: taken for none, it would be listed and locked again for ever.
    host_error why;
    if (!file_.open(path_, why, false)) return guard_result::failed;
    auto now = file_.is_open() ? file_.load(why) : std::string();
    if (!now) return guard_result::failed;
    bytes_ = std::move(*now);
    return guard_result::held;
  }

  std::string host_name_in(std::string_view name) const override {
    if (is_absolute(name)) return std::string(name);
    const bool separated = !dir_.empty() && (dir_.back() == '\\' || dir_.back() == '/');
    return dir_ + (separated ? "" : "\\") + std::string(name);
  }

  bool clear(host_error& why) override { return !file_.is_open() || file_.clear(why); }

 private:
  windows_calls& calls_;
  std::wstring path_;
  std::wstring name_;
  std::string bytes_;
  std::string dir_;
  bool tried_ = false;
  HANDLE lock_ = INVALID_HANDLE_VALUE;
  intent_file file_;
};

}  // namespace

std::vector<std::unique_ptr<other_record>> list_other_records(windows_calls& calls,
                                                              const std::wstring& dir,
                                                              const std::wstring& own,
                                                              host_error& why) {
  why = {};
  std::vector<std::wstring> names;
  if (!calls.list_dir(dir.c_str(), [&](const wchar_t* name) {
        if (is_record_name(name) && own != name) names.emplace_back(name);
      })) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      why = windows_error(code);
      why.reason = wide_to_cp932_lossy(dir) + ": " + why.reason;
    }
    return {};
  }
  std::vector<std::unique_ptr<other_record>> records;
  for (std::wstring& name : names) {
    std::wstring path = dir + L"\\" + name;
    intent_file file(calls);
    host_error ignored;  // a record that cannot be read is one nobody settles from here
    if (!file.open_to_read(path, ignored) || !file.is_open()) continue;
    auto bytes = file.load(ignored);
    file.close(false);
    if (!bytes || bytes->empty()) continue;
    records.push_back(std::make_unique<windows_other_record>(calls, std::move(path),
                                                             std::move(name), std::move(*bytes)));
  }
  return records;
}

}  // namespace logput
