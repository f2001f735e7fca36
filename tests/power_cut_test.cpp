// Power cuts: a run of a few logs is cut after every one of its calls;
// every state the disk may then hold (what was durable, everything, each
// change not yet durable left out alone, each write torn) is made on the
// tree and an ordinary run follows; for the small cases the power is cut
// once more inside that run, at each of its calls, and a third run follows.
// After the last run each log's bytes are in its target exactly once behind
// the old bytes (in copy mode: the old bytes stay and the last run's copy
// ends the target), no log is lost or hidden, and nothing else changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "power_cut_calls.h"
#include "seam_runs.h"

namespace logput::testing {
namespace {

struct log_file {
  std::string name;   // in c/WORK
  std::string bytes;
};

struct cut_case {
  const char* name;
  bool move;
  std::vector<log_file> logs;
  std::map<std::string, std::string> old_targets;  // in c/LOGS/CLOG, by name
  bool cut_again;  // also cut inside the run that follows
};

// Where each log goes: CHAT.03, CHAT.3 and CHAT.T3 to CLOG_3, CHAT.4 and
// CHAT.T4 to CLOG_4.
std::string target_of(const std::string& log) { return "CLOG_" + log.substr(log.size() - 1); }

std::string lines(std::size_t size, char tag) {
  std::string s;
  while (s.size() < size) s += std::string("line ") + tag + " " + std::to_string(s.size()) + "\r\n";
  s.resize(size);
  return s;
}

// A CR pair across the 4 KiB edge: the repair makes it one CR.
std::string cr_pair_at_edge() {
  std::string s = lines(4200, 'p');
  s[4095] = '\r';
  s[4096] = '\r';
  return s;
}

const std::string old_bytes = "old line\r\n";

const cut_case cases[] = {
    {"move, empty log, new target", true, {{"CHAT.T3", ""}}, {}, true},
    {"move, 1 byte, old target", true, {{"CHAT.T3", "x"}}, {{"CLOG_3", old_bytes}}, true},
    {"move, 4095 bytes, old target", true, {{"CHAT.T3", lines(4095, 'a')}}, {{"CLOG_3", old_bytes}},
     false},
    {"move, 4096 bytes, new target", true, {{"CHAT.T3", lines(4096, 'a')}}, {}, false},
    {"move, 4097 bytes, old target", true, {{"CHAT.T3", lines(4097, 'a')}}, {{"CLOG_3", old_bytes}},
     false},
    {"move, a CR pair across a block edge", true, {{"CHAT.T3", cr_pair_at_edge()}},
     {{"CLOG_3", old_bytes}}, false},
    {"move, two logs into one new target", true,
     {{"CHAT.3", "first\r\n"}, {"CHAT.T3", lines(4097, 'b')}}, {}, false},
    {"move, two logs into two targets, one new", true,
     {{"CHAT.T3", "three\r\n"}, {"CHAT.T4", "four\r\n"}}, {{"CLOG_4", old_bytes}}, true},
    {"move, three logs into two old targets", true,
     {{"CHAT.3", "a\r\n"}, {"CHAT.T3", "b\r\n"}, {"CHAT.T4", lines(4096, 'c')}},
     {{"CLOG_3", old_bytes}, {"CLOG_4", old_bytes}}, false},
    {"move, a batch of four logs into two targets, one new", true,
     {{"CHAT.3", "a\r\n"}, {"CHAT.4", lines(4097, 'e')}, {"CHAT.T3", lines(4095, 'f')},
      {"CHAT.T4", "g\r\n"}},
     {{"CLOG_3", old_bytes}}, false},
    {"move, a batch of three logs into one target, cut again", true,
     {{"CHAT.03", "a\r\n"}, {"CHAT.3", "b\r\n"}, {"CHAT.T3", "c\r\n"}}, {{"CLOG_3", old_bytes}},
     true},
    {"copy, 1 byte, old target", false, {{"CHAT.T3", "x"}}, {{"CLOG_3", old_bytes}}, true},
    {"copy, 4097 bytes, new target", false, {{"CHAT.T3", lines(4097, 'a')}}, {}, false},
    {"copy, two logs into two new targets", false,
     {{"CHAT.T3", "three\r\n"}, {"CHAT.T4", lines(4095, 'd')}}, {}, false},
    {"copy, a batch of two logs into one old target, cut again", false,
     {{"CHAT.3", "a\r\n"}, {"CHAT.T3", lines(4097, 'h')}}, {{"CLOG_3", old_bytes}}, true},
    {"copy, a batch of three logs into two targets, one new", false,
     {{"CHAT.3", "a\r\n"}, {"CHAT.4", lines(4095, 'i')}, {"CHAT.T3", "c\r\n"}},
     {{"CLOG_4", old_bytes}}, false},
};

// One state made and run on, and what was wrong after.
struct found_fault {
  std::string where;  // the case, the cut, the state
  std::string what;
};

class power_cut_sweep {
 public:
  explicit power_cut_sweep(const cut_case& c) : case_(c) {
    for (const log_file& log : c.logs) tree_.tree.write("c/WORK/" + log.name, log.bytes);
    for (const auto& [name, bytes] : c.old_targets) tree_.tree.write("c/LOGS/CLOG/" + name, bytes);
    dirs_ = {tree_.path("c/WORK"), tree_.logs(), tree_.records()};
    craft_dat_ = tree_.tree.read("c/AIR/CRAFT.DAT");
  }

