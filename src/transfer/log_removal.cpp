#include "transfer/log_removal.h"

#include <cerrno>
#include <string>

#include "text/texts.h"

namespace logput {

delete_result log_removal::end(delete_result r) {
  done_ = true;
  result_ = r;
  return r;
}

// Whether the name (or the set-aside one) names the log that was read: the
// file itself, or a link that leads to it (the link is what goes).
std::optional<bool> log_removal::names_log(bool aside) {
  const auto seen = log_.look_at_name(aside);
  if (!seen) {
    error_ = log_.error();
    return std::nullopt;
  }
  if (!aside) link_ = seen->link;
  return seen->present && seen->leads_to == log_.identity();
}

bool log_removal::begin() {
  const auto by_handle = log_.facts();
  if (!by_handle) {
    error_ = log_.error();
    return ended(delete_result::failed);
  }
  bool named = by_handle->id == log_.identity();
  if (named && log_.removes_by_name()) {
    const auto seen = names_log(false);
    if (!seen) return ended(delete_result::failed);
    named = *seen;
  }
  if (!named || by_handle->size != log_.read_to()) return ended(delete_result::changed);
  if (log_.disturbed()) return ended(delete_result::opened);
  // Read-only means read-only for every user, root included; a link's own
  // mode says nothing.
  if (by_handle->read_only) {
    error_ = {EACCES, std::string(text::is_read_only)};
    return ended(delete_result::failed);
  }
  // Unheld, nobody's opens are seen anyway; where the host sets nothing
  // aside, the hold itself keeps openers out.
  if (!log_.held() || h_.set_aside_of(log_.host_name()).empty()) return true;
  if (!log_.set_aside()) {
    const host_error failed = log_.error();
    // A rename reported as failed may have been made all the same.
    const auto moved = names_log(true);
    if (!moved || !*moved) {
      error_ = failed;
      return ended(delete_result::failed);
    }
  }
  aside_ = true;
  return true;
}

delete_result log_removal::finish() {
  if (done_) return result_;
  if (!aside_) return unlink(false);
  const auto same = names_log(true);
  if (!same || !*same || log_.disturbed()) {
    const host_error seen = error_;
    if (!put_back()) return end(delete_result::hidden);
    if (!same) {
      error_ = seen;
      return end(delete_result::failed);
    }
    return end(*same ? delete_result::opened : delete_result::changed);
  }
  return unlink(true);
}

// Whether the log is still there after a removal that reported a failure:
// under that name, or, a file rather than a link, linked still. A client
// may report a removal it made as failed.
bool log_removal::still_there(bool aside) {
  if (!log_.removes_by_name()) return true;  // the host looked already
  const auto named = names_log(aside);
  if (!named || *named) return true;
  if (link_) return false;
  const auto facts = log_.facts();
  return !facts || facts->links > 0;
}

// Puts the log set aside back under its name; false, with the host path
// it stays hidden under, when that cannot be done.
bool log_removal::put_back() {
  if (log_.put_back()) return true;
  const host_error failed = log_.error();
  const auto back = names_log(false);
  if (back && *back) return true;  // made, though reported as failed
  error_ = failed;
  error_.reason = std::string(text::kept_as) +
                  h_.shown_name(h_.set_aside_of(log_.host_name())) + ": " + failed.reason;
  return false;
}

delete_result log_removal::unlink(bool aside) {
  if (!log_.remove_name(aside)) {
    const host_error failed = log_.error();
    if (still_there(aside)) {
      error_ = failed;
      if (aside && !put_back()) {
        error_.reason = failed.reason + "; " + error_.reason;
        return end(delete_result::hidden);
      }
      return end(delete_result::failed);
    }
  }
  return end(delete_result::deleted);
}

void wait_for_openers(host& h) { h.pause_briefly(opener_grace_us); }

delete_result remove_log(host& h, input_file& log, host_error& why) {
  log_removal removal(h, log);
  if (removal.begin() && removal.set_aside()) wait_for_openers(h);
  const delete_result r = removal.finish();
  why = removal.error();
  return r;
}

// Whether a put-back reported as failed was made all the same: the hidden
// name is gone and the log's own name holds the log.
static bool put_back_made(host& h, const std::string& aside, std::string_view host_name,
                          file_identity id) {
  host_error ignored;
  const auto after = h.look_at(aside, ignored);
  if (!after || after->present || after->link) return false;
  const auto home = h.look_at(host_name, ignored);
  return home && home->present && !home->link && home->leads_to == id;
}

set_aside_state put_back_set_aside(host& h, std::string_view host_name, file_identity id,
                                   host_error& why) {
  const std::string aside = h.set_aside_of(host_name);
  if (aside.empty()) return set_aside_state::none;
  const auto there = h.look_at(aside, why);
  if (!there) return set_aside_state::failed;
  if (!there->present || !(there->leads_to == id)) return set_aside_state::none;
  if (!h.put_back(host_name, why) && !put_back_made(h, aside, host_name, id)) {
    return why.code == EEXIST ? set_aside_state::name_taken : set_aside_state::failed;
  }
  // Durable before the record that asked for it is cleared.
  return h.sync_dir_of(host_name, why) ? set_aside_state::restored : set_aside_state::failed;
}

}  // namespace logput
