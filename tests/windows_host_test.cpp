// The Windows host layer on real files (under wine, the test trees lie on
// the Linux side, drive Z:): names, drives, the current directory, the
// scan, the console streams, appends and their roll-back, deletion.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/windows/calls.h"
#include "host/windows/console.h"
#include "host/windows/files.h"
#include "host/windows/guards.h"
#include "host/windows/host.h"
#include "host/windows/text.h"
#include "expected_texts.h"
#include "seam_runs.h"
#include "test_support.h"
#include "text/texts.h"
#include "transfer/intent_record.h"
#include "transfer/transfer.h"

namespace logput {
namespace {

using testing::read_all;
using testing::fs_path;
using testing::temp_tree;

std::wstring wide(const std::string& utf8) { return utf8_to_wide(utf8).value_or(L"?"); }
std::string utf8(const std::wstring& text) { return wide_to_utf8(text).value_or("?"); }

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool write_text(append_target& out, const std::string& text) {
  const std::array<byte_span, 1> pieces{
      byte_span(reinterpret_cast<const unsigned char*>(text.data()), text.size())};
  return out.write(pieces);
}

TEST(WindowsText, CodePage932FormOnlyWhenItComesBackTheSame) {
  const struct {
    const char* name;
    std::optional<std::string> cp932;
  } cases[] = {
      {"CHAT.1", "CHAT.1"},
      {"ソ.T1", "\x83\x5C.T1"},       // trail byte 0x5C, no separator
      {"表", "\x95\x5C"},
      {"ｱ", "\xB1"},                  // half-width kana: one byte
      {"～", "\x81\x60"},             // U+FF5E, code page 932's own wave
      {"caf\xC3\xA9", std::nullopt},  // é: no counterpart
      {"\xC2\xA5", std::nullopt},     // ¥ would be best-fitted onto 0x5C
      {"\xE2\x80\xBE", std::nullopt}, // ‾ onto "~"
      {"\xF0\x9F\x98\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wide_to_cp932(wide(c.name)), c.cp932);
    if (c.cp932) {
      EXPECT_EQ(cp932_to_wide(*c.cp932), wide(c.name));
    }
  }
  EXPECT_EQ(cp932_to_wide("AB\x83"), std::nullopt);  // a lead byte with no trail
  EXPECT_EQ(wide_to_cp932_lossy(wide("caf\xC3\xA9")), "caf?");
}

TEST(WindowsConsole, LeadByteAtTheEndOfAPieceWaitsForItsTrail) {
  const std::string text = testing::cp932("入力file = ソ表\n");
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    cp932_to_wide_stream stream;
    std::wstring out;
    stream.convert(text.substr(0, cut), out);
    stream.convert(text.substr(cut), out);
    stream.finish(out);
    EXPECT_EQ(utf8(out), "入力file = ソ表\n");
  }
  cp932_to_wide_stream stream;
  std::wstring out;
  stream.convert("A\x83", out);
  stream.finish(out);
  EXPECT_EQ(out, L"A\xFFFD");  // the stream ends inside a character
}

TEST(WindowsConsole, RedirectedOutputIsCodePage932WithCrLf) {
  EXPECT_EQ(with_crlf("a\nb\r\n\n"), "a\r\nb\r\r\n\r\n");
  temp_tree tree;
  tree.write("out.txt", "");
  const std::wstring path = fs_path(tree.path("out.txt")).wstring();
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    windows_stream stream(file);  // a file is no console
    stream.write(testing::cp932("表示\n"));
    stream.write("C:\\LOGS\\\n");
    EXPECT_TRUE(stream.flush());
  }
  ::CloseHandle(file);
  EXPECT_EQ(tree.read("out.txt"), "\x95\x5C\x8E\xA6\r\nC:\\LOGS\\\r\n");
}

// A tree with drive C: mapped onto <root>/c, a current directory of its
// own and standard error in a file; both are put back afterwards.
class WindowsHostTest : public ::testing::Test {
 protected:
  WindowsHostTest() {
    saved_cwd_ = std::filesystem::current_path();
    tree_.make_dir("c/WORK");
    tree_.make_dir("c/LOGS/CLOG");
    set_env("LOGPUT_DRIVE_C", tree_.path("c"));
  }
  ~WindowsHostTest() override {
    std::filesystem::current_path(saved_cwd_);
    for (const std::wstring& name : set_) ::SetEnvironmentVariableW(name.c_str(), nullptr);
    if (err_ != INVALID_HANDLE_VALUE) ::CloseHandle(err_);
  }

  void set_env(const std::string& name, const std::string& value) {
    ::SetEnvironmentVariableW(wide(name).c_str(), fs_path(value).c_str());
    set_.push_back(wide(name));
  }
  void enter(const std::string& relative) { std::filesystem::current_path(host_path(relative)); }
  std::wstring host_path(const std::string& relative) const {
    return std::filesystem::absolute(fs_path(tree_.path(relative))).lexically_normal().wstring();
  }
  // The host, made after the variables are set; its standard error goes to
  // a file that stderr_text() reads.
  windows_host& host() {
    if (!host_) {
      tree_.write("err.txt", "");
      err_ = ::CreateFileW(host_path("err.txt").c_str(), FILE_APPEND_DATA, share_all, nullptr,
                           OPEN_EXISTING, 0, nullptr);
      host_ = std::make_unique<windows_host>(INVALID_HANDLE_VALUE, err_);
    }
    return *host_;
  }
  std::string stderr_text() const { return tree_.read("err.txt"); }
  std::string resolved(const std::string& dos_path) {
    const auto where = host().resolve(dos_path);
    if (!where) return "<none>";
    return utf8(where->host_path) + (where->exists ? "" : " <new>");
  }

  temp_tree tree_;

