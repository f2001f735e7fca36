// The watch benchmark: how long after a log's close `logput --watch` moves
// it, and how much CPU time an idle watch takes over a minute (65 s, so
// that one scan of its timer falls in it).
//   watch LOGPUT [--trials N] [--idle-seconds S] [--dir DIR] [--keep]
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "bench_support.h"

namespace fs = std::filesystem;
using bench::die;
using clock_type = std::chrono::steady_clock;

namespace {

// Paths of one throwaway tree, with `drive` and `work` both inside `root`, so removing `root`
// clears everything. `env` holds NAME=value strings that become the watch's whole environment.
struct setup {
  std::string root;
  std::string drive;
  std::string work;
  std::vector<std::string> env;
};

setup make_setup(const std::string& base) {
  // mkdtemp replaces the six X's in place, so afterwards `pattern` holds the name of the directory
  // it made.
  std::string pattern = base + "/logput-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed in " + base);
  setup s;
  s.root = pattern;
  s.drive = s.root + "/c";
  s.work = s.drive + "/WORK";
  fs::create_directories(s.drive + "/AIR");
  fs::create_directories(s.drive + "/LOGS/CLOG");
  fs::create_directories(s.work);
  bench::make_craft_dat(s.drive + "/AIR/CRAFT.DAT");
  s.env = {"LOGPUT_DRIVE_C=" + s.drive, "AIR=C:\\AIR", "LC_ALL=C", "PATH=/usr/bin:/bin",
           "XDG_STATE_HOME=" + s.root + "/state"};
  return s;
}

// A watch started in `dir`, its standard output and error in files.
struct watch_process {
  pid_t pid = -1;
  std::string out;
};

// Forks and executes the watch, then polls its output file about once a millisecond until it holds
// more than two bytes. After 5000 polls it gives up. The caller owns the process and has to end it
// with stop_watch, which also reaps it.
watch_process start_watch(const std::string& logput, const std::vector<std::string>& options,
                          const setup& s, const std::string& dir) {
  std::vector<std::string> argv{logput, "--watch"};
  argv.insert(argv.end(), options.begin(), options.end());
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // execve wants arrays of writable char pointers ended by a null. The pointers lead into `argv`
  // and this copy of `env`, so neither vector may change once they are collected.
  std::vector<std::string> env = s.env;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  watch_process w;
  w.out = s.root + "/watch.out";
  const std::string err = s.root + "/watch.err";
  w.pid = ::fork();
  if (w.pid < 0) die("fork failed");
  if (w.pid == 0) {
    const int out = ::open(w.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int errs = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || errs < 0 || ::dup2(out, 1) < 0 || ::dup2(errs, 2) < 0 ||
        ::chdir(dir.c_str()) != 0)
      ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // Watching once its mode line is out.
  for (int i = 0; i < 5000; ++i) {
    std::ifstream in(w.out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().size() > 2) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  die("the watch did not start");
}

// Ends the watch and returns the resource usage of its whole life, which wait4 hands over while
// reaping it. A watch that exited by itself, even with status 0, counts as a failure.
rusage stop_watch(const watch_process& w) {
  ::kill(w.pid, SIGTERM);
  int status = 0;
  rusage usage{};
  if (::wait4(w.pid, &status, 0, &usage) != w.pid) die("wait4 failed");
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM)
    die("the watch did not end by SIGTERM, status " + std::to_string(status));
  return usage;
}

// Milliseconds from each close of a log to its move, the log's name gone
// from the directory (set aside or deleted), as inotify tells it.
std::vector<double> close_to_move(const std::string& logput, const setup& s,
                                  const std::vector<std::string>& options, int trials) {
  const watch_process w = start_watch(logput, options, s, s.work);
  const int events = ::inotify_init1(IN_CLOEXEC);
  // The directory is observed before the first log is written, so no move can slip by unseen.
  // Creating and writing a log raises neither of these events.
  if (events < 0 || ::inotify_add_watch(events, s.work.c_str(), IN_MOVED_FROM | IN_DELETE) < 0)
    die("inotify failed");
  // The fixed seed gives every call the same series of pauses, 0 to 299 ms, so runs with different
  // settle times are comparable.
  std::minstd_rand random(18);
  std::vector<double> delays;
  const std::string log = s.work + "/CHAT.T3";
  for (int trial = 0; trial < trials; ++trial) {
    // Closes fall anywhere between the watch's own wake-ups.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    // The previous trial ended only when this name had gone, so each trial creates a new file.
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) die("cannot write " + log);
    for (int line = 0; line < 5; ++line) {
      const std::string text = "trial " + std::to_string(trial) + " line " +
                               std::to_string(line) + "\r\n";
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        die("cannot write " + log);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
    // Taken once close has returned, on a steady clock that wall-clock changes cannot disturb.
    const auto closed = clock_type::now();
    for (bool gone = false; !gone;) {
      alignas(inotify_event) char buffer[4096];
      const ssize_t n = ::read(events, buffer, sizeof buffer);
      if (n <= 0) die("inotify read failed");
      // One read can return several events of varying length. `e.len` counts the name with its
      // zero padding: CHAT.T3 is padded to 16 bytes, so with the 16-byte header the next event
      // starts 32 bytes on. Events for other names are stepped over.
      for (ssize_t at = 0; at < n;) {
        inotify_event e;
        std::memcpy(&e, buffer + at, sizeof e);
        if (e.len > 0 && std::strcmp(buffer + at + sizeof e, "CHAT.T3") == 0) gone = true;
        at += static_cast<ssize_t>(sizeof e + e.len);
      }
    }
    delays.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - closed).count());
  }
  ::close(events);
  stop_watch(w);
  return delays;
}

