#include "driver/driver.h"

#include <string>

#include "config/craft_config.h"
#include "driver/config_report.h"
#include "driver/long_options.h"
#include "driver/watch.h"
#include "host/dos_path.h"
#include "mapping/log_files.h"
#include "mapping/log_mapping.h"
#include "text/notes.h"
#include "text/texts.h"
#include "transfer/transfer.h"

namespace logput {

namespace {

std::string_view mode_line(const run_flags& flags) {
  if (flags.do_copy == 0) return text::test_mode;
  return flags.do_delete != 0 ? text::move_mode : text::copy_mode;
}

int finish(host& h, int status) {
  if (h.flush_out()) return status;
  note(h, text::standard_output, h.out_failure());
  return status == exit_ok ? exit_some_failed : status;
}

}  // namespace

void print_line(host& h, std::string_view line) {
  h.write_out(line);
  h.write_out("\n");
}

// Only the byte right after the "-" counts; a lone "-" offers its zero, and
// an argument that does not begin with "-" none.
char option_letter(std::string_view arg) {
  if (arg.empty() || arg[0] != '-') return '\0';
  return ascii_tolower(arg.size() > 1 ? arg[1] : '\0');
}

run_flags read_options(std::span<const std::string_view> args) {
  run_flags flags;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const char letter = option_letter(args[i]);
    if (letter == 'c' || letter == 'x') flags = {1, 0};
    if (letter == 'm') flags = {1, 1};
  }
  return flags;
}

bool test_after_mode(std::span<const std::string_view> args) {
  bool mode_chosen = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const char letter = option_letter(args[i]);
    if (letter == 't' && mode_chosen) return true;
    if (letter == 'c' || letter == 'x' || letter == 'm') mode_chosen = true;
  }
  return false;
}

bool inside_log_root(std::string_view current_dir, std::string_view log_root) {
  std::string dir(current_dir);
  if (!ends_with_backslash(dir)) dir += '\\';
  return compare_prefix_nocase(dir, log_root, log_root.size()) == 0;
}

namespace {

// Both directories named, with what makes the one lie in the other when
// the log root's own form is the cause.
std::string inside_log_tree_note(host& h, std::string_view current_dir,
                                 std::string_view log_root) {
  std::string said(text::current_dir_word);
  said += where_shown(h, current_dir);
  if (log_root.empty()) return said + std::string(text::log_root_empty);
  said += text::lies_in_log_tree;
  said += where_shown(h, log_root);
  if (!ends_with_backslash(log_root) && inside_log_root(current_dir, log_root))
    said += text::log_root_no_backslash;
  return said + std::string(text::run_elsewhere);
}

}  // namespace

std::optional<refusal> refusal_before_scan(host& h, const config_load& load) {
  if (!load.config) return refusal{text::no_config, config_refusal(h, load)};
  const craft_config& config = *load.config;
  if (config.layout == layout_no_split_logs) {
    return refusal{text::no_split_logs,
                   where_shown(h, load.path) + ": " + std::string(text::layout_two), true};
  }
  const auto current_dir = h.get_current_dir();
  if (!current_dir) return refusal{{}, std::string(text::cwd_unreadable)};
  if (inside_log_root(*current_dir, config.log_root) ||
      (!config.log_root.empty() && h.current_dir_within(config.log_root))) {
    return refusal{text::inside_log_tree,
                   inside_log_tree_note(h, *current_dir, config.log_root), true};
  }
  return std::nullopt;
}

int refuse(host& h, const refusal& refused) {
  h.write_out(refused.original);
  if (refused.line_end) h.write_out("\n");
  h.flush_out();
  note_line(h, refused.note);
  return exit_refused;
}

std::optional<int> lock_directory(host& h) {
  const guard_result lock = h.lock_run();
  if (lock == guard_result::busy) {
    note_line(h, text::another_run);
    return exit_refused;
  }
  if (lock == guard_result::unsupported) note_line(h, text::no_run_lock);
  return std::nullopt;
}

bool scan_current_dir(const craft_config& config, run_state& run,
                      const std::function<bool(const std::string&)>& wanted) {
  // The whole list is taken before the first file is handled, so that
  // deleting one cannot disturb the scan.
  const auto files = run.h.list_current_dir(may_be_log);
  if (!files) {
    note_line(run.h, text::cwd_unlistable);
    return false;
  }
  transfer_planner planner(config, run);
  for (const std::string& name : *files) {
    if (run.h.interruption() != 0) break;
    if (!wanted || wanted(name)) planner.add(name);
  }
  planner.finish();
  return true;
}

void say_interrupted(host& h) {
  h.flush_out();
  note(h, text::run_interrupted, text::no_further_log);
}

std::string counts_line(const run_state::log_counts& counts) {
  std::string line = std::to_string(counts.appended);
  line += counts.appended == 1 ? text::summary_log : text::summary_logs;
  line += std::to_string(counts.moved);
  line += text::summary_moved;
  line += std::to_string(counts.kept);
  line += text::summary_kept;
  return line;
}

int run_logput(host& h, std::span<const std::string_view> args) {
  if (const auto status = run_long_option(h, args)) return finish(h, *status);
  if (find_long_option(args).which == long_option::watch) return finish(h, run_watch(h, args));
  print_line(h, text::banner);
  run_flags flags;
  if (args.size() <= 1) {
    print_line(h, text::usage);
  } else {
    flags = read_options(args);
    // Users add -t to be safe; it keeps the mode, so say so before anything moves.
    if (test_after_mode(args)) note_line(h, text::test_keeps_mode);
  }

  const config_load load = load_craft_config(h);
  if (const auto refused = refusal_before_scan(h, load)) return finish(h, refuse(h, *refused));
  // One copy or move at a time in a directory: two would append its logs
  // twice. Test mode changes nothing and takes no lock.
  if (flags.do_copy != 0) {
    if (const auto refused = lock_directory(h)) return finish(h, *refused);
  }

  print_line(h, mode_line(flags));
  run_state run{h, flags, false, load.identity};
  run.log_root = load.config->log_root;
  if (flags.do_copy != 0) settle_left_intent(run, load.config->log_root);
  // A search that fails ends the run after the mode line, as the
  // original's did, having done nothing.
  if (!scan_current_dir(*load.config, run)) return finish(h, exit_refused);
  const bool interrupted = h.interruption() != 0;
  if (interrupted) say_interrupted(h);
  // After a failure, what the run did in the end, so that it need not be
  // pieced together from the notes above.
  if (flags.do_copy != 0 && (run.any_failed || interrupted)) {
    h.flush_out();
    note_line(h, counts_line(run.counts));
  }
  return finish(h, run.any_failed || interrupted ? exit_some_failed : exit_ok);
}

}  // namespace logput
