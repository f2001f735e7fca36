#include "driver/watch.h"

#include <optional>
#include <string>
#include <utility>

#include "config/craft_config.h"
#include "driver/config_report.h"
#include "driver/driver.h"
#include "driver/watch_rules.h"
#include "mapping/log_mapping.h"
#include "text/notes.h"
#include "text/texts.h"
#include "transfer/transfer.h"

namespace logput {

namespace {

log_stamp stamp_of(const path_facts& facts) {
  return {facts.identity, facts.size, facts.modified};
}

// Whether another program has the log open now: the move's own guard,
// taken and let go, so that a log in use is not listed as moving.
bool open_elsewhere(host& h, std::string_view name) {
  host_error why;
  const auto in = h.open_read(name, why);
  return in && in->hold() == guard_result::busy;
}

class watch {
 public:
  watch(host& h, dir_watcher& watcher, const watch_settings& settings, config_load load)
      : h_(h), watcher_(watcher), load_(std::move(load)),
        run_{h, {1, 1}, false, load_.identity}, book_(settings, watcher.sees_closes()),
        plan_(settings, watcher.now()) {
    // Also when another program opened the log between the look below and
    // the move's own guard.
    run_.in_use = [this](std::string_view name) { left_in_use(std::string(name)); };
    run_.log_root = load_.config->log_root;
  }

  int run() {
    bool first = true;
    while (h_.interruption() == 0) {
      if (plan_.pass_due(watcher_.now(), book_.next_due())) {
        if (const auto ended = pass(first)) return *ended;
        first = false;
        h_.flush_out();
      }
      plan_.woke(watcher_.wait(plan_.sleep_for(watcher_.now(), book_.next_due())));
    }
    say_interrupted(h_);
    return exit_some_failed;
  }

 private:
  // One pass: CRAFT.DAT and the checks as a run makes them, then the scan,
  // with every log that is finished moved. The exit status when the watch
  // must end.
  std::optional<int> pass(bool first) {
    const watch_time now = watcher_.now();
    const bool retry = plan_.begin_pass(now);
    h_.look_afresh();
    if (first) {
      settle_left_intent(run_, load_.config->log_root);
    } else {
      reload_config();
      if (const auto refused = refusal_before_scan(h_, load_)) return refuse(h_, *refused);
      // A record kept for the next run is settled again: for a watch, the
      // next pass is that run.
      if (std::exchange(run_.record_kept, false))
        settle_left_intent(run_, load_.config->log_root);
    }
    const craft_config& config = *load_.config;
    book_.begin_pass();
    const bool listed = scan_current_dir(config, run_, [&](const std::string& name) {
      return finished(config, name, now, retry);
    });
    if (!listed) return exit_refused;
    book_.end_pass();
    return std::nullopt;
  }

  bool finished(const craft_config& config, const std::string& name, watch_time now,
                bool retry) {
    if (map_log_file(config, name).empty()) return false;
    const path_facts facts = h_.examine(name);
    if (facts.kind != path_facts::what::file) return false;
    if (!book_.due(name, stamp_of(facts), now, retry)) return false;
    if (open_elsewhere(h_, name)) {
      left_in_use(name);
      return false;
    }
    book_.tried(name, now);
    return true;
  }

  // No failure: it is looked at again, and said once.
  void left_in_use(const std::string& name) {
    if (book_.in_use(name, watcher_.now())) note(h_, name, text::in_use_until_closed);
  }

  // A CRAFT.DAT that no longer loads leaves the last one that did in use:
  // vuz izede may be writing it.
  void reload_config() {
    config_load fresh = load_craft_config(h_);
    // The file there now is the one no target may be, whether it loads or
    // not: the one last loaded may be gone, its identity given to a new
    // file, a target among them.
    run_.config_file = fresh.identity;
    if (!fresh.config) {
      const std::string said = config_refusal(h_, fresh);
      if (notes_.failed(said)) note_line(h_, said + std::string(text::config_kept));
      return;
    }
    if (notes_.loaded()) note(h_, where_shown(h_, fresh.path), text::config_loads_again);
    load_ = std::move(fresh);
  }

  host& h_;
  dir_watcher& watcher_;
  config_load load_;
  run_state run_;
  settle_book book_;
  pass_plan plan_;
  config_notes notes_;
};

}  // namespace

int run_watch(host& h, std::span<const std::string_view> args) {
  const watch_request request = read_watch_request(args);
  if (!request.problem.empty()) {
    note_line(h, request.problem);
    return exit_refused;
  }
  print_line(h, text::banner);
  config_load load = load_craft_config(h);
  if (const auto refused = refusal_before_scan(h, load)) return refuse(h, *refused);
  if (const auto refused = lock_directory(h)) return *refused;
  // Set up before the first scan: a log made during it is then seen after.
  host_error why;
  const auto watcher = h.watch_current_dir(why);
  if (!watcher) {
    note_line(h, text::cannot_watch);
    return exit_refused;
  }
  if (!why.reason.empty()) {
    note_line(h, std::string(text::watch_without_events) + why.reason +
                     std::string(text::watch_rescans_only));
  }
  print_line(h, text::move_mode);
  return watch(h, *watcher, request.settings, std::move(load)).run();
}

}  // namespace logput
