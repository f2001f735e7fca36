// The watch on the in-memory host, with a watcher whose sleeps a script
// fills: which passes it makes and when, which logs it moves, what it says,
// and how it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <deque>

#include "driver/driver.h"
#include "driver/watch_rules.h"
#include "expected_texts.h"
#include "test_support.h"

namespace logput {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::cp932;

namespace unicode = testing::unicode_text;
const std::string move_mode = cp932(unicode::move_mode);
// The empty line is written before the mode line. A run refused in between shows the empty line
// alone.
const std::string banner_and_mode = "\n" + move_mode + "\n";
const std::string interrupted = "logput: the run was interrupted: no further log was started\n";
const std::string craft_dat = "C:\\AIR\\CRAFT.DAT";

std::string listing(const std::string& log, const std::string& target) {
  return testing::expected_listing(log, target);
}

// Something that happens `at` that long after the start: `act` changes the
// host, `wake` is what the watcher then reports.
struct happening {
  milliseconds at;
  std::function<void()> act;
  // By default a happening is reported as a change. An empty wake stands for something that the
  // watcher does not report, and {false, true} for a reload.
  watch_wake wake{true, false};
};

// Time moves only inside sleep(), so a pass takes no time and the times of the passes can be
// compared exactly. The script is kept in order of time, and sleep() takes it from the front.
struct watch_host : testing::fake_host {
  watch_time clock{};  // the watch's time
  std::deque<happening> script;
  std::vector<milliseconds> passes;                  // when each listing was taken
  std::vector<std::optional<milliseconds>> sleeps;   // how long each sleep was let last
  bool closes_seen = true;
  bool listable = true;
  std::optional<std::string> watch_problem;  // none: events come; else why not

  watch_host() {
    env["AIR"] = "C:\\AIR";
    files[craft_dat] = testing::make_craft_dat(testing::chat_model());
  }
  milliseconds elapsed() const {
    return std::chrono::duration_cast<milliseconds>(clock - watch_time{});
  }
  void at(milliseconds when, std::function<void()> act, watch_wake wake = {true, false}) {
    // Stops at the first happening that is strictly later, so those with the same time run in the
    // order they were added.
    auto later = std::find_if(script.begin(), script.end(),
                              [&](const happening& h) { return h.at > when; });
    script.insert(later, {when, std::move(act), wake});
  }
  // The watch is asked to end (Ctrl-C) then.
  void end_at(milliseconds when) {
    // Here interrupted is the host's member, which hides the string of the same name above. The
    // wake is empty, so the flag alone ends the run, not an event.
    at(when, [this] { interrupted = SIGINT; }, {});
  }
  int run(std::vector<std::string_view> options = {}) {
    options.insert(options.begin(), {"logput", "--watch"});
    return run_logput(*this, options);
  }

  // The current directory holds the files named without a directory.
  std::optional<std::vector<std::string>> list_current_dir(const name_filter& wanted) override {
    // Recorded before the listing can fail, so a pass that ends the watch is counted too.
    passes.push_back(elapsed());
    if (!listable) return std::nullopt;
    std::vector<std::string> names;
    // files holds full paths and bare names together; a name without a backslash lies in the
    // current directory. An empty filter lets every such name through.
    for (const auto& [path, content] : files)
      if (path.find('\\') == std::string::npos && (!wanted || wanted(path))) names.push_back(path);
    return names;
  }

  // Defined after scripted_watcher, because creating one needs the complete class.
  std::unique_ptr<dir_watcher> watch_current_dir(host_error& why) override;

  std::function<void()> on_append;  // when a move opens its target
  std::unique_ptr<output_file> open_append(std::string_view path, host_error& why) override {
    // Runs before the target is opened, so a test can change the host after the watch has chosen a
    // log and before the move has gone through.
    if (on_append) on_append();
    return fake_host::open_append(path, why);
  }

