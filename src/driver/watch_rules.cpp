/*
 * Reads the settings of a watch and keeps the state that tells it when to scan and which logs to
 * move. The watch loop asks pass_plan whether a pass is due, and settle_book during the pass about
 * each log it finds; next_due then feeds the earliest waiting log back into pass_due and
 * sleep_for. A pass must run begin_pass, due for each log, then end_pass, since the seen flags
 * decide which entries survive.
 */
#include "driver/watch_rules.h"

#include <algorithm>

#include "driver/driver.h"
#include "host/dos_names.h"
#include "text/texts.h"

namespace logput {

std::optional<milliseconds> parse_seconds(std::string_view text) {
  std::int64_t whole = 0;
  std::size_t at = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    whole = whole * 10 + (text[at] - '0');
    // Checked at each digit, so that a long row of digits is refused before it can overflow.
    if (whole > longest_setting.count() / 1000) return std::nullopt;
  }
  if (at == 0) return std::nullopt;
  std::int64_t thousandths = 0;
  if (at < text.size() && text[at] == '.') {
    const std::string_view fraction = text.substr(at + 1);
    if (fraction.empty() || fraction.size() > 3) return std::nullopt;
    // Missing decimals count as zeros: "0.25" is read as 250 thousandths, not 25.
    for (std::size_t i = 0; i < 3; ++i) {
      const char digit = i < fraction.size() ? fraction[i] : '0';
      if (digit < '0' || digit > '9') return std::nullopt;
      thousandths = thousandths * 10 + (digit - '0');
    }
    at = text.size();
  }
  if (at != text.size()) return std::nullopt;
  const milliseconds value{whole * 1000 + thousandths};
  // The check in the loop lets 86400 whole seconds through, so 86400.5 is caught only here.
  if (value > longest_setting) return std::nullopt;
  return value;
}

namespace {

// A setting "--<name>=<seconds>": nullopt when `arg` is not that setting,
// else the value, or a problem.
std::optional<std::optional<milliseconds>> setting(std::string_view arg, std::string_view name) {
  if (!arg.starts_with(name)) return std::nullopt;
  // A value that does not parse still gives an engaged outer optional, with an empty one inside;
  // the caller tells a bad value from another option by that.
  return parse_seconds(arg.substr(name.size()));
}

std::string bad_seconds(std::string_view arg) {
  return shown_host_path(arg) + std::string(text::watch_bad_seconds);
}

}  // namespace

watch_request read_watch_request(std::span<const std::string_view> args) {
  watch_request request;
  bool watch = false;
  const auto refuse = [&request](std::string problem) {
    // The first problem is kept and later ones are dropped.
    if (request.problem.empty()) request.problem = std::move(problem);
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--")) {
      const char letter = option_letter(arg);
      if (letter == 'c' || letter == 'x' || letter == 't') refuse(std::string(text::watch_moves));
      continue;
    }
    if (arg == "--watch") {
      watch = true;
    } else if (const auto settle = setting(arg, "--settle=")) {
      if (*settle) request.settings.settle = **settle;
      else refuse(bad_seconds(arg));
    } else if (const auto rescan = setting(arg, "--rescan=")) {
      // A rescan time of 0 would make the timer due at once after each pass, and the watch would
      // never sleep.
      if (*rescan && rescan->value().count() > 0) request.settings.rescan = **rescan;
      else refuse(bad_seconds(arg));
    } else {
      // The argument comes from the host's command line: shown, not trusted.
      refuse(std::string(text::unknown_option) + shown_host_path(arg) +
             std::string(text::unknown_option_hint));
    }
  }
  if (!watch) refuse(std::string(text::watch_settings_alone));
  return request;
}

pass_plan::pass_plan(const watch_settings& settings, watch_time now)
    : rescan_(settings.rescan), timer_(now + settings.rescan) {}

// Wakes add up until begin_pass takes them, so a later wake without news cannot erase an earlier
// one. A reload is also a reason for a pass.
void pass_plan::woke(const watch_wake& wake) {
  hinted_ = hinted_ || wake.changed || wake.reload;
  reload_ = reload_ || wake.reload;
}

