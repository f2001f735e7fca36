// What the dry run sees of the host on Windows: who may do what with a file,
// whether another program holds it so that a move could not, and a left
// intent record. Windows tells most of this only to an open: each look is
// an open that reads and writes nothing, closed at once.
#include "host/windows/files.h"
#include "host/windows/host.h"
#include "text/texts.h"

namespace logput {

namespace {

// Empty when the file can be opened so, else the system's words; a sharing
// violation sets `shared_out`.
std::string refused_open(windows_calls& calls, const std::wstring& path, DWORD access,
                         DWORD share, DWORD flags, bool* shared_out = nullptr) {
  const HANDLE h =
      calls.create_file(path.c_str(), access, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags);
  if (h != INVALID_HANDLE_VALUE) {
    calls.close(h);
    return {};
  }
  const DWORD code = ::GetLastError();
  if (shared_out != nullptr) *shared_out = code == ERROR_SHARING_VIOLATION;
  return windows_error(code).reason;
}

}  // namespace

path_outlook windows_host::look_ahead(std::string_view dos_path) {
  path_outlook ahead;
  ahead.facts = examine(dos_path);
  using what = path_facts::what;
  if (ahead.facts.kind != what::file && ahead.facts.kind != what::nothing) return ahead;
  const auto where = resolve(dos_path);
  if (!where) return ahead;
  const std::wstring& path = where->host_path;
  if (ahead.facts.kind == what::nothing) {
    std::wstring dir = path.substr(0, path.find_last_of(L'\\'));
    if (dir.size() == 2) dir += L'\\';  // "D:" is the current folder of D:, not its root
    ahead.cannot_write =
        refused_open(calls_, dir, FILE_ADD_FILE, share_all, FILE_FLAG_BACKUP_SEMANTICS);
    ahead.write_by_directory = !ahead.cannot_write.empty();
    return ahead;
  }
  const bool read_only = ahead.facts.read_only;
  ahead.cannot_read = refused_open(calls_, path, GENERIC_READ, share_all, 0);
  ahead.cannot_write = read_only ? std::string(text::is_read_only)
                                 : refused_open(calls_, path, FILE_APPEND_DATA, share_all, 0);
  // As a move holds the log: a program that has it open to write, or
  // without letting it be deleted, keeps it from being moved.
  bool shared = false;
  const std::string held = refused_open(calls_, path, GENERIC_READ | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        FILE_FLAG_OPEN_REPARSE_POINT, &shared);
  ahead.in_use = shared;
  if (read_only) {
    ahead.cannot_delete = text::is_read_only;
  } else if (!shared) {
    ahead.cannot_delete = held;
  }
  return ahead;
}

std::optional<std::string> windows_host::peek_intent(host_error& why) {
  const auto path = intent_record_path(calls_, why, false);
  if (!path) return std::nullopt;
  intent_file record(calls_);
  if (!record.open_to_read(*path, why)) return std::nullopt;
  if (!record.is_open()) return std::string();
  return record.load(why);
}

}  // namespace logput
