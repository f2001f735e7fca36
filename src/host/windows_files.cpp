#include "host/windows_files.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace logput {

namespace {

// Reads of this size keep up with the disk; a block stays valid until the
// call after next, so two buffers take turns.
constexpr DWORD read_size = 1 << 20;
constexpr DWORD write_size = 1 << 20;

class handle_guard {
 public:
  explicit handle_guard(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~handle_guard() { reset(); }
  handle_guard(const handle_guard&) = delete;
  handle_guard& operator=(const handle_guard&) = delete;
  handle_guard& operator=(handle_guard&& other) noexcept {
    reset();
    h_ = other.release();
    return *this;
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  bool reset() {
    if (!valid()) return true;
    return ::CloseHandle(release()) != 0;
  }

 private:
  HANDLE h_;
};

std::uint64_t size_of(HANDLE h) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) return UINT64_MAX;
  return static_cast<std::uint64_t>(size.QuadPart);
}

HANDLE open_existing(const std::wstring& path, DWORD access, DWORD flags = 0) {
  return ::CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

bool mark_for_deletion(HANDLE h) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

class windows_input : public input_file {
 public:
  windows_input(HANDLE h, file_identity id) : file_(h), id_(id) {}

  std::optional<byte_span> next_block() override {
    std::vector<unsigned char>& buffer = buffers_[turn_];
    if (buffer.empty()) buffer.resize(read_size);
    DWORD n = 0;
    if (!::ReadFile(file_.get(), buffer.data(), read_size, &n, nullptr)) return std::nullopt;
    offset_ += n;
    turn_ ^= 1;
    return byte_span(buffer.data(), n);
  }

  bool intact() const override {
    const std::uint64_t now = size_of(file_.get());
    return now != UINT64_MAX && now >= offset_;
  }

  file_identity identity() const override { return id_; }

 private:
  handle_guard file_;
  file_identity id_;
  std::uint64_t offset_ = 0;
  std::vector<unsigned char> buffers_[2];
  std::size_t turn_ = 0;
};

// Two handles on the target: one that may only append, so that every write
// lands at the end whoever else appends, and one kept to take the append
// back (set the end of file back, or delete a file this append created),
// which stays open until a close has worked.
class windows_output : public output_file {
 public:
  windows_output(HANDLE append, HANDLE keep, bool created, const handle_facts& facts)
      : append_(append), keep_(keep), created_(created), id_(facts.id),
        original_size_(facts.size), size_(facts.size) {}

  ~windows_output() override {
    if (keep_.valid()) roll_back();
  }

  std::uint64_t size() const override { return size_; }
  file_identity identity() const override { return id_; }

  bool write(std::span<const byte_span> pieces) override {
    for (const byte_span piece : pieces) {
      for (std::size_t done = 0; done < piece.size();) {
        const DWORD size =
            static_cast<DWORD>(std::min<std::size_t>(piece.size() - done, write_size));
        DWORD written = 0;
        if (!::WriteFile(append_.get(), piece.data() + done, size, &written, nullptr) ||
            written == 0)
          return false;
        done += written;
        size_ += written;
      }
    }
    return true;
  }

  // The data and the file's own record; NTFS logs a new name with it, so
  // the folder needs no flush of its own.
  bool sync() override { return ::FlushFileBuffers(keep_.get()) != 0; }

  bool close() override {
    if (!append_.reset()) return false;  // keep_ stays for the roll-back
    return keep_.reset();
  }

  bool roll_back() override {
    if (!keep_.valid()) return false;  // closed for good: nothing left to take back
    append_.reset();
    // Someone who appended meanwhile would lose their bytes to the cut.
    bool ok = size_of(keep_.get()) == size_;
    if (ok && created_) {
      ok = mark_for_deletion(keep_.get());
    } else if (ok) {
      LARGE_INTEGER at{};
      at.QuadPart = static_cast<LONGLONG>(original_size_);
      ok = ::SetFilePointerEx(keep_.get(), at, nullptr, FILE_BEGIN) && ::SetEndOfFile(keep_.get());
    }
    return keep_.reset() && ok;
  }

 private:
  handle_guard append_;
  handle_guard keep_;
  bool created_;
  file_identity id_;
  std::uint64_t original_size_;
  std::uint64_t size_;
};

}  // namespace

std::optional<handle_facts> facts_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  handle_facts facts;
  facts.id = {info.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.attributes = info.dwFileAttributes;
  return facts;
}

bool is_plain_file(HANDLE handle, const handle_facts& facts) {
  return ::GetFileType(handle) == FILE_TYPE_DISK &&
         (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::unique_ptr<input_file> open_windows_input(const std::wstring& path) {
  handle_guard h(open_existing(path, GENERIC_READ));
  if (!h.valid()) return nullptr;
  const auto facts = facts_of(h.get());
  if (!facts || !is_plain_file(h.get(), *facts)) return nullptr;
  return std::make_unique<windows_input>(h.release(), facts->id);
}

std::unique_ptr<output_file> open_windows_output(const std::wstring& path, bool exists) {
  constexpr DWORD keep_access = FILE_WRITE_DATA | FILE_READ_ATTRIBUTES;
  bool created = false;
  handle_guard keep;
  if (!exists) {
    keep = handle_guard(::CreateFileW(path.c_str(), keep_access | DELETE, share_all, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    created = keep.valid();
  }
  if (!keep.valid()) keep = handle_guard(open_existing(path, keep_access));
  if (!keep.valid()) return nullptr;
  const auto facts = facts_of(keep.get());
  // The read-only attribute is honoured even where the system would let
  // this user write.
  bool usable = facts && is_plain_file(keep.get(), *facts) &&
                (created || (facts->attributes & FILE_ATTRIBUTE_READONLY) == 0);
  handle_guard append(usable ? open_existing(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES)
                             : INVALID_HANDLE_VALUE);
  if (usable) {
    const auto appended = append.valid() ? facts_of(append.get()) : std::nullopt;
    usable = appended && appended->id == facts->id;  // the path still names the file
  }
  if (!usable) {
    if (created) mark_for_deletion(keep.get());
    return nullptr;
  }
  return std::make_unique<windows_output>(append.release(), keep.release(), created, *facts);
}

delete_result delete_windows_file(const std::wstring& path, file_identity id, std::uint64_t size) {
  // Checked through the link, as the log was read; a link itself is what
  // goes, never the file it names.
  handle_guard h(open_existing(path, DELETE | FILE_READ_ATTRIBUTES));
  if (!h.valid()) return delete_result::failed;
  const auto facts = facts_of(h.get());
  if (!facts) return delete_result::failed;
  if (!(facts->id == id) || facts->size != size) return delete_result::changed;
  if ((facts->attributes & FILE_ATTRIBUTE_READONLY) != 0) return delete_result::failed;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    h = handle_guard(open_existing(path, DELETE, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!h.valid()) return delete_result::failed;
  }
  if (!mark_for_deletion(h.get())) return delete_result::failed;
  return h.reset() ? delete_result::deleted : delete_result::failed;
}

}  // namespace logput
