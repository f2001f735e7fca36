#include "mapping/log_files.h"

#include "mapping/log_mapping.h"
#include "text/notes.h"
#include "text/texts.h"
#include "transfer/transfer.h"

namespace logput {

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
  bool tried = false;
  bool appended = false;
  bool moved = false;
  bool failed = false;
  for (const log_match& match : map_log_file(config, file_name)) {
    run.h.write_out(listing_line(file_name, match.target));
    if (match.too_long) {
      print_with_path(run.h, text::output_path_too_long, match.target);
      run.any_failed = true;
      tried = failed = true;
      continue;
    }
    if (run.flags.do_copy == 0) {
      foresee(run.h, file_name, match.target);
      continue;
    }
    const auto outcome = transfer_log(run, file_name, match.target);
    if (!outcome) continue;
    tried = true;
    appended = appended || outcome->ok || outcome->moved;
    moved = moved || outcome->moved;
    failed = failed || !outcome->ok;
  }
  if (run.flags.do_copy == 0 || !tried) return;
  run.counts.appended += appended;
  run.counts.moved += moved;
  run.counts.kept += failed && !moved;
}

}  // namespace logput
