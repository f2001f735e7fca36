#include "host/windows/other_records.h"

#include <windows.h>

#include <chrono>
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

other_record_store::~other_record_store() {
  if (runs_ != INVALID_HANDLE_VALUE) calls_.close(runs_);  // a token: nothing to lose
}

void other_record_store::join(const std::wstring& own_path) {
  const std::size_t slash = own_path.rfind(L'\\');
  if (slash == std::wstring::npos) return;
  dir_ = own_path.substr(0, slash);
  own_ = own_path.substr(slash + 1);
  runs_ = calls_.create_file((dir_ + L"\\runs").c_str(), GENERIC_READ | GENERIC_WRITE, share_all,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (runs_ == INVALID_HANDLE_VALUE) return;  // every look then lists the store
  // Unique among runs: no other live process has this id, and this one
  // takes no other token at this moment.
  const std::uint64_t mine =
      static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40 ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  DWORD n = 0;
  if (!calls_.seek(runs_, 0) || !calls_.write_file(runs_, &mine, sizeof mine, &n) ||
      n != sizeof mine) {
    calls_.close(runs_);
    runs_ = INVALID_HANDLE_VALUE;
  }
}

std::optional<std::uint64_t> other_record_store::token() {
  std::uint64_t now = 0;
  DWORD n = 0;
  if (runs_ == INVALID_HANDLE_VALUE || !calls_.seek(runs_, 0) ||
      !calls_.read_file(runs_, &now, sizeof now, &n) || n != sizeof now)
    return std::nullopt;
  return now;
}

bool other_record_store::list_again(host_error& why) {
  // Taken before the listing: a run that leaves its token after it is seen next time.
  const auto now = token();
  listed_.clear();
  listed_at_.reset();
  if (!calls_.list_dir(dir_.c_str(), [&](const wchar_t* name, DWORD) {
        if (is_record_name(name) && own_ != name) listed_.emplace_back(name);
      })) {
    const DWORD code = ::GetLastError();
    listed_.clear();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      why = windows_error(code);
      why.reason = wide_to_cp932_lossy(dir_) + ": " + why.reason;
    }
    return false;
  }
  listed_at_ = now;
  return true;
}

std::vector<std::unique_ptr<other_record>> other_record_store::list(host_error& why) {
  why = {};
  if (dir_.empty()) return {};
  const auto now = token();
  if ((!now || !listed_at_ || *now != *listed_at_) && !list_again(why)) return {};
  std::vector<std::unique_ptr<other_record>> records;
  for (const std::wstring& name : listed_) {
    std::wstring path = dir_ + L"\\" + name;
    intent_file file(calls_);
    host_error ignored;  // a record that cannot be read is one nobody settles from here
    if (!file.open_to_read(path, ignored) || !file.is_open()) continue;
    auto bytes = file.load(ignored);
    file.close(false);
    if (!bytes || bytes->empty()) continue;
    records.push_back(
        std::make_unique<windows_other_record>(calls_, std::move(path), name, std::move(*bytes)));
  }
  return records;
}

}  // namespace logput
