// The files of the current directory as logs: every target a file name
// maps to gets its listing line, and then its transfer (or, in test mode,
// what a transfer would meet).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "config/craft_config.h"
#include "transfer/batch.h"
#include "transfer/run_context.h"

namespace logput {

// "入力file = %-12s ,  出力file = %s\n" in code page 932.
std::string listing_line(std::string_view source, std::string_view target);

// The file names of one pass, in scan order: every target of each gets its
// listing line and then its transfer (or, in test mode, what a transfer
// would meet). A copy or move gathers the transfers into batches, each
// ended by its caps, by a log's second target (which must see what the
// first did to the log) and by a target too long to try.
class transfer_planner {
 public:
  // Both must outlive the planner.
  transfer_planner(const craft_config& config, run_state& run) : config_(config), run_(run) {}
  transfer_planner(const transfer_planner&) = delete;
  transfer_planner& operator=(const transfer_planner&) = delete;
  ~transfer_planner() { finish(); }

  void add(std::string_view file_name);
  // Runs what is gathered and counts each log's outcome.
  void finish();

 private:
  // What became of one log's transfers, for the run's counts.
  struct log_tally {
    bool tried = false;
    bool appended = false;
    bool moved = false;
    bool failed = false;
  };
  void run_gathered();

  const craft_config& config_;
  run_state& run_;
  std::vector<batch_entry> gathered_;
  std::vector<std::size_t> tally_of_;  // each gathered entry's log, in tallies_
  std::deque<log_tally> tallies_;
};

// Handles one file name of the current directory on its own: every target
// of it gets its listing line and then its transfer.
void process_log_file(const craft_config& config, run_state& run, std::string_view file_name);

}  // namespace logput
