// The narrow interface through which LOGPUT reaches the operating system.
// Everything above it speaks DOS paths and code page 932 bytes; the POSIX
// implementation (host/posix/host.h) maps them onto the host, and the tests swap
// in fakes.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_types.h"
#include "host/watcher.h"
#include "text/texts.h"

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

  // How far it has been read: the length a deletion expects it to have.
  virtual std::uint64_t read_to() const = 0;

  // For a move: from here until it is deleted or dropped, no other program
  // opens the file unseen. busy when one has it open now.
  virtual guard_result hold() = 0;
  // Whether hold() holds it.
  virtual bool held() const = 0;
  // Whether another program opened the file since hold(), or the hold was lost.
  virtual bool disturbed() = 0;

  // The small steps the deletion of a log is made of (src/transfer/
  // log_removal.h decides in which order, and what each outcome means).
  // The file that is open, by its descriptor or handle: for a log the
  // host deletes by handle, the entry held (a link's own, not its file's).
  virtual std::optional<file_facts> facts() = 0;
  // Whether the deletion goes by the log's name (POSIX: an unlink), so
  // that its name must be looked at; false where it goes by the held
  // handle, whatever the name names by now (Windows).
  virtual bool removes_by_name() const = 0;
  // What the log's name (`aside`: the name set_aside() gives it) names
  // now, a link followed; a look only. nullopt when the look failed.
  virtual std::optional<name_facts> look_at_name(bool aside) = 0;
  // Renames the log to its set-aside name, and back; neither replaces a
  // file. Only where host::set_aside_of gives a name.
  virtual bool set_aside() = 0;
  virtual bool put_back() = 0;
  // Removes the log's name (`aside`: its set-aside name): an unlink; on
  // Windows, the held handle marked for deletion (unheld, the name's entry
  // is opened for it and must be the file read; a mark reported failed is
  // looked at, and taken back when that cannot be seen), after which the
  // file goes with its handles.
  virtual bool remove_name(bool aside) = 0;
  // Puts a removal on stable storage (a sync of the log's directory where
  // the host needs one). Logs of one directory share it: one call, after
  // the last of them went, does for all.
  virtual bool sync_removal() { return true; }

  // Why the last call that failed failed.
  const host_error& error() const { return error_; }

 protected:
  host_error error_;
};

// A file that is only read (a stretch of another, one in memory): never
// held, never deleted; every step of a deletion refuses.
class read_only_input : public input_file {
 public:
  guard_result hold() override { return guard_result::unsupported; }
  bool held() const override { return false; }
  bool disturbed() override { return false; }
  std::optional<file_facts> facts() override { return std::nullopt; }
  bool removes_by_name() const override { return false; }
  std::optional<name_facts> look_at_name(bool) override { return std::nullopt; }
  bool set_aside() override { return false; }
  bool put_back() override { return false; }
  bool remove_name(bool) override { return false; }
};

// A file opened for appending ("a+b"): every write lands at its end. Its
// operations are the host's small steps, each one call or a look; the
// rules of an append over them (the lock and what it finds, taking back)
// are src/transfer/target_guard.h's.
class output_file {
 public:
  // Dropped, the file is closed, nothing else.
  virtual ~output_file() = default;
  // Its length when the open looked at it.
  virtual std::uint64_t size_at_open() const = 0;
  virtual file_identity identity() const = 0;
  virtual std::string host_name() const = 0;  // as input_file::host_name
  virtual bool created() const = 0;  // the open made the file
  // A lock against other LOGPUT runs, tried once: busy while another run
  // holds it. Held until the file is closed.
  virtual guard_result try_lock() = 0;
  // Where the host can, other programs that open the file wait (busy when
  // one has it open now), until let_others_in or the close.
  virtual guard_result hold_off_others() = 0;
  virtual void let_others_in() = 0;
  // The open file, by its descriptor or handle (its link count 0 once it
  // is removed, or marked to go).
  virtual std::optional<file_facts> facts() = 0;
  // What the file's name names now: the entry itself, a link not followed.
  virtual std::optional<name_facts> look_at_name() = 0;
  // Writes all pieces, in order; `written` is what the system said it
  // wrote. False at the first failure.
  virtual bool write(std::span<const byte_span> pieces, std::uint64_t& written) = 0;
  // Reads `into.size()` bytes from `offset`: what a write reported as
  // failed may have left there. False unless all were read.
  virtual bool read_back(std::uint64_t offset, std::span<unsigned char> into) = 0;
  virtual bool truncate(std::uint64_t length) = 0;
  // Removes the file's name (Windows: marks its handle for deletion, a
  // mark reported failed looked at as for input_file::remove_name).
  virtual bool remove_name() = 0;
  // Where a removed file lives on while another program has it open
  // (Windows): closes this file's handles and takes one by its name that
  // lets nobody write; busy while another has it open to write. Elsewhere
  // unsupported, and nothing changes.
  virtual guard_result hold_alone() = 0;
  // Puts what was written on stable storage; sync_name the file's name
  // too, where a new name needs it (a sync of its directory).
  virtual bool sync_data() = 0;
  virtual bool sync_name() = 0;
  // Starts putting what was written on stable storage, without waiting and
  // without saying whether it will get there (sync_data says that): a batch
  // starts every target's before it syncs the first, so that the syncs
  // share the file system's journal commits instead of one each.
  virtual void start_sync() {}
  // Closes it, every failure said; after one, no descriptor is left
  // (is_open), and reopen opens its name again. release closes without
  // looking.
  virtual bool close() = 0;
  virtual void release() = 0;
  virtual bool is_open() const = 0;
  virtual bool reopen() = 0;
  // Why the last call that failed failed.
  const host_error& error() const { return error_; }

