#include "driver/driver.h"

#include <string>

#include "config/craft_config.h"
#include "driver/config_report.h"
#include "driver/long_options.h"
#include "host/dos_path.h"
#include "mapping/log_files.h"
#include "mapping/log_mapping.h"
#include "text/notes.h"
#include "text/texts.h"
#include "transfer/transfer.h"

namespace logput {

namespace {

void print_line(host& h, std::string_view line) {
  h.write_out(line);
  h.write_out("\n");
}

std::string_view mode_line(const run_flags& flags) {
  if (flags.do_copy == 0) return text::test_mode;
  return flags.do_delete != 0 ? text::move_mode : text::copy_mode;
}

int finish(host& h, int status) {
  if (!h.flush_out() && status == exit_ok) return exit_some_failed;
  return status;
}

}  // namespace

namespace {

// Only the byte right after the "-" counts; a lone "-" offers its zero, and
// an argument that does not begin with "-" none.
char option_letter(std::string_view arg) {
  if (arg.empty() || arg[0] != '-') return '\0';
  return ascii_tolower(arg.size() > 1 ? arg[1] : '\0');
}

}  // namespace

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

int run_logput(host& h, std::span<const std::string_view> args) {
  if (const auto status = run_long_option(h, args)) return finish(h, *status);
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
  if (!load.config) return finish(h, refuse_config(h, load));
  const craft_config* const config = &*load.config;
  if (config->layout == layout_no_split_logs) {
    print_line(h, text::no_split_logs);
    return finish(h, exit_refused);
  }

  const auto current_dir = h.get_current_dir();
  if (!current_dir) {
    note_line(h, text::cwd_unreadable);
    return finish(h, exit_refused);
  }
  if (inside_log_root(*current_dir, config->log_root) ||
      (!config->log_root.empty() && h.current_dir_within(config->log_root))) {
    print_line(h, text::inside_log_tree);
    return finish(h, exit_refused);
  }

  // One copy or move at a time in a directory: two would append its logs
  // twice. Test mode changes nothing and takes no lock.
  if (flags.do_copy != 0) {
    const guard_result lock = h.lock_run();
    if (lock == guard_result::busy) {
      note_line(h, text::another_run);
      return finish(h, exit_refused);
    }
    if (lock == guard_result::unsupported) note_line(h, text::no_run_lock);
  }

  print_line(h, mode_line(flags));
  run_state run{h, flags, false, load.identity};
  if (flags.do_copy != 0) settle_left_intent(run);
  // The whole list is taken before the first file is handled, so that
  // deleting one cannot disturb the scan. A search that fails ends the run
  // after the mode line, as the original's did, having done nothing.
  const auto files = h.list_current_dir();
  if (!files) {
    note_line(h, text::cwd_unlistable);
    return finish(h, exit_refused);
  }
  for (const std::string& name : *files) {
    if (h.interruption() != 0) break;
    process_log_file(*config, run, name);
  }
  if (h.interruption() != 0) {
    h.flush_out();
    note(h, text::run_interrupted, text::no_further_log);
    return finish(h, exit_some_failed);
  }
  return finish(h, run.any_failed ? exit_some_failed : exit_ok);
}

}  // namespace logput