 private:
  std::filesystem::path saved_cwd_;
  std::vector<std::wstring> set_;
  HANDLE err_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<windows_host> host_;
};

TEST_F(WindowsHostTest, DrivePathsAndNames) {
  tree_.write("c/air/craft.dat", "x");
  tree_.write("c/LOGS/CLOG/CLOG_3", "");
  tree_.make_dir("c/ソフト");
  enter("c/WORK");
  const std::string c = utf8(host_path("c"));
  const struct {
    const char* dos;
    std::string host;
  } cases[] = {
      {"C:\\AIR\\CRAFT.DAT", c + "\\AIR\\CRAFT.DAT"},  // found: the system folds case
      {"c:/air/craft.dat", c + "\\air\\craft.dat"},
      {"C:\\LOGS\\CLOG\\CLOG_3.", c + "\\LOGS\\CLOG\\CLOG_3"},  // DOS drops the dot
      {"C:\\LOGS\\CLOG\\CLOG_4.", c + "\\LOGS\\CLOG\\CLOG_4 <new>"},
      {"C:\\..\\..\\LOGS", c + "\\LOGS"},  // no higher than the drive's root
      // ".." takes back the name before it, there or not, as on POSIX.
      {"C:\\NONE\\..\\LOGS\\CLOG\\CLOG_3.", c + "\\LOGS\\CLOG\\CLOG_3"},
      {"C:\\LOGS\\CLOG\\.", c + "\\LOGS\\CLOG"},
      {"C:\\NONE\\CLOG_1.", "<none>"},     // a directory on the way is missing
      {"\\LOGS", c + "\\LOGS"},            // the current drive
      {"..\\LOGS\\CLOG", c + "\\LOGS\\CLOG"},
      {"..\\..\\..\\LOGS", c + "\\LOGS"},
      {"CHAT.T3", c + "\\WORK\\CHAT.T3 <new>"},
      {"C:\\\x83\x5C\x83t\x83g\\A.1", c + "\\ソフト\\A.1 <new>"},  // ソフト in code page 932
      {"C:\\LOGS\\CLOG:STREAM", "<none>"},  // no alternate data streams
      {"C:\\LOGS\\CLOG\\A?.1", "<none>"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.dos);
    EXPECT_EQ(resolved(k.dos), k.host);
  }
  EXPECT_EQ(stderr_text(), "");
}

TEST_F(WindowsHostTest, UnmappedLettersAreWindowsDrives) {
  // The tree's own drive (Z: under wine) is not mapped: its letter names it.
  const std::wstring root = host_path("");
  ASSERT_EQ(root[1], L':');
  const std::string letter(1, static_cast<char>(root[0]));
  tree_.write("x/CRAFT.DAT", "x");
  const std::string air = wide_to_cp932(host_path("x")).value_or("");
  EXPECT_EQ(resolved(air + "\\CRAFT.DAT"), utf8(host_path("x")) + "\\CRAFT.DAT");
  EXPECT_EQ(stderr_text(), "");

  // A letter that is neither mapped nor a drive gives nothing, and says why.
  char missing = 0;
  for (char l = 'Y'; l > 'D' && missing == 0; --l) {
    const wchar_t drive[] = {static_cast<wchar_t>(l), L':', L'\\', 0};
    if (::GetDriveTypeW(drive) == DRIVE_NO_ROOT_DIR) missing = l;
  }
  ASSERT_NE(missing, 0);
  windows_host::failure why;
  EXPECT_EQ(host().resolve(std::string(1, missing) + ":\\AIR\\CRAFT.DAT", false, &why),
            std::nullopt);
  EXPECT_EQ(why.kind, path_facts::what::unreachable);
  EXPECT_EQ(why.error.reason, std::string("drive ") + missing +
                                  ": is not mapped and no drive of this PC; set LOGPUT_DRIVE_" +
                                  missing + " to the folder that is its root");
}

TEST_F(WindowsHostTest, WhyAPathLeadsNowhere) {
  tree_.write("c/AIR/CRAFT.DAT", "x");
  set_env("LOGPUT_DRIVE_E", "..");
  set_env("LOGPUT_DRIVE_F", tree_.path("nowhere"));
  set_env("LOGPUT_DRIVE_G", tree_.path("c/AIR/CRAFT.DAT"));
  const std::string root = wide_to_cp932(host_path("")).value_or("?");
  const std::string nowhere = "LOGPUT_DRIVE_F names " + root + "nowhere, which does not exist";
  const std::string file =
      "LOGPUT_DRIVE_G names " + root + "c\\AIR\\CRAFT.DAT, which is not a directory";
  enter("c/WORK");
  const struct {
    const char* dos;
    path_facts::what kind;
    const char* reason;
  } cases[] = {
      {"C:\\NONE\\CLOG\\CLOG_1.", path_facts::what::no_directory,
       "directory C:\\NONE does not exist"},
      {"C:\\LOGS\\NONE\\CLOG_1.", path_facts::what::no_directory,
       "directory C:\\LOGS\\NONE does not exist"},
      {"c:\\logs.\\none\\deeper\\X.1", path_facts::what::no_directory,
       "directory C:\\logs\\none does not exist"},
      {"..\\..\\..\\NONE\\X.1", path_facts::what::no_directory,
       "directory ..\\NONE does not exist"},  // the climbs it made
      {"C:\\LOGS\\..\\NONE\\X.1", path_facts::what::no_directory,
       "directory C:\\NONE does not exist"},
      {"C:\\LOGS\\CLOG:STREAM", path_facts::what::nothing,
       "CLOG:STREAM is no name Windows can hold"},
      {"C:\\LOGS\\A*\\B", path_facts::what::no_directory, "A* is no name Windows can hold"},
      {"1:\\LOGS", path_facts::what::unreachable, "drive 1: does not exist"},
      {"E:\\LOGS\\CLOG_1.", path_facts::what::unreachable,
       "LOGPUT_DRIVE_E is the relative path ..; set it to the full host path of the root of "
       "drive E:, beginning with its drive (D:\\...)"},
      {"F:\\LOGS\\CLOG_1.", path_facts::what::unreachable, nowhere.c_str()},
      {"G:\\LOGS\\CLOG_1.", path_facts::what::unreachable, file.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos);
    const path_facts facts = host().examine(c.dos);
    EXPECT_EQ(facts.kind, c.kind);
    EXPECT_EQ(facts.reason, c.reason);
    host_error why;
    EXPECT_EQ(testing::open_append(host(), c.dos, why), nullptr);
    EXPECT_EQ(why.reason, c.reason);
  }
  EXPECT_EQ(stderr_text(), "");
}

TEST_F(WindowsHostTest, MappedLetterIsAlwaysTheDosDrive) {
  // Mapping the tree's own letter makes a host path on it a DOS path.
  const std::wstring root = host_path("");
  const std::string letter(1, static_cast<char>(root[0]));
  tree_.write("x/CRAFT.DAT", "x");
  tree_.write("c/X/CRAFT.DAT", "x");
  set_env("LOGPUT_DRIVE_" + letter, tree_.path("c"));
  EXPECT_EQ(resolved(letter + ":\\X\\CRAFT.DAT"), utf8(host_path("c")) + "\\X\\CRAFT.DAT");
}

TEST_F(WindowsHostTest, CurrentDirectoryAsDosSeesIt) {
  tree_.make_dir("c/WORK/ソフト");
  tree_.make_dir("c/LOGS/sub/Dir");
  tree_.make_dir("elsewhere");
  const struct {
    const char* cwd;
    std::optional<std::string> dos;
    bool within_logs;
  } cases[] = {
      {"c", "C:\\", false},
      {"c/WORK", "C:\\WORK", false},
      {"c/WORK/ソフト", "C:\\WORK\\\x83\x5C\x83t\x83g", false},
      {"c/LOGS", "C:\\LOGS", true},
      {"c/LOGS/CLOG", "C:\\LOGS\\CLOG", true},
      {"c/LOGS/sub/Dir", "C:\\LOGS\\SUB\\DIR", true},  // in DOS's letter case
      {"elsewhere", std::nullopt, false},  // on no mapped drive: the Windows path
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cwd);
    enter(k.cwd);
    const std::string expected = k.dos.value_or(wide_to_cp932(host_path(k.cwd)).value_or("?"));
    EXPECT_EQ(host().get_current_dir(), expected);
    EXPECT_EQ(host().current_dir_within("C:\\LOGS\\"), k.within_logs);
    EXPECT_EQ(host().current_dir_within("c:\\logs"), k.within_logs);
  }
}

TEST_F(WindowsHostTest, TheClosestMappedRootNamesTheCurrentDirectory) {
  set_env("LOGPUT_DRIVE_D", tree_.path("c/LOGS"));
  enter("c/LOGS/CLOG");
  EXPECT_EQ(host().get_current_dir(), "D:\\CLOG");
  EXPECT_TRUE(host().current_dir_within("C:\\LOGS"));  // another letter, the same folder
}

TEST_F(WindowsHostTest, ScanHandsOnPlainFilesWithEightThreeNamesInOrder) {
  tree_.make_dir("c/WORK/CHAT.T2");        // a directory
  tree_.write("c/WORK/CHAT.T5", "hidden");
  ::SetFileAttributesW(host_path("c/WORK/CHAT.T5").c_str(), FILE_ATTRIBUTE_HIDDEN);
  tree_.write("c/WORK/CHATROOM1.T3", "");  // base name longer than 8
  tree_.write("c/WORK/CHAT.T1.OLD", "");   // two dots
  tree_.write("c/WORK/caf\xC3\xA9.1", ""); // no code page 932 form
  tree_.write("c/WORK/チャット.T1", "");
  tree_.write("c/WORK/chat.t6", "");
  tree_.write("c/WORK/CHAT.10", "");
  tree_.write("c/WORK/CHAT.1", "");
  tree_.write("c/WORK/CHAT.T7", "");
  tree_.make_read_only("c/WORK/CHAT.T7");  // read-only files are still logs
  enter("c/WORK");
  EXPECT_EQ(host().list_current_dir({}),
            (std::vector<std::string>{"CHAT.1", "CHAT.10", "CHAT.T6", "CHAT.T7",
                                      testing::cp932("チャット.T1")}));
  EXPECT_EQ(stderr_text(), "");
}

TEST_F(WindowsHostTest, EmptyDirectoryGivesNoNames) {
  enter("c/WORK");
  EXPECT_EQ(host().list_current_dir({}), std::vector<std::string>{});
}

TEST_F(WindowsHostTest, AppendCreatesOrAppendsAndCloses) {
  tree_.write("c/LOGS/CLOG/CLOG_1", "old");
  host_error why;
  for (const char* name : {"CLOG_1", "CLOG_2"}) {
    SCOPED_TRACE(name);
    auto out = testing::open_append(host(), std::string("C:\\LOGS\\CLOG\\") + name + ".", why);
    ASSERT_NE(out, nullptr) << why.reason;
    EXPECT_TRUE(write_text(*out, "\r\nnew"));
    EXPECT_TRUE(out->sync()) << out->error().reason;
    EXPECT_TRUE(out->close()) << out->error().reason;
    EXPECT_FALSE(out->roll_back());  // closed for good
  }
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "old\r\nnew");
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_2"), "\r\nnew");
}

TEST_F(WindowsHostTest, EveryWriteLandsAtTheEndWhoeverElseAppends) {
  tree_.write("c/LOGS/CLOG/CLOG_1", "old");
  host_error why;
  auto out = testing::open_append(host(), "C:\\LOGS\\CLOG\\CLOG_1.", why);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(write_text(*out, "[ours]"));
  {
    // vuz izede appends meanwhile, through a handle of its own.
    const HANDLE other = ::CreateFileW(host_path("c/LOGS/CLOG/CLOG_1").c_str(), FILE_APPEND_DATA,
                                       share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ::WriteFile(other, "[theirs]", 8, &n, nullptr);
    ::CloseHandle(other);
  }
  EXPECT_TRUE(write_text(*out, "[ours again]"));
  // Taking ours back would cut theirs off: refused, the file left whole.
  EXPECT_FALSE(out->roll_back());
  EXPECT_EQ(out->error().reason, "another program wrote to it meanwhile");
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "old[ours][theirs][ours again]");
}

TEST_F(WindowsHostTest, RollBackCutsBackOrRemovesWhatThisAppendCreated) {
  tree_.write("c/LOGS/CLOG/CLOG_1", "old");
  host_error why;
  for (const bool close_first : {false, true}) {
    SCOPED_TRACE(close_first ? "dropped" : "rolled back");
    for (const char* name : {"CLOG_1", "CLOG_2"}) {
      SCOPED_TRACE(name);
      auto out = testing::open_append(host(), std::string("C:\\LOGS\\CLOG\\") + name + ".", why);
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(write_text(*out, std::string(3 << 20, 'x')));
      EXPECT_EQ(out->size(), (std::string(name) == "CLOG_1" ? 3u : 0u) + (3u << 20));
      if (close_first) {
        out.reset();  // dropped without a close: taken back all the same
      } else {
        EXPECT_TRUE(out->roll_back()) << out->error().reason;
      }
    }
    EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "old");
    EXPECT_FALSE(tree_.exists("c/LOGS/CLOG/CLOG_2"));
  }
}