  // What the watcher's sleep returns: everything that has happened by its
  // end, together, as a system's queue delivers it.
  watch_wake sleep(std::optional<watch_clock::duration> timeout) {
    // An empty entry records a sleep without a time limit.
    sleeps.push_back(timeout ? std::optional(std::chrono::duration_cast<milliseconds>(*timeout))
                             : std::nullopt);
    // Nothing is left that could end the watch, and it would loop forever. ADD_FAILURE does not
    // leave the function, so the run is also interrupted and the wake returned by hand.
    if (script.empty()) {
      ADD_FAILURE() << "the watch slept past the end of its script";
      interrupted = SIGINT;
      return {};
    }
    const watch_time next = watch_time{} + script.front().at;
    // The time limit runs out before the next happening, so the wake is empty. When both fall on
    // the same moment, the happening is delivered.
    if (timeout && clock + *timeout < next) {
      clock += *timeout;
      return {};
    }
    // A happening added during a pass may lie at or before the present moment; the clock must not
    // go back for it.
    clock = std::max(clock, next);
    watch_wake wake;
    while (!script.empty() && watch_time{} + script.front().at <= clock) {
      // Copied and taken off the script before it acts, so an act may add to the script without
      // disturbing the entry being run.
      const happening h = script.front();
      script.pop_front();
      if (h.act) h.act();
      // The flags of everything that happened by now are joined into one wake, so three events at
      // 100 ms wake the watch once.
      wake.changed = wake.changed || h.wake.changed;
      wake.reload = wake.reload || h.wake.reload;
    }
    return wake;
  }
};

// Passes each call on to the host, which holds the clock and the script. It keeps a plain
// reference, so the host has to outlive it; in the tests the host lives until after the run.
class scripted_watcher : public dir_watcher {
 public:
  explicit scripted_watcher(watch_host& h) : h_(h) {}
  watch_clock::time_point now() override { return h_.clock; }
  watch_wake wait(std::optional<watch_clock::duration> timeout) override {
    return h_.sleep(timeout);
  }
  bool sees_closes() const override { return h_.closes_seen; }

