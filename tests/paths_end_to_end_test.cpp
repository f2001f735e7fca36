// The real program on paths that lead nowhere on this host: a log root on a
// drive that is not mapped or mapped to nothing, or a "\" path while the
// current directory lies on no drive. Each says why on standard error, and
// nothing is written anywhere.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "expected_texts.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::cp932;
using testing::sample_setup;
using testing::snapshot;

std::string real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string out = real != nullptr ? real : path;
  std::free(real);
  return out;
}

TEST(PathsEndToEnd, ALogRootThatLeadsNowhereSaysWhyAndTouchesNothing) {
  struct path_case {
    const char* name;
    std::string drive_e;  // LOGPUT_DRIVE_E; "@" stands for the tree's root; empty: unset
    std::string log_root;  // "@" stands for the tree's root in DOS form
    std::string cwd;
    std::string reason;  // "@" the tree's root, "%" the current directory
  };
  const path_case cases[] = {
      {"a drive that is not mapped", "", "E:\\LOGS\\", "c/WORK",
       "drive E: is not mapped; set LOGPUT_DRIVE_E to the host directory that is its root"},
      // Taken against the current directory, ".." would be drive C:.
      {"a drive mapped to a relative path", "..", "E:\\LOGS\\", "c/WORK",
       "LOGPUT_DRIVE_E is the relative path ..; set it to the full host path of the root of "
       "drive E:, beginning with /"},
      {"a drive mapped to nothing", "@/nowhere", "E:\\LOGS\\", "c/WORK",
       "LOGPUT_DRIVE_E names @/nowhere, which does not exist"},
      {"a drive mapped to a file", "@/c/AIR/CRAFT.DAT", "E:\\LOGS\\", "c/WORK",
       "LOGPUT_DRIVE_E names @/c/AIR/CRAFT.DAT, which is not a directory"},
      {"a directory on the way that is missing", "", "C:\\LOGS\\NEW\\", "c/WORK",
       "directory C:\\LOGS\\NEW does not exist"},
      // Against the host's root, the path would name the log tree.
      {"a \\ path with the current directory on no drive", "", "@\\c\\LOGS\\", "work",
       "the current directory % lies on no mapped drive, so a path beginning with \\ has no "
       "drive; give the drive (C:\\...) or map the drive with LOGPUT_DRIVE_<L>"},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::craft_dat_model m = testing::chat_model();
    sample_setup s(m);
    const std::string root = real_path(s.tree.root());
    std::string dos_root = root;
    std::replace(dos_root.begin(), dos_root.end(), '/', '\\');
    const auto fill = [&](std::string text, char mark, const std::string& with) {
      for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
        text.replace(at, 1, with);
      return text;
    };
    m.log_root = fill(c.log_root, '@', dos_root);
    s.tree.write("c/AIR/CRAFT.DAT", testing::make_craft_dat(m));
    s.tree.make_dir("c/LOGS/CLOG");
    s.tree.make_dir(c.cwd);
    s.tree.write(c.cwd + "/CHAT.T3", "log");
    s.cwd = root + "/" + c.cwd;
    if (!c.drive_e.empty()) s.env["LOGPUT_DRIVE_E"] = fill(c.drive_e, '@', root);
    const auto before = snapshot(s.tree);

    const testing::run_result r = s.run({"-m"});
    const std::string target = m.log_root + "CLOG\\CLOG_3.";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n" + cp932(testing::unicode_text::move_mode) + "\n" +
                         testing::expected_listing("CHAT.T3", target, false) +
                         "Can't open outfput file : " + target + "\n");
    EXPECT_EQ(r.err, "logput: " + target + ": " + fill(fill(c.reason, '@', root), '%', s.cwd) +
                         "\n" + testing::counts_note(0, 0, 1));
    EXPECT_EQ(snapshot(s.tree), before) << "the log stays, nothing is made";
  }
}

// Runs in the child, in the current directory `bound` beside the tree's
// drive: binds the log tree there, in a mount namespace of its own, and goes
// into it. Exits 77 where bind mounts cannot be made.
void enter_bound_log_tree(const std::string& cwd) {
  const std::string logs = cwd.substr(0, cwd.rfind('/')) + "/c/LOGS";
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(logs.c_str(), cwd.c_str(), nullptr, MS_BIND, nullptr) != 0)
    ::_exit(77);
  if (::chdir((cwd + "/CLOG").c_str()) != 0) ::_exit(126);
}

TEST(PathsEndToEnd, ABindMountOfTheLogTreeIsStillTheLogTree) {
  sample_setup s(testing::chat_model());
  s.tree.write("c/LOGS/CLOG/CHAT.T3", "log");
  s.tree.make_dir("bound");
  s.cwd = real_path(s.tree.path("bound"));
  const auto before = snapshot(s.tree);
  const testing::run_result r =
      testing::run_program({"-m"}, s.env, s.cwd, enter_bound_log_tree);
  if (r.status == 77) GTEST_SKIP() << "no bind mounts here";
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "\n" + cp932(testing::unicode_text::inside_log_tree) + "\n");
  EXPECT_EQ(r.err, "logput: the current directory " + s.cwd + "/CLOG lies in the log tree C:\\LOGS\\ (" +
                       s.tree.path("c/LOGS") +
                       "); run logput in the directory where vazoze leaves its logs\n");
  EXPECT_EQ(snapshot(s.tree), before);
}

TEST(PathsEndToEnd, LookAlikeLogsAreNamedAndTheExactOneIsUsed) {
  sample_setup s(testing::chat_model());
  s.tree.make_dir("c/LOGS/CLOG");
  s.tree.write("c/WORK/chat.t3", "lower");
  s.tree.write("c/WORK/CHAT.T3", "exact");
  s.tree.write("c/WORK/Chat.t3", "mixed");
  const testing::run_result r = s.run({"-m"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n" + cp932(testing::unicode_text::move_mode) + "\n" +
                       testing::expected_listing("CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3.", false));
  EXPECT_EQ(r.err, "logput: several files in " + real_path(s.cwd) +
                       " are CHAT.T3 to DOS: CHAT.T3, Chat.t3, chat.t3; using CHAT.T3\n");
  EXPECT_EQ(s.tree.read("c/LOGS/CLOG/CLOG_3"), "\r\nexact");
  EXPECT_EQ(s.tree.list("c/WORK"), (std::vector<std::string>{"Chat.t3", "chat.t3"}));
}

}  // namespace
}  // namespace logput
