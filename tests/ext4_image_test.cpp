// Power cuts on a real ext4 file system, where the tests run as root with
// loop devices: a move of two logs into one target on a fresh image is
// stopped after each of its syncs (the seamed binary pauses before the
// next), the image is copied as it is (what the file system has written to
// its device, not what it holds in memory), the copy is mounted (its
// journal replayed) and an ordinary run follows. Each log must then be in
// the target exactly once. Skipped where images cannot be mounted.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "seam_runs.h"
#include "test_support.h"

namespace logput::testing {
namespace {

// The paths here are made by mkdtemp: nothing in them needs quoting.
bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A mounted image, unmounted (and its loop device let go) when it goes.
class mounted {
 public:
  mounted(const std::string& image, const std::string& at) : at_(at) {
    ok_ = shell("timeout 30 mount -o loop " + image + " " + at);
  }
  ~mounted() {
    if (ok_ && !shell("timeout 30 umount " + at_)) shell("umount -l " + at_);
  }
  mounted(const mounted&) = delete;
  mounted& operator=(const mounted&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string at_;
  bool ok_ = false;
};

void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string old_bytes = "old line\r\n";
const std::map<std::string, std::string> logs = {{"CHAT.3", "first log\r\nline two\r\n"},
                                                 {"CHAT.T3", "second log\r\n"}};

std::map<std::string, std::string> env_on(const std::string& root) {
  return {{"AIR", "C:\\AIR"}, {"LOGPUT_DRIVE_C", root + "/c"}, {"XDG_STATE_HOME", root + "/state"}};
}

void put_tree(const std::string& root) {
  write_file(root + "/c/AIR/CRAFT.DAT", make_craft_dat(chat_model()));
  write_file(root + "/c/LOGS/CLOG/CLOG_3", old_bytes);
  for (const auto& [name, bytes] : logs) write_file(root + "/c/WORK/" + name, bytes);
  ::mkdir((root + "/state").c_str(), 0700);
  ::sync();  // all of it on the device before the run
}

// Starts the seamed binary: a move in <root>/c/WORK that pauses before its
// sync number `pause_at` (none when 0).
pid_t start_move(const std::string& root, int pause_at, const std::string& seam_dir) {
  std::map<std::string, std::string> env = env_on(root);
  env["LC_ALL"] = "C";
  env["LOGPUT_SEAM_DIR"] = seam_dir;
  if (pause_at > 0) env["LOGPUT_SEAM"] = "sync:" + std::to_string(pause_at) + ":pause";
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<std::string> arg_strings = {LOGPUT_SEAMED_BINARY, "-m"};
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<char*> argv = c_strings(arg_strings);
  const std::string cwd = root + "/c/WORK";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Waits, bounded, until the run pauses or ends; whether it paused.
bool paused_or_ended(pid_t pid, const std::string& seam_dir, bool& ended) {
  for (int i = 0; i < 20000; ++i) {
    if (exists(seam_dir + "/paused")) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      return false;
    }
    ::usleep(1000);
  }
  return false;
}

TEST(Ext4PowerCut, AMoveStoppedAfterEachSyncIsFinishedOnceOnTheImage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
  if (!shell("command -v mkfs.ext4") || !shell("losetup -f")) GTEST_SKIP() << "no loop devices";
  temp_tree work;
  const std::string pristine = work.path("pristine.img");
  if (!shell("truncate -s 32M " + pristine) || !shell("mkfs.ext4 -q -F -b 4096 " + pristine))
    GTEST_SKIP() << "cannot make an ext4 image";
  work.make_dir("run");
  work.make_dir("after");
  const std::string seam_dir = work.path("seam");
  int checked = 0;
  int twice = 0;
  // Two logs into one target make four syncs (each log's record, then its
  // target); the fifth cut is after the run, before anything is flushed.
  for (int cut = 1; cut <= 5; ++cut) {
    SCOPED_TRACE("stopped after sync " + std::to_string(cut - 1));
    const std::string image = work.path("run.img");
    const std::string copy = work.path("cut.img");
    ASSERT_TRUE(shell("cp --sparse=always " + pristine + " " + image));
    shell("rm -rf " + seam_dir);
    ::mkdir(seam_dir.c_str(), 0700);
    {
      mounted m(image, work.path("run"));
      if (!m.ok()) GTEST_SKIP() << "cannot mount a loop device here";
      put_tree(work.path("run"));
      const pid_t pid = start_move(work.path("run"), cut < 5 ? cut : 0, seam_dir);
      ASSERT_GT(pid, 0);
      bool ended = false;
      const bool paused = paused_or_ended(pid, seam_dir, ended);
      if (!paused && !ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the run neither paused nor ended";
      }
      // The power goes: what the device holds now is all there is.
      ASSERT_TRUE(shell("cp --sparse=always " + image + " " + copy));
      if (paused) {
        write_file(seam_dir + "/go", "");
        ::waitpid(pid, nullptr, 0);
      }
    }
    mounted again(copy, work.path("after"));
    ASSERT_TRUE(again.ok());
    const std::string root = work.path("after");
    const run_result r = run_program({"-m"}, env_on(root), root + "/c/WORK");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string target = read_file(root + "/c/LOGS/CLOG/CLOG_3");
    const std::string a = appended_copy(logs.at("CHAT.3"));
    const std::string b = appended_copy(logs.at("CHAT.T3"));
    const bool once = target == old_bytes + a + b || target == old_bytes + b + a;
    if (!once) ++twice;
    EXPECT_TRUE(once) << "the target holds " << target.size() << " bytes";
    for (const auto& [name, bytes] : logs) {
      EXPECT_FALSE(exists(root + "/c/WORK/" + name)) << name;
      EXPECT_FALSE(exists(root + "/c/WORK/." + name + ".logput-moving")) << name;
    }
    ++checked;
  }
  std::cout << "ext4 image: " << checked << " cut points checked, " << twice
            << " with a log not exactly once\n";
}

}  // namespace
}  // namespace logput::testing
