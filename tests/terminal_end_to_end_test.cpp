// The real program on a terminal: a note never shares a line with what
// standard output left open, and standard output's bytes stay the
// original's.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "expected_texts.h"
#include "test_support.h"

namespace logput::testing {
namespace {

struct terminal_run {
  int status = -1;
  std::string terminal;  // what the terminal showed, its line ends as the program wrote them
  std::string err;       // standard error, when it went to a pipe
};

// Runs the program with standard output on a terminal of its own, and
// standard error there too or, when `err_on_terminal` is false, on a pipe.
terminal_run run_on_terminal(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::string& cwd, bool err_on_terminal) {
  terminal_run result;
  int controller = -1;
  int terminal = -1;
  struct termios raw {};
  ::cfmakeraw(&raw);  // no LF to CR LF: the bytes as written
  int err_pipe[2];
  if (::openpty(&controller, &terminal, nullptr, &raw, nullptr) != 0 || ::pipe(err_pipe) != 0) {
    ADD_FAILURE() << "no terminal";
    return result;
  }
  std::vector<std::string> env_strings{"LC_ALL=C", "XDG_STATE_HOME=" + test_state_home()};
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<std::string> argv_strings{LOGPUT_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<char*> argv = c_strings(argv_strings);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(terminal, STDOUT_FILENO);
    ::dup2(err_on_terminal ? terminal : err_pipe[1], STDERR_FILENO);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(terminal);
  ::close(err_pipe[1]);
  pollfd fds[2] = {{controller, POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.terminal, &result.err};
  int open_count = 2;
  while (open_count > 0 && ::poll(fds, 2, 5000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      ::close(fds[i].fd);  // the terminal reads EIO once the program has gone
      fds[i].fd = -1;
      --open_count;
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(TerminalEndToEnd, ANoteStartsALineOfItsOwn) {
  const std::string no_air =
      "logput: CRAFT.DAT: AIR is not set; set it to vuz izede's directory, where CRAFT.DAT lies\n";
  sample_setup s(chat_model());
  s.env.erase("AIR");
  // The original's text ends without a line end, and the note follows it.
  const terminal_run both = run_on_terminal({"-t"}, s.env, s.cwd, true);
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.terminal, "\n" + cp932(unicode_text::no_config) + "\n" + no_air);
  // Standard error elsewhere: nothing is added to either.
  const terminal_run apart = run_on_terminal({"-t"}, s.env, s.cwd, false);
  EXPECT_EQ(apart.status, 2);
  EXPECT_EQ(apart.terminal, "\n" + cp932(unicode_text::no_config));
  EXPECT_EQ(apart.err, no_air);
}

TEST(TerminalEndToEnd, NotesAfterWholeLinesGetNoExtraLine) {
  // A read-only target: its note follows the listing's own line ends.
  sample_setup s(chat_model());
  s.tree.write("c/LOGS/CLOG/CLOG_3", "old");
  s.tree.make_read_only("c/LOGS/CLOG/CLOG_3");
  s.tree.write("c/WORK/CHAT.T3", "log");
  const terminal_run r = run_on_terminal({"-c"}, s.env, s.cwd, true);
  const std::string target = "C:\\LOGS\\CLOG\\CLOG_3.";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.terminal, mode_header(mode::copy) + expected_listing("CHAT.T3", target) +
                            "Can't open outfput file : " + target + "\nlogput: " + target +
                            ": read-only\n" + counts_note(0, 0, 1));
}

}  // namespace
}  // namespace logput::testing
