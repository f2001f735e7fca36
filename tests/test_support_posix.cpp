// Temporary trees and running the real binary on a POSIX host.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "test_support.h"

namespace fs = std::filesystem;

namespace logput::testing {

// Gives tests throwaway directories, comparable snapshots of them, and two ways to run the real
// binary. A foreground run captures both outputs through pipes and returns when they close and the
// child is reaped; a background run sends them to files that can be read while it goes on.
// Argument and environment vectors are built before fork, so the child has only its set-up and
// execve left. A background program's end is recorded once, by running(), and wait(), send() and
// the destructor all go by that record.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  // The pointers lead into the caller's strings, so that vector must outlive the result and stay
  // unmodified until execve.
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads the flags first and changes one bit, so the file's other flags survive. False also covers
// a file system without such flags and a caller without the privilege to set this one.
bool set_immutable(const std::string& path, bool on) {
  // Read-only access is enough for the ioctl, and an immutable file cannot be opened for writing
  // when the flag is to be cleared.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

temp_tree::temp_tree() : temp_tree(fs::temp_directory_path().string()) {}

temp_tree::temp_tree(const std::string& base) {
  // mkdtemp overwrites the six X in place, so the string must be writable and afterwards holds the
  // real name.
  std::string pattern = (fs::path(base) / "logput-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  root_ = pattern;
}

std::filesystem::path fs_path(const std::string& path) { return path; }

const std::string no_such_file_words = "No such file or directory";

std::string host_shown(std::string path) { return path; }

std::string from_fs_path(const std::filesystem::path& path) { return path.string(); }

std::map<std::string, std::string> snapshot(const temp_tree& tree) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
    struct stat st;
    // lstat describes a symbolic link itself, so a link shows as "other" and its target is not
    // read.
    if (::lstat(entry.path().c_str(), &st) != 0) {
      ADD_FAILURE() << "cannot stat " << entry.path();
      continue;
    }
    const std::string relative = fs::relative(entry.path(), tree.root()).string();
    std::string& line = entries[relative];
    line = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
    // The permission bits appear in decimal: 0644 reads "mode 420".
    line += " mode " + std::to_string(st.st_mode & 07777);
    // Directories carry their time too, so a file made and removed again during a run still shows
    // in the comparison.
    line += " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) line += " content " + tree.read(relative);
  }
  return entries;
}

const std::string& test_state_home() {
  // Made at the first call, so the initializer of state_home_set below can already use it.
  static const temp_tree state;
  return state.root();
}

namespace {

// The program's own state in tests run in this process stays out of the
// user's home too.
const bool state_home_set = ::setenv("XDG_STATE_HOME", test_state_home().c_str(), 1) == 0;

// The environment a test's program gets: `env`, LC_ALL=C and the test's
// state home unless it sets those.
std::vector<std::string> program_environment(const std::map<std::string, std::string>& env) {
  // Nothing is inherited from the test process: PATH or HOME reach the program only if `env` has
  // them.
  std::vector<std::string> env_strings;
  if (env.find("LC_ALL") == env.end()) env_strings.push_back("LC_ALL=C");
  if (env.find("XDG_STATE_HOME") == env.end())
    env_strings.push_back("XDG_STATE_HOME=" + test_state_home());
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  return env_strings;
}

// Runs the binary to its end. Status 126 means the child could not enter `cwd`, 127 that execve
// failed, and -1 that a signal ended it.
run_result run_with_hook(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& cwd,
                         void (*in_child)(const std::string&)) {
  std::vector<std::string> env_strings = program_environment(env);
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<std::string> argv_strings{LOGPUT_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = c_strings(argv_strings);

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
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // The hook runs after the redirection and just before execve, so what it prints is captured
    // and process settings that survive execve apply to the program.
    if (in_child != nullptr) in_child(cwd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends had to be closed first; while one is open, read never reports end of
  // file.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Both pipes are drained together: a program blocked on a full error pipe would never close its
  // standard output.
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
        // poll ignores a negative descriptor and clears its revents, so the finished pipe is
        // skipped from here on.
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

struct background_program::impl {
  temp_tree files;  // where its standard output and error go
  pid_t pid = -1;
  // Empty until the child has been reaped.
  std::optional<program_ending> ended;
};

background_program::background_program(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env,
                                       const std::string& cwd, bool seamed)
    : impl_(std::make_unique<impl>()) {
  std::vector<std::string> env_strings = program_environment(env);
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<std::string> argv_strings{seamed ? LOGPUT_SEAMED_BINARY : LOGPUT_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = c_strings(argv_strings);
  const std::string out = impl_->files.path("out");
  const std::string err = impl_->files.path("err");
  impl_->pid = ::fork();
  if (impl_->pid == 0) {
    // The child creates the files, so for a moment after the constructor returns they may not
    // exist; out() and err() give an empty string then.
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || err_fd < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (impl_->pid < 0) ADD_FAILURE() << "fork failed";
}

background_program::~background_program() {
  if (running()) {
    ::kill(impl_->pid, SIGKILL);
    wait();
  }
}

std::string background_program::out() const {
  return impl_->files.exists("out") ? impl_->files.read("out") : "";
}

std::string background_program::err() const {
  return impl_->files.exists("err") ? impl_->files.read("err") : "";
}

// Reaps the child when it has ended. The recorded ending is checked first, because a reaped pid
// may already belong to another process.
bool background_program::running() {
  if (impl_->ended || impl_->pid < 0) return false;
  int status = 0;
  if (::waitpid(impl_->pid, &status, WNOHANG) == 0) return true;
  program_ending& e = impl_->ended.emplace();
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return false;
}

void background_program::interrupt() { send(SIGINT); }

void background_program::send(int signal) const {
  // An ended but unreaped child still holds its pid, so the signal cannot reach a stranger.
  if (impl_->pid > 0 && !impl_->ended) ::kill(impl_->pid, signal);
}

// Fails the test on a timeout, then kills and reaps the program, so the result still carries the
// output written so far.
program_ending background_program::wait(int seconds) {
  if (!wait_until([this] { return !running(); }, seconds)) {
    ADD_FAILURE() << "the program did not end in " << seconds << " s";
    ::kill(impl_->pid, SIGKILL);
    wait_until([this] { return !running(); });
  }
  // Without a successful fork there is no ending, and a default one is returned.
  program_ending e = impl_->ended.value_or(program_ending{});
  e.out = out();
  e.err = err();
  return e;
}

}  // namespace logput::testing
