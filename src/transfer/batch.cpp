#include "transfer/batch.h"

#include <utility>

namespace logput {

namespace {

// The run as it goes on over `h`, and what it learnt carried back after.
class run_over {
 public:
  run_over(run_state& run, host& h)
      : outer_(run),
        inner_{h,         run.flags,  run.any_failed, run.config_file, std::move(run.noted),
               run.counts, run.in_use, run.record_kept} {}
  ~run_over() {
    outer_.any_failed = inner_.any_failed;
    outer_.noted = std::move(inner_.noted);
    outer_.record_kept = inner_.record_kept;
  }
  run_over(const run_over&) = delete;
  run_over& operator=(const run_over&) = delete;
  run_state& run() { return inner_; }

 private:
  run_state& outer_;
  run_state inner_;
};

}  // namespace

void run_batch(run_state& outer, std::span<batch_entry> entries) {
  held_output_host held(outer.h);
  run_over over(outer, held);
  run_state& run = over.run();
  bool started = false;
  for (batch_entry& entry : entries) {
    if (entry.done) continue;
    if (started && run.h.interruption() != 0) break;
    held.hold_for(entry.live ? nullptr : &entry.said);
    entry.outcome = transfer_log(run, entry.source, entry.target);
    entry.done = started = true;
  }
}

}  // namespace logput
