#include "transfer/target_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "text/texts.h"

namespace logput {

append_target::append_target(std::unique_ptr<output_file> file)
    : file_(std::move(file)), created_(file_->created() && file_->size_at_open() == 0),
      start_(file_->size_at_open()), end_(start_) {}

append_target::~append_target() {
  if (!settled_) roll_back();
}

bool append_target::fail() {
  error_ = file_->error();
  return false;
}

bool append_target::refuse(std::string_view why) {
  error_ = {0, std::string(why)};
  return false;
}

guard_result append_target::lock() {
  const guard_result r = file_->try_lock();
  if (r == guard_result::busy) return r;
  if (r != guard_result::held) error_ = file_->error();
  locked_ = r == guard_result::held;
  // Another run may have appended while we waited for the lock: our append
  // starts behind its bytes, and a roll back must leave them. A look at the
  // name that finds the open file gives its facts as well, and serves
  // still_named() after it.
  locked_name_ = file_->look_at_name();
  const bool named_here = locked_name_ && locked_name_->present && locked_name_->file &&
                          locked_name_->leads_to == file_->identity();
  const auto now = named_here ? locked_name_->file : file_->facts();
  if (!now) {
    fail();
    return guard_result::failed;
  }
  if (now->size != start_) {
    start_ = end_ = now->size;
    created_ = false;
  }
  locked_facts_ = now;
  return r;
}

guard_result append_target::hold_off_others() {
  const guard_result r = file_->hold_off_others();
  if (r != guard_result::held) error_ = file_->error();
  return r;
}

std::optional<bool> append_target::still_named() {
  // Just after the lock its facts and the look at its name are still fresh.
  auto by_handle = std::exchange(locked_facts_, std::nullopt);
  auto named = std::exchange(locked_name_, std::nullopt);
  if (!by_handle) by_handle = file_->facts();
  if (!by_handle) {
    fail();
    return std::nullopt;
  }
  if (by_handle->links == 0) return false;
  if (!named) named = file_->look_at_name();
  if (!named) {
    fail();
    return std::nullopt;
  }
  return named->present && named->leads_to == by_handle->id;
}

bool append_target::write(std::span<const byte_span> pieces) {
  std::uint64_t written = 0;
  const bool ok = file_->write(pieces, written);
  end_ += written;
  if (ok) return true;
  fail();
  count_what_landed(pieces, written);
  return false;
}

// After a write reported as failed: what of the pieces past `skip` bytes
// reached the file all the same is ours to take back, once the bytes there
// are the ones offered.
void append_target::count_what_landed(std::span<const byte_span> pieces, std::uint64_t skip) {
  const auto now = file_->facts();
  if (!now || now->size <= end_) return;
  std::uint64_t grown = now->size - end_;
  std::uint64_t at = end_;
  std::vector<unsigned char> there;
  for (byte_span piece : pieces) {
    if (grown == 0) break;
    if (skip >= piece.size()) {
      skip -= piece.size();
      continue;
    }
    piece = piece.subspan(static_cast<std::size_t>(skip));
    skip = 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(grown, piece.size()));
    there.resize(n);
    if (!file_->read_back(at, there) || std::memcmp(there.data(), piece.data(), n) != 0) return;
    at += n;
    grown -= n;
  }
  if (grown == 0) end_ = at;
}

bool append_target::sync() {
  // A new file is durable only once its name is.
  return sync_data() && (!created_ || sync_name());
}

bool append_target::sync_data() { return file_->sync_data() || fail(); }

bool append_target::sync_name() { return file_->sync_name() || fail(); }

bool append_target::close() {
  if (!file_->close()) return fail();  // still to be taken back, by the file's name
  settled_ = true;
  return true;
}

void append_target::keep() {
  file_->let_others_in();
  file_->release();
  settled_ = true;
}

bool append_target::cut(std::uint64_t length) {
  if (file_->truncate(length)) return true;
  // A cut reported as failed may have been made.
  const host_error failed = file_->error();
  const auto now = file_->facts();
  if (now && now->size == length) return true;
  error_ = failed;
  return false;
}

// Whether a removal reported as failed was made all the same.
bool append_target::gone() {
  const host_error failed = file_->error();
  const auto now = file_->facts();
  if (now && now->links == 0) return true;
  error_ = failed;
  return false;
}

// Whether the file holds just what it had and what we wrote: a program
// that appended meanwhile would lose its bytes to the cut.
bool append_target::untouched_by_others() {
  const auto now = file_->facts();
  if (!now) return fail();
  return now->size == end_ || refuse(text::written_meanwhile);
}

