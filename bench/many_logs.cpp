// The many-logs benchmark: one directory holding 64 areas' numbered logs
// (K00..K63, extensions 1..20 and T1..T20, 28 bytes each) and 20,000 files
// that are no logs, appended to an empty flat-layout log directory where
// every target is created. Times `logput -c`, `logput -m` and `logput -t`
// against a plain C loop that opens, reads, appends and closes the same
// files (bench/append_loop.c, built in the same run), with the names in
// upper case (as a DOS emulator writes them) and in lower case (as copied
// from a FAT disk image), at half and at full size; and counts the syncs
// (fsync, fdatasync) one run of each move and of the copy makes.
//
//   many_logs LOGPUT APPEND_LOOP [--reps N] [--dir DIR] [--keep]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

using bench::die;
using bench::median;
using bench::run;

constexpr int others_per_area = 20000 / 64;
constexpr const char log_text[] = "[12:00:01] taro> hello all\r\n";  // 28 bytes

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path.string());
}

std::string cased(std::string name, bool lower) {
  if (lower)
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

// Areas number 0 to 63.
std::string two_digits(int n) { return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)}; }

// CRAFT.DAT: log root C:\LOGS\, flat layout, areas K00.. -> D00..
void make_craft_dat(const fs::path& path, int areas) {
  std::string file(26512, '\0');
  const std::uint32_t tag = 9239;
  for (int i = 0; i < 4; ++i) file[static_cast<std::size_t>(i)] = static_cast<char>(tag >> (8 * i));
  file.replace(7940, 8, "C:\\LOGS\\");
  for (int a = 0; a < areas; ++a) {
    const std::size_t record = 11464 + 95 * static_cast<std::size_t>(a);
    file.replace(record, 3, "K" + two_digits(a));
    file.replace(record + 16, 3, "D" + two_digits(a));
  }
  file[26157] = 0;
  write_file(path, file);
}

void make_logs(const fs::path& work, int areas, bool lower) {
  for (int a = 0; a < areas; ++a)
    for (const char* t : {"", "T"})
      for (int n = 1; n <= 20; ++n)
        write_file(work / cased("K" + two_digits(a) + "." + t + std::to_string(n), lower), log_text);
}

// A new, empty log directory. The old one is put aside, not emptied: ext4
// passes over the inodes of files deleted in the last half minute when it
// makes new ones, which would charge one run for the last one's targets.
void fresh_dir(const fs::path& dir, const fs::path& aside) {
  static int count = 0;
  fs::create_directories(aside);
  fs::rename(dir, aside / std::to_string(++count));
  fs::create_directory(dir);
  ::sync();
}

struct scenario {
  int areas;
  bool lower;
  fs::path root;
};

// What a copy must leave: every target once, CR LF and a log for each of
// its two logs.
void check_targets(const fs::path& logs, int areas) {
  const std::string expected = std::string("\r\n") + log_text + "\r\n" + log_text;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got != expected) die("wrong content in " + entry.path().string());
    ++count;
  }
  if (count != areas * 20) die("wrong number of targets in " + logs.string());
}

struct figures {
  double loop_copy = 0;
  double logput_copy = 0;
  double logput_test = 0;
  double loop_move = 0;
  double logput_move = 0;
  double copy_ratio = 0;  // the median of each rep's -c / C loop
  double move_ratio = 0;  // and -m / C move
  long syncs_copy = 0;  // counted in one more run of each
  long syncs_move = 0;
  long syncs_loop_move = 0;
};