  // The run cut after each call, and each state run on; the faults found.
  std::vector<found_fault> sweep() {
    power_cut_calls first(dirs_, tree_.stash());
    run(first);
    first.finish();
    keep_ = first.files_seen;
    find_expected(first.now());
    if (const std::string wrong = check(first.now()); !wrong.empty())
      faults_.push_back({case_.name + std::string(", no cut"), wrong});
    for (std::size_t n = 0; n < first.points.size(); ++n) {
      for (const cut_state& s : states_after_cut(first.points[n])) {
        if (!seen_.insert(s.disk.key()).second) continue;
        const std::string where = std::string(case_.name) + ", cut after call " +
                                  std::to_string(n) + " (" + first.points[n].after + "): " + s.how;
        run_on(s.disk, where, case_.cut_again);
      }
    }
    if (tree_.tree.read("c/AIR/CRAFT.DAT") != craft_dat_)
      faults_.push_back({case_.name, "CRAFT.DAT changed"});
    return faults_;
  }

  int states = 0;
  int cuts = 0;

 private:
  void run(power_cut_calls& calls) {
    quiet_output quiet;
    run_in_process(calls, tree_.path("c/WORK"), case_.move);
  }

  // Makes `state`, runs on it, checks; and when `again`, cuts that run
  // too at each of its calls.
  void run_on(const disk_state& state, const std::string& where, bool again) {
    ++states;
    materialise(state, dirs_, tree_.stash(), keep_);
    power_cut_calls next(dirs_, tree_.stash());
    run(next);
    next.finish();
    if (const std::string wrong = check(next.now()); !wrong.empty()) faults_.push_back({where, wrong});
    if (!again) return;
    const std::set<inode_number> outer = keep_;
    keep_.insert(next.files_seen.begin(), next.files_seen.end());
    for (std::size_t n = 0; n < next.points.size(); ++n) {
      for (const cut_state& s : states_after_cut(next.points[n])) {
        if (!seen_again_.insert(s.disk.key()).second) continue;
        ++cuts;
        run_on(s.disk,
               where + "; then cut after call " + std::to_string(n) + " (" +
                   next.points[n].after + ") of the next run: " + s.how,
               false);
      }
    }
    keep_ = outer;
  }