 private:
  watch_host& h_;
};

std::unique_ptr<dir_watcher> watch_host::watch_current_dir(host_error& why) {
  // A watcher is returned even when there is a problem. The reason goes out through why, and the
  // watcher still provides the clock and the timed sleeps.
  if (watch_problem) why = {0, *watch_problem};
  return std::make_unique<scripted_watcher>(*this);
}

const std::string clog_3 = "C:\\LOGS\\CLOG\\CLOG_3.";
const std::string clog_4 = "C:\\LOGS\\CLOG\\CLOG_4.";

TEST(Watch, MovesALogOnceItHasBeenQuietForTheSettleTime) {
  watch_host h;
  h.at(100ms, [&] { h.files["CHAT.T3"] = "a"; });
  h.at(1000ms, [&] { h.files["CHAT.T3"] += "b"; });
  h.at(1500ms, [&] { h.files["MEMO.TXT"] = "not a log"; });
  h.end_at(10s);
  // The move itself succeeded; this is the exit code of a watch that was interrupted.
  EXPECT_EQ(h.run(), exit_some_failed);
  // The first scan, the two events, the third that leaves the log settling,
  // then its deadline.
  EXPECT_EQ(h.passes, (std::vector<milliseconds>{0ms, 100ms, 1000ms, 1500ms, 3000ms}));
  EXPECT_EQ(h.sleeps.front(), std::optional(60000ms));  // idle: asleep until the timer
  EXPECT_EQ(h.out, banner_and_mode + listing("CHAT.T3", clog_3));
  // The target did not exist before. The move puts a line break ahead of the log's bytes.
  EXPECT_EQ(h.files[clog_3], "\r\nab");
  EXPECT_EQ(h.files.count("CHAT.T3"), 0u);
  EXPECT_EQ(h.err, interrupted);
}

TEST(Watch, EventsDuringAPassLeadToExactlyOneMorePass) {
  watch_host h;
  h.at(100ms, [&] { h.files["CHAT.T3"] = "a"; });
  h.end_at(10s);
  bool written = false;
  h.before_read = [&](testing::fake_host&) {
    // The recorded opening of the target shows that the move is under way; reads before that are
    // let through.
    const bool moving = std::find(h.events.begin(), h.events.end(), "append " + clog_3) !=
                        h.events.end();
    // The exchange is reached only once the move has begun, so written stays false until then.
    // Later reads during the same run find it true and add nothing.
    if (!moving || std::exchange(written, true)) return;
    // Three events while CHAT.T3 moves: vazoze makes CHAT.T4 meanwhile.
    h.files["CHAT.T4"] = "b";
    // 100 ms is the present moment on the clock, so the next sleep returns at once with all three
    // as one wake.
    for (int i = 0; i < 3; ++i) h.at(100ms, nullptr);
  };
  h.run({"--settle=0"});
  // The second pass at 100 ms answers all three events; counting them one by one would add more
  // passes.
  EXPECT_EQ(h.passes, (std::vector<milliseconds>{0ms, 100ms, 100ms}));
  EXPECT_EQ(h.out, banner_and_mode + listing("CHAT.T3", clog_3) + listing("CHAT.T4", clog_4));
}

TEST(Watch, ALogInUseIsNotListedSaidOnceAndMovedWhenItIsFree) {
  const std::string in_use = "logput: CHAT.T3: in use by another program; moved once it is closed\n";
  for (const bool closes_seen : {true, false}) {
    SCOPED_TRACE(closes_seen ? "closes reported" : "no close reported");
    watch_host h;
    h.closes_seen = closes_seen;
    h.files["CHAT.T3"] = "a";
    // Another program holds the log from the start, so the pass at 1 s, when it has settled, finds
    // it busy.
    h.source_hold = guard_result::busy;
    if (closes_seen) {
      // Causes a pass while the log is still held, to show that the message is not repeated.
      h.at(2000ms, [&] { h.files["MEMO.TXT"] = "x"; });
      h.at(3500ms, [&] { h.source_hold = guard_result::held; });  // the writer's close
    } else {
      h.at(3500ms, [&] { h.source_hold = guard_result::held; }, {});  // no event for it
    }
    h.end_at(10s);
    h.run({"--settle=1"});
    // Where closes are reported, the close sets off the pass that moves
    // it; elsewhere it is looked at again every settle time.
    const std::vector<milliseconds> closed{0ms, 1s, 2s, 3500ms};
    // Looked at again at 2 s and 3 s, still busy. It is released at 3500 ms without an event, so
    // the pass at 4 s is the first to find it free.
    const std::vector<milliseconds> retried{0ms, 1s, 2s, 3s, 4s};
    EXPECT_EQ(h.passes, closes_seen ? closed : retried);
    EXPECT_EQ(h.out, banner_and_mode + listing("CHAT.T3", clog_3));
    EXPECT_EQ(h.files[clog_3], "\r\na");
    EXPECT_EQ(h.err, in_use + interrupted);
  }
}

// Opened by another program between the watch's look and the move's own
// guard: no failure either, and said as ever.
TEST(Watch, ALogOpenedJustBeforeItsMoveIsLeftForLater) {
  watch_host h;
  h.files["CHAT.T3"] = "a";
  // The watch has found the log free by this point; the move's own guard then finds it busy.
  h.on_append = [&] { h.source_hold = guard_result::busy; };
  h.at(1s, [&] {
    // The hook must go as well, or the second attempt would find the log busy again.
    h.on_append = nullptr;
    h.source_hold = guard_result::held;
  });
  h.end_at(10s);
  h.run({"--settle=0"});
  EXPECT_EQ(h.passes, (std::vector<milliseconds>{0ms, 1s}));
  // The listing is written before the target is opened, so the attempt that was given up shows it
  // too.
  EXPECT_EQ(h.out, banner_and_mode + listing("CHAT.T3", clog_3) + listing("CHAT.T3", clog_3));
  // A single line break and a single copy of the text: the first attempt left nothing in the
  // target.
  EXPECT_EQ(h.files[clog_3], "\r\na");
  EXPECT_EQ(h.err, "logput: CHAT.T3: in use by another program; moved once it is closed\n" +
                       interrupted);
}

TEST(Watch, AMoveThatFailedIsTriedAgainAfterTheRescanTimeOrOnAReload) {
  watch_host h;
  h.files["CHAT.T3"] = "a";
  h.unopenable.insert(clog_3);
  // This pass leaves the log alone, as its next try is due only at 0 s + 5 s.
  h.at(1s, [&] { h.files["MEMO.TXT"] = "x"; });
  // The target can be opened from here on, but the try at 5 s put the log off until 10 s, so the
  // pass at 6 s does not move it.
  h.at(6s, [&] { h.unopenable.clear(); });
  h.at(7s, nullptr, {false, true});  // SIGHUP
  h.end_at(8s);
  h.run({"--settle=0", "--rescan=5"});
  // The pass at 5 s comes from the log's own deadline: the timer, restarted by the pass at 1 s,
  // would not run out before 6 s.
  EXPECT_EQ(h.passes, (std::vector<milliseconds>{0ms, 1s, 5s, 6s, 7s}));
  const std::string failed = listing("CHAT.T3", clog_3) + "Can't open outfput file : " + clog_3 + "\n";
  // The two failures are the tries at 0 s and 5 s. The reload at 7 s brings the third, which
  // succeeds.
  EXPECT_EQ(h.out, banner_and_mode + failed + failed + listing("CHAT.T3", clog_3));
  EXPECT_EQ(h.files[clog_3], "\r\na");
}

TEST(Watch, ACraftDatThatBreaksLeavesTheLastGoodOneInUseUntilItIsMended) {
  watch_host h;
  const std::string good = h.files[craft_dat];
  auto mended = testing::chat_model();
  // Sends CHAT to another directory, so the path of a target shows which CRAFT.DAT was in use.
  mended.areas = {{0, "CHAT", "TLOG"}};
  h.at(1s, [&] {
    h.files[craft_dat] = good.substr(0, 100);
    h.files["CHAT.T3"] = "a";
  });
  // A second pass over the same broken file: its log still moves by the old settings, and the
  // failure is not reported again.
  h.at(2s, [&] { h.files["CHAT.T4"] = "b"; });
  h.at(3s, [&] {
    h.files[craft_dat] = testing::make_craft_dat(mended);
    h.files["CHAT.T5"] = "c";
  });
  h.end_at(10s);
  h.run({"--settle=0"});
  EXPECT_EQ(h.out, banner_and_mode + listing("CHAT.T3", clog_3) + listing("CHAT.T4", clog_4) +
                       listing("CHAT.T5", "C:\\LOGS\\TLOG\\TLOG_5."));
  const std::string where = "logput: C:\\AIR\\CRAFT.DAT: ";
  EXPECT_EQ(h.err, where + "100 bytes, too short for a CRAFT.DAT; the watch goes on with "
                           "CRAFT.DAT as it last loaded\n" +
                       where + "loads again; the watch goes on with it\n" + interrupted);
}

// CRAFT.DAT replaced by a file that does not load: the old one is gone,
// and a new target may have its identity now; the one no target may be is
// the file there now.
TEST(Watch, NoTargetMayBeTheCraftDatThereNowLoadedOrNot) {
  watch_host h;
  h.at(1s, [&] {
    // This has to come before the next line, which gives CRAFT.DAT a new identity; the target is
    // to take over the old one.
    h.identities[clog_3] = h.identity_of(craft_dat);
    h.identities[craft_dat] = {1, 99};
    h.files[craft_dat] = "short";
    h.files["CHAT.T3"] = "a";
  });
  h.at(2s, [&] {
    // The target now has the identity of the file that did not load. It is refused all the same,
    // and the expected output ends with that failure.
    h.identities[clog_4] = {1, 99};
    h.files["CHAT.T4"] = "b";
  });
  h.end_at(10s);
  h.run({"--settle=0"});
  EXPECT_EQ(h.files[clog_3], "\r\na");
  EXPECT_EQ(h.out, banner_and_mode + listing("CHAT.T3", clog_3) + listing("CHAT.T4", clog_4) +
                       "Can't open outfput file : " + clog_4 + "\n");
}

TEST(Watch, EndsWithTheRunsMessagesWhenTheDirectoryMayNoLongerBeScanned) {
  struct ending_case {
    const char* name;
    std::function<void(watch_host&)> change;
    std::string out;  // after the mode line
    std::string err;
  };
  // Returns a change that writes a whole new CRAFT.DAT. The two values are captured by copy,
  // because the function returned is called long after this call has ended.
  const auto with_config = [](std::string log_root, std::uint8_t layout) {
    return [log_root, layout](watch_host& h) {
      auto model = testing::chat_model();
      model.log_root = log_root;
      model.layout = layout;
      h.files[craft_dat] = testing::make_craft_dat(model);
    };
  };
  const ending_case cases[] = {
      {"the log tree moved over it", with_config("C:\\WORK\\", 1),
       cp932(unicode::inside_log_tree) + "\n",
       "logput: the current directory C:\\WORK lies in the log tree C:\\WORK\\; run logput in "
       "the directory where vazoze leaves its logs\n"},
      {"no split logs", with_config("C:\\LOGS\\", 2), cp932(unicode::no_split_logs) + "\n",
       "logput: C:\\AIR\\CRAFT.DAT: layout 2: vuz izede is set to make no split logs, and LOGPUT "
       "appends to split logs only\n"},
      {"gone", [](watch_host& h) { h.current_dir.reset(); }, "",
       "logput: the current directory cannot be read\n"},
      {"unlistable", [](watch_host& h) { h.listable = false; }, "",
       "logput: the current directory cannot be listed\n"},
  };
  for (const ending_case& c : cases) {
    SCOPED_TRACE(c.name);
    watch_host h;
    // The log arrives together with the change, and with no settle time it is due in that same
    // pass. It stays in place only because the directory is checked before anything moves.
    h.at(1s, [&] {
      c.change(h);
      h.files["CHAT.T3"] = "a";
    });
    // Not reached when the watch ends as expected. A watch that went on would be stopped here and
    // end as an interrupted one.
    h.end_at(10s);
    EXPECT_EQ(h.run({"--settle=0"}), exit_refused);
    // The mode line is there because the start succeeded; the refusal comes in a later pass.
    EXPECT_EQ(h.out, banner_and_mode + c.out);
    EXPECT_EQ(h.err, c.err);
    EXPECT_EQ(h.files.count("CHAT.T3"), 1u);
  }
}

TEST(Watch, IsRefusedBeforeItWatches) {
  struct refusal_case {
    const char* name;
    std::vector<std::string_view> args;
    std::function<void(watch_host&)> setup;
    std::string out;
    std::string err;
  };
  // The expected output shows how far each start got: nothing for a bad option, and the empty line
  // without the mode line for the other two.
  const refusal_case cases[] = {
      {"copy mode", {"-c"}, nullptr, "", "logput: --watch moves logs: -c, -x and -t do not go with it\n"},
      {"another run here", {}, [](watch_host& h) { h.run_lock = guard_result::busy; }, "\n",
       "logput: another copy or move runs in this directory; try again when it has ended\n"},
      {"no CRAFT.DAT", {}, [](watch_host& h) { h.env.erase("AIR"); },
       "\n" + cp932(unicode::no_config),
       "logput: CRAFT.DAT: AIR is not set; set it to vuz izede's directory, where CRAFT.DAT "
       "lies\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    watch_host h;
    h.files["CHAT.T3"] = "a";
    if (c.setup) c.setup(h);
    EXPECT_EQ(h.run(c.args), exit_refused);
    EXPECT_EQ(h.out, c.out);
    EXPECT_EQ(h.err, c.err);
    // No listing was taken, so the refusal came before the first scan.
    EXPECT_EQ(h.passes, std::vector<milliseconds>{});
    EXPECT_EQ(h.files.count("CHAT.T3"), 1u);
  }
  // A host that cannot watch at all.
  testing::fake_host plain;
  plain.env["AIR"] = "C:\\AIR";
  plain.files[craft_dat] = testing::make_craft_dat(testing::chat_model());
  const std::vector<std::string_view> args{"logput", "--watch"};
  EXPECT_EQ(run_logput(plain, args), exit_refused);
  EXPECT_EQ(plain.err, "logput: this host cannot watch a directory\n");
}

TEST(Watch, WithoutEventsGoesOnWithTheTimer) {
  watch_host h;
  h.watch_problem = "No space left on device";
  h.at(1s, [&] { h.files["CHAT.T3"] = "a"; }, {});  // no event comes
  h.end_at(10s);
  h.run({"--settle=0", "--rescan=4"});
  // The log appears at 1 s without a report and is found by the timer at 4 s. The next pass after
  // 8 s would be at 12 s, past the end at 10 s.
  EXPECT_EQ(h.passes, (std::vector<milliseconds>{0ms, 4s, 8s}));
  EXPECT_EQ(h.out, banner_and_mode + listing("CHAT.T3", clog_3));
  EXPECT_EQ(h.err,
            "logput: the current directory cannot be watched: No space left on device; going on, "
            "scanning it at every rescan (--rescan=SECONDS)\n" +
                interrupted);
}

}  // namespace
}  // namespace logput
