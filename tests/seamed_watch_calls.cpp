/*
 * Stands between the watcher and the system's calls to lose events as the environment asks.
 * Suppression keeps the request from reaching the system; an overflow lets the real call finish,
 * then replaces its answer, so the changes it carried are gone.
 */
#include "seamed_watch_calls.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace logput::testing {

watch_seam watch_seam::from_environment() {
  watch_seam seam;
  const char* given = std::getenv("LOGPUT_WATCH_SEAM");
  if (given == nullptr) return seam;
  const std::string s(given);
  seam.suppress = s == "suppress";
  // 9 is the length of "overflow:", so "overflow:3" gives 3; text that is no number gives 0, which
  // leaves overflows off.
  if (s.starts_with("overflow:")) seam.overflow_every = std::atoi(s.c_str() + 9);
  return seam;
}

#ifdef _WIN32

BOOL seamed_watch_calls::read_changes(HANDLE dir, void* buffer, DWORD size,
                                      OVERLAPPED* pending) {
  if (seam_.suppress) return TRUE;  // asked, and never answered
  return windows_watch_calls::read_changes(dir, buffer, size, pending);
}

BOOL seamed_watch_calls::changes_read(HANDLE dir, OVERLAPPED* pending, DWORD* bytes) {
  if (seam_.suppress) {
    ::SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  const BOOL answered = windows_watch_calls::changes_read(dir, pending, bytes);
  // A failed or unfinished answer stops the test before `++answers_`, so with 3 the 3rd, 6th and
  // 9th successful answers are replaced.
  if (!answered || seam_.overflow_every <= 0 || ++answers_ % seam_.overflow_every != 0)
    return answered;
  if (++overflows_ % 2 == 0) {
    ::SetLastError(ERROR_NOTIFY_ENUM_DIR);
    return FALSE;
  }
  *bytes = 0;
  return TRUE;
}

#else

int seamed_watch_calls::inotify_add_watch(int fd, const char* path, std::uint32_t mask) {
  if (seam_.suppress) return 1;  // as if watched; nothing ever comes
  return watch_calls::inotify_add_watch(fd, path, mask);
}

ssize_t seamed_watch_calls::read(int fd, void* buffer, std::size_t size) {
  const ssize_t n = watch_calls::read(fd, buffer, size);
  // Counts reads, not events: one read may carry several, all dropped together.
  if (n <= 0 || seam_.overflow_every <= 0 || ++answers_ % seam_.overflow_every != 0) return n;
  ++overflows_;
  inotify_event overflow{};
  overflow.wd = -1;
  overflow.mask = IN_Q_OVERFLOW;
  // Fits, since a successful inotify read has stored at least one whole event here.
  std::memcpy(buffer, &overflow, sizeof overflow);
  return static_cast<ssize_t>(sizeof overflow);
}

#endif

}  // namespace logput::testing