TEST_F(WindowsHostTest, ReadOnlyFileIsNeitherAppendedToNorDeleted) {
  tree_.write("c/WORK/CHAT.1", "log");
  tree_.make_read_only("c/WORK/CHAT.1");
  host_error why;
  EXPECT_EQ(testing::open_append(host(), "C:\\WORK\\CHAT.1", why), nullptr);
  EXPECT_EQ(why.reason, "read-only");
  auto in = host().open_read("C:\\WORK\\CHAT.1", why);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read_all(*in), "log");
  EXPECT_EQ(testing::delete_log(host(), *in, &why), delete_result::failed);
  EXPECT_EQ(why.reason, "read-only");
  EXPECT_EQ(tree_.read("c/WORK/CHAT.1"), "log");
  EXPECT_TRUE(host().examine("C:\\WORK\\CHAT.1").read_only);
}

TEST_F(WindowsHostTest, OnlyPlainFilesAreOpened) {
  tree_.make_dir("c/LOGS/CLOG/CLOG_1");
  host_error why;
  for (const char* path : {"C:\\LOGS\\CLOG\\CLOG_1.", "C:\\LOGS\\NUL", "C:\\LOGS\\CON.1"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(testing::open_append(host(), path, why), nullptr);
    EXPECT_EQ(host().open_read(path, why), nullptr);
  }
  EXPECT_EQ(host().examine("C:\\LOGS\\CLOG\\CLOG_1.").kind, path_facts::what::directory);
  EXPECT_EQ(host().examine("C:\\LOGS\\NONE").kind, path_facts::what::nothing);
  EXPECT_EQ(host().examine("C:\\NONE\\NONE").kind, path_facts::what::no_directory);
  EXPECT_FALSE(tree_.exists("c/LOGS/NUL"));
}

TEST_F(WindowsHostTest, RemovesOnlyTheFileThatWasRead) {
  tree_.write("c/WORK/CHAT.1", "log");
  host_error why;
  auto in = host().open_read("C:\\WORK\\CHAT.1", why);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read_all(*in), "log");
  tree_.write("c/WORK/CHAT.1", "logx");  // grew since it was read
  EXPECT_EQ(testing::delete_log(host(), *in), delete_result::changed);
  tree_.write("c/WORK/CHAT.1", "log");
  {
    // A program that holds the log without letting others delete it.
    const HANDLE held = ::CreateFileW(host_path("c/WORK/CHAT.1").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(testing::delete_log(host(), *in, &why), delete_result::failed);
    EXPECT_EQ(why.code, EACCES);
    ::CloseHandle(held);
  }
  EXPECT_TRUE(tree_.exists("c/WORK/CHAT.1"));
  EXPECT_EQ(testing::delete_log(host(), *in), delete_result::deleted);
  in.reset();
  EXPECT_FALSE(tree_.exists("c/WORK/CHAT.1"));
}

TEST_F(WindowsHostTest, ALogAndItsHardLinkAreOneFile) {
  tree_.write("c/WORK/CHAT.1", "log");
  std::filesystem::create_hard_link(host_path("c/WORK/CHAT.1"), host_path("c/LOGS/CLOG/CLOG_1"));
  host_error why;
  auto in = host().open_read("C:\\WORK\\CHAT.1", why);
  auto out = testing::open_append(host(), "C:\\LOGS\\CLOG\\CLOG_1.", why);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(in->identity(), out->identity());
  tree_.write("c/WORK/CHAT.2", "log");
  auto other = host().open_read("C:\\WORK\\CHAT.2", why);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->identity(), out->identity());
}

TEST_F(WindowsHostTest, EnvironmentValuesInCodePage932) {
  set_env("AIR", "C:\\ソフト");
  set_env("LOGPUT_TEST_CAFE", "caf\xC3\xA9");
  EXPECT_EQ(host().get_env("AIR"), "C:\\\x83\x5C\x83t\x83g");
  EXPECT_EQ(host().get_env("LOGPUT_TEST_CAFE"), std::nullopt);  // nothing DOS could name
  EXPECT_EQ(host().get_env("LOGPUT_TEST_UNSET"), std::nullopt);
}

TEST_F(WindowsHostTest, TargetLockKeepsOtherRunsWaitingNotOtherPrograms) {
  tree_.write("c/LOGS/CLOG/CLOG_1", "old");
  host_error why;
  auto first = testing::open_append(host(), "C:\\LOGS\\CLOG\\CLOG_1.", why);
  auto second = testing::open_append(host(), "C:\\LOGS\\CLOG\\CLOG_1.", why);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(first->lock(), guard_result::held) << first->error().reason;
  EXPECT_TRUE(write_text(*first, "[first]"));
  {
    // Another program's write is not held up: the lock is on no byte it writes.
    const HANDLE other = ::CreateFileW(host_path("c/LOGS/CLOG/CLOG_1").c_str(), FILE_APPEND_DATA,
                                       share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(::WriteFile(other, "[theirs]", 8, &n, nullptr));
    ::CloseHandle(other);
  }
  on_console_event(CTRL_C_EVENT);  // the second run's wait ends with a Ctrl-C
  EXPECT_EQ(second->lock(), guard_result::busy);
  forget_console_interruption();
  EXPECT_TRUE(write_text(*first, "[first again]"));
  EXPECT_TRUE(first->close());
  // The wait over, the second takes back only what it wrote itself.
  ASSERT_EQ(second->lock(), guard_result::held);
  EXPECT_EQ(second->size(), 31u);
  EXPECT_TRUE(write_text(*second, "[second]"));
  EXPECT_TRUE(second->roll_back()) << second->error().reason;
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "old[first][theirs][first again]");
  EXPECT_EQ(second->hold_off_others(), guard_result::busy);  // nothing here holds them off
}

// Another run made the target, then took its append back after this run
// had opened it: it empties the file but leaves it, as this run has it
// open, and this run's append lands in a file that stays. A run that
// waited takes back only its own, and a roll back of nothing changes
// nothing.
TEST_F(WindowsHostTest, ATargetRemovedAfterItsOpenIsSeenOnceLocked) {
  host_error why;
  windows_host other(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  auto theirs = testing::open_append(other, "C:\\LOGS\\CLOG\\CLOG_1.", why);
  ASSERT_NE(theirs, nullptr);
  ASSERT_TRUE(theirs->created());
  auto ours = testing::open_append(host(), "C:\\LOGS\\CLOG\\CLOG_1.", why);
  ASSERT_NE(ours, nullptr);
  EXPECT_FALSE(ours->created());
  ASSERT_EQ(theirs->lock(), guard_result::held);
  EXPECT_EQ(ours->lock(), guard_result::busy);
  ASSERT_TRUE(write_text(*theirs, "theirs"));
  EXPECT_TRUE(theirs->roll_back()) << theirs->error().reason;
  theirs.reset();
  ASSERT_EQ(ours->lock(), guard_result::held);
  EXPECT_EQ(ours->still_named(), true);  // emptied, but not removed while we have it open
  ASSERT_TRUE(write_text(*ours, "ours"));
  ASSERT_TRUE(ours->close());
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "ours");
  ::DeleteFileW(host_path("c/LOGS/CLOG/CLOG_1").c_str());

  // A run that waited while another appended to the file it made takes
  // back only its own append, and never removes the file.
  auto maker = testing::open_append(other, "C:\\LOGS\\CLOG\\CLOG_1.", why);
  auto waiter = testing::open_append(host(), "C:\\LOGS\\CLOG\\CLOG_1.", why);
  ASSERT_EQ(maker->lock(), guard_result::held);
  ASSERT_TRUE(write_text(*maker, "made"));
  ASSERT_TRUE(maker->close());
  ASSERT_EQ(waiter->lock(), guard_result::held);
  EXPECT_EQ(waiter->still_named(), true);
  ASSERT_TRUE(write_text(*waiter, "[waited]"));
  EXPECT_TRUE(waiter->roll_back()) << waiter->error().reason;
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "made");

  // Opened, never written: another run's append since stays.
  auto idle = testing::open_append(host(), "C:\\LOGS\\CLOG\\CLOG_1.", why);
  auto busy = testing::open_append(other, "C:\\LOGS\\CLOG\\CLOG_1.", why);
  ASSERT_EQ(busy->lock(), guard_result::held);
  ASSERT_TRUE(write_text(*busy, "+more"));
  ASSERT_TRUE(busy->close());
  EXPECT_TRUE(idle->roll_back());
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "made+more");
}

