#include "host/windows/files.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "host/windows/guards.h"
#include "host/windows/text.h"
#include "text/texts.h"

namespace logput {

namespace {

// Reads of this size keep up with the disk; a block stays valid until the
// call after next, so two buffers take turns.
constexpr DWORD read_size = 1 << 20;
constexpr DWORD write_size = 1 << 20;

class handle_guard {
 public:
  explicit handle_guard(windows_calls& calls, HANDLE h = INVALID_HANDLE_VALUE)
      : calls_(&calls), h_(h) {}
  ~handle_guard() { reset(); }
  handle_guard(const handle_guard&) = delete;
  handle_guard& operator=(const handle_guard&) = delete;
  handle_guard& operator=(HANDLE h) {
    reset();
    h_ = h;
    return *this;
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  bool reset() {
    if (!valid()) return true;
    return calls_->close(release()) != 0;
  }

 private:
  windows_calls* calls_;
  HANDLE h_;
};

host_error refusal(int code, std::string_view reason) { return {code, std::string(reason)}; }

host_error last_error() { return windows_error(::GetLastError()); }

std::optional<std::uint64_t> size_of(HANDLE h, windows_calls& calls) {
  LARGE_INTEGER size{};
  if (!calls.file_size(h, &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

HANDLE open_existing(windows_calls& calls, const std::wstring& path, DWORD access,
                     DWORD flags = 0) {
  return calls.create_file(path.c_str(), access, share_all, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | flags);
}

// Whether a file is marked to go when its last handle closes, after a mark
// reported as failed, which may have been made all the same: where the
// system does not say, the mark is taken back to be sure; when even that
// fails, it counts as made (a log kept twice beats one lost).
bool marked(HANDLE h, windows_calls& calls) {
  const DWORD code = ::GetLastError();
  FILE_STANDARD_INFO info{};
  const bool pending = (calls.standard_info(h, &info) && info.DeletePending) ||
                       !calls.mark_for_deletion(h, false);
  ::SetLastError(code);
  return pending;
}

host_error not_plain(const handle_facts& facts) {
  return refusal((facts.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EINVAL,
                 text::not_plain_file);
}

class windows_input : public input_file {
 public:
  windows_input(HANDLE h, std::wstring path, file_identity id, std::uint64_t offset,
                windows_calls& calls)
      : calls_(calls), file_(calls, h), held_(calls), path_(std::move(path)), id_(id),
        offset_(offset) {}

  std::optional<byte_span> next_block() override {
    std::vector<unsigned char>& buffer = buffers_[turn_];
    if (buffer.empty()) buffer.resize(read_size);
    DWORD n = 0;
    if (!calls_.read_file(file_.get(), buffer.data(), read_size, &n)) {
      error_ = last_error();
      return std::nullopt;
    }
    offset_ += n;
    turn_ ^= 1;
    return byte_span(buffer.data(), n);
  }

  bool intact() override {
    const auto now = size_of(file_.get(), calls_);
    if (!now) {
      error_ = last_error();
      return false;
    }
    if (*now >= offset_) return true;
    error_ = refusal(EIO, text::cut_short);
    return false;
  }

  file_identity identity() const override { return id_; }

  std::string host_name() const override { return wide_to_utf8(path_).value_or(""); }

  std::uint64_t read_to() const override { return offset_; }

  // A second handle that shares reading and deletion, not writing: it
  // cannot be had while another program has the log open to write (a
  // sharing violation: busy), and while it is open such an open fails. It
  // is also the handle the log is deleted through.
  guard_result hold() override {
    held_ = open_entry(GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE);
    holds_ = held_.valid();
    if (holds_) return guard_result::held;
    const DWORD code = ::GetLastError();
    error_ = windows_error(code);
    return code == ERROR_SHARING_VIOLATION ? guard_result::busy : guard_result::unsupported;
  }
  bool held() const override { return holds_; }
  // Held, no other program can open the log to write; readers do no harm.
  bool disturbed() override { return false; }
  // NTFS logs the deletion with the file's own record: nothing to sync.
  bool sync_removal() override { return true; }

  // By the held handle, opened by name after the read; a log that was not
  // held, by its name's own entry now (a link's own, not what it leads to:
  // a link to the log is not the log that was read).
  std::optional<file_facts> facts() override {
    handle_guard entry(calls_);
    if (!held_.valid()) entry = open_entry(DELETE | FILE_READ_ATTRIBUTES, share_all);
    const HANDLE h = held_.valid() ? held_.get() : entry.get();
    const auto facts = h != INVALID_HANDLE_VALUE ? facts_of(h, calls_) : std::nullopt;
    if (!facts) {
      error_ = last_error();
      return std::nullopt;
    }
    return file_facts{facts->size, 1, facts->id,
                      (facts->attributes & FILE_ATTRIBUTE_READONLY) != 0};
  }

  // What goes is the file held, whatever its name names by now.
  bool removes_by_name() const override { return false; }
  std::optional<name_facts> look_at_name(bool) override { return unsupported(); }
  bool set_aside() override { return unsupported().has_value(); }
  bool put_back() override { return unsupported().has_value(); }

  // Unheld, the entry is taken by its name again, and only the file that
  // was read is marked.
  bool remove_name(bool) override {
    if (!held_.valid()) {
      held_ = open_entry(DELETE | FILE_READ_ATTRIBUTES, share_all);
      const auto facts = held_.valid() ? facts_of(held_.get(), calls_) : std::nullopt;
      if (!facts) {
        error_ = last_error();
        held_.reset();
        return false;
      }
      if (!(facts->id == id_)) {
        error_ = refusal(0, text::name_taken);
        held_.reset();
        return false;
      }
    }
    if (!calls_.mark_for_deletion(held_.get()) && !marked(held_.get(), calls_)) {
      error_ = last_error();
      if (!holds_) held_.reset();
      return false;
    }
    // Marked, it goes when its last handle closes, whatever the closes say.
    // The held handle, which lets nobody write, closes last: wine opens a
    // file marked so by its name, and a writer let in before that last
    // close would write into a file about to go.
    file_.reset();
    held_.reset();
    return true;
  }

 private:
  HANDLE open_entry(DWORD access, DWORD share) {
    return calls_.create_file(path_.c_str(), access, share, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  }

  std::optional<name_facts> unsupported() {
    error_ = {ENOTSUP, std::string(text::not_on_this_system)};
    return std::nullopt;
  }

  windows_calls& calls_;
  handle_guard file_;
  handle_guard held_;
  bool holds_ = false;
  std::wstring path_;
  file_identity id_;
  std::uint64_t offset_;
  std::vector<unsigned char> buffers_[2];
  std::size_t turn_ = 0;
};

// Two handles on the target: one that may only append, so that every write
// lands at the end whoever else appends, and one kept to take the append
// back (set the end of file back, or delete a file this append created),
// which stays open until a close has worked.
class windows_output : public output_file {
 public:
  windows_output(HANDLE append, HANDLE keep, std::wstring path, bool created,
                 const handle_facts& facts, windows_calls& calls)
      : calls_(calls), append_(calls, append), keep_(calls, keep), path_(std::move(path)),
        created_(created), id_(facts.id), size_at_open_(facts.size) {}

  std::uint64_t size_at_open() const override { return size_at_open_; }
  file_identity identity() const override { return id_; }
  std::string host_name() const override { return wide_to_utf8(path_).value_or(""); }
  bool created() const override { return created_; }

  // Held until the keep handle closes.
  guard_result try_lock() override { return lock_exclusive(calls_, keep_.get(), false, error_); }

  // Windows has nothing that makes other programs' opens wait: a share
  // mode without writing would make vuz izede's own opens of its log fail.
  // Not held, and not worth a note on every run: every write then ends at
  // a line end, so that another program's append lands between our lines.
  guard_result hold_off_others() override { return guard_result::busy; }
  void let_others_in() override {}

  // A file removed by another run stays until its last handle closes, in
  // the state "delete pending": that counts as no link left.
  std::optional<file_facts> facts() override {
    const auto facts = facts_of(keep_.get(), calls_);
    FILE_STANDARD_INFO info{};
    if (!facts || !calls_.standard_info(keep_.get(), &info)) {
      fail();
      return std::nullopt;
    }
    const std::uint64_t links = info.DeletePending ? 0 : info.NumberOfLinks;
    return file_facts{facts->size, links, facts->id,
                      (facts->attributes & FILE_ATTRIBUTE_READONLY) != 0};
  }

  // A name whose file is about to go opens nothing (access denied).
  std::optional<name_facts> look_at_name() override {
    handle_guard named(calls_, open_existing(calls_, path_, FILE_READ_ATTRIBUTES));
    if (!named.valid()) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_ACCESS_DENIED) return name_facts{};
      fail(code);
      return std::nullopt;
    }
    const auto facts = facts_of(named.get(), calls_);
    if (!facts) {
      fail();
      return std::nullopt;
    }
    return name_facts{true, false, facts->id, {}};
  }

  // The pieces are gathered into one buffer first: the line-end repair
  // cuts a log at every CR pair, and a system call a piece would crawl.
  bool write(std::span<const byte_span> pieces, std::uint64_t& written) override {
    gathered_.clear();
    for (const byte_span piece : pieces) gathered_.insert(gathered_.end(), piece.begin(), piece.end());
    written = 0;
    while (written < gathered_.size()) {
      const DWORD size =
          static_cast<DWORD>(std::min<std::uint64_t>(gathered_.size() - written, write_size));
      DWORD done = 0;
      const BOOL ok = calls_.write_file(append_.get(), gathered_.data() + written, size, &done);
      written += done;
      if (!ok) return fail();
      if (done == 0) return fail(ERROR_WRITE_FAULT);
    }
    return true;
  }

  bool read_back(std::uint64_t offset, std::span<unsigned char> into) override {
    DWORD n = 0;
    if (!calls_.seek(keep_.get(), offset) ||
        !calls_.read_file(keep_.get(), into.data(), static_cast<DWORD>(into.size()), &n))
      return fail();
    return n == into.size() || fail(ERROR_HANDLE_EOF);
  }

  bool truncate(std::uint64_t length) override {
    return calls_.set_end_of_file(keep_.get(), length) || fail();
  }

  // Marked, the file goes when its last handle closes; NTFS logs that with
  // the file's own record.
  bool remove_name() override {
    return calls_.mark_for_deletion(keep_.get()) || marked(keep_.get(), calls_) || fail();
  }

  // Opened sharing no writing, it cannot be had while another has it open
  // to write: a removed file lives on while handles are open to it (and a
  // system may not tell them so).
  guard_result hold_alone() override {
    append_.reset();
    keep_.reset();
    keep_ = calls_.create_file(path_.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (keep_.valid()) return guard_result::held;
    const DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return guard_result::busy;
    fail(code);
    return guard_result::failed;
  }

  // The data and the file's own record; NTFS logs a new name with it, so
  // the folder needs no flush of its own.
  bool sync_data() override { return calls_.flush(keep_.get()) != 0 || fail(); }
  bool sync_name() override { return true; }

  bool close() override {
    if (!append_.reset()) return fail();  // keep_ stays for taking back
    // All was written through the other handle, and it closed: this one
    // wrote nothing, and whether its close works changes nothing.
    keep_.reset();
    return true;
  }

  void release() override {
    append_.reset();
    keep_.reset();
  }

  // The keep handle outlives a failed close.
  bool is_open() const override { return keep_.valid(); }
  bool reopen() override { return keep_.valid(); }

 private:
  bool fail(DWORD code = ::GetLastError()) {
    error_ = windows_error(code);
    return false;
  }

  windows_calls& calls_;
  handle_guard append_;
  handle_guard keep_;
  std::wstring path_;
  bool created_;
  file_identity id_;
  std::uint64_t size_at_open_;
  std::vector<unsigned char> gathered_;
};

}  // namespace

host_error windows_error(DWORD code) {
  int errno_value = EIO;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: errno_value = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno_value = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno_value = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno_value = ENOSPC; break;
    case ERROR_WRITE_PROTECT: errno_value = EROFS; break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: errno_value = EINVAL; break;
    case ERROR_FILENAME_EXCED_RANGE: errno_value = ENAMETOOLONG; break;
    default: break;
  }
  wchar_t* words = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::wstring reason = n > 0 && words != nullptr ? std::wstring(words, n) : L"";
  if (words != nullptr) ::LocalFree(words);
  // One line: the system ends its words with a full stop and CR LF.
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' ||
                             reason.back() == L' ' || reason.back() == L'.'))
    reason.pop_back();
  std::replace(reason.begin(), reason.end(), L'\r', L' ');
  std::replace(reason.begin(), reason.end(), L'\n', L' ');
  if (reason.empty()) return {errno_value, "error " + std::to_string(code)};
  return {errno_value, wide_to_cp932_lossy(reason)};
}

std::optional<handle_facts> facts_of(HANDLE handle, windows_calls& calls) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!calls.file_information(handle, &info)) return std::nullopt;
  handle_facts facts;
  facts.id = {info.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.attributes = info.dwFileAttributes;
  return facts;
}

bool is_plain_file(HANDLE handle, const handle_facts& facts, windows_calls& calls) {
  return calls.file_type(handle) == FILE_TYPE_DISK &&
         (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::unique_ptr<input_file> open_windows_input(const std::wstring& path, windows_calls& calls,
                                               host_error& why, std::uint64_t offset,
                                               std::uint64_t* size) {
  handle_guard h(calls, open_existing(calls, path, GENERIC_READ));
  if (!h.valid()) {
    why = last_error();
    return nullptr;
  }
  const auto facts = facts_of(h.get(), calls);
  if (!facts) {
    why = last_error();
    return nullptr;
  }
  if (!is_plain_file(h.get(), *facts, calls)) {
    why = not_plain(*facts);
    return nullptr;
  }
  if (offset != 0 && !calls.seek(h.get(), offset)) {
    why = last_error();
    return nullptr;
  }
  if (size != nullptr) *size = facts->size;
  return std::make_unique<windows_input>(h.release(), path, facts->id, offset, calls);
}

std::unique_ptr<output_file> open_windows_output(const std::wstring& path, bool exists,
                                                 windows_calls& calls, host_error& why) {
  // Read too: after a write reported as failed, what landed is looked at.
  constexpr DWORD keep_access = FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES;
  bool created = false;
  handle_guard keep(calls);
  if (!exists) {
    keep = calls.create_file(path.c_str(), keep_access | DELETE, share_all, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL);
    created = keep.valid();
  }
  if (!keep.valid()) keep = open_existing(calls, path, keep_access);
  if (!keep.valid()) {
    why = last_error();
    return nullptr;
  }
  const auto refuse = [&](host_error error) -> std::unique_ptr<output_file> {
    why = std::move(error);
    if (created) calls.mark_for_deletion(keep.get());
    return nullptr;
  };
  const auto facts = facts_of(keep.get(), calls);
  if (!facts) return refuse(last_error());
  if (!is_plain_file(keep.get(), *facts, calls)) return refuse(not_plain(*facts));
  // The read-only attribute holds even where the system would let this
  // user write.
  if (!created && (facts->attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return refuse(refusal(EACCES, text::is_read_only));
  handle_guard append(calls, open_existing(calls, path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES));
  if (!append.valid()) return refuse(last_error());
  const auto appended = facts_of(append.get(), calls);
  if (!appended) return refuse(last_error());
  if (!(appended->id == facts->id)) return refuse(refusal(0, text::name_taken));
  return std::make_unique<windows_output>(append.release(), keep.release(), path, created,
                                          *facts, calls);
}

std::unique_ptr<output_file> open_recorded_windows_file(const std::wstring& path,
                                                        windows_calls& calls, host_error& why) {
  handle_guard h(calls, open_existing(calls, path, FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | DELETE,
                                      FILE_FLAG_OPEN_REPARSE_POINT));
  if (!h.valid()) {
    why = last_error();
    return nullptr;
  }
  const auto facts = facts_of(h.get(), calls);
  if (!facts) {
    why = last_error();
    return nullptr;
  }
  return std::make_unique<windows_output>(INVALID_HANDLE_VALUE, h.release(), path, false, *facts,
                                          calls);
}

}  // namespace logput