// Removes the file this append made, emptied first: where a removed file
// lives on while another program has it open, and may then be written to
// by a run that opened it meanwhile, it is left to that run, empty.
bool append_target::remove_made_file() {
  if (end_ > 0 && !cut(0)) return false;
  switch (file_->hold_alone()) {
    case guard_result::busy:
      return true;
    case guard_result::failed:
      return fail();
    case guard_result::held: {
      // Opened again by its name: it must still be ours, and empty.
      const auto now = file_->facts();
      if (!now) return fail();
      if (!(now->id == identity()) || now->size != 0) return true;
      break;
    }
    case guard_result::unsupported: {
      const auto by_handle = file_->facts();
      const auto named = by_handle ? file_->look_at_name() : std::nullopt;
      if (!named) return fail();
      // Removed already, or its name another file's now: nothing of ours
      // is left to remove, and the other file is not ours to touch.
      if (!named->present || !(named->leads_to == by_handle->id)) return true;
      break;
    }
  }
  return file_->remove_name() || gone();
}

bool append_target::take_back_to(std::uint64_t length) {
  if (settled_) return false;  // closed for good: nothing left to take back
  settled_ = true;
  // Our own cut would break our lease and wait for ourselves.
  file_->let_others_in();
  if (!file_->is_open()) {
    // A failed close leaves no descriptor: the file is found again by its
    // name, and must be the one we appended to. The lock went with the
    // descriptor, and is taken again before any cut.
    locked_ = false;
    if (!file_->reopen()) return fail();
    const auto again = file_->facts();
    if (!again) {
      fail();
      file_->release();
      return false;
    }
    if (!(again->id == identity())) {
      file_->release();
      return refuse(text::name_taken);
    }
  }
  const auto done = [&](bool ok) {
    file_->release();
    return ok;
  };
  const bool remove = created_ && length == 0;
  if (length > end_ || length < start_) return done(refuse(text::written_meanwhile));
  if (end_ == length && !remove) return done(true);  // nothing of ours to take back
  // Only under the lock: a run that waits for it has opened the file and
  // looks again once it has the lock. A file we made and never wrote is
  // left to a run that holds it now.
  if (!locked_) {
    const guard_result r = file_->try_lock();
    if (r == guard_result::busy) return done(end_ == length);
    // No cut without the lock: the record stays for the next run.
    if (r == guard_result::failed) return done(fail());
  }
  if (!untouched_by_others()) return done(false);
  return done(remove ? remove_made_file() : cut(length));
}

bool append_target::cut_back_to(std::uint64_t length) {
  if (settled_ || !file_->is_open()) return refuse(text::written_meanwhile);
  if (length > end_ || length < start_) return refuse(text::written_meanwhile);
  if (end_ == length) return true;
  // Our own cut would break our lease and wait for ourselves.
  file_->let_others_in();
  if (!untouched_by_others() || !cut(length)) return false;
  end_ = length;
  return true;
}

bool append_target::cut_to(std::uint64_t length) {
  // Durable before the record that asked for it is cleared.
  return cut(length) && (file_->sync_data() || fail());
}

bool append_target::remove_file() {
  if (!file_->remove_name() && !gone()) return false;
  return file_->sync_name() || fail();
}

bool append_target::remove_made_target() {
  // Durably empty first: left to a run that has it open, it must not come
  // back with the killed run's bytes after a power cut.
  if (!cut_to(0)) return false;
  end_ = 0;
  return remove_made_file() && (file_->sync_name() || fail());
}

bool cut_back_recorded(host& h, std::string_view host_name, file_identity id,
                       std::uint64_t length, std::uint64_t size_now, recorded_cut how,
                       host_error& why) {
  auto opened = h.open_recorded_target(host_name, why);
  if (!opened) return false;
  if (!(opened->identity() == id)) {
    why = {0, std::string(text::name_taken)};
    return false;
  }
  append_target file(std::move(opened));
  const auto refused = [&](host_error error) {
    why = std::move(error);
    file.keep();
    return false;
  };
  switch (file.lock()) {
    case guard_result::held:
    case guard_result::unsupported:
      break;
    case guard_result::busy:
      return refused({EWOULDBLOCK, std::string(text::locked_by_another)});
    case guard_result::failed:
      return refused(file.error());
  }
  const auto named = file.still_named();
  if (!named) return refused(file.error());
  if (!*named) return refused({0, std::string(text::name_taken)});
  if (file.size() != size_now) return refused({0, std::string(text::written_meanwhile)});
  const bool done = how == recorded_cut::to_length     ? file.cut_to(length)
                    : how == recorded_cut::made_target ? file.remove_made_target()
                                                       : file.remove_file();
  if (!done) return refused(file.error());
  file.keep();
  return true;
}

}  // namespace logput
