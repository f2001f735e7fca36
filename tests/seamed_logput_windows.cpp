// The program with seams for tests on Windows, where the tests cannot send
// a console event to another process: a test-only build, never installed.
//   LOGPUT_CTRL_C=<name>  a Ctrl-C comes when the named event is set, on a
//                         thread of its own, as the console delivers one
//   LOGPUT_SEAM="write:<n>:INT"  a Ctrl-C right before the nth WriteFile of
//                         a file (a target's or the intent record's)
//   LOGPUT_WATCH_SEAM     events dropped or lost (seamed_watch_calls.h)
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "host/windows/guards.h"
#include "host/windows/host.h"
#include "host/windows/watcher.h"
#include "seamed_watch_calls.h"

namespace {

class seamed_calls : public logput::windows_calls {
 public:
  seamed_calls() {
    const char* seam = std::getenv("LOGPUT_SEAM");
    if (seam == nullptr) return;
    const std::string s(seam);
    if (s.starts_with("write:") && s.ends_with(":INT")) at_ = std::atoi(s.c_str() + 6);
  }
  BOOL write_file(HANDLE file, const void* buffer, DWORD size, DWORD* done) override {
    if (++count_ == at_) logput::watch_console_event(CTRL_C_EVENT);
    return windows_calls::write_file(file, buffer, size, done);
  }

 private:
  int at_ = 0;
  int count_ = 0;
};

class seamed_host : public logput::windows_host {
 public:
  explicit seamed_host(logput::windows_calls& calls)
      : windows_host(::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE), calls),
        watch_calls_(logput::testing::watch_seam::from_environment()) {}
  std::unique_ptr<logput::dir_watcher> watch_current_dir(logput::host_error& why) override {
    return logput::watch_windows_dir(watch_calls_, why);
  }

 private:
  logput::testing::seamed_watch_calls watch_calls_;
};

void take_ctrl_c_when_asked() {
  wchar_t name[256];
  const DWORD n = ::GetEnvironmentVariableW(L"LOGPUT_CTRL_C", name, 256);
  if (n == 0 || n >= 256) return;
  const HANDLE asked = ::OpenEventW(SYNCHRONIZE, FALSE, name);
  if (asked == nullptr) return;
  std::thread([asked] {
    if (::WaitForSingleObject(asked, INFINITE) == WAIT_OBJECT_0)
      logput::watch_console_event(CTRL_C_EVENT);
  }).detach();
}

}  // namespace

int main() {
  const std::vector<std::string> owned = logput::windows_arguments();
  const std::vector<std::string_view> args(owned.begin(), owned.end());
  logput::install_console_handler();
  take_ctrl_c_when_asked();
  seamed_calls calls;
  int status = 0;
  int signal = 0;
  {
    seamed_host host(calls);
    status = logput::run_logput(host, args);
    signal = host.interruption();
  }
  if (signal != 0) std::_Exit(128 + signal);
  return status;
}
