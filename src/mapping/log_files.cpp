#include "mapping/log_files.h"

#include <algorithm>
#include <utility>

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

void transfer_planner::add(std::string_view file_name) {
  const std::vector<log_match> matches = map_log_file(config_, file_name);
  if (matches.empty()) return;
  const bool transfers = run_.flags.do_copy != 0;
  tallies_.emplace_back();
  bool first = true;
  for (const log_match& match : matches) {
    std::string listing = listing_line(file_name, match.target);
    if (!transfers) {
      run_.h.write_out(listing);
      if (!match.too_long) foresee(run_.h, file_name, match.target);
    } else if (!first || match.too_long || gathered_.size() == batch_max_logs) {
      run_gathered();
      // Interrupted meanwhile, the scan would not have reached this log.
      if (first && run_.h.interruption() != 0) return;
    }
    first = false;
    if (match.too_long) {
      if (transfers) run_.h.write_out(listing);
      print_with_path(run_.h, text::output_path_too_long, match.target);
      run_.any_failed = true;
      tallies_.back().tried = tallies_.back().failed = true;
      continue;
    }
    if (!transfers) continue;
    gathered_.push_back({std::string(file_name), match.target, std::move(listing)});
    tally_of_.push_back(tallies_.size() - 1);
  }
}

void transfer_planner::run_gathered() {
  std::size_t shown = 0;
  // Each entry's listing line and what its transfer said, once it and
  // every entry before it are done.
  const auto show = [&](std::size_t upto) {
    for (; shown < upto; ++shown) {
      const batch_entry& entry = gathered_[shown];
      if (!entry.listed) run_.h.write_out(entry.listing);
      write_transcript(run_.h, entry.said);
      if (!entry.outcome) continue;
      log_tally& tally = tallies_[tally_of_[shown]];
      tally.tried = true;
      tally.appended = tally.appended || entry.outcome->ok || entry.outcome->moved;
      tally.moved = tally.moved || entry.outcome->moved;
      tally.failed = tally.failed || !entry.outcome->ok;
    }
  };
  while (shown < gathered_.size()) {
    // The first entry left, when all before it are out, shows as it goes.
    batch_entry& next = gathered_[shown];
    if (!next.done && !next.live) {
      if (!next.listed) run_.h.write_out(next.listing);
      write_transcript(run_.h, std::exchange(next.said, {}));
      next.listed = next.live = true;
    }
    run_batch(run_, gathered_);
    if (run_.h.interruption() != 0) {
      // The scan ends at the last log it tried (at the first, when it
      // tried none): it never reached those beyond.
      std::size_t reached = 1;
      for (std::size_t i = 0; i < gathered_.size(); ++i)
        if (gathered_[i].tried()) reached = i + 1;
      show(std::max(shown, reached));
      break;
    }
    std::size_t done = shown;
    while (done < gathered_.size() && gathered_[done].done) ++done;
    show(done);
  }
  gathered_.clear();
  tally_of_.clear();
}

void transfer_planner::finish() {
  run_gathered();
  if (run_.flags.do_copy != 0) {
    for (const log_tally& tally : tallies_) {
      if (!tally.tried) continue;
      run_.counts.appended += tally.appended;
      run_.counts.moved += tally.moved;
      run_.counts.kept += tally.failed && !tally.moved;
    }
  }
  tallies_.clear();
}

void process_log_file(const craft_config& config, run_state& run, std::string_view file_name) {
  transfer_planner(config, run).add(file_name);
}

}  // namespace logput
