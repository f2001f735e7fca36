// What one run carries from match to match: its mode, its host, what
// failed and what was said once. Made by the driver, read and updated by
// the mapping and the transfer below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "text/notes.h"

namespace logput {

// The run mode: 0/0 test, 1/0 copy, 1/1 move.
struct run_flags {
  std::int16_t do_copy = 0;
  std::int16_t do_delete = 0;
};

struct run_state {
  host& h;
  run_flags flags;
  bool any_failed = false;  // some transfer failed: the exit status says so
  // CRAFT.DAT, which no target may be.
  std::optional<file_identity> config_file = std::nullopt;
  said_notes noted = {};
  // Logs of a copy or move, for the run's last line when one failed.
  struct log_counts {
    std::size_t appended = 0;  // at least one append of it worked
    std::size_t moved = 0;     // deleted after its append
    std::size_t kept = 0;      // still here after a failure
  } counts = {};
  // When set, a log a move finds open in another program is handed to it
  // instead of being noted: a watch tries it again later.
  std::function<void(std::string_view)> in_use = {};
  // An append's record stays for the next run (it left bytes it could not
  // take back, or a log hidden): no later append of this run starts.
  bool record_kept = false;
  // The log tree of the CRAFT.DAT in use: a record another directory's run
  // left is settled here only when all its targets lie in it.
  std::string log_root = {};
};

inline void note_once(run_state& run, std::string_view what, std::string_view reason) {
  note_once(run.h, run.noted, what, reason);
}

}  // namespace logput