 protected:
  host_error error_;
};

// A record another run of this user keeps for another working directory.
// A run that appends behind a killed run's copy would have that copy judged
// another's bytes and kept, and the killed run's log appended again: so a
// run that locks a target first settles a record left for it elsewhere.
class other_record {
 public:
  virtual ~other_record() = default;
  // What it held when it was listed or, once locked, when it was locked.
  virtual const std::string& bytes() const = 0;
  // Takes the run lock of the directory `dir` (the host's name a record
  // keeps for it), when that is the directory this record belongs to:
  // held once the run there is over (the bytes are then read again), busy
  // while it goes on; failed or unsupported when the directory is gone, is
  // another, or cannot be locked. Held until this is dropped.
  virtual guard_result lock_run(std::string_view dir) = 0;
  // `name`, a host name the record keeps relative to its directory, as
  // this run names it; as it is when it is not relative.
  virtual std::string host_name_in(std::string_view name) const = 0;
  // Once locked: clears the record, settled.
  virtual bool clear(host_error& why) = 0;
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
  // Only names `wanted` takes, when there is one: a directory holds many
  // thousands of other files, and they are passed over before they are
  // copied. The look-alike warning is the same either way.
  virtual std::optional<std::vector<std::string>> list_current_dir(const name_filter& wanted) = 0;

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
  // The host's name for the current directory, kept in a record for a run
  // elsewhere that may have to settle it; empty when there is none.
  virtual std::string run_dir_name() { return {}; }
  // The records of this user's runs in other directories that hold one
  // now; none where the host keeps no such store.
  virtual std::vector<std::unique_ptr<other_record>> other_records(host_error& why) {
    why = {};
    return {};
  }
  // A file by the host name a record kept, read from `offset`; `size` is
  // set to its length.
  virtual std::unique_ptr<input_file> open_recorded(std::string_view host_name,
                                                    std::uint64_t offset, std::uint64_t& size,
                                                    host_error& why) = 0;
  // The host name a move sets the log `host_name` aside under for the
  // moment before its deletion; empty when the host sets none aside.
  virtual std::string set_aside_of(std::string_view host_name) = 0;
  // What the host name names now, a link followed; a look only.
  virtual std::optional<name_facts> look_at(std::string_view /*host_name*/, host_error& why) {
    why = {ENOTSUP, std::string(text::not_on_this_system)};
    return std::nullopt;
  }
  // Renames the log `host_name` set aside (set_aside_of) back to its name,
  // never over another file (why.code EEXIST when one has it).
  virtual bool put_back(std::string_view /*host_name*/, host_error& why) {
    why = {ENOTSUP, std::string(text::not_on_this_system)};
    return false;
  }
  // Syncs the directory of `host_name`, where the host needs that for a
  // rename or removal there to last.
  virtual bool sync_dir_of(std::string_view /*host_name*/, host_error& why) {
    why = {};
    return true;
  }
  // The host name a log is set aside under now, when it is there as the
  // file `id`; a look only.
  virtual std::optional<std::string> set_aside_log(std::string_view host_name,
                                                   file_identity id) = 0;
  // A file a record kept, opened by its name to be cut back (try_lock,
  // facts, look_at_name, truncate, remove_name, the syncs; nothing is
  // written through it).
  virtual std::unique_ptr<output_file> open_recorded_target(std::string_view host_name,
                                                            host_error& why) = 0;
  // A host name as the console shows it, for notes.
  virtual std::string shown_name(std::string_view host_name) = 0;
  // The signal (or console event) that asked the run to end, or 0.
  virtual int interruption() = 0;
  // Waits `milliseconds`, or less when a signal comes.
  virtual void pause(unsigned milliseconds) = 0;
  // Waits `microseconds`, a signal or not: a moment for a late opener.
  virtual void pause_briefly(unsigned microseconds) = 0;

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
