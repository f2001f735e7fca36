// The narrow interface through which LOGPUT reaches the operating system.
// Everything above it speaks DOS paths and code page 932 bytes; the POSIX
// implementation (host/posix/host.h) maps them onto the host, and the tests swap
// in fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_types.h"
#include "host/watcher.h"

namespace logput {

// A file opened for reading ("rb").
class input_file {
 public:
  virtual ~input_file() = default;
  // The next stretch of the file, valid until the call after next (so that
  // a writer can hold its pieces back to a write boundary); empty at the
  // end. nullopt when reading failed, a file cut short under us included.
  virtual std::optional<byte_span> next_block() = 0;
  // Whether the file still holds every byte delivered. A mapped file cut
  // short inside its last page reads as zeros there, and no signal says so.
  virtual bool intact() = 0;
  virtual file_identity identity() const = 0;
  // The host's own name of the file, kept in the intent record; nothing
  // above the host reads it.
  virtual std::string host_name() const = 0;

  // For a move: from here until it is deleted or dropped, no other program
  // opens the file unseen. busy when one has it open now.
  virtual guard_result hold() = 0;
  // Whether another program opened the file since hold(), or the hold was lost.
  virtual bool disturbed() = 0;
  // Deletes the file while it is still open, when its name still names it,
  // it holds just the bytes read and nobody opened it since hold(). Never
  // deletes a read-only file.
  virtual delete_result remove() = 0;
  // Puts a deletion remove() made on stable storage (a sync of the log's
  // directory where the host needs one).
  virtual bool sync_removal() { return true; }

  // Why the last call that failed failed.
  const host_error& error() const { return error_; }

 protected:
  host_error error_;
};

// A file opened for appending ("a+b"): every write lands at its end.
class output_file {
 public:
  // An output file dropped without close() or roll_back() is rolled back.
  virtual ~output_file() = default;
  // Its length now: what it had when opened plus what has been written.
  virtual std::uint64_t size() const = 0;
  virtual file_identity identity() const = 0;
  virtual std::string host_name() const = 0;  // as input_file::host_name
  virtual bool created() const = 0;  // the open made the file
  // Until close or roll_back: other LOGPUT runs wait for the file (a lock),
  // and, where the host can, other programs that open it wait too (busy when
  // one has it open now). lock() tries once: busy while another run holds
  // it; once held, size() is the length the file has then.
  virtual guard_result lock() = 0;
  virtual guard_result hold_off_others() = 0;
  // Whether the target's name still names the file that is open and the
  // file is still linked: another run may have removed the file it made
  // between our open and our lock. nullopt when that cannot be seen.
  virtual std::optional<bool> still_named() = 0;
  // Writes all pieces, in order; false when any byte could not be written.
  virtual bool write(std::span<const byte_span> pieces) = 0;
  // Puts what was written on stable storage (and the name of a file this
  // open created).
  virtual bool sync() = 0;
  virtual bool close() = 0;
  // Takes back everything written since the lock: cuts the file back to
  // its length then, or removes it when the open created it, under the
  // lock. Works after a failed close too. Nothing written, nothing is
  // changed, but a file the open made, still empty, is removed when its
  // lock can be had at once. False when that failed, or when someone else
  // wrote to the file meanwhile: their bytes are not cut off with ours.
  virtual bool roll_back() = 0;
  // Gives up taking back: what was written stays, as after a close, also
  // when the close failed.
  virtual void keep() = 0;
  // For a file a record kept: cuts it to `length`, or removes it by its name
  // and makes that durable. A call reported as failed is looked at: what it
  // did counts.
  virtual bool cut_to(std::uint64_t length) = 0;
  virtual bool remove_file() = 0;
  // Why the last call that failed failed.
  const host_error& error() const { return error_; }

 protected:
  host_error error_;
};

class host {
 public:
  virtual ~host() = default;

