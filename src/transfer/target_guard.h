// A target as an append uses it: locked, checked once locked, written, and
// taken back under its lock so that only this run's own bytes are ever cut.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "host/host.h"

namespace logput {

class append_target {
 public:
  explicit append_target(std::unique_ptr<output_file> file);
  // Dropped without close() or keep(), what was written is taken back.
  ~append_target();
  append_target(const append_target&) = delete;
  append_target& operator=(const append_target&) = delete;

  // Its length now: what it had at the lock (or the open) and what this
  // append wrote since.
  std::uint64_t size() const { return end_; }
  // The length this append started from.
  std::uint64_t start() const { return start_; }
  file_identity identity() const { return file_->identity(); }
  std::string host_name() const { return file_->host_name(); }
  // The open made the file, and it holds nobody else's bytes: a file made
  // by this open that holds bytes already is another run's too.
  bool created() const { return created_; }

  // Tries the lock once (busy while another run holds it); once held, the
  // length is read again: another run may have appended while we waited,
  // and a file with its bytes is no longer ours alone to remove.
  guard_result lock();
  guard_result hold_off_others();
  // Whether the name still names the file that is open and the file is
  // still linked: another run may have removed the file it made between
  // our open and our lock. nullopt when that cannot be seen.
  std::optional<bool> still_named();
  // Writes all pieces; after a write reported as failed, what reached the
  // file counts as this append's when its bytes are the ones offered.
  bool write(std::span<const byte_span> pieces);
  // Puts what was written on stable storage (and the name of a file this
  // open created).
  bool sync();
  // Its two halves, for a batch that syncs each directory once.
  bool sync_data();
  bool sync_name();
  void start_sync() { file_->start_sync(); }
  bool close();
  // Gives up taking back: what was written stays, as after a close, also
  // when the close failed.
  void keep();

  // Takes back everything written since the lock.
  bool roll_back() { return take_back_to(start_); }
  // Cuts the file back to `length` (from start() up to size()), under its
  // lock, when it holds just what it had and what this append wrote; a
  // file the open made, taken back to 0, is removed while its name names
  // it. Nothing written past `length`, nothing changes, but a file the
  // open made, still empty, goes when its lock can be had at once. Works
  // after a failed close too (the file found again by its name, and only
  // when it is the same file). False when it failed, or when someone else
  // wrote to the file meanwhile: their bytes are not cut off with ours.
  // Once only: the target is settled after it.
  bool take_back_to(std::uint64_t length);
  // Cuts the file back to `length` as take_back_to does, but keeps it
  // open and locked for a later append or its close; a file the open made
  // stays, empty, for those. Let in meanwhile, other programs are to be
  // held off again.
  bool cut_back_to(std::uint64_t length);

  // For a file a record kept: cuts it to `length`, durably, or removes it
  // by its name, durably. A call reported as failed is looked at: what it
  // did counts.
  bool cut_to(std::uint64_t length);
  bool remove_file();
  // A target a killed run made: emptied durably, then removed unless
  // another run has it open (that run appends into it, and a file removed
  // under it would go with its last handle, and the log with it).
  bool remove_made_target();

  const host_error& error() const { return error_; }

 private:
  bool fail();
  bool refuse(std::string_view why);
  bool cut(std::uint64_t length);
  bool gone();
  bool remove_made_file();
  void count_what_landed(std::span<const byte_span> pieces, std::uint64_t skip);
  bool untouched_by_others();

  std::unique_ptr<output_file> file_;
  bool created_;
  bool locked_ = false;
  std::optional<file_facts> locked_facts_;  // taken by lock(), used once by still_named()
  std::optional<name_facts> locked_name_;   // likewise
  bool settled_ = false;  // closed or kept for good, or taken back
  std::uint64_t start_;
  std::uint64_t end_;
  host_error error_;
};

// What settling does with a file a record kept.
enum class recorded_cut {
  to_length,    // a target: back to the recorded length
  made_target,  // a target the killed run made: emptied, removed if nobody has it open
  hidden_log,   // a moved log left under its hidden name: removed as it is
};

// Cuts the file a record kept as `how` says (durably), under its lock,
// while its name names the file `id` and it is `size_now` long (as when
// its tail was compared): another run's append is never cut.
bool cut_back_recorded(host& h, std::string_view host_name, file_identity id,
                       std::uint64_t length, std::uint64_t size_now, recorded_cut how,
                       host_error& why);

}  // namespace logput
