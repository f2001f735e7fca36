#include "host/posix/other_records.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "host/dos_names.h"
#include "host/posix/dir_views.h"
#include "host/posix/guards.h"

namespace logput {

namespace {

bool is_record_name(std::string_view name) {
  constexpr std::string_view suffix = ".intent";
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix &&
         name[0] != '.';
}

class posix_other_record : public other_record {
 public:
  posix_other_record(posix_calls& calls, std::string path, std::string name, std::string bytes)
      : calls_(calls), path_(std::move(path)), name_(std::move(name)), bytes_(std::move(bytes)),
        file_(calls) {}
  ~posix_other_record() override {
    // Emptied by settling, it goes while its directory is still locked.
    file_.close(true);
    if (dir_fd_ >= 0) calls_.close(dir_fd_);  // a directory: nothing to lose
  }

  const std::string& bytes() const override { return bytes_; }

  guard_result lock_run(std::string_view dir) override {
    if (dir.empty() || dir[0] != '/' || dir_fd_ >= 0) return guard_result::failed;
    dir_fd_ = calls_.open(std::string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir_fd_ < 0) return guard_result::failed;
    // The name may name another directory now: its record is not this one.
    struct stat st;
    if (calls_.fstat(dir_fd_, &st) != 0 || record_file_name(st) != name_)
      return guard_result::failed;
    const guard_result locked = lock_exclusive(calls_, dir_fd_, false);
    if (locked != guard_result::held) return locked;
    dir_ = std::string(dir);
    // What it holds now, the run there over: gone, or cleared, it is none.
    // One that cannot be opened to be cleared, or read, nobody settles from
    // here: taken for none, it would be listed and locked again for ever.
    if (const int code = file_.open(path_, false); code != 0) {
      if (code != ENOENT) return guard_result::failed;
      bytes_.clear();
      return guard_result::held;
    }
    auto now = file_.load();
    if (!now) return guard_result::failed;
    bytes_ = std::move(*now);
    return guard_result::held;
  }

  std::string host_name_in(std::string_view name) const override {
    if (!name.empty() && name[0] == '/') return std::string(name);
    return join_host_path(dir_, std::string(name));
  }

  bool clear(host_error& why) override {
    if (!file_.is_open()) return true;
    if (const int code = file_.clear(); code != 0) {
      why = system_error(code);
      return false;
    }
    return true;
  }

 private:
  posix_calls& calls_;
  std::string path_;
  std::string name_;
  std::string bytes_;
  std::string dir_;
  int dir_fd_ = -1;
  intent_file file_;
};

}  // namespace

other_record_store::~other_record_store() {
  unmap_token();
  if (runs_fd_ >= 0) calls_.close(runs_fd_);  // only read and marked: nothing to lose
}

void other_record_store::unmap_token() {
  if (token_map_ == nullptr) return;
  unguard_mapping(*token_guard_);
  calls_.munmap(const_cast<std::uint64_t*>(token_map_), sizeof *token_map_);
  token_map_ = nullptr;
  token_guard_ = nullptr;
}

void other_record_store::join(const std::string& own_path) {
  const std::size_t slash = own_path.rfind('/');
  if (slash == std::string::npos) return;
  dir_ = own_path.substr(0, slash);
  own_ = own_path.substr(slash + 1);
  const std::string runs = dir_ + "/runs";
  runs_fd_ = calls_.open(runs.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (runs_fd_ < 0) return;  // every look then lists the store
  struct stat st;
  // Unique among runs: no other live process has this pid, and this one
  // takes no other token at this moment.
  const std::uint64_t mine =
      static_cast<std::uint64_t>(::getpid()) << 40 ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  if (calls_.fstat(runs_fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      calls_.pwrite(runs_fd_, &mine, sizeof mine, 0) != static_cast<ssize_t>(sizeof mine)) {
    calls_.close(runs_fd_);
    runs_fd_ = -1;
    return;
  }
  void* p = calls_.mmap(sizeof mine, runs_fd_, 0);
  if (p == MAP_FAILED) return;  // read instead
  token_guard_ = guard_mapping(calls_, p, sizeof mine);
  if (token_guard_ == nullptr) {
    calls_.munmap(p, sizeof mine);
    return;
  }
  token_map_ = static_cast<const volatile std::uint64_t*>(p);
}

std::optional<std::uint64_t> other_record_store::token() {
  if (token_map_ != nullptr) {
    const std::uint64_t mapped = *token_map_;
    // Cut short under the mapping (not by a run): read from now on.
    if (!mapping_damaged(*token_guard_)) return mapped;
    unmap_token();
  }
  std::uint64_t now = 0;
  if (runs_fd_ < 0 || calls_.pread(runs_fd_, &now, sizeof now, 0) != static_cast<ssize_t>(sizeof now))
    return std::nullopt;
  return now;
}

bool other_record_store::list_again(host_error& why) {
  // Taken before the listing: a run that leaves its token after it is seen next time.
  const auto now = token();
  listed_.clear();
  listed_at_.reset();
  std::vector<std::string> names;
  if (calls_.list_dir(dir_.c_str(), [&](const char* name, unsigned char) {
        if (is_record_name(name) && own_ != name) names.emplace_back(name);
      }) != 0) {
    if (errno != ENOENT) why = {errno, shown_host_path(dir_) + ": " + system_error(errno).reason};
    return false;
  }
  for (std::string& name : names) {
    auto file = std::make_unique<intent_file>(calls_);
    const std::string path = dir_ + "/" + name;
    if (file->open_to_read(path) != 0 || !file->is_open()) continue;
    listed_.push_back({path, std::move(name), std::move(file)});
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
  for (listed_file& listed : listed_) {
    auto bytes = listed.file->load();
    if (!bytes || bytes->empty()) continue;
    records.push_back(std::make_unique<posix_other_record>(calls_, listed.path, listed.name,
                                                           std::move(*bytes)));
  }
  return records;
}

}  // namespace logput
