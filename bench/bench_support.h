// What the benchmarks share: running a program and timing it, the way
// the shell would.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(2);
}

struct run_figures {
  double seconds = 0;
  double user = 0;
  double system = 0;
  long max_rss_kib = 0;
};

inline double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs `argv` in `cwd` with `env`, standard output appended to `out_path`.
inline run_figures run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& cwd, const std::string& out_path) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    // What the shell does for `>>`.
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::close(fd);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) die("wait4 failed");
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(argv[0] + " failed, status " + std::to_string(status));
  run_figures f;
  f.seconds = std::chrono::duration<double>(stop - start).count();
  f.user = seconds_of(usage.ru_utime);
  f.system = seconds_of(usage.ru_stime);
  f.max_rss_kib = usage.ru_maxrss;
  return f;
}

inline std::string which(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string p = std::string(dir) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  die("cannot find " + name);
}

// How many fsync, fdatasync and syncfs calls one run of `argv` makes,
// counted by strace (-1 when strace is not installed); the run is checked
// as run() checks it. sync_file_range is not counted: only started
// write-back, it makes nothing durable.
inline long count_syncs(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& cwd, const std::string& scratch) {
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) return -1;
  const std::string report = scratch + "/strace-syncs.txt";
  std::vector<std::string> traced = {strace, "-f", "-qq", "-c", "-o", report,
                                     "-e", "trace=fsync,fdatasync,syncfs", "--"};
  traced.insert(traced.end(), argv.begin(), argv.end());
  run(traced, env, cwd, "/dev/null");
  FILE* in = std::fopen(report.c_str(), "r");
  if (in == nullptr) die("no strace report in " + report);
  long total = 0;
  char line[256];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    double pct = 0, secs = 0;
    long usecs = 0, calls = 0;
    char name[64] = {0};
    // "% time seconds usecs/call calls [errors] syscall"; the total line sums them.
    if (std::strstr(line, "total") == nullptr &&
        std::sscanf(line, "%lf %lf %ld %ld %63s", &pct, &secs, &usecs, &calls, name) == 5)
      total += calls;
  }
  std::fclose(in);
  std::remove(report.c_str());
  return total;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads the options from argument `first` on: --keep alone, every other
// with its value, handed to `take`, which is false for one it does not know.
// Whether --keep was given.
inline bool read_options(int argc, char** argv, int first,
                         const std::function<bool(const std::string&, const char*)>& take) {
  bool keep = false;
  for (int i = first; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--keep") {
      keep = true;
      --i;
      continue;
    }
    if (i + 1 == argc) die("missing value for " + option);
    if (!take(option, argv[i + 1])) die("unknown option " + option);
  }
  return keep;
}

// A CRAFT.DAT with log root C:\LOGS\, layout 1 and the area CHAT -> CLOG.
inline void make_craft_dat(const std::string& path) {
  std::string file(26512, '\0');
  const std::uint32_t tag = 9239;
  for (int i = 0; i < 4; ++i) file[static_cast<std::size_t>(i)] = static_cast<char>(tag >> (8 * i));
  file.replace(7940, 8, "C:\\LOGS\\");
  file.replace(11464, 4, "CHAT");
  file.replace(11464 + 16, 4, "CLOG");
  file[26157] = 1;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  if (!out) die("cannot write " + path);
}

// Reads the file once, so that its pages are in the cache.
inline void warm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
  }
}

// The type of the file system `path` lies on, as /proc/self/mounts names
// it (the mount point that is the longest prefix of its canonical path).
inline std::string file_system_of(const std::string& path) {
  char canonical[PATH_MAX];
  if (::realpath(path.c_str(), canonical) == nullptr) return "unknown";
  const std::string where = canonical;
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type, rest;
  std::string best = "unknown";
  std::size_t best_length = 0;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    const bool within = where.compare(0, point.size(), point) == 0 &&
                        (point == "/" || where.size() == point.size() || where[point.size()] == '/');
    if (within && point.size() >= best_length) {
      best = type + " (" + device + " on " + point + ")";
      best_length = point.size();
    }
  }
  return best;
}

}  // namespace bench
