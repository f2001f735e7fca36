// The deletion of a log once its copy is in the target, in steps a batch
// takes for many logs at once: begin() each (check it, set it aside), one
// wait for late openers for all, finish() each (check again, remove).
#pragma once

#include <cstdint>

#include "host/host.h"

namespace logput {

// Long enough for an opener that found a log's name just before it was set
// aside to reach the hold.
inline constexpr unsigned opener_grace_us = 500;

class log_removal {
 public:
  log_removal(host& h, input_file& log) : h_(h), log_(log) {}

  // Checks that the name still names the file read, that it holds just the
  // bytes read, that nobody opened it since it was held and that it is not
  // read-only; then, held where the host sets logs aside, sets it aside:
  // an opener that had found it by its name still finds it, and waits for
  // the hold a moment later, seen. False when the deletion has ended
  // already (result()).
  bool begin();
  // Whether the log lies set aside: finish() only after wait_for_openers.
  bool set_aside() const { return aside_; }
  // Checks once more and removes the log (a removal reported as failed is
  // looked at: the log counts as deleted once it is gone), or puts it back.
  delete_result finish();

  delete_result result() const { return result_; }
  // Why it failed; for `hidden`, where the log is.
  const host_error& error() const { return error_; }

 private:
  std::optional<bool> names_log(bool aside);
  bool still_there(bool aside);
  bool put_back();
  delete_result unlink(bool aside);
  delete_result end(delete_result r);
  bool ended(delete_result r) {
    end(r);
    return false;
  }

  host& h_;
  input_file& log_;
  bool aside_ = false;
  bool link_ = false;  // its name is a link to it
  bool done_ = false;
  delete_result result_ = delete_result::failed;
  host_error error_;
};

// The one wait a batch of logs set aside needs before finish().
void wait_for_openers(host& h);

// One log's deletion: its steps with the wait between when it was set aside.
delete_result remove_log(host& h, input_file& log, host_error& why);

// Puts back a log a move left set aside, when it is still there as the
// file `id` and its name is free, durably.
set_aside_state put_back_set_aside(host& h, std::string_view host_name, file_identity id,
                                   host_error& why);

}  // namespace logput
