// What keeps a transfer whole on Windows: Ctrl-C and Ctrl-Break that end a
// run only between blocks, locks between LOGPUT runs, and the store of the
// intent record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/windows/calls.h"

namespace logput {

// Ctrl-C and Ctrl-Break are caught and only remembered, so that an append
// in progress can be taken back before the run ends. Closing the console
// window, logging off and shutting down are left to the system, which ends
// the program whatever a handler does; the intent record settles those.
void install_console_handler();
// What the handler does with a console event: TRUE for the two it takes.
BOOL WINAPI on_console_event(DWORD event);
// SIGINT for the first Ctrl-C, SIGBREAK for a Ctrl-Break, or 0.
int console_interruption();
// Forgets an event taken; the tests raise events in their own process.
void forget_console_interruption();

// LOGPUT's locks lie on one byte far beyond the end of any file: a Windows
// lock over the bytes themselves would make other programs' writes there
// fail, not wait.
inline constexpr std::uint64_t lock_offset = std::uint64_t{1} << 62;
// That lock, exclusive for other LOGPUT runs until the handle closes.
// `wait` waits for it until a console event comes (busy); unsupported,
// with `why`, when the file system cannot lock.
guard_result lock_exclusive(windows_calls& calls, HANDLE file, bool wait, host_error& why);

// A run's lock lies on a hidden file of its folder, longer than 8.3: no
// scan lists it, no DOS program sees it by name. Gone with the last run
// that has it open, a crashed one too.
inline constexpr const wchar_t* run_lock_name = L"logput-run.lock";
// Takes the run lock of the file at `path` (a folder's run_lock_name),
// opened into `file` when it is not open yet: busy while another run
// holds it, or while the file goes with the run that held it.
guard_result lock_folder_run(windows_calls& calls, const std::wstring& path, HANDLE& file);

// The file of the current directory's intent record:
// "<volume serial>-<file index>.intent" in %LOCALAPPDATA%\logput, made when
// missing; out of any folder the scan or a DOS program sees; the folder
// made when missing, if `make`. nullopt, `why` set, when there is no such
// place.
std::optional<std::wstring> intent_record_path(windows_calls& calls, host_error& why,
                                               bool make = true);
// The name of the record file of the folder whose identity is `dir`.
std::wstring record_file_name(const file_identity& dir);

// The record file, kept open for the run. Empty means no record.
class intent_file {
 public:
  explicit intent_file(windows_calls& calls) : calls_(calls) {}
  ~intent_file();
  intent_file(const intent_file&) = delete;
  intent_file& operator=(const intent_file&) = delete;

  // Opens (or, if `make`, creates) the record file at `path`; with
  // `make` false, none open and true when there is no file.
  bool open(const std::wstring& path, host_error& why, bool make = true);
  // Opens it to read only, for a look; none open when there is no file.
  bool open_to_read(const std::wstring& path, host_error& why);
  bool is_open() const { return file_ != INVALID_HANDLE_VALUE; }
  const std::wstring& path() const { return path_; }
  // Closes it; `remove` removes it too when it holds no record, for a run
  // that held its lock.
  void close(bool remove);
  HANDLE handle() const { return file_; }
  std::optional<std::string> load(host_error& why);
  // Replaces what it holds; `durable` puts it on stable storage first.
  bool save(std::string_view bytes, bool durable, host_error& why);
  bool clear(host_error& why);

 private:
  windows_calls& calls_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  bool empty_ = false;  // it was seen to hold no record
};

}  // namespace logput
