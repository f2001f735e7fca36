// The rules of a watch, apart from the host: its settings, when a pass is
// due, when a log counts as finished, and what is said only once. Pure:
// every time comes in as an argument.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "host/host.h"

namespace logput {

using watch_time = watch_clock::time_point;
using std::chrono::milliseconds;

struct watch_settings {
  milliseconds settle{2000};  // how long a log must be quiet before it moves
  milliseconds rescan{60000};  // a pass at least this often, events or not
};
inline constexpr milliseconds longest_setting{86400 * 1000};

// What the command line asks of a watch.
struct watch_request {
  watch_settings settings;
  std::string problem;  // why it is refused; empty when it is not
};
// Reads --watch and its settings, --settle=SECONDS and --rescan=SECONDS
// (seconds with up to three decimals; the settle time may be 0, the rescan
// not); every other long option is unknown. The options that choose copy
// or test mode do not go with a watch, which moves.
watch_request read_watch_request(std::span<const std::string_view> args);

// Seconds written as digits with an optional point and up to three more:
// "2", "0.25". nullopt for anything else, or more than a day.
std::optional<milliseconds> parse_seconds(std::string_view text);

// What a pass sees of a log: a change to any of it is a write.
struct log_stamp {
  file_identity identity;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const log_stamp&) const = default;
};

// When passes are due. Every event, a lost event and the timer lead to a
// pass; what comes during a pass leads to exactly one more.
class pass_plan {
 public:
  // The first pass is due at once.
  pass_plan(const watch_settings& settings, watch_time now);
  void woke(const watch_wake& wake);
  // Whether a pass is due at `now`; `log_due` is when a log waiting to
  // settle is next due (settle_book::next_due).
  bool pass_due(watch_time now, std::optional<watch_time> log_due) const;
  // A pass begins: it answers what came before it. Whether it was asked to
  // read CRAFT.DAT again (and so to try again what failed).
  bool begin_pass(watch_time now);
  // How long to sleep at most; nullopt: no limit.
  std::optional<watch_clock::duration> sleep_for(watch_time now,
                                                 std::optional<watch_time> log_due) const;

 private:
  milliseconds rescan_;
  bool hinted_ = true;
  bool reload_ = false;
  watch_time timer_;
};

// Which logs are finished. A log is moved once it has been quiet (its
// stamp unchanged) for the settle time and nobody has it open. A log in use
// is looked at again on the next pass where closes are reported, else
// after the settle time; a log a move left behind (it failed) after the
// rescan time, or on a reload, or once it changes.
class settle_book {
 public:
  settle_book(const watch_settings& settings, bool sees_closes);

  void begin_pass();
  // Whether to try `name`, seen now with `stamp`; `retry` takes up again
  // the logs a move left.
  bool due(const std::string& name, const log_stamp& stamp, watch_time now, bool retry);
  // `name` is open in another program: whether to say so, which is done
  // once for a log, however long it stays open.
  bool in_use(const std::string& name, watch_time now);
  // A move of `name` is tried now.
  void tried(const std::string& name, watch_time now);
  // Forgets the logs this pass did not see: moved or gone.
  void end_pass();
  // When the first log waiting is due; nullopt when none waits.
  std::optional<watch_time> next_due() const;

 private:
  enum class state { settling, in_use, tried };
  struct entry {
    entry(const log_stamp& first, watch_time at) : stamp(first), since(at) {}
    log_stamp stamp;
    watch_time since;  // when this stamp was first seen
    state now = state::settling;
    std::optional<watch_time> retry_at;
    bool noted_in_use = false;
    bool seen = true;
  };
  watch_settings settings_;
  bool sees_closes_;
  std::map<std::string, entry> logs_;
};

// What a watch says of CRAFT.DAT as it reads it again: why it no longer
// loads, once until that changes, and that it loads again.
class config_notes {
 public:
  // The load failed, as `said` says: whether to say it.
  bool failed(const std::string& said);
  // It loaded: whether to say it is in use again.
  bool loaded();

 private:
  std::optional<std::string> failing_;
};

}  // namespace logput
