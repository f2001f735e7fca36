// The rules of a watch by value: its settings on the command line, when a
// pass is due, when a log is finished, and what is said once.
#include <gtest/gtest.h>

#include "driver/watch_rules.h"

namespace logput {
namespace {

using namespace std::chrono_literals;

// A fixed time point, the clock's epoch. The tests pass every time as an offset from it, so no
// real clock is read and the deadlines can be compared exactly.
const watch_time start{};

TEST(WatchSettings, SecondsAreDigitsWithUpToThreeDecimals) {
  // An expected value of {} is an empty optional: the text is refused. The upper limit is tried
  // from both sides: 86400, a whole day, is taken, and 86400.001 is not.
  const std::pair<std::string_view, std::optional<milliseconds>> cases[] = {
      {"2", 2000ms},        {"0", 0ms},           {"0.5", 500ms},   {"1.25", 1250ms},
      {"0.001", 1ms},       {"86400", 86400000ms}, {"86400.001", {}}, {"86401", {}},
      {"99999999999999", {}}, {"", {}},             {".5", {}},       {"1.", {}},
      {"1.2345", {}},       {"-1", {}},           {"+1", {}},       {"1e3", {}},
      {" 1", {}},           {"1 ", {}},           {"1,5", {}},      {"0x10", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(parse_seconds(text), expected);
  }
}

TEST(WatchSettings, TheCommandLineOfAWatch) {
  // settle and rescan are compared only in rows with an empty problem. In the other rows they are
  // there to fill the aggregate.
  struct request_case {
    std::vector<std::string_view> args;
    milliseconds settle;
    milliseconds rescan;
    std::string problem;
  };
  const std::string unknown = "unknown option --x; logput --help lists the options";
  const std::string moves = "--watch moves logs: -c, -x and -t do not go with it";
  // Starts with the colon because the option as typed goes in front of it, as in "--rescan=0" +
  // seconds.
  const std::string seconds =
      ": give seconds, such as 2 or 0.5, at most a day (the rescan more than 0)";
  const request_case cases[] = {
      {{"--watch"}, 2000ms, 60000ms, ""},
      {{"--watch", "--settle=0.25", "--rescan=5"}, 250ms, 5000ms, ""},
      {{"--rescan=1", "--watch", "--settle=0"}, 0ms, 1000ms, ""},
      {{"--watch", "--settle=1", "--settle=3"}, 3000ms, 60000ms, ""},  // the last one counts
      {{"--watch", "-m"}, 2000ms, 60000ms, ""},
      {{"--watch", "-M", "m", "/c", "-q"}, 2000ms, 60000ms, ""},  // as the original ignores them
      {{"--watch", "-c"}, 2000ms, 60000ms, moves},
      {{"-X", "--watch"}, 2000ms, 60000ms, moves},
      {{"--watch", "-test"}, 2000ms, 60000ms, moves},
      {{"--settle=1"}, 1000ms, 60000ms, "--settle= and --rescan= go with --watch"},
      {{"--watch", "--x"}, 2000ms, 60000ms, unknown},
      {{"--watch", "--help"}, 2000ms, 60000ms,
       "unknown option --help; logput --help lists the options"},
      {{"--watch", "--settle=soon"}, 2000ms, 60000ms, "--settle=soon" + seconds},
      {{"--watch", "--settle"}, 2000ms, 60000ms,
       "unknown option --settle; logput --help lists the options"},
      {{"--watch", "--rescan=0"}, 2000ms, 60000ms, "--rescan=0" + seconds},
      {{"--watch", "--rescan=90000"}, 2000ms, 60000ms, "--rescan=90000" + seconds},
  };
  for (const request_case& c : cases) {
    // The reader takes the whole command line, so the program's name goes in front of the
    // arguments of the case.
    std::vector<std::string_view> args{"logput"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (std::string_view a : c.args) shown += "[" + std::string(a) + "]";
    SCOPED_TRACE(shown);
    const watch_request request = read_watch_request(args);
    EXPECT_EQ(request.problem, c.problem);
    // A refused command line is checked for its message alone.
    if (!c.problem.empty()) continue;
    EXPECT_EQ(request.settings.settle, c.settle);
    EXPECT_EQ(request.settings.rescan, c.rescan);
  }
}

// Settle time first, then rescan time. The deadlines expected below follow from these two: 2 s of
// quiet and 60 s between passes.
const watch_settings settings{2000ms, 60000ms};

TEST(PassPlan, EventsDuringAPassLeadToExactlyOneMore) {
  pass_plan plan(settings, start);
  EXPECT_TRUE(plan.pass_due(start, std::nullopt));  // the first scan
  // begin_pass returns whether a reload was waiting for this pass. It also uses up the reason for
  // the pass, so right after it none is due.
  EXPECT_FALSE(plan.begin_pass(start));
  EXPECT_FALSE(plan.pass_due(start, std::nullopt));
  // Three events while the pass ran: one more pass, and then none.
  for (int i = 0; i < 3; ++i) plan.woke({true, false});
  EXPECT_TRUE(plan.pass_due(start + 10ms, std::nullopt));
  // A pass that is due makes the sleep zero long, so the watch does not block before it.
  EXPECT_EQ(plan.sleep_for(start + 10ms, std::nullopt), watch_clock::duration::zero());
  plan.begin_pass(start + 10ms);
  EXPECT_FALSE(plan.pass_due(start + 20ms, std::nullopt));
  // A wake with nothing in it (a signal, the timeout) is no event.
  plan.woke({});
  EXPECT_FALSE(plan.pass_due(start + 20ms, std::nullopt));
}

TEST(PassPlan, TheTimerAndTheSettleDeadlineEachLeadToAPass) {
  pass_plan plan(settings, start);
  plan.begin_pass(start);
  // Idle: asleep until the timer, a minute after the last pass.
  EXPECT_EQ(plan.sleep_for(start + 1s, std::nullopt), 59s);
  // The timer alone decides here, and it is one second short of the minute.
  EXPECT_FALSE(plan.pass_due(start + 59s, std::nullopt));
  EXPECT_TRUE(plan.pass_due(start + 60s, std::nullopt));
  // This pass begins a second late, and the next one is due at 121 s, not at 120 s.
  plan.begin_pass(start + 61s);  // the timer runs from the pass
  EXPECT_EQ(plan.sleep_for(start + 61s, std::nullopt), 60s);
  // A log settling wakes the watch earlier.
  EXPECT_EQ(plan.sleep_for(start + 61s, start + 63s), 2s);
  // The timer would come at 121 s. The log's deadline at 63 s is enough for a pass, and reaching
  // it exactly counts.
  EXPECT_TRUE(plan.pass_due(start + 63s, start + 63s));
  // The sleep lasts until the earlier of the two: the timer at 121 s comes before a log due at 200
  // s, so 60 s remain from 61 s.
  EXPECT_EQ(plan.sleep_for(start + 61s, start + 200s), 60s);
}

TEST(PassPlan, AReloadIsTakenUpByTheNextPass) {
  pass_plan plan(settings, start);
  plan.begin_pass(start);
  // The first flag of a wake is a change, the second a reload. A reload alone is enough to make a
  // pass due.
  plan.woke({false, true});
  EXPECT_TRUE(plan.pass_due(start, std::nullopt));
  EXPECT_TRUE(plan.begin_pass(start));
  plan.woke({true, false});
  // The pass before took the reload, so a mere change does not report it a second time.
  EXPECT_FALSE(plan.begin_pass(start));
}

// The other stamps each differ from this one: grown in its last two fields, touched in the last
// alone, and replaced in the identity alone.
const log_stamp first{{1, 7}, 10, 100};
const log_stamp grown{{1, 7}, 20, 200};
const log_stamp touched{{1, 7}, 10, 150};
const log_stamp replaced{{1, 8}, 10, 100};

// One pass that sees `name` with `stamp`; whether it is due.
bool seen(settle_book& book, const log_stamp& stamp, watch_time at, bool retry = false) {
  // A whole pass is needed for each look, since the book drops at the end of a pass the logs that
  // were not asked about in it.
  book.begin_pass();
  const bool due = book.due("CHAT.T3", stamp, at, retry);
  book.end_pass();
  return due;
}

TEST(SettleBook, ALogMovesOnceItsStampHasBeenQuietForTheSettleTime) {
  settle_book book(settings, true);
  EXPECT_FALSE(seen(book, first, start));
  EXPECT_EQ(book.next_due(), start + 2s);
  EXPECT_FALSE(seen(book, first, start + 1999ms));
  // Written to: quiet from now on. Its size, its time, or a new file.
  for (const log_stamp& changed : {grown, touched, replaced}) {
    // Left unchanged, the log would have been due by now, 3 s after it was first seen. The new
    // stamp restarts the quiet time, so the deadline becomes 3 s + 2 s = 5 s.
    EXPECT_FALSE(seen(book, changed, start + 3s));
    EXPECT_EQ(book.next_due(), start + 5s);
    // Going back to the first stamp is a change too. It gives each round the same starting point
    // and leaves the deadline at 5 s for the check after the loop.
    EXPECT_FALSE(seen(book, first, start + 3s));
  }
  EXPECT_TRUE(seen(book, first, start + 5s));
}

TEST(SettleBook, WithNoSettleTimeALogIsDueWhenFirstSeen) {
  settle_book book({0ms, 60000ms}, true);
  EXPECT_TRUE(seen(book, first, start));
  // A change restarts a quiet time of zero, so it delays nothing.
  EXPECT_TRUE(seen(book, grown, start));
}

TEST(SettleBook, ALogInUseIsSaidOnceAndLookedAtAgain) {
  for (const bool closes_seen : {true, false}) {
    SCOPED_TRACE(closes_seen ? "closes reported" : "no close reported");
    // The flag tells the book whether the end of another program's use will be reported. It
    // decides whether a log in use gets a deadline of its own.
    settle_book book(settings, closes_seen);
    seen(book, first, start);
    book.begin_pass();
    ASSERT_TRUE(book.due("CHAT.T3", first, start + 2s, false));
    // True means that the message is to be given now; later calls for the same file return false.
    EXPECT_TRUE(book.in_use("CHAT.T3", start + 2s));
    book.end_pass();
    if (closes_seen) {
      // The close sets off a pass; until then nothing wakes the watch.
      EXPECT_EQ(book.next_due(), std::nullopt);
      // The log has already been quiet long enough, so any pass finds it due, here only 100 ms
      // after the last look.
      EXPECT_TRUE(seen(book, first, start + 2100ms));
    } else {
      // With no close to wait for, the log is looked at again one settle time later: 2 s + 2 s.
      EXPECT_EQ(book.next_due(), start + 4s);
      EXPECT_FALSE(seen(book, first, start + 3s));
      EXPECT_TRUE(seen(book, first, start + 4s));
    }
    // Still open, written to and quiet again: never said twice.
    EXPECT_FALSE(book.in_use("CHAT.T3", start + 4s));
    // Writing restarts the quiet time at 5 s, so the log is due at 7 s, but the note that it was
    // already reported stays.
    EXPECT_FALSE(seen(book, grown, start + 5s));
    EXPECT_TRUE(seen(book, grown, start + 7s));
    EXPECT_FALSE(book.in_use("CHAT.T3", start + 7s));
    // A new file under the name is a new log.
    EXPECT_FALSE(seen(book, replaced, start + 8s));
    // The new identity has cleared that note as well as the quiet time, which ran from 8 s to 10
    // s.
    EXPECT_TRUE(seen(book, replaced, start + 10s));
    EXPECT_TRUE(book.in_use("CHAT.T3", start + 10s));
  }
}

TEST(SettleBook, ALogAMoveLeftIsTriedAgainAfterTheRescanTimeOnAReloadOrWhenItChanges) {
  settle_book book(settings, true);
  seen(book, first, start);
  book.begin_pass();
  ASSERT_TRUE(book.due("CHAT.T3", first, start + 2s, false));
  // A log that was tried and left behind is put off by the rescan time, not the settle time: 2 s +
  // 60 s = 62 s.
  book.tried("CHAT.T3", start + 2s);
  book.end_pass();
  EXPECT_EQ(book.next_due(), start + 62s);
  EXPECT_FALSE(seen(book, first, start + 30s));
  // The retry flag makes the log due ahead of its time. As no new try is recorded here, the
  // deadline of 62 s stands.
  EXPECT_TRUE(seen(book, first, start + 30s, true));
  EXPECT_TRUE(seen(book, first, start + 62s));
  book.tried("CHAT.T3", start + 62s);
  // The second try put the log off until 122 s. A change replaces that with a plain settle time,
  // 63 s + 2 s = 65 s.
  EXPECT_FALSE(seen(book, grown, start + 63s));
  EXPECT_TRUE(seen(book, grown, start + 65s));
}

TEST(SettleBook, ALogGoneFromAPassIsForgotten) {
  settle_book book(settings, true);
  seen(book, first, start);
  book.begin_pass();
  book.end_pass();
  EXPECT_EQ(book.next_due(), std::nullopt);
  // Back again: quiet only from now.
  EXPECT_FALSE(seen(book, first, start + 5s));
  // Had the first sighting at 0 s been kept, the log would have been due at once on its return at
  // 5 s.
  EXPECT_EQ(book.next_due(), start + 7s);
}

TEST(SettleBook, TheFirstLogDueWakesTheWatch) {
  settle_book book(settings, true);
  book.begin_pass();
  // The deadlines are 3 s, 2 s and 5 s. The earliest belongs to the log asked about second, so
  // neither the first nor the last entry can pass for the minimum.
  book.due("CHAT.T3", first, start + 1s, false);
  book.due("CHAT.T4", first, start, false);
  book.due("CHAT.T5", first, start + 3s, false);
  book.end_pass();
  EXPECT_EQ(book.next_due(), start + 2s);
}

TEST(ConfigNotes, AFailureIsSaidOnceUntilItLoadsAgain) {
  config_notes notes;
  // loaded() returns true only when it ends a failure that was reported, so a first load that
  // works is not mentioned.
  EXPECT_FALSE(notes.loaded());
  EXPECT_TRUE(notes.failed("too short"));
  EXPECT_FALSE(notes.failed("too short"));
  EXPECT_TRUE(notes.failed("wrong tag"));  // another failure
  EXPECT_TRUE(notes.loaded());
  EXPECT_FALSE(notes.loaded());
  EXPECT_TRUE(notes.failed("too short"));  // broken again
}

}  // namespace
}  // namespace logput
