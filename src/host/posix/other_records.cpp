#include "host/posix/other_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    if (file_.open(path_, false) != 0) {
      bytes_.clear();
      return guard_result::held;
    }
    bytes_ = file_.load().value_or(std::string());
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

std::vector<std::unique_ptr<other_record>> list_other_records(posix_calls& calls,
                                                              const std::string& dir,
                                                              const std::string& own,
                                                              host_error& why) {
  why = {};
  std::vector<std::string> names;
  if (calls.list_dir(dir.c_str(), [&](const char* name, unsigned char) {
        if (is_record_name(name) && own != name) names.emplace_back(name);
      }) != 0) {
    if (errno != ENOENT) why = {errno, shown_host_path(dir) + ": " + system_error(errno).reason};
    return {};
  }
  std::vector<std::unique_ptr<other_record>> records;
  for (std::string& name : names) {
    const std::string path = dir + "/" + name;
    intent_file file(calls);
    if (file.open_to_read(path) != 0 || !file.is_open()) continue;
    auto bytes = file.load();
    file.close(false);
    if (!bytes || bytes->empty()) continue;
    records.push_back(
        std::make_unique<posix_other_record>(calls, path, std::move(name), std::move(*bytes)));
  }
  return records;
}

}  // namespace logput
