#include "driver/driver.h"

#include <string>

#include "config/craft_config.h"
#include "driver/long_options.h"
#include "host/dos_path.h"
#include "mapping/log_mapping.h"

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

// A DOS path with the host path it names: "C:\\AIR\\CRAFT.DAT (/srv/c/AIR/CRAFT.DAT)".
std::string where_shown(host& h, std::string_view dos_path) {
  std::string shown(dos_path);
  const path_facts facts = h.examine(dos_path);
  if (!facts.host_path.empty()) {
    shown += " (";
    shown += facts.host_path;
    shown += ')';
  }
  return shown;
}

int finish(host& h, int status) {
  if (!h.flush_out() && status == exit_ok) return exit_some_failed;
  return status;
}

}  // namespace

std::string listing_line(std::string_view source, std::string_view target) {
  std::string line(text::listing_source);
  line += source;
  if (source.size() < 12) line.append(12 - source.size(), ' ');
  line += text::listing_target;
  line += target;
  line += '\n';
  return line;
}

namespace {

// Why appending to `target` would fail, as far as can be seen without
// trying; empty when nothing stands in the way.
std::string_view foreseen_target_failure(const path_facts& target) {
  using what = path_facts::what;
  switch (target.kind) {
    case what::unreachable:
    case what::no_directory:
      return target.reason.empty() ? text::no_directory : std::string_view(target.reason);
    case what::directory:
    case what::other:
      return text::not_plain_file;
    case what::file:
      return target.read_only ? text::is_read_only : std::string_view();
    case what::nothing:
      break;
  }
  return {};
}

// Why a move would have to keep `source`; empty when it could delete it.
std::string_view foreseen_source_failure(const path_facts& source) {
  if (source.kind != path_facts::what::file || source.deletable) return {};
  return source.read_only ? text::is_read_only : text::not_deletable;
}

// Test mode tells on standard error what a copy or a move would fail on.
void foresee(host& h, std::string_view source, std::string_view target) {
  const path_facts target_facts = h.examine(target);
  if (const auto why = foreseen_target_failure(target_facts); !why.empty())
    note(h, target, std::string(text::would_fail) + std::string(why));
  const path_facts source_facts = h.examine(source);
  if (const auto why = foreseen_source_failure(source_facts); !why.empty())
    note(h, source, std::string(text::would_stay) + std::string(why));
}

}  // namespace

void process_log_file(const craft_config& config, run_state& run, std::string_view file_name) {
  for (const log_match& match : map_log_file(config, file_name)) {
    run.h.write_out(listing_line(file_name, match.target));
    if (match.too_long) {
      print_with_path(run.h, text::output_path_too_long, match.target);
      run.any_failed = true;
      continue;
    }
    if (run.flags.do_copy == 0) {
      foresee(run.h, file_name, match.target);
      continue;
    }
    transfer_log(run, file_name, match.target);
  }
}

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

int refuse_config(host& h, const config_load& load) {
  h.write_out(text::no_config);
  h.flush_out();
  note(h, load.path.empty() ? std::string_view("CRAFT.DAT") : where_shown(h, load.path),
       load.reason);
  return exit_refused;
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
