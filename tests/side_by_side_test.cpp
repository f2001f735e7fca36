// Runs side by side: two runs in one process, in two working directories,
// each moving or copying its own log into one target. One run is let in,
// whole, between every two calls of the other (and before the first, and
// after the last), in both orders; the run cut into either succeeds, finds
// its log in use, fails its first write, or starts by settling a record a
// killed run left. Afterwards (and after an ordinary run in each directory,
// in move mode) each log's bytes are in the target exactly once behind the
// old bytes, no log is lost or hidden, and no record is left. The same
// sweep runs on Linux and under wine, through each system's call seam
// (side_by_side.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "side_by_side.h"

namespace logput::testing {
namespace {

enum class trouble { none, log_in_use, write_fails, left_record };

struct pair_case {
  const char* name;
  bool move;
  bool old_target;
  trouble first;  // what befalls the run in WORK1
  bool batch = false;  // each run has a second log, CHAT.3, for the same target
};

const pair_case pair_cases[] = {
    {"move, new target, both succeed", true, false, trouble::none},
    {"move, old target, both succeed", true, true, trouble::none},
    {"move, new target, log in use", true, false, trouble::log_in_use},
    {"move, old target, log in use", true, true, trouble::log_in_use},
    {"move, new target, first write fails", true, false, trouble::write_fails},
    {"move, old target, first write fails", true, true, trouble::write_fails},
    {"move, new target, a killed run's record to settle", true, false, trouble::left_record},
    {"move, old target, a killed run's record to settle", true, true, trouble::left_record},
    {"copy, new target, both succeed", false, false, trouble::none},
    {"copy, old target, both succeed", false, true, trouble::none},
    {"copy, new target, first write fails", false, false, trouble::write_fails},
    {"copy, old target, first write fails", false, true, trouble::write_fails},
    {"copy, old target, a killed run's record to settle", false, true, trouble::left_record},
    {"move, a batch of two logs each, new target", true, false, trouble::none, true},
    {"copy, a batch of two logs each, new target", false, false, trouble::none, true},
    {"copy, a batch of two logs each, old target, first write fails", false, true,
     trouble::write_fails, true},
    {"copy, a batch of two logs each, old target, a killed run's record to settle", false, true,
     trouble::left_record, true},
    {"move, a batch of two logs each, old target, first write fails", true, true,
     trouble::write_fails, true},
    {"move, a batch of two logs each, old target, a killed run's record to settle", true, true,
     trouble::left_record, true},
};

const std::string old_bytes = "old line\r\n";
const std::array<std::string, 2> logs = {"first run's log\r\nsecond line\r\n",
                                         "other run's log\r\n"};
// The second log of each run in a batch.
const std::array<std::string, 2> second_logs = {"first run's second log\r\n",
                                                "other run's second log\r\n"};

struct pair_result {
  std::string what;  // "" when all is well
  int calls = 0;     // of the run cut into
};

std::string read_or_none(const temp_tree& tree, const std::string& relative) {
  return tree.exists(relative) ? tree.read(relative) : std::string();
}

// What is wrong with the tree once both runs (and, in move mode, an
// ordinary run in each directory) are over; "" when nothing.
std::string check_pair(const pair_case& c, const seam_tree& s, const std::array<int, 2>& status) {
  for (int i = 0; i < 2; ++i) {
    const std::string work = "c/WORK" + std::to_string(i + 1);
    const std::vector<std::string> left = s.tree.list(work);
    std::vector<std::string> wanted;
    if (!c.move && c.batch) wanted.push_back("CHAT.3");
    if (!c.move) wanted.push_back("CHAT.T3");
    if (left != wanted) return work + " holds " + std::to_string(left.size()) + " files";
    if (!c.move && s.tree.read(work + "/CHAT.T3") != logs[static_cast<std::size_t>(i)])
      return work + "'s log changed";
  }
  const std::string before = c.old_target ? old_bytes : "";
  const std::string target = read_or_none(s.tree, "c/LOGS/CLOG/CLOG_3");
  // Each log that went in once, in either order: in move mode all of them;
  // in copy mode those of runs that succeeded, and each log of a failed
  // run at most once (it may have failed after its copy, for another
  // reason; in a batch, one log may fail and the other go in).
  bool once = false;
  const int count = c.batch ? 4 : 2;
  for (int kept_ones = 0; kept_ones < 1 << count && !once; ++kept_ones) {
    std::vector<std::string> copies;
    bool possible = true;
    for (int j = 0; j < count; ++j) {
      const auto run = static_cast<std::size_t>(j % 2);
      const bool kept = (kept_ones >> j & 1) != 0;
      const bool succeeded = c.move || status[run] == 0;
      if (succeeded && !kept) possible = false;
      if (kept) copies.push_back(appended_copy((j < 2 ? logs : second_logs)[run]));
    }
    once = possible && holds_each_once(target, before, copies);
  }
  if (!once) {
    std::string why = "the target holds " + std::to_string(target.size()) + " bytes";
    for (int i = 0; i < (c.batch ? 4 : 2); ++i) {
      const auto& of = i < 2 ? logs : second_logs;
      const std::string copy = appended_copy(of[static_cast<std::size_t>(i % 2)]);
      int times = 0;
      for (std::size_t at = target.find(copy); at != std::string::npos;
           at = target.find(copy, at + 1))
        ++times;
      const std::string whose =
          "WORK" + std::to_string(i % 2 + 1) + (i < 2 ? "'s log" : "'s second log");
      if (times == 0) why += ", without " + whose;
      if (times > 1) why += ", " + whose + " twice";
    }
    return why;
  }
  // A record kept for the next run to settle is settled by the ordinary
  // runs that follow a move.
  if (!c.move) return {};
  for (const std::string& name : s.tree.list("state/logput")) {
    const std::string record = s.tree.read("state/logput/" + name);
    if (is_record_file(name) && record_left(record)) return "a record is left";
  }
  return {};
}

// The two runs, the other let in after `at` calls of the run in WORK`cut+1`;
// then what is wrong.
pair_result run_pair(const pair_case& c, int cut, int at) {
  seam_tree s;
  const std::array<std::string, 2> work = {s.path("c/WORK1"), s.path("c/WORK2")};
  for (int i = 0; i < 2; ++i) {
    s.tree.write("c/WORK" + std::to_string(i + 1) + "/CHAT.T3", logs[static_cast<std::size_t>(i)]);
    if (c.batch)
      s.tree.write("c/WORK" + std::to_string(i + 1) + "/CHAT.3",
                   second_logs[static_cast<std::size_t>(i)]);
  }
  if (c.old_target) s.tree.write("c/LOGS/CLOG/CLOG_3", old_bytes);
  quiet_output quiet;
  if (c.first == trouble::left_record) {
    // A run killed right after its first write to the target.
    turns alone({work[0], work[0]}, 0);
    turn_taker killed(alone, 0);
    killed.die_at_first_write = true;
    run_taking_turns(killed, work[0], c.move);
  }
  std::optional<log_held_open> held_log;
  if (c.first == trouble::log_in_use) held_log.emplace(work[0] + "/CHAT.T3");

  turns t(work, cut);
  std::array<turn_taker, 2> takers = {turn_taker(t, 0), turn_taker(t, 1)};
  takers[static_cast<std::size_t>(cut)].pass_after = at;
  takers[0].fail_first_write = c.first == trouble::write_fails;
  std::array<int, 2> status = {-1, -1};
  const auto run = [&](int me) {
    const auto i = static_cast<std::size_t>(me);
    t.begin(me);
    if (me == cut && at == 0) t.pass(me);
    status[i] = run_taking_turns(takers[i], work[i], c.move);
    t.end(me);
  };
  std::thread first([&] { run(0); });
  std::thread second([&] { run(1); });
  first.join();
  second.join();
  held_log.reset();
  pair_result result;
  result.calls = takers[static_cast<std::size_t>(cut)].calls;
  for (const turn_taker& taker : takers)
    if (taker.gave_up_waiting) result.what = "a run waited for the other in vain; ";
  if (c.move) {
    // What a failed run kept, the next run moves.
    for (const std::string& dir : work) run_plainly(dir, true);
  }
  result.what += check_pair(c, s, status);
  return result;
}

// Faults the sweep finds in the program as it is, each still open: a pair
// that shows one is counted and printed, not failed; any other fails.
struct known_fault {
  trouble when;  // in the cases where this befalls the run in WORK1
  const char* what;
  bool (*shows)(const pair_case&, const std::string&);
};
const std::vector<known_fault> open_faults = {};

const char* name_of(trouble t) {
  switch (t) {
    case trouble::none: return "BothSucceed";
    case trouble::log_in_use: return "ALogInUse";
    case trouble::write_fails: return "AFirstWriteFails";
    case trouble::left_record: return "AKilledRunsRecordToSettle";
  }
  return "?";
}
void PrintTo(trouble t, std::ostream* out) { *out << name_of(t); }

// One test for each trouble, so that they run side by side themselves.
class SideBySide : public ::testing::TestWithParam<trouble> {};

TEST_P(SideBySide, ARunLetInBetweenAnyTwoCallsOfAnotherLosesAndRepeatsNoLog) {
  std::vector<const known_fault*> faults;
  std::vector<std::string> whats;
  for (const known_fault& k : open_faults) {
    if (k.when != GetParam()) continue;
    faults.push_back(&k);
    whats.emplace_back(k.what);
  }
  known_open_faults known(whats);
  int pairs = 0;
  for (const pair_case& c : pair_cases) {
    if (c.first != GetParam()) continue;
    for (const int cut : {0, 1}) {
      for (int at = 0;; ++at) {
        const pair_result r = run_pair(c, cut, at);
        ++pairs;
        if (!r.what.empty()) {
          const std::string where = std::string(c.name) + ", the run in WORK" +
                                    std::to_string(2 - cut) + " let in after call " +
                                    std::to_string(at) + " of the run in WORK" +
                                    std::to_string(cut + 1) + ": " + r.what;
          const auto k = std::find_if(faults.begin(), faults.end(), [&](const known_fault* f) {
            return f->shows(c, r.what);
          });
          if (k == faults.end()) {
            ADD_FAILURE() << where;
          } else {
            known.seen(static_cast<std::size_t>(k - faults.begin()), where);
          }
        }
        if (at >= r.calls) break;
      }
    }
  }
  std::cout << "runs side by side: " << pairs << " pairs checked\n";
  known.print("pairs");
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, SideBySide,
    ::testing::Values(trouble::none, trouble::log_in_use, trouble::write_fails,
                      trouble::left_record),
    [](const ::testing::TestParamInfo<trouble>& which) -> std::string {
      return name_of(which.param);
    });

}  // namespace
}  // namespace logput::testing
