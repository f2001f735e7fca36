/*
 * Carries out host requests on Windows: DOS paths come in as code page 932 bytes, the lookup turns
 * them into UTF-16 host paths, and the file layer opens those through one shared calls object.
 * Recorded names skip that lookup, being UTF-8 host names already. The run's own intent record is
 * opened on first need, which also joins the store where other folders' records are found. The run
 * lock and that record are held until destruction, and whether the lock was obtained decides how
 * the record is closed.
 */
#include "host/windows/host.h"

#include <shellapi.h>

#include <cerrno>
#include <tuple>

#include "host/dos_path.h"
#include "host/path_walk.h"
#include "host/windows/files.h"
#include "host/windows/text.h"
#include "host/windows/watcher.h"
#include "text/texts.h"

namespace logput {

std::vector<std::string> windows_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide_args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // An empty vector, without even the program name, means the command line could not be split.
  if (wide_args == nullptr) return args;
  for (int i = 0; i < count; ++i) {
    const std::wstring_view arg = wide_args[i];
    // Each argument yields one entry, an empty string if it has neither form, so positions match
    // the command line.
    args.push_back(wide_to_cp932(arg).value_or(wide_to_utf8(arg).value_or("")));
  }
  ::LocalFree(wide_args);
  return args;
}

windows_host::windows_host()
    : windows_host(::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE)) {}

windows_host::windows_host(HANDLE out, HANDLE err, windows_calls& calls)
    : system_host(std::tuple(out), std::tuple(err)),
      calls_(calls),
      intents_(calls),
      others_(calls) {
  // The base class has built the lookup by now, on the system's own calls; from here it shares the
  // calls given to this host.
  lookup_.use_calls(calls);
}

windows_host::~windows_host() {
  // A record file left empty goes with the run that held its lock.
  intents_.close(run_locked_);
  // Released last, so the record is closed while this folder is still locked against another run.
  if (run_lock_ != INVALID_HANDLE_VALUE) calls_.close(run_lock_);
}

// A name or value with no converted form looks the same as a variable that is not set; one set to
// nothing gives an empty string.
std::optional<std::string> windows_host::get_env(std::string_view name) {
  const auto wide_name = cp932_to_wide(name);
  if (!wide_name) return std::nullopt;
  const auto value = environment_value(*wide_name);
  if (!value) return std::nullopt;
  // DOS sees the value in code page 932; one that has no such form cannot
  // name anything DOS could.
  return wide_to_cp932(*value);
}

std::unique_ptr<input_file> windows_host::open_read(std::string_view dos_path, host_error& why) {
  // Matches only the exact name the last scan handed on. Where two files share a DOS name, this
  // opens the one the scan chose; any other spelling, or a path with a folder, goes through
  // resolve.
  if (const auto listed = lookup_.listed_as(dos_path)) {
    auto in = open_windows_input(*listed, calls_, why);
    if (in || why.code != ENOENT) return in;  // gone since the scan: the name's file now
  }
  lookup_failure failed;
  const auto where = lookup_.resolve(dos_path, false, &failed);
  // A path can resolve although its last name is missing, and the lookup then reports no error, so
  // one is supplied here.
  if (!where || !where->exists) {
    why = where ? windows_error(ERROR_FILE_NOT_FOUND) : failed.error;
    return nullptr;
  }
  return open_windows_input(where->host_path, calls_, why);
}

std::unique_ptr<output_file> windows_host::open_append(std::string_view dos_path,
                                                       host_error& why) {
  lookup_failure failed;
  const auto where = lookup_.resolve(dos_path, false, &failed);
  if (!where) {
    why = failed.error;
    return nullptr;
  }
  auto out = open_windows_output(where->host_path, where->exists, calls_, why);
  // A new file refused: its folder is what refuses.
  if (!out && !where->exists && why.code == EACCES) {
    // For D:\LOGS\A.LOG the message names the folder as typed, then D:\LOGS in brackets, then the
    // system's own reason, which is read before it is overwritten.
    const std::wstring& path = where->host_path;
    why.reason = std::string(text::directory_word) + directory_of(dos_path) + " (" +
                 dos_form(path.substr(0, path.find_last_of(L'\\'))) +
                 std::string(text::directory_refuses) + why.reason;
  }
  return out;
}

intent_file* windows_host::intents(host_error& why) {
  if (intents_.is_open()) return &intents_;
  const auto path = intent_record_path(calls_, why);
  if (!path || !intents_.open(*path, why)) return nullptr;
  // Reached once per opening, since an open record returns early above. Joining leaves a new token
  // in the store, which makes other runs list it afresh.
  others_.join(*path);
  return &intents_;
}

guard_result windows_host::lock_run() {
  // The lock's name is given without a folder, so it lies in whatever directory is current at this
  // call.
  const guard_result locked = lock_folder_run(calls_, run_lock_name, run_lock_);
  run_locked_ = locked == guard_result::held;
  return locked;
}

