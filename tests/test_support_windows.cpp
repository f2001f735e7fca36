// Temporary trees and running the real binary on Windows (under wine here).
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "host/windows/files.h"
#include "host/windows/text.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace logput::testing {

namespace {

std::wstring wide(const std::string& text) {
  // UTF-8 as the tests write it; raw code page 932 bytes where a test gives
  // those (an option that is no UTF-8, say).
  if (const auto w = utf8_to_wide(text)) return *w;
  return cp932_to_wide(text).value_or(L"?");
}

std::wstring quoted(const std::wstring& arg) {
  // The quoting that the C run-time's command line parser undoes.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring beside_this_program(const std::wstring& name) {
  std::wstring self(MAX_PATH, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  return (fs::path(self).parent_path() / name).wstring();
}

void drain_pipe(HANDLE pipe, std::string* sink) {
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink->append(buffer, n);
}

// CR LF back to LF; a bare LF is a line end this build must not write.
std::string lf_lines(const std::string& crlf, const char* stream) {
  std::string out;
  for (std::size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
    if (crlf[i] == '\n' && (i == 0 || crlf[i - 1] != '\r'))
      ADD_FAILURE() << "a bare LF on " << stream << " at byte " << i;
    out += crlf[i];
  }
  return out;
}

}  // namespace

temp_tree::temp_tree() {
  std::random_device seed;
  wchar_t chosen[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"LOGPUT_TEST_TMPDIR", chosen, MAX_PATH);
  const fs::path base = n > 0 && n < MAX_PATH ? fs::path(chosen) : fs::temp_directory_path();
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    const fs::path dir = base / ("logput-test-" + std::to_string(seed()));
    std::error_code ec;
    if (fs::create_directory(dir, ec)) root_ = host_shown(from_fs_path(dir));
  }
  if (root_.empty()) ADD_FAILURE() << "cannot make a temporary directory";
}

fs::path fs_path(const std::string& path) { return fs::path(wide(path)); }

const std::string no_such_file_words = windows_error(ERROR_FILE_NOT_FOUND).reason;

std::string host_shown(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string from_fs_path(const fs::path& path) {
  return wide_to_utf8(path.native()).value_or("?");
}

std::map<std::string, std::string> snapshot(const temp_tree& tree) {
  std::map<std::string, std::string> entries;
  const fs::path root = fs_path(tree.root());
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const DWORD attributes = ::GetFileAttributesW(entry.path().c_str());
    const std::string relative = from_fs_path(fs::relative(entry.path(), root).generic_wstring());
    std::string& line = entries[relative];
    line = entry.is_directory() ? "dir" : entry.is_regular_file() ? "file" : "other";
    line += " attributes " + std::to_string(attributes);
    // A directory's own time says only that an entry came or went: the run
    // lock's file comes and goes in the working directory of every copy or
    // move run here. What is in it is compared entry by entry.
    if (!entry.is_directory()) {
      line += " mtime ";
      line += std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
    }
    if (entry.is_regular_file()) line += " content " + tree.read(relative);
  }
  return entries;
}

const std::string& test_state_home() {
  static const temp_tree state;
  return state.root();
}

namespace {

// The program's own state in tests run in this process stays out of the
// wine prefix's user folders too.
const bool state_home_set =
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", wide(test_state_home()).c_str()) != 0;

}  // namespace

namespace {

std::wstring command_line(const wchar_t* program, const std::vector<std::string>& args) {
  std::wstring command = quoted(beside_this_program(program));
  for (const std::string& arg : args) command += L" " + quoted(wide(arg));
  return command;
}

// The environment a test's program gets: `env`, the test's LOCALAPPDATA
// unless it sets that, and the few variables the system itself needs.
std::wstring environment_block(const std::map<std::string, std::string>& env) {
  std::map<std::wstring, std::wstring> variables;
  for (const auto& [name, value] : env) variables[wide(name)] = wide(value);
  if (env.find("LOCALAPPDATA") == env.end()) variables[L"LOCALAPPDATA"] = wide(test_state_home());
  for (const wchar_t* name : {L"SystemRoot", L"SystemDrive", L"windir", L"PATH", L"TEMP"}) {
    wchar_t value[4096];
    const DWORD n = ::GetEnvironmentVariableW(name, value, 4096);
    if (n > 0 && n < 4096 && variables.find(name) == variables.end()) variables[name] = value;
  }
  std::wstring block;
  for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
  block += L'\0';
  return block;
}

// Under a busy wine, starting a process now and then fails with an
// internal error and succeeds when tried again; nothing of the program
// has run by then, so another try changes nothing the test checks.
// Standard output and error go to `out` and `err`.
bool start_process(std::wstring& command, std::wstring& block, const std::string& cwd,
                   HANDLE out, HANDLE err, PROCESS_INFORMATION& process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  const std::wstring dir = wide(cwd);
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (DWORD attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(100 * attempt);
    started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, block.data(),
                               dir.c_str(), &startup, &process);
    if (!started) start_error = ::GetLastError();
    if (!started && start_error != ERROR_INTERNAL_ERROR) break;
  }
  if (!started) ADD_FAILURE() << "CreateProcessW failed: " << start_error;
  return started;
}

}  // namespace

