// The large-log benchmark: one chat-like log (256 MiB by default) moved by
// `logput -m` against `cat src >> dst` followed by one fdatasync of dst,
// and against the same followed by `rm src` (a move by hand: the deletion
// of a large file costs time of its own where the file system discards
// freed blocks at once), and copied by `logput -c` against
// `cat src >> dst` alone; median, best
// and worst of a few repetitions, in turn, each from the same state: the
// log present and in the page cache, no target, nothing dirty. Also the
// peak RSS of both modes and the syncs one move makes.
//
//   large_log LOGPUT SYNC_FILE [--reps N] [--mib SIZE] [--dir DIR] [--keep]
//
// Everything it writes goes into a fresh directory below DIR (default
// $TMPDIR or /tmp), removed at the end unless --keep is given.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chat_log.h"

namespace fs = std::filesystem;

namespace {

using bench::die;
using bench::run;
using bench::run_figures;

// The repetitions of one contender.
struct series {
  const char* name;
  std::vector<double> seconds;
  long max_rss_kib = 0;

  void add(const run_figures& f) {
    seconds.push_back(f.seconds);
    max_rss_kib = std::max(max_rss_kib, f.max_rss_kib);
  }
  double best() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double worst() const { return *std::max_element(seconds.begin(), seconds.end()); }
  double median() const { return bench::median(seconds); }
};

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3)
    die("usage: large_log LOGPUT SYNC_FILE [--reps N] [--mib SIZE] [--dir DIR] [--keep]");
  const std::string logput = fs::absolute(argv[1]).string();
  const std::string sync_file = fs::absolute(argv[2]).string();
  int reps = 7;
  std::uint64_t mib = 256;
  std::string base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  const bool keep =
      bench::read_options(argc, argv, 3, [&](const std::string& option, const char* value) {
        if (option == "--reps") reps = std::max(1, std::atoi(value));
        else if (option == "--mib") mib = std::strtoull(value, nullptr, 10);
        else if (option == "--dir") base = value;
        else return false;
        return true;
      });

  const bench::chat_tree tree = bench::make_chat_tree(base, "logput-large");
  const std::string& root = tree.root;
  const std::string& work = tree.work;
  const std::string& source = tree.source;
  const std::string& target = tree.target;
  const std::string pristine = root + "/chat.log";
  const std::string cat_target = tree.drive + "/LOGS/CLOG/CAT.OUT";
  const std::vector<std::string>& env = tree.env;
  const std::string cat = bench::which("cat");
  const std::string listing = root + "/listing";

  std::printf("generating a %llu MiB chat log ...\n", static_cast<unsigned long long>(mib));
  std::fflush(stdout);
  bench::make_log(pristine, mib << 20);

  // The same state before every run: the log there (a move took it) and
  // read once, no target, nothing left to write back.
  const auto prepare = [&] {
    if (!exists(source)) fs::copy_file(pristine, source);
    bench::warm(source);
    ::unlink(target.c_str());
    ::unlink(cat_target.c_str());
    ::sync();
  };
  const auto cat_append = [&] { return run({cat, source}, env, work, cat_target); };
  const auto cat_and_sync = [&] {
    run_figures f = cat_append();
    const run_figures s = run({sync_file, cat_target}, env, work, "/dev/null");
    f.seconds += s.seconds;
    f.max_rss_kib = std::max(f.max_rss_kib, s.max_rss_kib);
    return f;
  };
  // What a move by hand takes: the log deleted once its copy is durable.
  const std::string rm = bench::which("rm");
  const auto cat_sync_and_rm = [&] {
    run_figures f = cat_and_sync();
    const run_figures r = run({rm, source}, env, work, "/dev/null");
    f.seconds += r.seconds;
    return f;
  };
  const auto logput_copy = [&] { return run({logput, "-c"}, env, work, listing); };
  const auto logput_move = [&] { return run({logput, "-m"}, env, work, listing); };

  // Right first, then fast.
  prepare();
  logput_copy();
  if (!bench::target_is_right(pristine, target)) die("logput -c wrote something else than expected");
  prepare();
  logput_move();
  if (!bench::target_is_right(pristine, target) || exists(source))
    die("logput -m left something else than expected");

  series all[] = {{"cat >> dst", {}},
                  {"cat >> dst + fdatasync", {}},
                  {"cat, fdatasync, rm src", {}},
                  {"logput -c", {}},
                  {"logput -m", {}}};
  const std::function<run_figures()> contenders[] = {cat_append, cat_and_sync, cat_sync_and_rm,
                                                     logput_copy, logput_move};
  constexpr int count = 5;
  for (int rep = 0; rep < reps; ++rep) {
    // Each goes first in turn.
    for (int turn = 0; turn < count; ++turn) {
      const int which = (turn + rep) % count;
      prepare();
      all[which].add(contenders[which]());
    }
  }
  prepare();
  const long move_syncs = bench::count_syncs({logput, "-m"}, env, work, root);

  std::printf("\n%llu MiB chat log on %s, warm cache, %d runs each (ms)\n",
              static_cast<unsigned long long>(mib), bench::file_system_of(root).c_str(), reps);
  std::printf("  %-24s %8s %8s %8s %8s %10s\n", "", "best", "median", "worst", "MiB/s", "peak RSS");
  for (const series& s : all)
    std::printf("  %-24s %8.1f %8.1f %8.1f %8.0f %6ld KiB\n", s.name, s.best() * 1e3,
                s.median() * 1e3, s.worst() * 1e3, static_cast<double>(mib) / s.median(),
                s.max_rss_kib);
  const auto ratio = [&](const char* what, const series& floor, const series& ours) {
    std::printf("  %s: throughput %.3f of %s's (median), %.3f (best)\n", what,
                floor.median() / ours.median(), floor.name, floor.best() / ours.best());
  };
  ratio("move", all[1], all[4]);
  ratio("move", all[2], all[4]);
  ratio("copy", all[0], all[3]);
  std::printf("  syncs of one move (strace): %ld\n", move_syncs);

  if (keep) {
    prepare();
    std::printf("the tree stays in %s\n", root.c_str());
  } else {
    fs::remove_all(root);
  }
  return 0;
}