  // The value of the environment entry named exactly `name`.
  virtual std::optional<std::string> get_env(std::string_view name) = 0;
  // The current directory as a DOS path ("C:\\LOG" or "C:\\"); nullopt when
  // it cannot be read.
  virtual std::optional<std::string> get_current_dir() = 0;
  // Whether the current directory is the directory `dos_path` names or lies
  // below it, links and aliases seen through.
  virtual bool current_dir_within(std::string_view dos_path) = 0;
  // The DOS names of the plain files of the current directory, in the order
  // the scan hands them on, taken at once; nullopt when it cannot be read.
  virtual std::optional<std::vector<std::string>> list_current_dir() = 0;

  // Opens never block (a FIFO, a device) and open plain files only; `why`
  // says what went wrong when they return null.
  virtual std::unique_ptr<input_file> open_read(std::string_view dos_path, host_error& why) = 0;
  virtual std::unique_ptr<output_file> open_append(std::string_view dos_path,
                                                   host_error& why) = 0;

  // The current directory, exclusively for this run against other runs,
  // until the host goes.
  virtual guard_result lock_run() = 0;
  // The intent record of this directory, kept where no scan or DOS program
  // sees it: its bytes (empty when there is none), replaced, cleared.
  // `durable` puts it on stable storage before save returns.
  virtual std::optional<std::string> load_intent(host_error& why) = 0;
  virtual bool save_intent(std::string_view bytes, bool durable, host_error& why) = 0;
  virtual bool clear_intent(host_error& why) = 0;
  // A file by the host name a record kept, read from `offset`; `size` is
  // set to its length.
  virtual std::unique_ptr<input_file> open_recorded(std::string_view host_name,
                                                    std::uint64_t offset, std::uint64_t& size,
                                                    host_error& why) = 0;
  // The host name a move sets the log `host_name` aside under for the
  // moment before its deletion; empty when the host sets none aside.
  virtual std::string set_aside_of(std::string_view host_name) = 0;
  // Puts back a log a move set aside, when it is still there as the file
  // `id` and its name is free.
  virtual set_aside_state restore_set_aside(std::string_view host_name, file_identity id,
                                            host_error& why) = 0;
  // The host name a log is set aside under now, when it is there as the
  // file `id`; a look only.
  virtual std::optional<std::string> set_aside_log(std::string_view host_name,
                                                   file_identity id) = 0;
  // A file a record kept, opened to be cut back (lock, size, still_named,
  // cut_to, remove_file; nothing is written through it); null unless its
  // name names the file `id`.
  virtual std::unique_ptr<output_file> open_recorded_target(std::string_view host_name,
                                                            file_identity id,
                                                            host_error& why) = 0;
  // A host name as the console shows it, for notes.
  virtual std::string shown_name(std::string_view host_name) = 0;
  // The signal (or console event) that asked the run to end, or 0.
  virtual int interruption() = 0;
  // Waits `milliseconds`, or less when a signal comes.
  virtual void pause(unsigned milliseconds) = 0;

  virtual path_facts examine(std::string_view dos_path) = 0;
  // For the dry run; looks only.
  virtual path_outlook look_ahead(std::string_view dos_path) = 0;
  // The intent record of this directory as it is, read without making,
  // locking or changing anything: empty when there is none.
  virtual std::optional<std::string> peek_intent(host_error& why) = 0;

  // Forgets what it learnt of directories, so that the next look sees
  // them as a new run would: a watch's passes trust no older view.
  virtual void look_afresh() {}
  // Starts watching the current directory. A watcher that cannot have
  // events (`why` says why) still sleeps until its timeout or a signal;
  // null when this host cannot watch at all.
  virtual std::unique_ptr<dir_watcher> watch_current_dir(host_error& why) {
    why = {};
    return nullptr;
  }

  // Standard output, code page 932 bytes.
  virtual void write_out(std::string_view text) = 0;
  // Standard error, code page 932 bytes.
  virtual void write_err(std::string_view text) = 0;
  // Writes out what standard output still holds; false when it failed.
  virtual bool flush_out() = 0;
  // Why writing standard output failed, in the system's words.
  virtual std::string out_failure() = 0;
};

}  // namespace logput