run_result run_program(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& cwd) {
  run_result result;
  std::wstring command = command_line(L"" LOGPUT_BINARY, args);
  std::wstring block = environment_block(env);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !::CreatePipe(&err_read, &err_write, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed";
    return result;
  }
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION process{};
  const bool started = start_process(command, block, cwd, out_write, err_write, process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  if (!started) {
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    return result;
  }
  std::string raw_out;
  std::string raw_err;
  std::thread err_reader(drain_pipe, err_read, &raw_err);
  drain_pipe(out_read, &raw_out);
  err_reader.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  result.status = static_cast<int>(status);
  result.out = lf_lines(raw_out, "standard output");
  result.err = lf_lines(raw_err, "standard error");
  return result;
}

struct background_program::impl {
  temp_tree files;  // where its standard output and error go
  HANDLE process = nullptr;
  HANDLE ctrl_c = nullptr;  // set: the program takes a Ctrl-C
  std::optional<program_ending> ended;
};

namespace {

// A file the program writes its output to, which the test reads meanwhile.
HANDLE inherited_output(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

background_program::background_program(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env,
                                       const std::string& cwd, bool)
    : impl_(std::make_unique<impl>()) {
  static int made = 0;
  const std::wstring event_name = L"logput-test-ctrl-c-" + std::to_wstring(::GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(++made);
  impl_->ctrl_c = ::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  auto seamed_env = env;
  seamed_env["LOGPUT_CTRL_C"] = wide_to_utf8(event_name).value_or("");
  std::wstring command = command_line(L"" LOGPUT_SEAMED_BINARY, args);
  std::wstring block = environment_block(seamed_env);
  const HANDLE out = inherited_output(impl_->files.path("out"));
  const HANDLE err = inherited_output(impl_->files.path("err"));
  PROCESS_INFORMATION process{};
  if (start_process(command, block, cwd, out, err, process)) {
    impl_->process = process.hProcess;
    ::CloseHandle(process.hThread);
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
}

background_program::~background_program() {
  if (running()) {
    ::TerminateProcess(impl_->process, 1);
    wait();
  }
  if (impl_->process != nullptr) ::CloseHandle(impl_->process);
  ::CloseHandle(impl_->ctrl_c);
}

std::string background_program::out() const {
  return impl_->files.exists("out") ? lf_lines(impl_->files.read("out"), "standard output") : "";
}

std::string background_program::err() const {
  return impl_->files.exists("err") ? lf_lines(impl_->files.read("err"), "standard error") : "";
}

bool background_program::running() {
  if (impl_->ended || impl_->process == nullptr) return false;
  if (::WaitForSingleObject(impl_->process, 0) == WAIT_TIMEOUT) return true;
  DWORD status = 0;
  ::GetExitCodeProcess(impl_->process, &status);
  impl_->ended.emplace().status = static_cast<int>(status);
  return false;
}

void background_program::interrupt() { ::SetEvent(impl_->ctrl_c); }

program_ending background_program::wait(int seconds) {
  if (!wait_until([this] { return !running(); }, seconds)) {
    ADD_FAILURE() << "the program did not end in " << seconds << " s";
    ::TerminateProcess(impl_->process, 1);
    wait_until([this] { return !running(); });
  }
  program_ending e = impl_->ended.value_or(program_ending{});
  e.out = out();
  e.err = err();
  return e;
}

}  // namespace logput::testing