bool pass_plan::pass_due(watch_time now, std::optional<watch_time> log_due) const {
  return hinted_ || now >= timer_ || (log_due && now >= *log_due);
}

bool pass_plan::begin_pass(watch_time now) {
  // Cleared as the pass starts, not as it ends: a change reported from here on sets it again and
  // gets its own pass.
  hinted_ = false;
  timer_ = now + rescan_;
  return std::exchange(reload_, false);
}

std::optional<watch_clock::duration> pass_plan::sleep_for(
    watch_time now, std::optional<watch_time> log_due) const {
  if (pass_due(now, log_due)) return watch_clock::duration::zero();
  // Both times lie ahead here, as pass_due was false. With the timer at 60 s, a log due at 2 s and
  // now at 0.5 s, the sleep is 1.5 s.
  const watch_time until = log_due ? std::min(timer_, *log_due) : timer_;
  return until - now;
}

settle_book::settle_book(const watch_settings& settings, bool sees_closes)
    : settings_(settings), sees_closes_(sees_closes) {}

void settle_book::begin_pass() {
  for (auto& [name, e] : logs_) e.seen = false;
}

bool settle_book::due(const std::string& name, const log_stamp& stamp, watch_time now,
                      bool retry) {
  const auto [found, added] = logs_.try_emplace(name, stamp, now);
  entry& e = found->second;
  e.seen = true;
  // The first sight only starts the clock, unless the settle time is 0.
  if (added) return settings_.settle.count() == 0;
  if (!(e.stamp == stamp)) {
    // Written to since: quiet from now on, if at all. A new file under the
    // name is a new log, whose being in use is said again.
    if (!(e.stamp.identity == stamp.identity)) e.noted_in_use = false;
    e.stamp = stamp;
    // Quiet time counts from the pass that saw the change: with 2 s to settle, a log first seen at
    // 0 s and found changed at 1.5 s is due at 3.5 s.
    e.since = now;
    e.now = state::settling;
    e.retry_at.reset();
    return settings_.settle.count() == 0;
  }
  switch (e.now) {
    case state::settling:
      return now - e.since >= settings_.settle;
    case state::in_use:
      return !e.retry_at || now >= *e.retry_at;
    case state::tried:
      // The dereference relies on tried() being the one place that enters this state, and it sets
      // retry_at.
      return retry || now >= *e.retry_at;
  }
  return false;
}

bool settle_book::in_use(const std::string& name, watch_time now) {
  entry& e = logs_.try_emplace(name, log_stamp{}, now).first->second;
  e.now = state::in_use;
  if (sees_closes_) {
    // With no retry time the log adds nothing to next_due, but due() accepts it on whatever pass
    // comes next.
    e.retry_at.reset();
  } else {
    e.retry_at = now + settings_.settle;
  }
  return !std::exchange(e.noted_in_use, true);
}

void settle_book::tried(const std::string& name, watch_time now) {
  entry& e = logs_.try_emplace(name, log_stamp{}, now).first->second;
  // Set before the move runs. If the move then finds the log open, in_use() replaces this state;
  // if it succeeds, the entry stays until a later pass no longer sees the name.
  e.now = state::tried;
  e.retry_at = now + settings_.rescan;
}

void settle_book::end_pass() {
  std::erase_if(logs_, [](const auto& item) { return !item.second.seen; });
}

std::optional<watch_time> settle_book::next_due() const {
  std::optional<watch_time> first;
  for (const auto& [name, e] : logs_) {
    std::optional<watch_time> at = e.retry_at;
    if (e.now == state::settling) at = e.since + settings_.settle;
    if (at && (!first || *at < *first)) first = at;
  }
  return first;
}

bool config_notes::failed(const std::string& said) {
  // A failure with a different text is news and is told again.
  if (failing_ == said) return false;
  failing_ = said;
  return true;
}

bool config_notes::loaded() {
  const bool was_failing = failing_.has_value();
  failing_.reset();
  return was_failing;
}

}  // namespace logput