  // What each target holds after the logs: from the run without a cut,
  // which must be the old bytes and each log's copy in some order.
  void find_expected(const disk_state& done) {
    std::map<std::string, std::vector<std::string>> copies;
    for (const log_file& log : case_.logs) copies[target_of(log.name)].push_back(appended_copy(log.bytes));
    const auto& entries = done.dirs.at(tree_.logs());
    for (auto& [target, pieces] : copies) {
      const auto old = case_.old_targets.find(target);
      const std::string before = old == case_.old_targets.end() ? "" : old->second;
      const auto there = entries.find(target);
      const std::string got = there == entries.end() ? "" : done.files.at(there->second);
      if (holds_each_once(got, before, pieces)) {
        appended_[target] = got.substr(before.size());
      } else {
        ADD_FAILURE() << case_.name << ": the run without a cut left " << target << " wrong";
      }
    }
  }

  // What is wrong after the last run; "" when nothing.
  std::string check(const disk_state& done) const {
    const auto& work = done.dirs.at(tree_.path("c/WORK"));
    std::map<std::string, std::string> logs_left;
    for (const auto& [name, file] : work) logs_left[name] = done.files.at(file);
    std::map<std::string, std::string> logs_wanted;
    if (!case_.move)
      for (const log_file& log : case_.logs) logs_wanted[log.name] = log.bytes;
    if (logs_left != logs_wanted) {
      std::string names;
      for (const auto& [name, bytes] : logs_left) {
        names += " " + name;
        const auto wanted = logs_wanted.find(name);
        if (wanted != logs_wanted.end() && wanted->second != bytes) names += " (changed)";
      }
      return "the working directory holds" + (names.empty() ? std::string(" nothing") : names);
    }
    const auto& clog = done.dirs.at(tree_.logs());
    if (clog.size() != appended_.size()) return std::to_string(clog.size()) + " files in CLOG";
    for (const auto& [target, all] : appended_) {
      const auto there = clog.find(target);
      if (there == clog.end()) return target + " is missing";
      const std::string& got = done.files.at(there->second);
      const auto old = case_.old_targets.find(target);
      const std::string before = old == case_.old_targets.end() ? "" : old->second;
      const std::string wanted = before + all;
      if (got == wanted) continue;
      const bool copy_ok = !case_.move && got.size() >= wanted.size() &&
                           got.compare(0, before.size(), before) == 0 &&
                           got.compare(got.size() - all.size(), all.size(), all) == 0;
      if (copy_ok) continue;
      return describe_target(target, got, before, all);
    }
    for (const auto& [name, file] : done.dirs.at(tree_.records())) {
      const std::string& record = done.files.at(file);
      if (is_record_file(name) && record_left(record)) return "a record is left: " + name;
    }
    return {};
  }

  static std::string describe_target(const std::string& target, const std::string& got,
                                     const std::string& before, const std::string& all) {
    std::string why = target + " holds " + std::to_string(got.size()) + " bytes, want " +
                      std::to_string(before.size() + all.size());
    if (got == before + all + all) why += ": the logs twice";
    if (got == before) why += ": the old bytes alone (the logs lost)";
    return why;
  }

  const cut_case& case_;
  seam_tree tree_;
  std::vector<std::string> dirs_;
  std::string craft_dat_;
  std::set<inode_number> keep_;
  std::map<std::string, std::string> appended_;  // by target: every copy it gains
  std::set<std::string> seen_;
  std::set<std::string> seen_again_;
  std::vector<found_fault> faults_;
};

TEST(PowerCut, EveryStateAfterACutEndsWithEachLogOnceInItsTarget) {
  int states = 0;
  int cuts = 0;
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.name);
    power_cut_sweep sweep(c);
    const std::vector<found_fault> faults = sweep.sweep();
    states += sweep.states;
    cuts += sweep.cuts;
    for (const found_fault& f : faults) ADD_FAILURE() << f.where << ": " << f.what;
  }
  std::cout << "power cuts: " << states << " states checked (" << cuts
            << " of them cuts inside the runs that followed)\n";
}

}  // namespace
}  // namespace logput::testing
