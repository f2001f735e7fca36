/*
 * Foretells a copy or move run by looking only, with one line for each append it would try.
 * run_dry follows a run's order: configuration, refusals, the record of an unfinished run, then
 * the logs. For a log and its target it hands two path_outlooks to foresee_append, which returns
 * the first blocker, and cause words where that lies. As nothing on disk changes between lines,
 * `made` and `moved` remember what earlier appends would have altered.
 */
#include "driver/dry_run.h"

#include <set>
#include <vector>

#include "config/craft_config.h"
#include "driver/config_report.h"
#include "driver/driver.h"
#include "host/dos_path.h"
#include "mapping/log_mapping.h"
#include "text/texts.h"
#include "transfer/intent_record.h"
#include "transfer/transfer.h"

namespace logput {

namespace {

using what = path_facts::what;

// Copies the text, so the result does not depend on the path_outlook the view may point into.
foresight at(blocker where, std::string_view why) { return {where, std::string(why)}; }

void say(host& h, std::string_view line) {
  h.write_out(line);
  h.write_out("\n");
}

// A record left by a run that did not end: what settling it, the first
// thing the run does, would find.
void foresee_left_intent(host& h) {
  host_error why;
  const auto bytes = h.peek_intent(why);
  const std::string label = std::string(text::intent_record) + ": ";
  if (!bytes) {
    if (!why.reason.empty()) say(h, label + why.reason + std::string(text::no_intent));
    return;
  }
  if (bytes->empty()) return;
  const auto record = decode_intent(*bytes);
  // Bytes that are no single record are tried as a batch before they are called unreadable. A
  // batch gets one line per log, its target found by index, and no verdict on how each would
  // settle.
  if (!record) {
    const auto batch = decode_batch(*bytes);
    if (!batch) {
      say(h, label + std::string(text::unreadable_record));
      return;
    }
    for (const batch_log& log : batch->logs) {
      std::string line(text::left_by_unfinished);
      line += log.dos;
      line += text::appending_to;
      line += batch->targets[log.target].dos;
      say(h, line + std::string(text::dry_run_settles_first) + std::string(text::dry_run_batch));
    }
    return;
  }
  std::string line(text::left_by_unfinished);
  line += record->source_dos;
  line += text::appending_to;
  line += record->target_dos;
  line += text::dry_run_settles_first;
  // A log a killed move had set aside is put back before anything else.
  intent_record looked = *record;
  // examine_left has to look where the log lies now, so the copy `looked` gets the set-aside path,
  // while judge_left_intent below still gets the record as written.
  const auto aside = h.set_aside_log(record->source_host, record->source_id);
  if (aside) looked.source_host = *aside;
  const left_facts found = examine_left(h, looked);
  if (found.unreadable) {
    say(h, line + std::string(text::settle_failed) + found.unreadable->reason);
    return;
  }
  // One whose whole copy is in the target is deleted: that move had ended.
  if (aside && found.match == tail_match::whole) {
    say(h, line + std::string(text::settled_hidden_deleted));
    return;
  }
  say(h, line + std::string(settled_text(judge_left_intent(*record, found.facts))));
}

// What a failure's line names as its cause.
std::string cause(host& h, const foresight& f, std::string_view target,
                  const std::optional<std::string>& current_dir) {
  switch (f.where) {
    case blocker::target_directory:
      return std::string(text::directory_word) + where_shown(h, directory_of(target)) + ": ";
    case blocker::log_directory:
      if (current_dir) return std::string(text::directory_word) + where_shown(h, *current_dir) + ": ";
      return std::string(text::dry_run_the_log);
    case blocker::log:
      return std::string(text::dry_run_the_log);
    case blocker::target:
    case blocker::none:
      break;
  }
  return std::string(text::dry_run_the_target);
}

}  // namespace

foresight foresee_append(const path_outlook& log, const path_outlook& target, bool move,
                         const std::optional<file_identity>& config_file) {
  // The first blocker found is returned, so the order of the tests decides which cause is printed:
  // an unreadable log hides a bad target.
  if (!log.cannot_read.empty()) return at(blocker::log, log.cannot_read);
  const path_facts& facts = target.facts;
  switch (facts.kind) {
    case what::unreachable:
    case what::no_directory:
      return at(blocker::target, facts.reason.empty() ? text::no_directory : facts.reason);
    case what::directory:
    case what::other:
      return at(blocker::target, text::not_plain_file);
    case what::nothing:
      // The target would have to be made, so when its directory is what forbids that, the
      // directory is blamed instead of the target.
      if (!target.cannot_write.empty()) {
        return at(target.write_by_directory ? blocker::target_directory : blocker::target,
                  target.cannot_write);
      }
      break;
    case what::file:
      if (!target.cannot_write.empty()) return at(blocker::target, target.cannot_write);
      // Compared by identity and not by name, so a target that reaches the log or CRAFT.DAT
      // through another path is refused too. With no config_file the second test is skipped.
      if (facts.identity == log.facts.identity) return at(blocker::target, text::target_is_log);
      if (config_file && facts.identity == *config_file)
        return at(blocker::target, text::target_is_config);
      break;
  }
  // A copy ends here; the in-use and deletion tests apply to a move only.
  if (!move) return {};
  if (log.in_use) return at(blocker::log, text::in_use);
  if (!log.cannot_delete.empty()) {
    return at(log.delete_by_directory ? blocker::log_directory : blocker::log,
              log.cannot_delete);
  }
  return {};
}

int run_dry(host& h, std::span<const std::string_view> args) {
  // A dry run with no mode foresees a move, the run that can meet the most.
  const run_flags flags = read_options(args);
  // -c and -x give {1, 0}, which makes this false; -m gives {1, 1}, which makes it true, as does a
  // do_copy of 0.
  const bool move = flags.do_copy == 0 || flags.do_delete != 0;
  const auto current_dir = h.get_current_dir();
  std::string head(text::dry_run_of);
  head += move ? text::dry_run_move : text::dry_run_copy;
  if (current_dir) {
    head += text::dry_run_in;
    head += where_shown(h, *current_dir);
  }
  say(h, head + std::string(text::dry_run_unchanged));

  const config_load load = load_craft_config(h);
  // Past this check load.config holds a value, which the loop below relies on when it dereferences
  // it.
  if (const auto refused = refusal_before_scan(h, load)) {
    say(h, std::string(text::dry_run_refused) + refused->note);
    return exit_refused;
  }
  foresee_left_intent(h);
  const auto files = h.list_current_dir(may_be_log);
  if (!files) {
    say(h, std::string(text::dry_run_refused) + std::string(text::cwd_unlistable));
    return exit_refused;
  }

  std::size_t appends = 0;
  std::size_t failing = 0;
  std::set<std::string> made;  // targets the run would create
  for (const std::string& name : *files) {
    const std::vector<log_match> matches = map_log_file(*load.config, name);
    if (matches.empty()) continue;
    const path_outlook log = h.look_ahead(name);
    // Takes effect when a log has several targets. With two in a move, if the first works the
    // second counts as failing: 2 appends, 1 failure, exit status 1. If the first fails, the
    // second is still tried.
    bool moved = false;  // a move takes the log to its first target that works
    for (const log_match& match : matches) {
      ++appends;
      std::string line(name);
      // Twelve is the longest 8.3 name, 8 + 1 + 3. The size test keeps the unsigned subtraction
      // from wrapping on a longer one.
      if (line.size() < 12) line.append(12 - line.size(), ' ');
      line += text::dry_run_arrow;
      line += match.target;
      line += ": ";
      path_outlook target;
      foresight f;
      if (match.too_long) {
        f = at(blocker::target, text::warn_target_too_long);
      } else if (moved) {
        f = at(blocker::log, text::dry_run_moved_before);
      } else {
        target = h.look_ahead(match.target);
        f = foresee_append(log, target, move, load.identity);
      }
      if (f.where == blocker::none) {
        // Two logs bound for one missing target both see it as nothing, yet only the first would
        // create it: insert reports true once, so the second is worded as a plain append. The &&
        // keeps existing targets out of the set.
        const bool fresh = target.facts.kind == what::nothing && made.insert(match.target).second;
        line += fresh ? text::dry_run_appended_new : text::dry_run_appended;
        if (move) line += text::dry_run_then_deleted;
        moved = move;
      } else {
        ++failing;
        line += text::dry_run_would_fail;
        line += cause(h, f, match.target, current_dir);
        line += f.why;
      }
      say(h, line);
    }
  }
  if (appends == 0) {
    say(h, text::dry_run_nothing);
  } else {
    // The totals count pairs of log and target, not logs: 3 appends with 1 failing print as 3, 2
    // and 1.
    say(h, std::to_string(appends) +
               std::string(appends == 1 ? text::dry_run_append : text::dry_run_appends) +
               std::to_string(appends - failing) + std::string(text::dry_run_would_work) +
               std::to_string(failing) + std::string(text::dry_run_would_fail_end));
  }
  return failing == 0 ? exit_ok : exit_some_failed;
}

}  // namespace logput