// Two host files that look alike to DOS: the log opened is the one the
// scan listed and its warning named.
TEST_F(WindowsHostTest, AScannedLogIsOpenedAsTheScanListedIt) {
  // Made as a POSIX program would, where the system can: two names.
  for (const auto& [name, bytes] : {std::pair<const char*, const char*>{"FORUM.hp", "upper"},
                                    {"forum.hp", "lower"}}) {
    const HANDLE h = ::CreateFileW(host_path(std::string("c/WORK/") + name).c_str(),
                                   GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                   FILE_FLAG_POSIX_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this folder does not tell letter case apart";
    DWORD n = 0;
    ::WriteFile(h, bytes, 5, &n, nullptr);
    ::CloseHandle(h);
  }
  enter("c/WORK");
  const auto names = host().list_current_dir({});
  ASSERT_TRUE(names);
  ASSERT_EQ(*names, std::vector<std::string>{"FORUM.HP"});
  const std::string warned = stderr_text();
  const bool upper = warned.find("using FORUM.hp") != std::string::npos;
  EXPECT_TRUE(upper || warned.find("using forum.hp") != std::string::npos) << warned;
  host_error why;
  auto in = host().open_read("FORUM.HP", why);
  ASSERT_NE(in, nullptr) << why.reason;
  EXPECT_EQ(read_all(*in), upper ? "upper" : "lower");
}

// The run lock lies with the folder: a run of another account (its own
// LOCALAPPDATA) in the same folder finds it taken.
TEST_F(WindowsHostTest, TheRunLockHoldsAcrossAccounts) {
  tree_.make_dir("mine");
  tree_.make_dir("theirs");
  enter("c/WORK");
  wchar_t saved[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", fs_path(tree_.path("mine")).c_str());
  windows_host first(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  ASSERT_EQ(first.lock_run(), guard_result::held);
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", fs_path(tree_.path("theirs")).c_str());
  windows_host second(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  EXPECT_EQ(second.lock_run(), guard_result::busy);
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved);
  // Never listed: the scan sees no lock file.
  EXPECT_EQ(second.list_current_dir({}), std::vector<std::string>{});
}

TEST_F(WindowsHostTest, AMovingLogIsHeldAgainstWritersAndDeletedByItsHandle) {
  const std::wstring log = host_path("c/WORK/CHAT.1");
  const auto open_to_write = [&] {
    return ::CreateFileW(log.c_str(), FILE_APPEND_DATA, share_all, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  };
  tree_.write("c/WORK/CHAT.1", "log");
  host_error why;
  auto in = host().open_read("C:\\WORK\\CHAT.1", why);
  ASSERT_NE(in, nullptr);
  const HANDLE writer = open_to_write();  // vazoze, still writing
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(in->hold(), guard_result::busy);
  ::CloseHandle(writer);
  ASSERT_EQ(in->hold(), guard_result::held) << in->error().reason;
  // Held, writers are refused; readers are not.
  EXPECT_EQ(open_to_write(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  const HANDLE reader = ::CreateFileW(log.c_str(), GENERIC_READ, share_all, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  ::CloseHandle(reader);
  EXPECT_FALSE(in->disturbed());
  EXPECT_EQ(read_all(*in), "log");
  // Renamed away, a new log under its name: the one that was read goes.
  ASSERT_TRUE(::MoveFileW(log.c_str(), host_path("c/WORK/CHAT.OLD").c_str()));
  tree_.write("c/WORK/CHAT.1", "new");
  EXPECT_EQ(testing::delete_log(host(), *in), delete_result::deleted);
  EXPECT_EQ(tree_.read("c/WORK/CHAT.1"), "new");
  // Wine forgets a deletion marked through a handle whose file was renamed
  // by another: the log stays there, under its new name.
  if (!under_wine()) {
    EXPECT_FALSE(tree_.exists("c/WORK/CHAT.OLD"));
  }
}

TEST_F(WindowsHostTest, AHeldLogThatChangedOrIsReadOnlyStays) {
  host_error why;
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "replaced under its name before the hold");
    tree_.write("c/WORK/CHAT.1", "log");
    auto in = host().open_read("C:\\WORK\\CHAT.1", why);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(*in), "log");
    if (read_only) {
      tree_.make_read_only("c/WORK/CHAT.1");
    } else {
      ASSERT_TRUE(::MoveFileW(host_path("c/WORK/CHAT.1").c_str(),
                              host_path("c/WORK/CHAT.OLD").c_str()));
      tree_.write("c/WORK/CHAT.1", "log");
    }
    ASSERT_EQ(in->hold(), guard_result::held) << in->error().reason;
    EXPECT_EQ(testing::delete_log(host(), *in),
              read_only ? delete_result::failed : delete_result::changed);
    in.reset();
    EXPECT_EQ(tree_.read("c/WORK/CHAT.1"), "log");
    ::SetFileAttributesW(host_path("c/WORK/CHAT.1").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  EXPECT_EQ(tree_.read("c/WORK/CHAT.OLD"), "log");
}

TEST_F(WindowsHostTest, IntentRecordIsKeptPerDirectoryOutOfTheTree) {
  enter("c/WORK");
  host_error why;
  EXPECT_EQ(host().load_intent(why), "");
  EXPECT_TRUE(host().save_intent("a longer record", true, why)) << why.reason;
  EXPECT_TRUE(host().save_intent("record", false, why)) << why.reason;
  {
    windows_host next_run(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
    EXPECT_EQ(next_run.load_intent(why), "record");
  }
  enter("c/LOGS");
  {
    windows_host elsewhere(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
    EXPECT_EQ(elsewhere.load_intent(why), "");
  }
  EXPECT_TRUE(host().clear_intent(why));
  EXPECT_EQ(host().load_intent(why), "");
  const auto names = testing::snapshot(tree_);
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const auto& entry) {
    return entry.first.find("intent") != std::string::npos;
  }));

  // No LOCALAPPDATA: no record, no run lock, and the reason.
  wchar_t saved[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  {
    windows_host nowhere(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
    EXPECT_EQ(nowhere.lock_run(), guard_result::held);  // the lock lies with the folder
    EXPECT_EQ(nowhere.load_intent(why), std::nullopt);
    EXPECT_EQ(why.reason, "LOCALAPPDATA names no folder");
  }
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", saved);
}

TEST_F(WindowsHostTest, RecordedFilesAreReadAndCutBackByTheirIdentity) {
  tree_.write("c/LOGS/CLOG/CLOG_1", "old+tail");
  tree_.write("c/LOGS/CLOG/CLOG_2", "other");
  host_error why;
  auto out = testing::open_append(host(), "C:\\LOGS\\CLOG\\CLOG_1.", why);
  ASSERT_NE(out, nullptr);
  const std::string name = out->host_name();
  const file_identity id = out->identity();
  out->keep();
  out.reset();
  std::uint64_t size = 0;
  auto tail = host().open_recorded(name, 3, size, why);
  ASSERT_NE(tail, nullptr) << why.reason;
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(tail->identity(), id);
  EXPECT_EQ(read_all(*tail), "+tail");
  tail.reset();
  const std::string other = utf8(host_path("c/LOGS/CLOG/CLOG_2"));
  // Another file:
  EXPECT_FALSE(cut_back_recorded(host(), other, id, 3, 5, recorded_cut::to_length, why));
  EXPECT_EQ(why.reason, "its name now names another file");
  // Only at the length it had when its tail was compared: another run's
  // append since is not cut off.
  EXPECT_FALSE(cut_back_recorded(host(), name, id, 3, 7, recorded_cut::to_length, why));
  EXPECT_EQ(why.reason, "another program wrote to it meanwhile");
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "old+tail");
  EXPECT_TRUE(cut_back_recorded(host(), name, id, 3, 8, recorded_cut::to_length, why))
      << why.reason;
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "old");
  EXPECT_TRUE(cut_back_recorded(host(), name, id, 0, 3, recorded_cut::made_target, why))
      << why.reason;
  EXPECT_FALSE(tree_.exists("c/LOGS/CLOG/CLOG_1"));
  EXPECT_EQ(host().open_recorded("", 0, size, why), nullptr);
}

// A target a killed run made, open in another run that appends to it: a
// removal would take that run's append with the last handle, and its log
// with it. Settling empties the file and leaves it to that run.
TEST_F(WindowsHostTest, SettlingLeavesAMadeTargetAnotherRunHasOpenEmptied) {
  tree_.write("c/LOGS/CLOG/CLOG_1", "killed");
  const std::string name = utf8(host_path("c/LOGS/CLOG/CLOG_1"));
  host_error why;
  auto recorded = host().open_recorded_target(name, why);
  ASSERT_NE(recorded, nullptr) << why.reason;
  const file_identity id = recorded->identity();
  recorded.reset();
  const HANDLE other = ::CreateFileW(host_path("c/LOGS/CLOG/CLOG_1").c_str(), FILE_APPEND_DATA,
                                     share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(cut_back_recorded(host(), name, id, 0, 6, recorded_cut::made_target, why))
      << why.reason;
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "");
  DWORD n = 0;
  EXPECT_TRUE(::WriteFile(other, "[theirs]", 8, &n, nullptr));
  ::CloseHandle(other);
  EXPECT_EQ(tree_.read("c/LOGS/CLOG/CLOG_1"), "[theirs]");
}

// The record another folder's run keeps is listed (this folder's own is
// not), and is locked only through the folder it belongs to, by that
// folder's run lock: busy while a run there holds it; held, the record is
// read again, names relative to that folder are joined to it, and cleared
// it goes with the lock.
TEST_F(WindowsHostTest, AnotherFoldersRecordIsLockedThroughItsOwnFolder) {
  host_error why;
  enter("c/WORK");
  auto there = std::make_unique<windows_host>(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  const std::string work = there->run_dir_name();
  EXPECT_EQ(work, utf8(host_path("c/WORK")));
  ASSERT_EQ(there->lock_run(), guard_result::held);
  ASSERT_TRUE(there->save_intent("WORK's record", true, why)) << why.reason;
  enter("c/LOGS");
  ASSERT_TRUE(host().save_intent("our own", true, why)) << why.reason;
  const auto the_one = [&]() -> std::unique_ptr<other_record> {
    auto records = host().other_records(why);
    EXPECT_EQ(why.reason, "");
    if (records.size() != 1) {
      ADD_FAILURE() << records.size() << " records listed";
      return nullptr;
    }
    return std::move(records[0]);
  };
  auto listed = the_one();
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->bytes(), "WORK's record");
  const struct {
    const char* name;
    std::string dir;
  } elsewhere[] = {
      {"another folder", utf8(host_path("c/LOGS"))},
      {"a folder that is gone", utf8(host_path("c/GONE"))},
      {"a relative name", "WORK"},
  };
  for (const auto& e : elsewhere) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(the_one()->lock_run(e.dir), guard_result::failed);
  }
  EXPECT_EQ(listed->lock_run(work), guard_result::busy);  // the run there goes on

  ASSERT_TRUE(there->save_intent("WORK's record, later", true, why)) << why.reason;
  there.reset();  // killed: the record stays
  // A record file that cannot be opened to be cleared (another program
  // holds it against writers) is no record to settle from here.
  std::wstring record_file;
  for (const auto& entry :
       std::filesystem::directory_iterator(fs_path(testing::test_state_home()) / "logput")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes == "WORK's record, later") record_file = entry.path().wstring();
  }
  ASSERT_NE(record_file, L"");
  const HANDLE reader = ::CreateFileW(record_file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(the_one()->lock_run(work), guard_result::failed);
  ::CloseHandle(reader);
  auto record = the_one();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->lock_run(work), guard_result::held);
  EXPECT_EQ(record->bytes(), "WORK's record, later");
  EXPECT_EQ(record->host_name_in("CHAT.1"), work + "\\CHAT.1");
  const std::string absolute = utf8(host_path("c/LOGS/CLOG/CLOG_1"));
  EXPECT_EQ(record->host_name_in(absolute), absolute);
  {
    enter("c/WORK");
    windows_host next(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
    EXPECT_EQ(next.lock_run(), guard_result::busy);  // held from the other folder
    enter("c/LOGS");
  }
  EXPECT_TRUE(record->clear(why)) << why.reason;
  record.reset();
  EXPECT_TRUE(host().other_records(why).empty());
  EXPECT_EQ(host().load_intent(why), "our own");
  enter("c/WORK");
  windows_host next(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  EXPECT_EQ(next.lock_run(), guard_result::held);
  EXPECT_EQ(next.load_intent(why), "");
  // A run that began keeping a record since the last look is seen at the next.
  enter("c/LOGS/CLOG");
  windows_host later(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(later.save_intent("CLOG's record", true, why)) << why.reason;
  const auto seen = host().other_records(why);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]->bytes(), "CLOG's record");
  EXPECT_TRUE(later.clear_intent(why)) << why.reason;
  EXPECT_TRUE(host().clear_intent(why)) << why.reason;
}

TEST(WindowsConsoleEvents, CtrlCAndCtrlBreakAreRememberedOthersLeftToTheSystem) {
  windows_host h(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  EXPECT_EQ(h.interruption(), 0);
  EXPECT_FALSE(on_console_event(CTRL_CLOSE_EVENT));
  EXPECT_EQ(h.interruption(), 0);
  EXPECT_TRUE(on_console_event(CTRL_BREAK_EVENT));
  EXPECT_TRUE(on_console_event(CTRL_C_EVENT));
  EXPECT_EQ(h.interruption(), SIGBREAK);  // the first one counts
  forget_console_interruption();
  EXPECT_TRUE(on_console_event(CTRL_C_EVENT));
  EXPECT_EQ(h.interruption(), SIGINT);
  forget_console_interruption();
}

// The record an append of `in` to `out` makes before its first byte.
intent_record record_of(const input_file& in, const append_target& out,
                        const std::string& target_dos, const std::string& source_dos) {
  intent_record record;
  record.target_host = out.host_name();
  record.target_dos = target_dos;
  record.target_id = out.identity();
  record.target_length = out.size();
  record.source_host = in.host_name();
  record.source_dos = source_dos;
  record.source_id = in.identity();
  return record;
}

// Through the real program: a second copy or move in one directory, a log
// another program writes, and a record left by a killed append.
class WindowsGuardsEndToEnd : public ::testing::Test {
 protected:
  WindowsGuardsEndToEnd()
      : setup_(testing::chat_model()), saved_cwd_(std::filesystem::current_path()) {
    setup_.tree.write("c/WORK/CHAT.1", "log\r\r\n");
    setup_.tree.write("c/LOGS/CLOG/CLOG_1", "old");
  }
  ~WindowsGuardsEndToEnd() override {
    std::filesystem::current_path(saved_cwd_);
    ::SetEnvironmentVariableW(L"LOGPUT_DRIVE_C", nullptr);
  }
  // A host of this process in the program's working directory.
  std::unique_ptr<windows_host> host_here() {
    std::filesystem::current_path(fs_path(setup_.cwd));
    ::SetEnvironmentVariableW(L"LOGPUT_DRIVE_C", fs_path(setup_.tree.path("c")).c_str());
    return std::make_unique<windows_host>(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  }
  std::string target() const { return setup_.tree.read("c/LOGS/CLOG/CLOG_1"); }
  bool log_kept() const { return setup_.tree.exists("c/WORK/CHAT.1"); }

  testing::sample_setup setup_;
  std::filesystem::path saved_cwd_;
};

TEST_F(WindowsGuardsEndToEnd, ASecondCopyOrMoveInOneDirectoryIsRefused) {
  auto first = host_here();
  ASSERT_EQ(first->lock_run(), guard_result::held);
  for (const char* option : {"-m", "-c"}) {
    SCOPED_TRACE(option);
    const testing::run_result r = setup_.run({option});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err,
              "logput: another copy or move runs in this directory; try again when it has ended\n");
  }
  EXPECT_EQ(setup_.run({"-t"}).status, 0);  // takes no lock
  EXPECT_EQ(target(), "old");
  first.reset();
  const testing::run_result r = setup_.run({"-m"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(target(), "old\r\nlog\r\n");
  EXPECT_FALSE(log_kept());
}

TEST_F(WindowsGuardsEndToEnd, ALogAnotherProgramWritesIsNotMoved) {
  const HANDLE writer =
      ::CreateFileW(fs_path(setup_.tree.path("c/WORK/CHAT.1")).c_str(), FILE_APPEND_DATA,
                    share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const testing::run_result r = setup_.run({"-m"});
  ::CloseHandle(writer);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "logput: CHAT.1: in use by another program; not appended\n" +
                       testing::counts_note(0, 0, 1));
  EXPECT_EQ(target(), "old");
  EXPECT_TRUE(log_kept());
  EXPECT_EQ(setup_.run({"-m"}).status, 0);  // once it is closed
  EXPECT_EQ(target(), "old\r\nlog\r\n");
  EXPECT_FALSE(log_kept());
}

TEST_F(WindowsGuardsEndToEnd, ARecordLeftByAKilledAppendIsSettled) {
  {
    // What an append killed half way leaves: its record and part of its bytes.
    auto h = host_here();
    host_error why;
    auto in = h->open_read("C:\\WORK\\CHAT.1", why);
    auto out = testing::open_append(*h, "C:\\LOGS\\CLOG\\CLOG_1.", why);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    const intent_record record = record_of(*in, *out, "C:\\LOGS\\CLOG\\CLOG_1.", "CHAT.1");
    ASSERT_TRUE(h->save_intent(encode_intent(record), true, why)) << why.reason;
    EXPECT_TRUE(write_text(*out, "\r\nlo"));
    out->keep();
  }
  // A dry run foresees the settling and leaves the record as it is.
  const testing::run_result dry = setup_.run({"--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.out.find("\nleft by an unfinished run: appending CHAT.1 to "
                         "C:\\LOGS\\CLOG\\CLOG_1.: the run settles it first: taken back, the "
                         "target as it was before\n"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(target(), "old\r\nlo");
  const testing::run_result r = setup_.run({"-m"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "logput: left by an unfinished run: appending CHAT.1 to C:\\LOGS\\CLOG\\CLOG_1.: "
            "taken back, the target as it was before\n");
  EXPECT_EQ(target(), "old\r\nlog\r\n");  // one whole copy
  EXPECT_FALSE(log_kept());
  EXPECT_EQ(setup_.run({"-m"}).err, "");  // the record is gone
}

// A run killed in its append from another folder, C:\WORK1: its record,
// naming its log by its own name there, and `tail` behind the old bytes.
// With `hold`, the run there still holds its folder's run lock, in the
// host returned; else none is returned.
std::unique_ptr<windows_host> killed_elsewhere(testing::sample_setup& setup,
                                               const std::string& tail, bool hold) {
  setup.tree.write("c/WORK1/CHAT.1", "killed\r\r\n");
  std::filesystem::current_path(fs_path(setup.tree.path("c/WORK1")));
  ::SetEnvironmentVariableW(L"LOGPUT_DRIVE_C", fs_path(setup.tree.path("c")).c_str());
  auto h = std::make_unique<windows_host>(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  EXPECT_EQ(h->lock_run(), guard_result::held);
  EXPECT_EQ(h->list_current_dir({}), std::vector<std::string>{"CHAT.1"});
  host_error why;
  auto in = h->open_read("CHAT.1", why);
  auto out = testing::open_append(*h, "C:\\LOGS\\CLOG\\CLOG_1.", why);
  if (in == nullptr || out == nullptr) {
    ADD_FAILURE() << why.reason;
    return nullptr;
  }
  intent_record record = record_of(*in, *out, "C:\\LOGS\\CLOG\\CLOG_1.", "CHAT.1");
  record.run_dir = h->run_dir_name();
  EXPECT_EQ(record.source_host, "CHAT.1");  // as the scan listed it
  EXPECT_TRUE(h->save_intent(encode_intent(record), true, why)) << why.reason;
  EXPECT_TRUE(write_text(*out, tail));
  out->keep();
  if (hold) return h;
  return nullptr;
}

// The records of this test's runs that hold something.
int records_kept() {
  int kept = 0;
  const std::filesystem::path store = fs_path(testing::test_state_home()) / "logput";
  std::error_code none;
  for (const auto& entry : std::filesystem::directory_iterator(store, none))
    if (entry.path().extension() == ".intent" && entry.file_size() > 0) ++kept;
  return kept;
}

// A move from C:\WORK to the target another folder's killed run left its
// copy in part in first settles that run's record, as a run there would:
// the part taken back, the killed run's log kept, its record gone; then
// its own log appended once. Were it appended behind the part, that part
// would be judged another's bytes and kept, and the killed run's log
// appended again.
TEST_F(WindowsGuardsEndToEnd, AKilledRunsRecordInAnotherFolderIsSettledFirst) {
  killed_elsewhere(setup_, "\r\nkil", false);
  ASSERT_EQ(records_kept(), 1);
  const testing::run_result r = setup_.run({"-m"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "logput: left by an unfinished run: appending " +
                       setup_.tree.path("c/WORK1/CHAT.1") +
                       " to C:\\LOGS\\CLOG\\CLOG_1.: taken back, the target as it was before\n");
  EXPECT_EQ(target(), "old\r\nlog\r\n");
  EXPECT_FALSE(log_kept());
  EXPECT_EQ(setup_.tree.read("c/WORK1/CHAT.1"), "killed\r\r\n");
  EXPECT_EQ(records_kept(), 0);
  // The killed run's log, moved from its own folder, goes in once.
  EXPECT_EQ(testing::run_program({"-m"}, setup_.env, setup_.tree.path("c/WORK1")).err, "");
  EXPECT_EQ(target(), "old\r\nlog\r\n\r\nkilled\r\n");
}

// While the run that keeps the record goes on (its folder's run lock
// held), the move waits for it, says so after a second, and settles the
// record once the lock is let go.
TEST_F(WindowsGuardsEndToEnd, AMoveWaitsForTheRunThatKeepsTheRecordElsewhere) {
  auto running = killed_elsewhere(setup_, "\r\nkil", true);
  ASSERT_NE(running, nullptr);
  testing::background_program move({"-m"}, setup_.env, setup_.cwd);
  EXPECT_TRUE(testing::wait_until([&] { return move.err().find("waiting") != std::string::npos; }));
  EXPECT_TRUE(move.running());
  EXPECT_EQ(target(), "old\r\nkil");
  EXPECT_TRUE(log_kept());
  running.reset();
  const testing::program_ending ended = move.wait();
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err,
            "logput: C:\\LOGS\\CLOG\\CLOG_1.: waiting for another run that appends to it\n"
            "logput: left by an unfinished run: appending " +
                setup_.tree.path("c/WORK1/CHAT.1") +
                " to C:\\LOGS\\CLOG\\CLOG_1.: taken back, the target as it was before\n");
  EXPECT_EQ(target(), "old\r\nlog\r\n");
  EXPECT_FALSE(log_kept());
  EXPECT_EQ(records_kept(), 0);
}

// The file layer's calls with one of them failing on purpose, as the
// system would fail it: the Nth call, counted from 1. A failed close still
// closes, as CloseHandle does.
class failing_windows_calls : public windows_calls {
 public:
  std::set<int> fail_at;
  // The second kind of failure: the call is made all the same, then
  // reported as failed, as a network file system's client may.
  bool carry_out = false;
  int calls = 0;
  std::vector<std::string> made;  // the names of the calls, in turn
  std::string failed;  // the calls that failed, each behind a space

  HANDLE create_file(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags) override {
    if (fails("create", ERROR_ACCESS_DENIED)) {
      carried([&] {
        const HANDLE h = windows_calls::create_file(path, access, share, disposition, flags);
        if (h != INVALID_HANDLE_VALUE) windows_calls::close(h);
      });
      return INVALID_HANDLE_VALUE;
    }
    return windows_calls::create_file(path, access, share, disposition, flags);
  }
  BOOL read_file(HANDLE file, void* buffer, DWORD size, DWORD* done) override {
    return !fails("read", ERROR_READ_FAULT) && windows_calls::read_file(file, buffer, size, done);
  }
  BOOL write_file(HANDLE file, const void* buffer, DWORD size, DWORD* done) override {
    if (!fails("write", ERROR_DISK_FULL)) return windows_calls::write_file(file, buffer, size, done);
    if (carry_out) {
      carried([&] { windows_calls::write_file(file, buffer, size, done); });
      *done = 0;
      return FALSE;
    }
    // Part of it reaches the file, as on a disk that fills up.
    windows_calls::write_file(file, buffer, size / 2, done);
    return FALSE;
  }
  BOOL flush(HANDLE file) override {
    if (fails("flush", ERROR_WRITE_FAULT)) return carried([&] { windows_calls::flush(file); });
    return windows_calls::flush(file);
  }
  BOOL close(HANDLE file) override {
    const BOOL closed = windows_calls::close(file);
    return !fails("close", ERROR_WRITE_FAULT) && closed;
  }
  BOOL file_information(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) override {
    return !fails("information", ERROR_ACCESS_DENIED) && windows_calls::file_information(file, info);
  }
  BOOL file_size(HANDLE file, LARGE_INTEGER* size) override {
    return !fails("size", ERROR_ACCESS_DENIED) && windows_calls::file_size(file, size);
  }
  BOOL set_end_of_file(HANDLE file, std::uint64_t length) override {
    if (fails("truncate", ERROR_DISK_FULL))
      return carried([&] { windows_calls::set_end_of_file(file, length); });
    return windows_calls::set_end_of_file(file, length);
  }
  BOOL mark_for_deletion(HANDLE file, bool marked) override {
    if (fails("delete", ERROR_ACCESS_DENIED))
      return carried([&] { windows_calls::mark_for_deletion(file, marked); });
    return windows_calls::mark_for_deletion(file, marked);
  }
  BOOL seek(HANDLE file, std::uint64_t offset) override {
    return !fails("seek", ERROR_ACCESS_DENIED) && windows_calls::seek(file, offset);
  }
  BOOL lock_byte(HANDLE file, std::uint64_t offset) override {
    return !fails("lock", ERROR_INVALID_FUNCTION) && windows_calls::lock_byte(file, offset);
  }
  BOOL list_dir(const wchar_t* dir,
                const std::function<void(const wchar_t* name, DWORD attributes)>& each) override {
    return !fails("list", ERROR_ACCESS_DENIED) && windows_calls::list_dir(dir, each);
  }
  BOOL delete_file(const wchar_t* path) override {
    if (fails("remove", ERROR_ACCESS_DENIED))
      return carried([&] { windows_calls::delete_file(path); });
    return windows_calls::delete_file(path);
  }
  BOOL current_directory(std::wstring& out) override {
    return !fails("cwd", ERROR_ACCESS_DENIED) && windows_calls::current_directory(out);
  }
  // Looks: they change nothing, so there is nothing to carry out.
  DWORD file_attributes(const wchar_t* path) override {
    if (fails("stat", ERROR_ACCESS_DENIED)) return INVALID_FILE_ATTRIBUTES;
    return windows_calls::file_attributes(path);
  }
  UINT drive_type(const wchar_t* root) override {
    return fails("stat", ERROR_ACCESS_DENIED) ? DRIVE_UNKNOWN : windows_calls::drive_type(root);
  }
  BOOL file_times(HANDLE file, FILETIME* written) override {
    return !fails("stat", ERROR_ACCESS_DENIED) && windows_calls::file_times(file, written);
  }
  DWORD file_type(HANDLE file) override {
    return fails("stat", ERROR_ACCESS_DENIED) ? FILE_TYPE_UNKNOWN : windows_calls::file_type(file);
  }
  BOOL full_path(const wchar_t* path, std::wstring& out) override {
    return !fails("path", ERROR_ACCESS_DENIED) && windows_calls::full_path(path, out);
  }
  BOOL final_path(HANDLE file, std::wstring& out) override {
    return !fails("path", ERROR_ACCESS_DENIED) && windows_calls::final_path(file, out);
  }
  BOOL make_dir(const wchar_t* path) override {
    if (fails("mkdir", ERROR_ACCESS_DENIED)) return carried([&] { windows_calls::make_dir(path); });
    return windows_calls::make_dir(path);
  }

 private:
  // FALSE, the call made first when `carry_out`, the error kept.
  template <typename Call>
  BOOL carried(Call&& real) {
    const DWORD code = ::GetLastError();
    if (carry_out) real();
    ::SetLastError(code);
    return FALSE;
  }

  bool fails(const char* name, DWORD code) {
    made.push_back(name);
    if (fail_at.count(++calls) == 0) return false;
    failed += ' ';
    failed += name;
    ::SetLastError(code);
    return true;
  }
};

// The number, from 1, of a transfer's first write to its target, among the
// calls it made: the first write is the run's token in the record store,
// the second the intent record's, the next the target's.
int first_target_write(const std::vector<std::string>& made) {
  auto write = made.begin();
  for (int n = 0; n < 3 && write != made.end(); ++n)
    write = std::find(n == 0 ? write : write + 1, made.end(), "write");
  EXPECT_NE(write, made.end());
  return static_cast<int>(write - made.begin()) + 1;
}

// One transfer of C:\WORK\CHAT.T3 to C:\LOGS\CLOG\CLOG_3. on a host whose
// file calls are `calls`; what it printed, as a file gets it (CR LF).
struct transfer_run {
  bool any_failed = false;
  std::string out;
  std::string err;
};

class WindowsTransferTest : public WindowsHostTest {
 protected:
  transfer_run transfer(windows_calls& calls, bool move) {
    tree_.write("out.txt", "");
    tree_.write("err.txt", "");
    const auto open = [&](const char* name) {
      return ::CreateFileW(host_path(name).c_str(), FILE_APPEND_DATA, share_all, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    };
    const HANDLE out = open("out.txt");
    const HANDLE err = open("err.txt");
    transfer_run result;
    {
      windows_host h(out, err, calls);
      run_state run{h, {1, static_cast<std::int16_t>(move ? 1 : 0)}};
      transfer_log(run, source, target);
      h.flush_out();
      result.any_failed = run.any_failed;
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    result.out = tree_.read("out.txt");
    result.err = tree_.read("err.txt");
    return result;
  }
  std::optional<std::string> target_bytes() const {
    if (!tree_.exists("c/LOGS/CLOG/CLOG_3")) return std::nullopt;
    return tree_.read("c/LOGS/CLOG/CLOG_3");
  }

  static constexpr const char* source = "C:\\WORK\\CHAT.T3";
  static constexpr const char* target = "C:\\LOGS\\CLOG\\CLOG_3.";
};

// A log of `size` bytes with CR pairs, Shift-JIS text and line ends.
std::string log_of(std::size_t size) {
  const std::string line = "\x95\x5C\x8E\xA6 text\r\r\n\r";
  std::string log;
  while (log.size() < size) log += line;
  log.resize(size);
  return log;
}

// Every file call of one transfer fails once, in turn. Whatever fails, the
// target is as it was, the log is as it was, the run counts a failure, and
// one line on standard error names the step and the system's reason.
TEST_F(WindowsTransferTest, EveryFailingCallLeavesTargetAndLogAsTheyWere) {
  const struct {
    const char* name;
    std::size_t size;
    bool old_target;
    bool move;
  } cases[] = {
      {"small log, old target, copy mode", 1000, true, false},
      {"small log, new target, move mode", 1000, false, true},
      {"log of three reads, old target, move mode", (2 << 20) + 5, true, true},
  };
  const std::string old = "old content\r\n\r";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = log_of(c.size);
    bool succeeded = false;
    for (int n = 1; !succeeded && n < 1000; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      tree_.write("c/WORK/CHAT.T3", log);
      if (c.old_target) tree_.write("c/LOGS/CLOG/CLOG_3", old);
      const std::optional<std::string> before = target_bytes();
      failing_windows_calls calls;
      calls.fail_at = {n};
      const transfer_run r = transfer(calls, c.move);
      succeeded = calls.failed.empty();
      SCOPED_TRACE("failed:" + calls.failed);
      const std::string appended = before.value_or("") + "\r\n" + testing::byte_loop_repair(log);
      const bool log_kept = tree_.exists("c/WORK/CHAT.T3");
      // A failed look of the lookup that it finds its way around (another
      // look, the folder's listing): then the whole move, unsaid.
      const bool looked_around =
          calls.failed == " stat" || calls.failed == " list" || calls.failed == " path";
      if (succeeded || (r.err.empty() && !r.any_failed)) {
        // No failure, or one that does no harm: the close of the log after
        // everything was read, or (in move mode) the deletion of the log,
        // which then stays beside its copy.
        EXPECT_EQ(target_bytes(), appended);
        if (log_kept) {
          EXPECT_EQ(tree_.read("c/WORK/CHAT.T3"), log);
        }
        if (succeeded || looked_around) {
          EXPECT_EQ(log_kept, !c.move);
        }
        EXPECT_EQ(r.out + r.err, "");
      } else if (!r.any_failed && r.err.find("; going on, but ") != std::string::npos) {
        // A guard that could not be had (the target's lock, the intent
        // record): said once, and the transfer goes on.
        EXPECT_EQ(target_bytes(), appended);
        EXPECT_EQ(log_kept, !c.move);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      } else if (c.move &&
                 r.err.find("; the log was moved, its bytes on stable storage") !=
                     std::string::npos) {
        // The target's close, once the log had gone: nothing can be taken
        // back then, but its bytes were synced before the log went.
        EXPECT_TRUE(r.any_failed);
        EXPECT_EQ(target_bytes(), appended);
        EXPECT_FALSE(log_kept);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      } else {
        EXPECT_TRUE(r.any_failed);
        EXPECT_EQ(target_bytes(), before);
        EXPECT_EQ(tree_.read("c/WORK/CHAT.T3"), log);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("logput: ", 0), 0u) << r.err;
        if (r.out.rfind("Can't open ", 0) == 0) {
          EXPECT_TRUE(r.out == std::string("Can't open inputfile : ") + source + "\r\n" ||
                      r.out == std::string("Can't open outfput file : ") + target + "\r\n")
              << r.out;
        } else {
          EXPECT_EQ(r.out, "");
          EXPECT_EQ(r.err.rfind(std::string("logput: appending ") + source + " to " + target +
                                    ": ", 0), 0u) << r.err;
          EXPECT_NE(r.err.find("; taken back, the log kept\r\n"), std::string::npos) << r.err;
        }
      }
      ::DeleteFileW(host_path("c/LOGS/CLOG/CLOG_3").c_str());
    }
    EXPECT_TRUE(succeeded);
  }
}

// Every file call of a transfer made, then reported as failed: the log is
// in its target once or not at all (once the next run has settled a record
// kept), and a failure is said with its reason.
TEST_F(WindowsTransferTest, CallsCarriedOutButReportedAsFailedLoseAndRepeatNothing) {
  const std::string log = log_of((2 << 20) + 5);
  for (const bool move : {true, false}) {
    SCOPED_TRACE(move ? "move" : "copy");
    bool succeeded = false;
    for (int n = 1; !succeeded && n < 1000; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      tree_.write("c/WORK/CHAT.T3", log);
      tree_.write("c/LOGS/CLOG/CLOG_3", "old");
      failing_windows_calls calls;
      calls.carry_out = true;
      calls.fail_at = {n};
      const transfer_run r = transfer(calls, move);
      succeeded = calls.failed.empty();
      SCOPED_TRACE("failed:" + calls.failed + "; said: " + r.err);
      if (r.any_failed) {
        EXPECT_EQ(r.err.rfind("logput: ", 0), 0u);
      }
      {
        windows_host next(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
        run_state settling{next, {1, 1}};
        settle_left_intent(settling, "C:\\LOGS\\");
        host_error why;
        EXPECT_EQ(next.load_intent(why), "");
      }
      const std::string appended = "old\r\n" + testing::byte_loop_repair(log);
      const bool log_kept = tree_.exists("c/WORK/CHAT.T3");
      if (log_kept) {
        EXPECT_EQ(tree_.read("c/WORK/CHAT.T3"), log);
      }
      if (move) {
        EXPECT_EQ(target_bytes(), log_kept ? std::string("old") : appended);
      } else {
        EXPECT_TRUE(log_kept);
        EXPECT_TRUE(target_bytes() == "old" || target_bytes() == appended);
      }
    }
    EXPECT_TRUE(succeeded);
  }
}

// The roll-back itself fails: each call after a failed write, in turn. The
// log stays; standard error says whether what was appended could be taken
// back, and why not.
TEST_F(WindowsTransferTest, FailedRollBackIsReported) {
  const std::string log = log_of((2 << 20) + 5);
  for (const bool old_target : {true, false}) {
    SCOPED_TRACE(old_target ? "old target" : "new target");
    const auto arrange = [&] {
      tree_.write("c/WORK/CHAT.T3", log);
      ::DeleteFileW(host_path("c/LOGS/CLOG/CLOG_3").c_str());
      if (old_target) tree_.write("c/LOGS/CLOG/CLOG_3", "old");
    };
    arrange();
    failing_windows_calls first;
    transfer(first, true);
    const int failed_write = first_target_write(first.made);
    for (int extra = failed_write + 1; extra <= static_cast<int>(first.made.size()); ++extra) {
      SCOPED_TRACE("call " + std::to_string(extra) + ", after the failed write");
      arrange();
      const std::optional<std::string> before = target_bytes();
      failing_windows_calls calls;
      calls.fail_at = {failed_write, extra};
      const transfer_run r = transfer(calls, true);
      SCOPED_TRACE("failed:" + calls.failed);
      EXPECT_TRUE(r.any_failed);
      EXPECT_EQ(tree_.read("c/WORK/CHAT.T3"), log);
      // The record cleared after the roll-back may fail too, and says so.
      const std::string record_note = "logput: intent record: " +
                                      windows_error(ERROR_DISK_FULL).reason +
                                      std::string(text::no_intent) + "\r\n";
      const bool record_failed = r.err.ends_with(record_note);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), record_failed ? 2 : 1) << r.err;
      const std::string start = std::string("logput: appending ") + source + " to " + target +
                                ": write: " + windows_error(ERROR_DISK_FULL).reason + "; ";
      EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
      if (r.err.find("taken back, the log kept\r\n") != std::string::npos) {
        EXPECT_EQ(target_bytes(), before);
      } else {
        EXPECT_NE(r.err.find("the log kept, but what was appended could not be taken back: "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(target_bytes(), before);
      }
    }
  }
}

// Every file call of a whole move fails once, in turn: the lookups of
// CRAFT.DAT, the folders and the log, the scan, the append, the deletion.
// A run that ends well has moved the log whole; so has one whose failed
// look the lookup found its way around. Whatever failed, the next ordinary
// run leaves the log's bytes in the target once, behind the old ones.
TEST(WindowsWholeRunTest, EveryFailingCallOfAMoveIsMadeGoodByTheNextRun) {
  const std::string log = "first line\r\nsecond\r\r\n";
  for (const bool old_target : {false, true}) {
    SCOPED_TRACE(old_target ? "old target" : "new target");
    const std::string moved = (old_target ? "old\r\n" : "") + testing::appended_copy(log);
    bool succeeded = false;
    for (int n = 1; !succeeded && n < 1000; ++n) {
      SCOPED_TRACE("call " + std::to_string(n));
      testing::seam_tree s;
      s.tree.write("c/WORK/CHAT.T3", log);
      if (old_target) s.tree.write("c/LOGS/CLOG/CLOG_3", "old\r\n");
      failing_windows_calls calls;
      calls.fail_at = {n};
      const int status = testing::run_in_process(calls, s.path("c/WORK"), true);
      succeeded = calls.failed.empty();
      SCOPED_TRACE("failed:" + calls.failed + ", status " + std::to_string(status));
      const bool looked =
          calls.failed == " stat" || calls.failed == " list" || calls.failed == " path";
      if (succeeded || (looked && status == 0)) {
        EXPECT_FALSE(s.tree.exists("c/WORK/CHAT.T3"));
        EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_3"), moved);
      }
      EXPECT_EQ(testing::run_in_process(system_windows_calls(), s.path("c/WORK"), true), 0);
      EXPECT_FALSE(s.tree.exists("c/WORK/CHAT.T3"));
      EXPECT_EQ(s.tree.exists("c/LOGS/CLOG/CLOG_3") ? s.tree.read("c/LOGS/CLOG/CLOG_3") : "",
                moved);
    }
    EXPECT_TRUE(succeeded);
  }
}

// A Ctrl-C that comes during an append: on the second read of the log.
class interrupting_calls : public windows_calls {
 public:
  int reads = 0;
  BOOL read_file(HANDLE file, void* buffer, DWORD size, DWORD* done) override {
    if (++reads == 2) on_console_event(CTRL_C_EVENT);
    return windows_calls::read_file(file, buffer, size, done);
  }
};

TEST_F(WindowsTransferTest, ACtrlCStopsTheAppendAtItsNextBlockAndTakesItBack) {
  const std::string log = log_of((3 << 20) + 5);
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    tree_.write("c/WORK/CHAT.T3", log);
    tree_.write("c/LOGS/CLOG/CLOG_3", "old");
    interrupting_calls calls;
    const transfer_run r = transfer(calls, move);
    forget_console_interruption();
    EXPECT_EQ(r.err, std::string("logput: appending ") + source + " to " + target +
                         ": interrupted; taken back, the log kept\r\n");
    EXPECT_EQ(target_bytes(), "old");
    EXPECT_EQ(tree_.read("c/WORK/CHAT.T3"), log);
  }
}

// A windows host whose opens of a recorded file to cut it let something
// else happen first; standard error to `err`.
class hooked_windows_host : public windows_host {
 public:
  hooked_windows_host(HANDLE err, windows_calls& calls = system_windows_calls())
      : windows_host(INVALID_HANDLE_VALUE, err, calls) {}
  std::function<void()> before_cut;  // once, before a recorded file is opened to be cut
  std::unique_ptr<output_file> open_recorded_target(std::string_view host_name,
                                                    host_error& why) override {
    if (before_cut) std::exchange(before_cut, nullptr)();
    return windows_host::open_recorded_target(host_name, why);
  }
};

// A run of C:\WORK killed in its append of CHAT.T3 to a target that was
// "old": its record, and `tail` behind the old bytes; then the settling of
// the next run, with `before_cut` called before it cuts.
class WindowsSettleTest : public WindowsTransferTest {
 protected:
  void leave_record(const std::string& tail) {
    enter("c/WORK");
    tree_.write("c/LOGS/CLOG/CLOG_3", "old");
    windows_host killed(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
    host_error why;
    auto in = killed.open_read(source, why);
    auto out = testing::open_append(killed, target, why);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    const intent_record record = record_of(*in, *out, target, "CHAT.T3");
    ASSERT_TRUE(killed.save_intent(encode_intent(record), true, why)) << why.reason;
    ASSERT_TRUE(write_text(*out, tail));
    out->keep();
  }
  struct settled {
    bool record_kept = false;
    std::string err;
    std::string record;  // what is left of it
  };
  settled settle(const std::function<void()>& before_cut = nullptr) {
    tree_.write("err.txt", "");
    const HANDLE err = ::CreateFileW(host_path("err.txt").c_str(), FILE_APPEND_DATA, share_all,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    settled result;
    {
      hooked_windows_host h(err);
      h.before_cut = before_cut;
      run_state run{h, {1, 1}};
      settle_left_intent(run, "C:\\LOGS\\");
      result.record_kept = run.record_kept;
      host_error why;
      result.record = h.load_intent(why).value_or("(unreadable)");
    }
    ::CloseHandle(err);
    result.err = tree_.read("err.txt");
    return result;
  }
};

// A left record is settled under the target's lock, at the length its tail
// was compared at: another run's append made meanwhile is not cut off, and
// the record stays for the next run.
TEST_F(WindowsSettleTest, SettlingCutsNothingAnotherRunAppendedMeanwhile) {
  const std::string log = log_of(20000);
  const std::string tail = ("\r\n" + testing::byte_loop_repair(log)).substr(0, 7000);
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "another run holds the target's lock" : "another run appended");
    tree_.write("c/WORK/CHAT.T3", log);
    leave_record(tail);
    const HANDLE other =
        ::CreateFileW(host_path("c/LOGS/CLOG/CLOG_3").c_str(), FILE_READ_DATA | FILE_APPEND_DATA,
                      share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const settled got = settle([&] {
      if (locked) {
        host_error why;
        ASSERT_EQ(lock_exclusive(system_windows_calls(), other, false, why), guard_result::held);
      } else {
        DWORD n = 0;
        ASSERT_TRUE(::WriteFile(other, "\r\ntheirs", 8, &n, nullptr));
      }
    });
    EXPECT_TRUE(got.record_kept);
    EXPECT_NE(got.err.find(std::string(text::settle_failed) +
                           std::string(locked ? text::locked_by_another : text::written_meanwhile)),
              std::string::npos)
        << got.err;
    EXPECT_EQ(target_bytes(), "old" + tail + (locked ? "" : "\r\ntheirs"));
    EXPECT_NE(got.record, "");
    ::CloseHandle(other);
    // Once the other run is done, the next run takes back what is ours only.
    if (locked) {
      const settled next = settle();
      EXPECT_FALSE(next.record_kept) << next.err;
      EXPECT_EQ(target_bytes(), "old");
      EXPECT_EQ(next.record, "");
    }
    host_error why;
    windows_host(INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE).clear_intent(why);
  }
}

// A roll back that fails keeps the record: the next run takes back what
// was appended, and the log is then appended once, behind the old bytes.
TEST_F(WindowsSettleTest, AFailedRollBackKeepsTheRecordForTheNextRun) {
  enter("c/WORK");
  const std::string log = log_of((2 << 20) + 5);
  const auto arrange = [&] {
    tree_.write("c/WORK/CHAT.T3", log);
    tree_.write("c/LOGS/CLOG/CLOG_3", "old");
  };
  arrange();
  failing_windows_calls first;
  transfer(first, true);
  // The cut back comes after the failed write.
  const int failed_write = first_target_write(first.made);
  arrange();
  failing_windows_calls calls;
  calls.fail_at = {failed_write};
  transfer(calls, true);
  const auto cut = std::find(calls.made.begin() + failed_write, calls.made.end(), "truncate");
  ASSERT_NE(cut, calls.made.end());

  arrange();
  failing_windows_calls both;
  both.fail_at = {failed_write, static_cast<int>(cut - calls.made.begin()) + 1};
  const transfer_run r = transfer(both, true);
  EXPECT_EQ(both.failed, " write truncate");
  EXPECT_TRUE(r.any_failed);
  EXPECT_NE(r.err.find(std::string(text::left_for_next_run) + "\r\n"), std::string::npos)
      << r.err;
  EXPECT_NE(target_bytes(), "old");
  EXPECT_EQ(tree_.read("c/WORK/CHAT.T3"), log);

  const settled next = settle();
  EXPECT_FALSE(next.record_kept) << next.err;
  EXPECT_NE(next.err.find("taken back, the target as it was before"), std::string::npos)
      << next.err;
  EXPECT_EQ(target_bytes(), "old");
  EXPECT_EQ(next.record, "");
  EXPECT_FALSE(transfer(system_windows_calls(), true).any_failed);
  EXPECT_EQ(target_bytes(), "old\r\n" + testing::byte_loop_repair(log));
}

// vazoze opens its log again in the moment the move deletes it: once the
// handle the deletion was marked through has closed, before the move's
// other handle on it has.
class reopening_calls : public windows_calls {
 public:
  std::wstring log;
  bool tried = false;
  bool writer_opened = false;
  BOOL mark_for_deletion(HANDLE file, bool marked) override {
    if (marked) marked_ = file;
    return windows_calls::mark_for_deletion(file, marked);
  }
  BOOL close(HANDLE file) override {
    const BOOL closed = windows_calls::close(file);
    if (file == marked_ && !tried) {
      tried = true;
      const HANDLE writer = ::CreateFileW(log.c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (writer != INVALID_HANDLE_VALUE) {
        writer_opened = true;
        DWORD n = 0;
        ::WriteFile(writer, "new\r\n", 5, &n, nullptr);
        ::CloseHandle(writer);
      }
    }
    return closed;
  }

 private:
  HANDLE marked_ = INVALID_HANDLE_VALUE;
};

// Windows refuses that open (the file is being deleted; vazoze opens
// again). Wine lets it through, and what the writer wrote would go with the
// file were the move's other handle still open then: the handle that lets
// nobody write closes last, and the writer's bytes are in a log of their own.
TEST_F(WindowsTransferTest, AWriterThatOpensTheLogAsItIsDeletedLosesNothing) {
  tree_.write("c/WORK/CHAT.T3", "log\r\n");
  reopening_calls calls;
  calls.log = host_path("c/WORK/CHAT.T3");
  const transfer_run r = transfer(calls, true);
  EXPECT_FALSE(r.any_failed) << r.err;
  EXPECT_TRUE(calls.tried);
  EXPECT_EQ(target_bytes(), "\r\nlog\r\n");
  if (calls.writer_opened) {
    EXPECT_EQ(tree_.exists("c/WORK/CHAT.T3") ? tree_.read("c/WORK/CHAT.T3") : "", "new\r\n");
  }
}

}  // namespace
}  // namespace logput