figures measure(const scenario& s, const std::string& logput, const std::string& loop, int reps) {
  const fs::path drive = s.root / "c";
  const fs::path work = drive / "WORK";
  const fs::path logs = drive / "LOGS";
  fs::create_directories(drive / "AIR");
  fs::create_directories(logs);
  const fs::path aside = s.root / "aside";
  fs::create_directories(work);
  make_craft_dat(drive / "AIR" / "CRAFT.DAT", s.areas);
  make_logs(work, s.areas, s.lower);
  for (int i = 0; i < s.areas * others_per_area; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.DAT", i);
    write_file(work / cased(name, s.lower), log_text);
  }
  // A state directory, as a user's home has one: the intent record goes there.
  const std::vector<std::string> env = {"LOGPUT_DRIVE_C=" + drive.string(), "AIR=C:\\AIR",
                                        "LC_ALL=C", "PATH=/usr/bin:/bin",
                                        "XDG_STATE_HOME=" + (drive / ".." / "state").string()};
  const std::string areas = std::to_string(s.areas);
  const std::string name_case = s.lower ? "lower" : "upper";
  const auto time = [&](const std::vector<std::string>& argv) {
    return run(argv, env, work.string(), "/dev/null").seconds;
  };

  // Right first: both fill the log directory alike.
  fresh_dir(logs, aside);
  time({logput, "-c"});
  check_targets(logs, s.areas);
  fresh_dir(logs, aside);
  time({loop, work.string(), logs.string(), areas, name_case, "copy"});
  check_targets(logs, s.areas);

  // The two run in turns, each first every other rep, and each ratio is
  // the median of the reps' own: the disk's pace drifts from one rep to
  // the next by more than a run of 0.1 s can tell apart.
  std::vector<double> loop_copy, logput_copy, logput_test, loop_move, logput_move;
  std::vector<double> copy_ratios, move_ratios;
  for (int rep = 0; rep < reps; ++rep) {
    const bool loop_first = rep % 2 == 0;
    const auto loop_copy_run = [&] {
      fresh_dir(logs, aside);
      loop_copy.push_back(time({loop, work.string(), logs.string(), areas, name_case, "copy"}));
    };
    const auto logput_copy_run = [&] {
      fresh_dir(logs, aside);
      logput_copy.push_back(time({logput, "-c"}));
    };
    const auto loop_move_run = [&] {
      fresh_dir(logs, aside);
      loop_move.push_back(time({loop, work.string(), logs.string(), areas, name_case, "move"}));
      make_logs(work, s.areas, s.lower);
    };
    const auto logput_move_run = [&] {
      fresh_dir(logs, aside);
      logput_move.push_back(time({logput, "-m"}));
      check_targets(logs, s.areas);
      make_logs(work, s.areas, s.lower);
    };
    const auto in_turns = [&](const auto& loop_run, const auto& logput_run) {
      if (loop_first) loop_run();
      logput_run();
      if (!loop_first) loop_run();
    };
    in_turns(loop_copy_run, logput_copy_run);
    logput_test.push_back(time({logput, "-t"}));
    in_turns(loop_move_run, logput_move_run);
    copy_ratios.push_back(logput_copy.back() / loop_copy.back());
    move_ratios.push_back(logput_move.back() / loop_move.back());
  }
  figures f{median(loop_copy),   median(logput_copy), median(logput_test), median(loop_move),
            median(logput_move), median(copy_ratios), median(move_ratios)};
  const auto syncs = [&](const std::vector<std::string>& argv) {
    return bench::count_syncs(argv, env, work.string(), s.root.string());
  };
  fresh_dir(logs, aside);
  f.syncs_copy = syncs({logput, "-c"});
  fresh_dir(logs, aside);
  f.syncs_move = syncs({logput, "-m"});
  check_targets(logs, s.areas);
  make_logs(work, s.areas, s.lower);
  fresh_dir(logs, aside);
  f.syncs_loop_move = syncs({loop, work.string(), logs.string(), areas, name_case, "move"});
  make_logs(work, s.areas, s.lower);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: many_logs LOGPUT APPEND_LOOP [--reps N] [--dir DIR] [--keep]");
  const std::string logput = fs::absolute(argv[1]).string();
  const std::string loop = fs::absolute(argv[2]).string();
  int reps = 5;
  std::string base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  bool keep = false;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--keep") {
      keep = true;
    } else if (i + 1 < argc && option == "--reps") {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (i + 1 < argc && option == "--dir") {
      base = argv[++i];
    } else {
      die("unknown option " + option);
    }
  }
  std::string pattern = base + "/logput-many-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed in " + base);
  const fs::path root = pattern;

  std::printf("many logs, flat layout, empty log directory, median of %d (seconds)\n", reps);
  std::printf("%5s %6s %5s | %8s %8s %6s | %8s | %8s %8s %6s | %6s %6s %6s\n", "logs", "others",
              "case", "C loop", "-c", "ratio", "-t", "C move", "-m", "ratio", "Cmv #s", "-c #s", "-m #s");
  std::printf("(ratio: the median of each rep's, the two run in turns; #s: the syncs one run\n"
              " makes, counted by strace)\n");
  figures all[2][2];
  for (int size = 0; size < 2; ++size) {
    for (int lower = 0; lower < 2; ++lower) {
      const int areas = 32 << size;
      const scenario s{areas, lower != 0,
                       root / ((lower != 0 ? "lower-" : "upper-") + std::to_string(areas))};
      const figures f = measure(s, logput, loop, reps);
      all[size][lower] = f;
      std::printf("%5d %6d %5s | %8.3f %8.3f %6.2f | %8.3f | %8.3f %8.3f %6.2f | %6ld %6ld %6ld\n",
                  areas * 40, areas * others_per_area, lower != 0 ? "lower" : "upper",
                  f.loop_copy, f.logput_copy, f.copy_ratio, f.logput_test, f.loop_move,
                  f.logput_move, f.move_ratio, f.syncs_loop_move,
                  f.syncs_copy, f.syncs_move);
      std::fflush(stdout);
      if (!keep) fs::remove_all(s.root);
    }
  }
  for (int size = 0; size < 2; ++size) {
    std::printf("%d logs: -c lower / upper %.2f\n", (32 << size) * 40,
                all[size][1].logput_copy / all[size][0].logput_copy);
  }
  for (int lower = 0; lower < 2; ++lower) {
    std::printf("%s case: -c full / half %.2f (C loop %.2f), -m full / half %.2f\n",
                lower != 0 ? "lower" : "upper", all[1][lower].logput_copy / all[0][lower].logput_copy,
                all[1][lower].loop_copy / all[0][lower].loop_copy,
                all[1][lower].logput_move / all[0][lower].logput_move);
  }
  if (keep) {
    std::printf("the trees stay in %s\n", root.c_str());
  } else {
    fs::remove_all(root);
  }
  return 0;
}