// Both figures count from the start of the process, so an interval is the difference between two
// samples.
struct proc_figures {
  double cpu_seconds = 0;  // user and system, clock ticks
  long wakeups = 0;        // voluntary context switches
};

proc_figures proc_of(pid_t pid) {
  proc_figures f;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses. Cutting behind the last one keeps the count right: "42 (a b) S 1" leaves "S 1",
  // which begins at field 3.
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // `i` is the field's number in /proc/PID/stat, counted from 1; 14 is user time and 15 system
  // time, both in clock ticks.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  f.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // Matching from the line's start keeps out the "nonvoluntary_ctxt_switches:" line. The label is
  // 24 characters long, and stol skips the blank behind it.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("voluntary_ctxt_switches:")) f.wakeups = std::stol(line.substr(24));
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: watch LOGPUT [--trials N] [--idle-seconds S] [--dir DIR] [--keep]");
  // Made absolute because the child changes directory before execve, where a relative path would
  // no longer lead to the program.
  const std::string logput = fs::absolute(argv[1]).string();
  int trials = 10;
  int idle_seconds = 65;  // a minute, and the timer's scan in it
  std::string base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  const bool keep =
      bench::read_options(argc, argv, 2, [&](const std::string& option, const char* value) {
        // atoi gives 0 for text that is no number, which becomes 1 here. At least one trial is
        // needed, as the best and worst are read from a list that must not be empty.
        if (option == "--trials") trials = std::max(1, std::atoi(value));
        else if (option == "--idle-seconds") idle_seconds = std::max(1, std::atoi(value));
        else if (option == "--dir") base = value;
        else return false;
        return true;
      });
  const setup s = make_setup(base);

  std::printf("close to move, %d logs each (a session of 5 lines, then the close):\n", trials);
  // `settle_ms` is only the figure subtracted in the report and must agree with what the options
  // make the watch do. The first case passes no option, so its 2000 has to match the watch's
  // default.
  for (const auto& [settle_ms, options] :
       {std::pair<double, std::vector<std::string>>{2000, {}},
        std::pair<double, std::vector<std::string>>{500, {"--settle=0.5"}}}) {
    std::vector<double> delays = close_to_move(logput, s, options, trials);
    // The excess is judged by the slowest trial: a worst of 2040 ms at a settle time of 2000 ms
    // reports 40 ms.
    const double worst = *std::max_element(delays.begin(), delays.end());
    std::printf("  settle %4.0f ms: best %7.1f ms, median %7.1f ms, worst %7.1f ms; worst beyond "
                "the settle time %5.1f ms (at most 100)\n",
                settle_ms, *std::min_element(delays.begin(), delays.end()), bench::median(delays),
                worst, worst - settle_ms);
    // Shows these results before the next long wait, even when the output goes to a pipe or file.
    std::fflush(stdout);
  }

  // A new, empty directory, so the watch finds no log to move while it is measured.
  fs::create_directories(s.root + "/idle");
  const watch_process w = start_watch(logput, {}, s, s.root + "/idle");
  // Sampled after start-up, so the difference covers the idle time alone. The second sample must
  // come before stop_watch, since a reaped process has no /proc entry.
  const proc_figures before = proc_of(w.pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const proc_figures after = proc_of(w.pid);
  const rusage life = stop_watch(w);
  std::printf("idle watch over %d s: CPU time %.2f s (clock ticks), %ld wake-ups; its whole life "
              "with start-up: %.4f s user, %.4f s system (at most 0.1 s together)\n",
              idle_seconds, after.cpu_seconds - before.cpu_seconds, after.wakeups - before.wakeups,
              bench::seconds_of(life.ru_utime), bench::seconds_of(life.ru_stime));
  if (!keep) fs::remove_all(s.root);
  return 0;
}
