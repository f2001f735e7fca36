// Temporary trees, running the real binary in them, and the expected output.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "host/dos_names.h"
#include "expected_texts.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace logput::testing {

temp_tree::temp_tree() {
  std::string pattern = (fs::temp_directory_path() / "logput-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  root_ = pattern;
}

temp_tree::~temp_tree() {
  std::error_code ec;
  // Read-only files and directories must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add |
                    fs::perm_options::nofollow, ec);
  }
  fs::remove_all(root_, ec);
}

void temp_tree::make_dir(const std::string& relative) const { fs::create_directories(path(relative)); }

void temp_tree::write(const std::string& relative, const std::string& bytes) const {
  const fs::path p = path(relative);
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) ADD_FAILURE() << "cannot write " << p;
}

std::string temp_tree::read(const std::string& relative) const {
  std::ifstream f(path(relative), std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "missing file " << relative;
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool temp_tree::exists(const std::string& relative) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path(relative), ec));
}

void temp_tree::make_read_only(const std::string& relative) const {
  fs::permissions(path(relative), fs::perms::owner_write | fs::perms::group_write |
                  fs::perms::others_write, fs::perm_options::remove);
}

void temp_tree::link(const std::string& target, const std::string& relative) const {
  fs::create_symlink(target, path(relative));
}

std::vector<std::string> temp_tree::list(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path(relative)))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> snapshot(const temp_tree& tree) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0) {
      ADD_FAILURE() << "cannot stat " << entry.path();
      continue;
    }
    const std::string relative = fs::relative(entry.path(), tree.root()).string();
    std::string& line = entries[relative];
    line = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
    line += " mode " + std::to_string(st.st_mode & 07777);
    line += " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) line += " content " + tree.read(relative);
  }
  return entries;
}

namespace {

run_result run_with_hook(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& cwd,
                         void (*in_child)(const std::string&)) {
  std::vector<std::string> env_strings;
  if (env.find("LC_ALL") == env.end()) env_strings.push_back("LC_ALL=C");
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{LOGPUT_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  run_result result;
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (in_child != nullptr) in_child(cwd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

run_result run_program(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& cwd) {
  return run_with_hook(args, env, cwd, nullptr);
}

run_result run_program(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& cwd,
                       void (*in_child)(const std::string&)) {
  return run_with_hook(args, env, cwd, in_child);
}

sample_setup::sample_setup(const craft_dat_model& model) {
  tree.write("c/AIR/CRAFT.DAT", make_craft_dat(model));
  tree.make_dir("c/LOGS");
  tree.make_dir("c/WORK");
  env = {{"AIR", "C:\\AIR"}, {"LOGPUT_DRIVE_C", tree.path("c")}};
  cwd = tree.path("c/WORK");
}

std::string byte_loop_repair(std::string_view source) {
  std::string out;
  for (std::size_t i = 0; i < source.size(); ++i) {
    out += source[i];
    if (source[i] != '\r' || i + 1 == source.size()) continue;
    ++i;
    if (source[i] != '\r') out += source[i];
  }
  return out;
}

std::string cp932(const std::string& utf8) {
  const auto bytes = utf8_to_cp932(utf8);
  if (!bytes) ADD_FAILURE() << "no code page 932 form for " << utf8;
  return bytes.value_or("");
}

}  // namespace logput::testing

namespace logput::testing {

std::string expected_listing(const std::string& source, const std::string& target, bool utf8) {
  std::string padded = source;
  if (padded.size() < 12) padded.resize(12, ' ');
  const std::string before = "入力file = ";
  const std::string between = " ,  出力file = ";
  return (utf8 ? before : cp932(before)) + padded + (utf8 ? between : cp932(between)) + target +
         "\n";
}

const char* name_of(mode m) {
  switch (m) {
    case mode::test: return "test mode";
    case mode::copy: return "copy mode";
    case mode::move: return "move mode";
  }
  return "";
}

std::vector<std::string> args_for(mode m) {
  switch (m) {
    case mode::test: return {"-t"};
    case mode::copy: return {"-c"};
    case mode::move: return {"-m"};
  }
  return {};
}

std::string mode_header(mode m) {
  switch (m) {
    case mode::test: return "\n" + cp932(unicode_text::test_mode) + "\n";
    case mode::copy: return "\n" + cp932(unicode_text::copy_mode) + "\n";
    case mode::move: return "\n" + cp932(unicode_text::move_mode) + "\n";
  }
  return "";
}

}  // namespace logput::testing
