// The append benchmark: `cat src >> dst` against `logput -c` on the same
// chat-like log, in the same run, warm cache, best of a few repetitions;
// and the peak RSS of `logput -c` at two log sizes.
//
//   logput_bench LOGPUT [--reps N] [--mib SIZE] [--small-mib SIZE] [--dir DIR] [--keep]
//
// Everything it writes goes into a fresh directory below DIR (default
// $TMPDIR or /tmp), removed at the end unless --keep is given.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chat_log.h"

namespace fs = std::filesystem;

namespace {

using bench::die;
using bench::median;
using bench::run;
using bench::run_figures;
using bench::which;
using bench::make_log;
using bench::target_is_right;
using bench::warm;

// Nothing left dirty from the last run to be written back during the next.
void settle(const std::string& target) {
  ::unlink(target.c_str());
  ::sync();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: logput_bench LOGPUT [--reps N] [--mib SIZE] [--small-mib SIZE] [--dir DIR] [--keep]");
  const std::string logput = fs::absolute(argv[1]).string();
  int reps = 11;
  std::uint64_t mib = 256;
  std::uint64_t small_mib = 16;
  std::string base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  const bool keep =
      bench::read_options(argc, argv, 2, [&](const std::string& option, const char* value) {
        if (option == "--reps") reps = std::max(1, std::atoi(value));
        else if (option == "--mib") mib = std::strtoull(value, nullptr, 10);
        else if (option == "--small-mib") small_mib = std::strtoull(value, nullptr, 10);
        else if (option == "--dir") base = value;
        else return false;
        return true;
      });

  const bench::chat_tree tree = bench::make_chat_tree(base, "logput-bench");
  const std::string& root = tree.root;
  const std::string& work = tree.work;
  const std::string& source = tree.source;
  const std::string& target = tree.target;
  const std::string cat_target = root + "/cat.out";
  const std::vector<std::string>& env = tree.env;
  const std::string cat = which("cat");
  const std::vector<std::string> logput_copy = {logput, "-c"};
  const std::string listing = root + "/listing";

  std::printf("generating a %llu MiB chat log ...\n", static_cast<unsigned long long>(mib));
  std::fflush(stdout);
  make_log(source, mib << 20);

  // Correct first, then fast.
  settle(target);
  run(logput_copy, env, work, listing);
  if (!target_is_right(source, target)) die("logput -c wrote something else than expected");
  settle(target);

  warm(source);
  run({cat, source}, env, work, cat_target);  // warm-up, both
  settle(cat_target);
  run(logput_copy, env, work, listing);
  settle(target);

  run_figures best_cat;
  run_figures best_logput;
  best_cat.seconds = best_logput.seconds = 1e9;
  std::vector<double> cat_times;
  std::vector<double> logput_times;
  long rss_big = 0;
  for (int rep = 0; rep < reps; ++rep) {
    // Alternate who goes first.
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == (rep % 2 == 0)) {
        const run_figures f = run({cat, source}, env, work, cat_target);
        settle(cat_target);
        if (f.seconds < best_cat.seconds) best_cat = f;
        cat_times.push_back(f.seconds);
      } else {
        const run_figures f = run(logput_copy, env, work, listing);
        settle(target);
        if (f.seconds < best_logput.seconds) best_logput = f;
        logput_times.push_back(f.seconds);
        rss_big = std::max(rss_big, f.max_rss_kib);
      }
    }
  }

  // Peak RSS at the small size, same setup.
  make_log(source, small_mib << 20);
  long rss_small = 0;
  for (int rep = 0; rep < 3; ++rep) {
    rss_small = std::max(rss_small, run(logput_copy, env, work, listing).max_rss_kib);
    settle(target);
  }

  std::printf("\n%llu MiB chat log, warm cache, best of %d\n", static_cast<unsigned long long>(mib), reps);
  std::printf("  cat src >> dst   %7.1f ms  (user %.0f ms, sys %.0f ms)\n", best_cat.seconds * 1e3,
              best_cat.user * 1e3, best_cat.system * 1e3);
  std::printf("  logput -c        %7.1f ms  (user %.0f ms, sys %.0f ms)\n", best_logput.seconds * 1e3,
              best_logput.user * 1e3, best_logput.system * 1e3);
  std::printf("  time ratio logput / cat: %.3f  (throughput %.3f of cat's)\n",
              best_logput.seconds / best_cat.seconds, best_cat.seconds / best_logput.seconds);
  const double cat_median = median(cat_times);
  const double logput_median = median(logput_times);
  std::printf("  median of %d: cat %.1f ms, logput %.1f ms, time ratio %.3f (throughput %.3f of cat's)\n",
              reps, cat_median * 1e3, logput_median * 1e3, logput_median / cat_median,
              cat_median / logput_median);
  std::printf("peak RSS of logput -c\n");
  std::printf("  %4llu MiB log  %6ld KiB\n", static_cast<unsigned long long>(small_mib), rss_small);
  std::printf("  %4llu MiB log  %6ld KiB\n", static_cast<unsigned long long>(mib), rss_big);
  std::printf("  difference     %6ld KiB\n", rss_big - rss_small);

  if (keep) {
    make_log(source, mib << 20);
    std::printf("the tree stays in %s\n", root.c_str());
  } else {
    fs::remove_all(root);
  }
  return 0;
}
