/*
 * Remembers console interruptions, takes byte locks that keep runs apart, and stores a small
 * record outside the folder it belongs to. The console handler only notes an event, and a waiting
 * lock loop polls for it. The record's path comes from the identity of the current directory, and
 * an intent_file must be open before it is loaded, saved or cleared. What those three learn about
 * emptiness decides whether close may delete the file.
 */
#include "host/windows/guards.h"

#include <atomic>
#include <csignal>

#include "host/windows/files.h"
#include "host/windows/text.h"

namespace logput {

namespace {

// 0 while no event is noted. Atomic because Windows runs the console handler on a thread of its
// own.
std::atomic<int> first_event{0};

host_error last_error() { return windows_error(::GetLastError()); }

// Lowest digit first, each put in front: 26 gives "a", then "1a". The loop tests at its end so
// that 0 gives "0" and not an empty string.
std::wstring hex(std::uint64_t value) {
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring out;
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

// A drive, a colon and a separator: "C:\x" passes, while "C:x", which depends on the drive's
// current directory, and "\\server\share" do not.
bool is_absolute(std::wstring_view path) {
  return path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
  int signal = 0;
  if (event == CTRL_C_EVENT) signal = SIGINT;
  if (event == CTRL_BREAK_EVENT) signal = SIGBREAK;
  if (signal == 0) return FALSE;
  int none = 0;
  // Swaps only from 0, so the first event stays: Ctrl-Break after Ctrl-C still reads as SIGINT.
  // TRUE then keeps the system's default handler from ending the process.
  first_event.compare_exchange_strong(none, signal);
  return TRUE;
}

void install_console_handler() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

int console_interruption() { return first_event.load(); }

void forget_console_interruption() { first_event.store(0); }

guard_result lock_exclusive(windows_calls& calls, HANDLE file, bool wait, host_error& why) {
  for (;;) {
    if (calls.lock_byte(file, lock_offset)) return guard_result::held;
    const DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION) {
      why = windows_error(code);
      return guard_result::unsupported;
    }
    // LockFileEx's own wait cannot be interrupted: poll instead.
    if (!wait || console_interruption() != 0) return guard_result::busy;
    ::Sleep(10);
  }
}

std::optional<std::wstring> intent_record_path(windows_calls& calls, host_error& why, bool make) {
  wchar_t base[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
  // 0 means unset or empty. A value too long for the buffer returns the size it needs, so n must
  // be checked before base is read up to n.
  if (n == 0 || n >= MAX_PATH || !is_absolute(std::wstring_view(base, n))) {
    why = {0, "LOCALAPPDATA names no folder"};
    return std::nullopt;
  }
  const std::wstring dir = std::wstring(base, n) + L"\\logput";
  // With `make` false a missing folder goes unnoticed here; intent_file::open then meets
  // ERROR_PATH_NOT_FOUND and takes it as no record file.
  if (make && !calls.make_dir(dir.c_str()) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    why = last_error();
    why.reason = wide_to_cp932_lossy(dir) + ": " + why.reason;
    return std::nullopt;
  }
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE here = calls.create_file(L".", FILE_READ_ATTRIBUTES, share_all, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS);
  if (here == INVALID_HANDLE_VALUE) {
    why = last_error();
    return std::nullopt;
  }
  const auto facts = facts_of(here, calls);
  // The error is taken before the close, which may set another.
  if (!facts) why = last_error();
  calls.close(here);
  if (!facts) return std::nullopt;
  return dir + L"\\" + record_file_name(facts->id);
}

std::wstring record_file_name(const file_identity& dir) {
  // The hyphen keeps pairs apart: 0x1 and 0x23 give "1-23", 0x12 and 0x3 give "12-3".
  return hex(dir.device) + L"-" + hex(dir.inode) + L".intent";
}

// On busy from the lock itself, `file` stays open, and a later call with it only tries the lock
// again.
guard_result lock_folder_run(windows_calls& calls, const std::wstring& path, HANDLE& file) {
  if (file == INVALID_HANDLE_VALUE)
    file = calls.create_file(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, share_all,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
  if (file == INVALID_HANDLE_VALUE) {
    // There, but not to be opened: going, as the run that held it ends.
    const bool going = ::GetLastError() == ERROR_ACCESS_DENIED &&
                       calls.file_attributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    return going ? guard_result::busy : guard_result::unsupported;
  }
  host_error why;
  return lock_exclusive(calls, file, false, why);
}

intent_file::~intent_file() { close(false); }

void intent_file::close(bool remove) {
  if (!is_open()) return;
  calls_.close(file_);
  file_ = INVALID_HANDLE_VALUE;
  // No handle here shares deletion: while another run has the file open,
  // to find the lock taken, this fails and the file stays.
  if (remove && empty_) calls_.delete_file(path_.c_str());
}

bool intent_file::open(const std::wstring& path, host_error& why, bool make) {
  path_ = path;
  // A second run opens it too, to find the run lock taken. One that comes
  // while a run that ended removes it waits for that moment to pass.
  for (int attempt = 0;; ++attempt) {
    file_ = calls_.create_file(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE,
                               make ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    // Means something only if the open failed, so is_open() is asked alongside it below.
    const DWORD code = ::GetLastError();
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    if (!is_open() && !make && missing) return true;
    const bool removing = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
    // Up to 21 tries with 20 pauses of 5 ms, so a lasting refusal is reported after roughly a
    // tenth of a second.
    if (is_open() || !removing || attempt == 20) break;
    ::Sleep(5);
  }
  if (is_open()) return true;
  why = last_error();
  why.reason = wide_to_cp932_lossy(path) + ": " + why.reason;
  return false;
}

bool intent_file::open_to_read(const std::wstring& path, host_error& why) {
  file_ = calls_.create_file(path.c_str(), GENERIC_READ, share_all, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL);
  const DWORD code = ::GetLastError();
  if (is_open() || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  why = windows_error(code);
  why.reason = wide_to_cp932_lossy(path) + ": " + why.reason;
  return false;
}

// An empty string means no record, nullopt a failed read. Only reaching the end of the file
// settles `empty_`.
std::optional<std::string> intent_file::load(host_error& why) {
  if (!calls_.seek(file_, 0)) {
    why = last_error();
    return std::nullopt;
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!calls_.read_file(file_, buffer, sizeof buffer, &n)) {
      why = last_error();
      return std::nullopt;
    }
    if (n == 0) {
      empty_ = bytes.empty();
      return bytes;
    }
    bytes.append(buffer, n);
    if (bytes.size() > (1u << 20)) return bytes;  // no record is this large: damage
  }
}

bool intent_file::save(std::string_view bytes, bool durable, host_error& why) {
  // Set before anything is touched: if a step below fails, close must not delete what may be part
  // of a record.
  empty_ = false;
  // Emptied first, then written: its checksum tells a torn record, and
  // it is empty here but after a crash.
  if (!calls_.set_end_of_file(file_, 0)) {
    why = last_error();
    return false;
  }
  // A write may take fewer bytes than asked, so the rest is offered again; one that takes none
  // counts as a failure, or the loop would never end.
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    if (!calls_.write_file(file_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                           &n)) {
      why = last_error();
      return false;
    }
    if (n == 0) {
      why = windows_error(ERROR_WRITE_FAULT);
      return false;
    }
    done += n;
  }
  if (durable && !calls_.flush(file_)) {
    why = last_error();
    return false;
  }
  return true;
}

bool intent_file::clear(host_error& why) {
  // If the cut fails, the record may still be there, so the file no longer counts as empty and
  // close keeps it.
  empty_ = calls_.set_end_of_file(file_, 0) != 0;
  if (empty_) return true;
  why = last_error();
  return false;
}

}  // namespace logput