std::optional<std::string> windows_host::load_intent(host_error& why) {
  intent_file* file = intents(why);
  if (file == nullptr) return std::nullopt;
  return file->load(why);
}

bool windows_host::save_intent(std::string_view bytes, bool durable, host_error& why) {
  intent_file* file = intents(why);
  return file != nullptr && file->save(bytes, durable, why);
}

bool windows_host::clear_intent(host_error& why) {
  intent_file* file = intents(why);
  return file != nullptr && file->clear(why);
}

std::string windows_host::run_dir_name() {
  std::wstring here;
  // An empty result stands for a folder that cannot be read or named; a record's lock_run refuses
  // such a name as not absolute.
  if (!calls_.current_directory(here)) return {};
  return wide_to_utf8(here).value_or(std::string());
}

std::vector<std::unique_ptr<other_record>> windows_host::other_records(host_error& why) {
  why = {};
  // The store is the one this folder's own record is in, which an append
  // makes next anyway.
  if (!others_.joined() && intents(why) == nullptr) return {};
  // An empty list can mean no other records or a failed listing; `why` tells them apart.
  return others_.list(why);
}

std::unique_ptr<input_file> windows_host::open_recorded(std::string_view host_name,
                                                        std::uint64_t offset, std::uint64_t& size,
                                                        host_error& why) {
  const auto path = utf8_to_wide(host_name);
  // Text that is not valid UTF-8 is reported like a missing file, and `size` is then left as the
  // caller had it.
  if (!path || path->empty()) {
    why = windows_error(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return open_windows_input(*path, calls_, why, offset, &size);
}

std::unique_ptr<output_file> windows_host::open_recorded_target(std::string_view host_name,
                                                               host_error& why) {
  const auto path = utf8_to_wide(host_name);
  if (!path || path->empty()) {
    why = windows_error(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return open_recorded_windows_file(*path, calls_, why);
}

std::string windows_host::shown_name(std::string_view host_name) {
  const auto wide = utf8_to_wide(host_name);
  // A name that cannot be decoded is shown as its raw bytes rather than dropped.
  return wide ? wide_to_cp932_lossy(*wide) : std::string(host_name);
}

int windows_host::interruption() { return console_interruption(); }

void windows_host::pause(unsigned milliseconds) {
  // An interruption already noted skips the wait; one that comes during the sleep does not shorten
  // it.
  if (console_interruption() == 0) ::Sleep(milliseconds);
}

// The input's hold keeps late openers out here: nothing is set aside, and
// the rules never wait.
void windows_host::pause_briefly(unsigned) {}

path_facts windows_host::examine(std::string_view dos_path) {
  lookup_failure why;
  const auto where = lookup_.resolve(dos_path, false, &why);
  if (!where) return examined(why);
  const DWORD attributes = calls_.file_attributes(where->host_path.c_str());
  entry_kind kind = entry_kind::nothing;
  std::optional<handle_facts> seen;
  FILETIME written{};
  // Asked twice because the entry may vanish between the lookup and this look; it then counts as
  // nothing.
  if (where->exists && attributes != INVALID_FILE_ATTRIBUTES) {
    kind = entry_kind::directory;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      // Opened for its attributes alone, not its data. An entry that cannot be opened, or is no
      // plain file, becomes `other`.
      const HANDLE h = calls_.create_file(where->host_path.c_str(), FILE_READ_ATTRIBUTES,
                                          share_all, OPEN_EXISTING, 0);
      if (h != INVALID_HANDLE_VALUE) seen = facts_of(h, calls_);
      kind = seen && is_plain_file(h, *seen, calls_) ? entry_kind::file : entry_kind::other;
      if (kind == entry_kind::file) calls_.file_times(h, &written);
      if (h != INVALID_HANDLE_VALUE) calls_.close(h);
    }
  }
  // Whether the folder's access list lets this user delete shows only when
  // trying; the read-only attribute is what LOGPUT itself heeds.
  path_facts facts = examined(dos_form(where->host_path), kind,
                              (attributes & FILE_ATTRIBUTE_READONLY) != 0, true);
  // This kind is set only when `seen` holds facts, so reading them here is sound; other kinds keep
  // what `examined` filled in.
  if (kind == entry_kind::file) {
    facts.identity = seen->id;
    facts.size = seen->size;
    // Joins the two 32-bit halves into one count of 100-nanosecond steps: high 1 and low 5 give
    // 4294967301.
    facts.modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  }
  return facts;
}

std::unique_ptr<dir_watcher> windows_host::watch_current_dir(host_error& why) {
  // Watching uses its own set of system calls, so the calls object given to the constructor has no
  // effect here.
  return watch_windows_dir(system_windows_watch_calls(), why);
}

}  // namespace logput
