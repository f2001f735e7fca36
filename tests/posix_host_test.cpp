// The POSIX host on real directories: drives, name lookup, the current
// directory, the directory scan and the read-only rules.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failing_calls.h"
#include "host/posix/dir_views.h"
#include "host/posix/host.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::read_all;
bool append_text(append_target& out, const std::string& text) {
  const std::array<byte_span, 1> pieces{
      byte_span(reinterpret_cast<const unsigned char*>(text.data()), text.size())};
  return out.write(pieces) && out.close();
}

std::size_t count_lines(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '\n';
  return n;
}

// Standard error sent to a file while the object lives.
class stderr_capture {
 public:
  explicit stderr_capture(std::string file) : file_(std::move(file)) {
    ::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved_ < 0 || fd < 0) {
      ADD_FAILURE() << "cannot capture standard error";
      return;
    }
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~stderr_capture() { restore(); }
  stderr_capture(const stderr_capture&) = delete;
  stderr_capture& operator=(const stderr_capture&) = delete;

  // What was written so far; standard error goes back where it was.
  std::string text() {
    restore();
    std::string out;
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string file_;
  int saved_ = -1;
};

using drive_map = std::vector<std::pair<char, std::string>>;

// A temporary tree with drives mapped into it. The drive variables and the
// working directory are put back after each test.
class PosixHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char* real = ::realpath(tree_.root().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    root_ = real;
    std::free(real);
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const std::string name = variable(letter);
      const char* value = std::getenv(name.c_str());
      if (value != nullptr) saved_env_.emplace_back(name, value);
      ::unsetenv(name.c_str());
    }
  }

  void TearDown() override {
    host_.reset();
    EXPECT_EQ(::chdir(saved_cwd_.c_str()), 0);
    for (char letter = 'A'; letter <= 'Z'; ++letter) ::unsetenv(variable(letter).c_str());
    for (const auto& [name, value] : saved_env_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  static std::string variable(char letter) { return std::string("LOGPUT_DRIVE_") + letter; }

  // The canonical host path of a place in the tree.
  std::string at(const std::string& relative) const { return root_ + "/" + relative; }

  // Maps exactly these drives, each onto a place in the tree; the next
  // host() sees them.
  void map_drives(const drive_map& drives) {
    host_.reset();
    for (char letter = 'A'; letter <= 'Z'; ++letter) ::unsetenv(variable(letter).c_str());
    for (const auto& [letter, relative] : drives)
      ::setenv(variable(letter).c_str(), at(relative).c_str(), 1);
  }

  // A run lives in one directory: entering another starts a new host.
  void enter(const std::string& relative) {
    ASSERT_EQ(::chdir(at(relative).c_str()), 0) << relative;
    host_.reset();
  }

  posix_host& host() {
    if (!host_) host_ = std::make_unique<posix_host>(system_calls(), false);
    return *host_;
  }

  testing::temp_tree tree_;
  std::string root_;

 private:
  std::string saved_cwd_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
  std::unique_ptr<posix_host> host_;
};

// The name of the current directory's record file in the store.
std::string record_file_here() {
  struct stat st;
  EXPECT_EQ(::stat(".", &st), 0);
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx.intent", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name;
}

// The record of an append in progress, kept per working directory under
// the state directory: what was saved last is what the next run finds,
// cleared is nothing, and a run leaves the file empty.
TEST_F(PosixHost, IntentRecordIsKeptPerDirectoryAndLeftEmpty) {
  tree_.write("c/WORK/x", "");
  tree_.write("c/LOGS/x", "");
  enter("c/WORK");
  const std::string file = testing::test_state_home() + "/logput/" + record_file_here();
  // A record is written over zeros; what follows it is zeros (and no part
  // of it: the record says where it ends).
  const auto without_room = [](std::optional<std::string> bytes) {
    if (!bytes) return std::string("(unreadable)");
    const std::size_t last = bytes->find_last_not_of('\0');
    return bytes->substr(0, last == std::string::npos ? 0 : last + 1);
  };
  const auto held = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "written through a mapping" : "written, the file cannot be mapped");
    testing::failing_calls calls;
    calls.refuse_mmap = !mapped;
    const auto run = [&] { return std::make_unique<posix_host>(calls, false); };
    auto h = run();
    host_error why;
    EXPECT_EQ(h->load_intent(why), "");
    EXPECT_TRUE(h->save_intent("a longer record", true, why)) << why.reason;
    EXPECT_TRUE(h->clear_intent(why)) << why.reason;
    EXPECT_TRUE(h->save_intent("record", false, why)) << why.reason;
    EXPECT_EQ(without_room(run()->load_intent(why)), "record");
    enter("c/LOGS");
    EXPECT_EQ(run()->load_intent(why), "");
    enter("c/WORK");
    EXPECT_EQ(without_room(h->load_intent(why)), "record");
    EXPECT_TRUE(h->save_intent("the third record", false, why)) << why.reason;
    EXPECT_TRUE(h->clear_intent(why)) << why.reason;
    EXPECT_EQ(h->load_intent(why), "");
    EXPECT_EQ(without_room(held()), std::string(8, '\0') + "d record");  // marked, not yet emptied
    h.reset();
    EXPECT_EQ(held(), "");

    // A run killed after clearing leaves the mark: the next run finds nothing.
    std::ofstream(file, std::ios::binary) << std::string(8, '\0') + "stale record";
    h = run();
    EXPECT_EQ(h->load_intent(why), "");
    EXPECT_TRUE(h->save_intent("new", false, why)) << why.reason;
    EXPECT_EQ(without_room(run()->load_intent(why)), "new");
    h.reset();
    EXPECT_EQ(without_room(held()), "new");  // left as it is: not cleared
    ::unlink(file.c_str());
  }
}

// Opens to write of one file fail, as for a file another user owns.
class refusing_writes : public posix_calls {
 public:
  explicit refusing_writes(std::string name) : name_(std::move(name)) {}
  int open(const char* path, int flags, mode_t mode) override {
    const std::string_view p(path);
    if ((flags & O_ACCMODE) != O_RDONLY && p.size() >= name_.size() &&
        p.substr(p.size() - name_.size()) == name_) {
      errno = EACCES;
      return -1;
    }
    return posix_calls::open(path, flags, mode);
  }

 private:
  std::string name_;
};

// Another directory's record that can be read but not opened to be
// cleared, once its directory is locked, is none to settle from here:
// taken for none, a run appending to its target would list it and lock
// its directory again for ever.
TEST_F(PosixHost, AnotherDirectorysRecordThatCannotBeClearedIsLeftAlone) {
  tree_.write("c/WORK/x", "");
  tree_.write("c/LOGS/x", "");
  enter("c/WORK");
  const std::string name = "/" + record_file_here();
  std::string work;
  {
    posix_host killed(system_calls(), false);
    ASSERT_EQ(killed.lock_run(), guard_result::held);
    host_error why;
    ASSERT_TRUE(killed.save_intent("WORK's record", true, why)) << why.reason;
    work = killed.run_dir_name();
  }
  enter("c/LOGS");
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "cannot be opened to be cleared" : "can");
    refusing_writes refusing(name);
    posix_host h(refused ? static_cast<posix_calls&>(refusing) : system_calls(), false);
    host_error why;
    auto records = h.other_records(why);
    EXPECT_EQ(why.reason, "");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->lock_run(work), refused ? guard_result::failed : guard_result::held);
    EXPECT_EQ(records[0]->bytes().rfind("WORK's record", 0), 0u);
  }
  ::unlink((testing::test_state_home() + "/logput" + name).c_str());
}

// The record's file cut short under a run that has it mapped (by another
// run in the same directory, where the directory cannot be locked): the
// fault ends nothing, and the record is written to the file instead.
TEST_F(PosixHost, ARecordFileCutUnderItsMappingIsWrittenInstead) {
  tree_.make_dir("c/WORK");
  enter("c/WORK");
  const pid_t child = ::fork();
  if (child == 0) {
    host_error why;
    posix_host first(system_calls(), false);
    bool ok = first.load_intent(why) && first.save_intent("first record", false, why);
    {
      posix_host second(system_calls(), false);
      ok = ok && second.load_intent(why) && second.save_intent("second", false, why) &&
           second.clear_intent(why);
    }  // the file is left empty
    ok = ok && first.save_intent("first again", false, why);
    posix_host next_run(system_calls(), false);
    ok = ok && next_run.load_intent(why) == std::optional<std::string>("first again");
    ok = ok && first.clear_intent(why);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status)));
}

// A drive C: with a log tree in it, and a file next to the drive.
class PosixHostResolve : public PosixHost {
 protected:
  void SetUp() override {
    PosixHost::SetUp();
    tree_.write("c/LOGS/CLOG/CLOG_1", "one");
    tree_.write("c/LOGS/CLOG/clog_3", "three");
    tree_.write("c/LOGS/sub/Dir/x.1", "x");
    tree_.write("c/ソ/表.1", "hyo");
    tree_.write("d/X.1", "d");
    tree_.write("OUTSIDE.1", "outside");
    tree_.make_dir("out/deep");
    map_drives({{'C', "c"}, {'D', "d"}});
  }
};

struct resolve_case {
  std::string dos;
  std::optional<std::string> host;  // relative to the tree; nullopt: no path
  bool exists;
};

void check_resolve(posix_host& host, const resolve_case& c, const std::string& prefix) {
  SCOPED_TRACE(c.dos);
  const auto got = host.resolve(c.dos);
  if (!c.host) {
    EXPECT_FALSE(got.has_value()) << got->host_path;
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->host_path, prefix + *c.host);
  EXPECT_EQ(got->exists, c.exists);
}

TEST_F(PosixHostResolve, DrivePaths) {
  const resolve_case cases[] = {
      {"C:\\LOGS\\CLOG\\CLOG_1", "c/LOGS/CLOG/CLOG_1", true},
      {"C:\\LOGS\\CLOG\\CLOG_3", "c/LOGS/CLOG/clog_3", true},  // folded
      {"c:\\logs\\clog\\clog_3", "c/LOGS/CLOG/clog_3", true},
      {"C:\\LOGS\\CLOG\\CLOG_3.", "c/LOGS/CLOG/clog_3", true},  // trailing dot dropped
      {"C:\\LOGS.\\CLOG \\CLOG_1", "c/LOGS/CLOG/CLOG_1", true},
      {"C:/LOGS/CLOG/CLOG_1", "c/LOGS/CLOG/CLOG_1", true},
      {"C:\\LOGS\\\\CLOG\\CLOG_1", "c/LOGS/CLOG/CLOG_1", true},
      {"C:\\LOGS\\SUB\\DIR\\X.1", "c/LOGS/sub/Dir/x.1", true},
      {"C:\\\x83\x5C\\\x95\x5C.1", "c/ソ/表.1", true},  // trail bytes 0x5C separate nothing
      {"C:\\LOGS\\CLOG\\NEW_7.", "c/LOGS/CLOG/NEW_7", false},
      {"C:\\LOGS\\CLOG\\new_7", "c/LOGS/CLOG/new_7", false},  // the name as written
      {"C:\\LOGS\\CLOG\\\x83\x5C_3.", "c/LOGS/CLOG/ソ_3", false},  // in UTF-8
      {"C:\\LOGS\\NODIR\\X", std::nullopt, false},
      {"C:\\NODIR\\CLOG\\CLOG_1", std::nullopt, false},
      {"C:\\..\\..\\LOGS\\CLOG\\CLOG_1", "c/LOGS/CLOG/CLOG_1", true},  // no climbing above the root
      {"C:\\..\\OUTSIDE.1", "c/OUTSIDE.1", false},
      {"C:\\LOGS\\..\\LOGS\\.\\CLOG\\CLOG_1", "c/LOGS/CLOG/CLOG_1", true},
      // ".." takes back the name before it, there or not, as on Windows.
      {"C:\\NODIR\\..\\LOGS\\CLOG\\CLOG_1", "c/LOGS/CLOG/CLOG_1", true},
      {"C:\\LOGS\\CLOG\\.", "c/LOGS/CLOG", true},
      {"C:\\", "c", true},
      {"C:", "c", true},
      {"D:\\X.1", "d/X.1", true},
      {"d:\\x.1", "d/X.1", true},
  };
  for (const auto& c : cases) check_resolve(host(), c, root_ + "/");
}

TEST_F(PosixHostResolve, UnmappedDriveGivesNothingAndOneHint) {
  stderr_capture err(at("stderr.txt"));
  EXPECT_TRUE(host().resolve("C:\\LOGS\\CLOG\\CLOG_1").has_value());
  EXPECT_EQ(host().resolve("Q:\\LOGS\\CLOG_1"), std::nullopt);
  EXPECT_EQ(host().resolve("q:\\X"), std::nullopt);
  EXPECT_EQ(testing::open_read(host(), "Q:\\CHAT.1"), nullptr);
  EXPECT_EQ(testing::open_append(host(), "Q:\\CHAT.1"), nullptr);
  const std::string text = err.text();
  EXPECT_EQ(count_lines(text), 1u) << text;
  EXPECT_NE(text.find("LOGPUT_DRIVE_Q"), std::string::npos) << text;
}

TEST_F(PosixHostResolve, SeveralFoldedCandidates) {
  tree_.write("c/ONE/clog_3", "lower");
  tree_.write("c/ONE/Clog_3", "mixed");
  tree_.write("c/ALL/clog_3", "lower");
  tree_.write("c/ALL/Clog_3", "mixed");
  tree_.write("c/ALL/CLOG_3", "exact");
  stderr_capture err(at("stderr.txt"));
  check_resolve(host(), {"C:\\ALL\\CLOG_3", "c/ALL/CLOG_3", true}, root_ + "/");
  check_resolve(host(), {"C:\\ALL\\clog_3", "c/ALL/clog_3", true}, root_ + "/");
  EXPECT_EQ(err.text(), "") << "an exact match warns of nothing";

  stderr_capture err2(at("stderr2.txt"));
  check_resolve(host(), {"C:\\ONE\\CLOG_3", "c/ONE/Clog_3", true}, root_ + "/");  // first in byte order
  const std::string text = err2.text();
  EXPECT_EQ(count_lines(text), 1u) << text;
  EXPECT_NE(text.find("Clog_3"), std::string::npos) << text;
}

TEST_F(PosixHostResolve, FailuresSayWhy) {
  ::setenv(variable('R').c_str(), "c", 1);
  ::setenv(variable('N').c_str(), at("nowhere").c_str(), 1);
  ::setenv(variable('F').c_str(), at("OUTSIDE.1").c_str(), 1);
  enter("c/LOGS");
  using what = path_facts::what;
  const struct {
    std::string path;
    what kind;
    int code;
    std::string reason;
  } cases[] = {
      {"Q:\\X.1", what::unreachable, 0,
       "drive Q: is not mapped; set LOGPUT_DRIVE_Q to the host directory that is its root"},
      {"R:\\X.1", what::unreachable, 0,
       "LOGPUT_DRIVE_R is the relative path c; set it to the full host path of the root of drive "
       "R:, beginning with /"},
      {"N:\\X.1", what::unreachable, ENOENT,
       "LOGPUT_DRIVE_N names " + at("nowhere") + ", which does not exist"},
      {"F:\\X.1", what::unreachable, ENOTDIR,
       "LOGPUT_DRIVE_F names " + at("OUTSIDE.1") + ", which is not a directory"},
      {"1:\\X.1", what::unreachable, 0, "drive 1: does not exist"},
      {"C:\\LOGS\\NODIR\\X.1", what::no_directory, ENOENT, "directory C:\\LOGS\\NODIR does not exist"},
      // The first missing one, as it was given.
      {"c:\\logs.\\nodir\\deeper\\X.1", what::no_directory, ENOENT,
       "directory C:\\logs\\nodir does not exist"},
      {"\\NODIR\\X.1", what::no_directory, ENOENT, "directory \\NODIR does not exist"},
      {"..\\..\\..\\NODIR\\X.1", what::no_directory, ENOENT, "directory ..\\NODIR does not exist"},
      {"C:\\LOGS\\..\\NODIR\\X.1", what::no_directory, ENOENT, "directory C:\\NODIR does not exist"},
      {"CLOG\\CLOG_1\\X.1", what::nothing, 0, ""},  // a file on the way: found, opening fails
      {at("c/NODIR/X.1"), what::no_directory, ENOENT, "directory " + at("c/NODIR") + " does not exist"},
  };
  stderr_capture err(at("stderr.txt"));
  std::string hints;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    host_error why;
    const bool found = host().resolve(c.path, false, &why).has_value();
    EXPECT_EQ(found, c.reason.empty());
    EXPECT_EQ(why.code, c.code);
    EXPECT_EQ(why.reason, c.reason);
    const path_facts facts = host().examine(c.path);
    EXPECT_EQ(facts.kind, c.kind);
    EXPECT_EQ(facts.reason, c.reason);
    if (c.kind == what::unreachable) hints += "logput: " + c.reason + "\n";
  }
  EXPECT_EQ(err.text(), hints) << "each drive's hint once";
}

TEST_F(PosixHostResolve, FoldedLookupsSeeEveryChange) {
  // Each step looks the directory up by a folded name, after a change that
  // another program or this one made.
  const auto exists = [&](const std::string& dos) {
    const auto where = host().resolve(dos);
    return where && where->exists;
  };
  EXPECT_FALSE(exists("C:\\LOGS\\CLOG\\NEW_5"));
  tree_.write("c/LOGS/CLOG/new_5", "another program's");
  EXPECT_TRUE(exists("C:\\LOGS\\CLOG\\NEW_5"));
  ASSERT_EQ(::unlink(at("c/LOGS/CLOG/new_5").c_str()), 0);
  EXPECT_FALSE(exists("C:\\LOGS\\CLOG\\NEW_5"));

  auto made = testing::open_append(host(), "C:\\LOGS\\CLOG\\MADE_6.");
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(append_text(*made, "ours"));
  EXPECT_TRUE(exists("c:\\logs\\clog\\made_6"));
  const auto in = testing::open_read(host(), "c:\\logs\\clog\\made_6");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read_all(*in), "ours");
  EXPECT_EQ(testing::delete_log(host(), *in), delete_result::deleted);
  EXPECT_FALSE(tree_.exists("c/LOGS/CLOG/MADE_6"));
  EXPECT_FALSE(exists("c:\\logs\\clog\\made_6"));
  tree_.write("c/LOGS/CLOG/Made_6", "theirs again");
  EXPECT_TRUE(exists("C:\\LOGS\\CLOG\\MADE_6"));

  // A creation taken back at once, within the same tick of the clock, in a
  // directory last read well after its last change.
  ::usleep(50 * 1000);
  EXPECT_FALSE(exists("C:\\LOGS\\CLOG\\NONE_8"));
  for (const char* dos : {"C:\\LOGS\\CLOG\\BACK_7", "c:\\logs\\clog\\back_7", "C:\\LOGS\\CLOG\\BACK_7"}) {
    SCOPED_TRACE(dos);
    auto out = testing::open_append(host(), dos);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->roll_back());
    EXPECT_EQ(tree_.list("c/LOGS/CLOG"), (std::vector<std::string>{"CLOG_1", "Made_6", "clog_3"}));
  }
  // The same, with another lookup in between that takes the directory's
  // new stamp for the one of our creation.
  ::usleep(50 * 1000);
  EXPECT_FALSE(exists("C:\\LOGS\\CLOG\\NONE_8"));
  auto once = testing::open_append(host(), "C:\\LOGS\\CLOG\\ONCE_9");
  ASSERT_NE(once, nullptr);
  EXPECT_TRUE(once->roll_back());
  EXPECT_FALSE(exists("C:\\LOGS\\CLOG\\OTHER_9"));
  EXPECT_FALSE(exists("C:\\LOGS\\CLOG\\ONCE_9"));
}

TEST_F(PosixHostResolve, LookAlikeNoteNamesEachFile) {
  tree_.write("c/ONE/clog_3", "lower");
  tree_.write("c/ONE/Clog_3", "mixed");
  tree_.write("c/ONE/\x83\x5C" "a.3", "Shift-JIS");
  tree_.write("c/ONE/\x83\x5C" "A.3", "Shift-JIS");
  stderr_capture err(at("stderr.txt"));
  check_resolve(host(), {"C:\\ONE\\CLOG_3", "c/ONE/Clog_3", true}, root_ + "/");
  check_resolve(host(), {"C:\\ONE\\\x83\x5C" "A.3", "c/ONE/\x83\x5C" "A.3", true}, root_ + "/");
  EXPECT_EQ(err.text(),
            "logput: several files in " + at("c/ONE") + " are CLOG_3 to DOS: Clog_3, clog_3; using Clog_3\n"
            "logput: several files in " + at("c/ONE") + " are \x83\x5C" "A.3 to DOS: \\x83\\x5CA.3, "
            "\\x83\\x5Ca.3; using \\x83\\x5CA.3\n");
}

TEST_F(PosixHostResolve, HostAbsolutePaths) {
  const resolve_case cases[] = {
      {at("c/LOGS/CLOG/CLOG_1"), "c/LOGS/CLOG/CLOG_1", true},
      {at("c/LOGS/CLOG") + "\\CLOG_3", "c/LOGS/CLOG/clog_3", true},  // a DOS name put behind
      {at("c/LOGS/CLOG/NEW_7"), "c/LOGS/CLOG/NEW_7", false},
      {at("c/LOGS/NODIR/X"), std::nullopt, false},
      {at("c") + "/\x83\x5C/\x95\x5C.1", "c/ソ/表.1", true},  // code page 932 bytes
  };
  for (const auto& c : cases) check_resolve(host(), c, root_ + "/");
}

TEST_F(PosixHostResolve, BackslashPathsLieOnTheCurrentDrive) {
  enter("c/LOGS/CLOG");
  check_resolve(host(), {"\\LOGS\\CLOG\\CLOG_3", "c/LOGS/CLOG/clog_3", true}, root_ + "/");
  check_resolve(host(), {"\\..\\LOGS\\CLOG\\CLOG_1", "c/LOGS/CLOG/CLOG_1", true}, root_ + "/");
  enter("d");
  check_resolve(host(), {"\\X.1", "d/X.1", true}, root_ + "/");
  enter("out");  // outside every drive: nowhere, never the host's root
  stderr_capture err(at("stderr.txt"));
  host_error why;
  EXPECT_EQ(host().resolve("\\" + root_.substr(1) + "\\OUTSIDE.1", false, &why), std::nullopt);
  EXPECT_EQ(why.code, 0);
  EXPECT_EQ(why.reason, "the current directory " + at("out") + " lies on no mapped drive, so a "
            "path beginning with \\ has no drive; give the drive (C:\\...) or map the drive "
            "with LOGPUT_DRIVE_<L>");
  EXPECT_EQ(err.text(), "logput: " + why.reason + "\n");
}

TEST_F(PosixHostResolve, RelativePaths) {
  const struct {
    std::string cwd;
    resolve_case c;
  } cases[] = {
      {"c/LOGS", {"CLOG\\CLOG_3", "CLOG/clog_3", true}},
      {"c/LOGS", {".\\CLOG\\.\\CLOG_1", "CLOG/CLOG_1", true}},
      {"c/LOGS", {"..\\LOGS\\CLOG\\CLOG_1", "../LOGS/CLOG/CLOG_1", true}},
      {"c/LOGS", {"..\\..\\..\\LOGS\\CLOG\\CLOG_1", "../LOGS/CLOG/CLOG_1", true}},  // stops at the root
      {"c/LOGS/sub/Dir", {"..\\..\\..\\..\\..\\OUTSIDE.1", "../../../OUTSIDE.1", false}},
      {"c", {"..\\OUTSIDE.1", "OUTSIDE.1", false}},
      {"c", {"..\\LOGS\\CLOG\\CLOG_1", "LOGS/CLOG/CLOG_1", true}},
      {"c/LOGS/CLOG", {"CHAT.1", "CHAT.1", false}},
      {"c/LOGS/CLOG", {"NODIR\\CHAT.1", std::nullopt, false}},
      {"out/deep", {"..\\..\\OUTSIDE.1", "../../OUTSIDE.1", true}},  // the host has no drive root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    enter(c.cwd);
    check_resolve(host(), c.c, "");
  }
}

TEST_F(PosixHost, GetCurrentDir) {
  tree_.make_dir("c/LOGS/sub/Dir");
  tree_.make_dir("c/LOGS/CLOG");
  tree_.make_dir("c/ソ");
  tree_.make_dir("c/caf\xC3\xA9");
  tree_.make_dir("out");
  tree_.link(at("c"), "clink");
  tree_.link(at("c/LOGS/CLOG"), "wlink");
  const struct {
    drive_map drives;
    std::string cwd;
    std::string dos;  // an empty one: the host path of cwd
  } cases[] = {
      {{{'C', "c"}}, "c", "C:\\"},
      {{{'C', "c"}}, "c/LOGS", "C:\\LOGS"},
      {{{'C', "c"}}, "c/LOGS/sub/Dir", "C:\\LOGS\\SUB\\DIR"},
      {{{'C', "c"}}, "c/ソ", "C:\\\x83\x5C"},
      {{{'C', "c"}, {'D', "c/LOGS"}}, "c/LOGS/CLOG", "D:\\CLOG"},  // the deepest root
      {{{'C', "c/LOGS"}, {'D', "c"}}, "c/LOGS/CLOG", "C:\\CLOG"},
      {{{'C', "c"}, {'D', "c/LOGS"}}, "c/LOGS", "D:\\"},
      {{{'C', "c"}, {'D', "c/LOGS"}}, "c", "C:\\"},
      {{{'C', "clink"}}, "c/LOGS", "C:\\LOGS"},  // a root given through a link
      {{{'C', "c"}}, "wlink", "C:\\LOGS\\CLOG"},  // a cwd reached through one
      {{{'C', "c"}}, "out", ""},
      {{}, "c", ""},
      {{{'C', "c"}}, "c/caf\xC3\xA9", ""},  // a name DOS cannot show
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd + " -> " + c.dos);
    map_drives(c.drives);
    enter(c.cwd);
    char* real = ::realpath(".", nullptr);
    const std::string host_cwd = real != nullptr ? real : "";
    std::free(real);
    EXPECT_EQ(host().get_current_dir(), c.dos.empty() ? host_cwd : c.dos);
  }
}

TEST_F(PosixHost, CurrentDirWithinSeesThroughLinks) {
  tree_.make_dir("c/LOG");
  tree_.make_dir("c/LOGS/CLOG");
  tree_.link(at("c/LOGS/CLOG"), "work");  // outside the drive
  tree_.link("LOGS/CLOG", "c/WORK");      // inside it
  map_drives({{'C', "c"}});
  const struct {
    std::string cwd;
    std::string dos;
    bool within;
  } cases[] = {
      {"work", "C:\\LOGS\\", true},
      {"work", "C:\\LOGS", true},
      {"work", "c:\\logs\\clog", true},
      {"work", "C:\\LOG\\", false},
      {"c/WORK", "C:\\LOGS\\CLOG\\", true},
      {"c/LOGS", "C:\\LOGS\\", true},
      {"c/LOGS", "C:\\LOG", false},
      {"c/LOGS", "C:\\NOWHERE\\", false},
      {"c/LOGS", "C:\\", true},
      {"c", "C:\\LOGS\\", false},
      {"c/LOGS/CLOG", at("c/LOGS"), true},  // a host path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd + " in " + c.dos);
    enter(c.cwd);
    EXPECT_EQ(host().current_dir_within(c.dos), c.within);
  }
}

TEST_F(PosixHost, CurrentDirWithinSeesThroughABindMount) {
  tree_.make_dir("c/LOGS/CLOG");
  tree_.make_dir("bound");
  map_drives({{'C', "c"}});
  // In a mount namespace of its own, so that nothing outside sees the mount.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(at("c/LOGS").c_str(), at("bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
      ::_exit(77);
    if (::chdir(at("bound/CLOG").c_str()) != 0) ::_exit(3);
    posix_host h(system_calls(), false);
    const bool inside = h.current_dir_within("C:\\LOGS\\");
    const bool beside = h.current_dir_within("C:\\LOGS\\CLOG\\X");
    ::_exit(inside && !beside ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no bind mounts here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The current directory C:\WORK.
class PosixHostScan : public PosixHost {
 protected:
  void SetUp() override {
    PosixHost::SetUp();
    tree_.make_dir("c/WORK");
    map_drives({{'C', "c"}});
  }
  void write(const std::string& name, const std::string& bytes) { tree_.write("c/WORK/" + name, bytes); }
  std::string read(const std::string& name) { return tree_.read("c/WORK/" + name); }
  bool exists(const std::string& name) { return tree_.exists("c/WORK/" + name); }
};

TEST_F(PosixHostScan, DeliversPlainFilesWithDosNamesInByteOrder) {
  write("RO.2", "read-only");
  tree_.make_read_only("c/WORK/RO.2");
  write("Forum.pto", "");
  write("chat.t3", "");
  write("CHAT.1", "");
  write("ソ.1", "");
  write("\x95\x5C.2", "");  // a Shift-JIS host name
  write(".hidden.1", "");
  write("LONGNAME.TEXT", "");
  write("toolongname.1", "");
  write("a b.1", "");
  write("caf\xC3\xA9.1", "");  // no DOS view
  write("\xC2\xA5" "5.1", "");
  tree_.make_dir("c/WORK/SUBDIR.1");
  tree_.link("CHAT.1", "c/WORK/LINK.1");
  tree_.link("SUBDIR.1", "c/WORK/DIRLNK.1");
  tree_.link("MISSING.1", "c/WORK/DEAD.1");
  enter("c/WORK");
  stderr_capture err(at("stderr.txt"));
  const auto names = host().list_current_dir({});
  const std::vector<std::string> expected{"CHAT.1", "CHAT.T3", "FORUM.PTO", "LINK.1",
                                          "RO.2",   "\x83\x5C.1", "\x95\x5C.2"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(err.text(), "") << "entries passed over say nothing";
  const auto in = testing::open_read(host(), "RO.2");  // read-only, yet readable
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read_all(*in), "read-only");
}

TEST_F(PosixHostScan, OneDosNameOnceWithTheFileItOpens) {
  write("chat.1", "lower");
  write("CHAT.1", "exact");
  write("Chat.1", "mixed");
  write("chat.2", "lower");
  write("Chat.2", "mixed");
  write("\x83\x5C" "a.3", "raw");  // Shift-JIS bytes sort before the UTF-8 name
  write("\x83\x5C" "A.3", "raw");
  write("ソA.3", "exact");        // the one the DOS name is created under
  enter("c/WORK");
  stderr_capture err(at("stderr.txt"));
  const std::vector<std::string> expected{"CHAT.1", "CHAT.2", "\x83\x5C" "A.3"};
  EXPECT_EQ(host().list_current_dir({}), expected);
  const std::string text = err.text();
  EXPECT_EQ(count_lines(text), 3u) << text;
  EXPECT_NE(text.find("using CHAT.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("using Chat.2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("using \x83\x5C" "A.3\n"), std::string::npos) << text;  // code page 932
  // What the scan names is what the name opens.
  stderr_capture quiet(at("stderr2.txt"));
  const struct {
    std::string dos;
    std::string content;
  } opens[] = {{"CHAT.1", "exact"}, {"CHAT.2", "mixed"}, {"\x83\x5C" "A.3", "exact"}};
  for (const auto& o : opens) {
    SCOPED_TRACE(o.dos);
    const auto in = testing::open_read(host(), o.dos);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(*in), o.content);
  }
}

TEST_F(PosixHostScan, OnlyTheNamesWantedComeButEveryLookAlikeIsSaid) {
  write("chat.1", "lower");
  write("CHAT.1", "exact");
  write("chat.2", "");
  write("readme.txt", "");
  write("README.TXT", "");
  write("NOTES.TXT", "");
  enter("c/WORK");
  stderr_capture err(at("stderr.txt"));
  const auto numbered = [](std::string_view dos) {
    return dos.ends_with(".1") || dos.ends_with(".2");
  };
  EXPECT_EQ(host().list_current_dir(numbered), (std::vector<std::string>{"CHAT.1", "CHAT.2"}));
  const std::string text = err.text();
  EXPECT_EQ(count_lines(text), 2u) << text;
  EXPECT_NE(text.find("using CHAT.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("using README.TXT\n"), std::string::npos) << text;
  // What was left out can still be opened by its DOS name.
  const auto in = testing::open_read(host(), "README.TXT");
  EXPECT_NE(in, nullptr);
}

TEST_F(PosixHostScan, AFileAndADirectoryThatFoldAlikeStayApart) {
  // The scan passes over the directory; opening the name must not find it.
  tree_.make_dir("c/WORK/Chat.3");
  write("chat.3", "file");
  tree_.make_dir("c/WORK/CHAT.4");  // even an exact name that is a directory
  write("chat.4", "file");
  tree_.make_dir("c/WORK/logs");
  write("LOGS", "a file on the way");
  tree_.write("c/WORK/logs/x.1", "below");
  enter("c/WORK");
  stderr_capture err(at("stderr.txt"));
  const std::vector<std::string> expected{"CHAT.3", "CHAT.4", "LOGS"};
  EXPECT_EQ(host().list_current_dir({}), expected);
  for (const char* dos : {"CHAT.3", "CHAT.4"}) {
    SCOPED_TRACE(dos);
    const auto in = testing::open_read(host(), dos);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(*in), "file");
  }
  const auto in = testing::open_read(host(), "LOGS\\X.1");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read_all(*in), "below");
  // One file beside a directory that looks the same is no pair of look-alikes.
  EXPECT_EQ(err.text(), "");
}

// The scan's listing answers for the names it handed on: a name opens the
// file the scan saw while it is there, else what the name means now.
TEST_F(PosixHostScan, ANameOpensTheFileTheScanSawWhileItIsThere) {
  write("CHAT.1", "exact");
  write("chat.1", "look-alike");
  write("CHAT.2", "exact");
  write("chat.2", "look-alike");
  write("CHAT.3", "old");
  write("CHAT.4", "gone");
  write("chat.5", "scanned");
  enter("c/WORK");
  stderr_capture err(at("stderr.txt"));
  ASSERT_EQ(host().list_current_dir({}),
            (std::vector<std::string>{"CHAT.1", "CHAT.2", "CHAT.3", "CHAT.4", "CHAT.5"}));
  ASSERT_EQ(::unlink(at("c/WORK/CHAT.1").c_str()), 0);
  ASSERT_EQ(::unlink(at("c/WORK/CHAT.2").c_str()), 0);
  tree_.make_dir("c/WORK/CHAT.2");
  ASSERT_EQ(::unlink(at("c/WORK/CHAT.3").c_str()), 0);
  write("CHAT.3", "made anew");
  ASSERT_EQ(::unlink(at("c/WORK/CHAT.4").c_str()), 0);
  write("CHAT.5", "made since");
  const struct {
    const char* dos;
    std::optional<std::string> content;  // nullopt: nothing to open
  } opens[] = {
      {"CHAT.5", "scanned"},  // the log the scan listed, left for the next run
      // Opens that fail on what the listing says look again, by the whole rule.
      {"CHAT.1", "look-alike"},  // the exact one went
      {"CHAT.2", "look-alike"},  // the exact one is a directory now
      {"CHAT.3", "made anew"},
      {"CHAT.4", std::nullopt},
  };
  for (const auto& o : opens) {
    SCOPED_TRACE(o.dos);
    host_error why;
    const auto in = host().open_read(o.dos, why);
    if (!o.content) {
      EXPECT_EQ(in, nullptr);
      EXPECT_EQ(why.code, ENOENT);
      continue;
    }
    ASSERT_NE(in, nullptr) << why.reason;
    EXPECT_EQ(read_all(*in), *o.content);
  }
  // A name the listing did not have: another program's file made since
  // under a name that folds alike is appended to, not made a second time.
  write("new.5", "theirs ");
  auto out = testing::open_append(host(), "NEW.5");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(append_text(*out, "ours"));
  EXPECT_EQ(read("new.5"), "theirs ours");
  EXPECT_FALSE(exists("NEW.5"));
}

TEST_F(PosixHostScan, AnAppendGoesToTheTargetAsItIsNowNotAsListed) {
  // Targets this run listed or made, then changed by another program before
  // the next append to them.
  write("KEPT.1", "kept ");
  write("GONE.2", "gone");
  write("DIR.3", "dir");
  write("DIR.4", "dir");
  write("dir.4", "look-alike ");
  write("REMADE.5", "old");
  write("FIFO.6", "fifo");
  enter("c/WORK");
  stderr_capture err(at("stderr.txt"));
  ASSERT_FALSE(host().list_current_dir({})->empty());
  auto made = testing::open_append(host(), "MADE.7");  // made by this run
  ASSERT_NE(made, nullptr);
  ASSERT_TRUE(append_text(*made, "first "));
  made.reset();
  ASSERT_EQ(::unlink(at("c/WORK/MADE.7").c_str()), 0);
  write("made.7", "theirs ");
  ASSERT_EQ(::unlink(at("c/WORK/GONE.2").c_str()), 0);
  ASSERT_EQ(::unlink(at("c/WORK/DIR.3").c_str()), 0);
  tree_.make_dir("c/WORK/DIR.3");
  ASSERT_EQ(::unlink(at("c/WORK/DIR.4").c_str()), 0);
  tree_.make_dir("c/WORK/DIR.4");
  ASSERT_EQ(::unlink(at("c/WORK/REMADE.5").c_str()), 0);
  write("REMADE.5", "new ");
  ASSERT_EQ(::unlink(at("c/WORK/FIFO.6").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("c/WORK/FIFO.6").c_str(), 0644), 0);
  const struct {
    const char* dos;
    const char* file;     // where the bytes land; nullptr: refused
    const char* content;  // what it then holds
  } appends[] = {
      {"KEPT.1", "KEPT.1", "kept ours"},
      {"GONE.2", "GONE.2", "ours"},           // made again
      {"DIR.3", nullptr, nullptr},            // a directory now, nothing alike
      {"DIR.4", "dir.4", "look-alike ours"},  // the exact one a directory now
      {"REMADE.5", "REMADE.5", "new ours"},
      {"FIFO.6", nullptr, nullptr},           // no plain file now
      {"MADE.7", "made.7", "theirs ours"},    // not made a second time
  };
  for (const auto& a : appends) {
    SCOPED_TRACE(a.dos);
    host_error why;
    auto out = testing::open_append(host(), a.dos, why);
    if (a.file == nullptr) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr) << why.reason;
    EXPECT_TRUE(append_text(*out, "ours"));
    out.reset();
    EXPECT_EQ(read(a.file), a.content);
  }
  EXPECT_FALSE(exists("MADE.7"));
  struct stat st{};
  EXPECT_TRUE(::stat(at("c/WORK/DIR.3").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

TEST_F(PosixHostScan, LookAlikeFilesAreNamedOnceAndNoDirectoryAmongThem) {
  tree_.make_dir("c/WORK/chat.t3");
  write("Chat.T3", "one");
  write("cHAT.T3", "two");
  enter("c/WORK");
  stderr_capture err(at("stderr.txt"));
  EXPECT_EQ(host().list_current_dir({}), std::vector<std::string>{"CHAT.T3"});
  const auto in = testing::open_read(host(), "CHAT.T3");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read_all(*in), "one");
  EXPECT_EQ(err.text(), "logput: several files in " + at("c/WORK") +
                            " are CHAT.T3 to DOS: Chat.T3, cHAT.T3; using Chat.T3\n");
}

TEST_F(PosixHostScan, EmptyDirectoryGivesNoNames) {
  enter("c/WORK");
  EXPECT_EQ(host().list_current_dir({}), std::vector<std::string>{});
}

TEST_F(PosixHostScan, ReadOnlyFileIsNeitherAppendedToNorDeleted) {
  write("RO.1", "old");
  tree_.make_read_only("c/WORK/RO.1");
  enter("c/WORK");
  EXPECT_EQ(testing::open_append(host(), "RO.1"), nullptr);
  EXPECT_EQ(testing::open_append(host(), "C:\\WORK\\ro.1"), nullptr);
  const auto in = testing::open_read(host(), "RO.1");
  ASSERT_NE(in, nullptr);
  read_all(*in);
  host_error why;
  EXPECT_EQ(testing::delete_log(host(), *in, &why), delete_result::failed);
  EXPECT_EQ(why.reason, "read-only");
  EXPECT_EQ(read("RO.1"), "old");
}

TEST_F(PosixHostScan, AppendsToWritableAndCreatesMissing) {
  write("w.1", "old");
  enter("c/WORK");
  auto out = testing::open_append(host(), "C:\\WORK\\W.1");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->size(), 3u);
  EXPECT_TRUE(append_text(*out, "new"));
  EXPECT_EQ(read("w.1"), "oldnew");

  auto created = testing::open_append(host(), "C:\\WORK\\\x83\x5C_3.");  // created as written, in UTF-8
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(append_text(*created, "x"));
  EXPECT_EQ(read("ソ_3"), "x");

  EXPECT_EQ(testing::open_append(host(), "C:\\NODIR\\X.1"), nullptr);  // a missing directory is not made
  EXPECT_FALSE(tree_.exists("c/NODIR"));
}

TEST_F(PosixHostScan, RemovesOnlyTheFileThatWasRead) {
  write("chat.1", "abc");
  write("S.1", "abc");
  write("I.1", "abc");
  write("I.NEW", "xyz");
  write("U.1", "abc");
  enter("c/WORK");

  const auto chat = testing::open_read(host(), "CHAT.1");
  ASSERT_NE(chat, nullptr);
  read_all(*chat);
  EXPECT_EQ(testing::delete_log(host(), *chat), delete_result::deleted);
  EXPECT_FALSE(exists("chat.1"));

  const auto s = testing::open_read(host(), "S.1");
  ASSERT_NE(s, nullptr);
  read_all(*s);
  write("S.1", "abcd");  // grew since it was read
  EXPECT_EQ(testing::delete_log(host(), *s), delete_result::changed);
  EXPECT_TRUE(exists("S.1"));

  const auto i = testing::open_read(host(), "I.1");  // held open, so its inode stays taken
  ASSERT_NE(i, nullptr);
  read_all(*i);
  ASSERT_EQ(::rename(tree_.path("c/WORK/I.NEW").c_str(), tree_.path("c/WORK/I.1").c_str()), 0);
  EXPECT_EQ(testing::delete_log(host(), *i), delete_result::changed);
  EXPECT_EQ(read("I.1"), "xyz");

  const auto u = testing::open_read(host(), "U.1");  // not read to its end
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(testing::delete_log(host(), *u), delete_result::changed);
  EXPECT_TRUE(exists("U.1"));
}

TEST_F(PosixHostScan, AHeldLogOpenedByAnotherProgramIsNotRemoved) {
  write("L.1", "abc");
  write("O.1", "abc");
  enter("c/WORK");
  {
    // Someone has it open already: it cannot be held.
    const int other = ::open(at("c/WORK/O.1").c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    const auto in = testing::open_read(host(), "O.1");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->hold(), guard_result::busy);
    ::close(other);
  }
  const auto in = testing::open_read(host(), "L.1");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(in->hold(), guard_result::held);
  read_all(*in);
  EXPECT_FALSE(in->disturbed());
  // An open for writing waits for the lease; one that does not wait shows
  // the break at once.
  const int other = ::open(at("c/WORK/L.1").c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(other, -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_TRUE(in->disturbed());
  EXPECT_EQ(testing::delete_log(host(), *in), delete_result::opened);
  EXPECT_TRUE(exists("L.1"));
}

// The groups of a directory as read, and LOGPUT's own changes since, which
// stand for the groups read: in byte order, a new group between two read,
// a look-alike joining a group, an entry leaving one, a group emptied.
TEST(DirViews, OwnChangesStandForTheGroupsReadInByteOrder) {
  testing::temp_tree tree;
  for (const char* name : {"A.1", "B.1", "b.1", "D.1", "E.1"}) tree.write(name, "x");
  ::usleep(50 * 1000);  // past the tick that would have the view read again
  const std::string dir = tree.root();
  dir_views views;
  const auto groups = [&] {
    std::string out;
    const bool read = views.each_group(dir, [&](const std::string& dos, entry_list group) {
      out += out.empty() ? "" : " ";
      out += dos + ":";
      for (const dir_entry& e : group) out += (e.name == group.front().name ? "" : ",") + e.name;
    });
    return read ? out : "unread";
  };
  const auto alike = [&](const char* dos) {
    std::string out;
    const auto group = views.alike(dir, dos);
    if (!group) return std::string("unread");
    for (const dir_entry& e : *group) out += (out.empty() ? "" : ",") + e.name;
    return out;
  };
  EXPECT_EQ(groups(), "A.1:A.1 B.1:B.1,b.1 D.1:D.1 E.1:E.1");
  struct step {
    bool created;
    const char* name;
    const char* groups;
  };
  const step steps[] = {
      {true, "C.1", "A.1:A.1 B.1:B.1,b.1 C.1:C.1 D.1:D.1 E.1:E.1"},
      {false, "b.1", "A.1:A.1 B.1:B.1 C.1:C.1 D.1:D.1 E.1:E.1"},
      {true, "a.1", "A.1:A.1,a.1 B.1:B.1 C.1:C.1 D.1:D.1 E.1:E.1"},
      {false, "D.1", "A.1:A.1,a.1 B.1:B.1 C.1:C.1 D.1: E.1:E.1"},
      {true, "F.1", "A.1:A.1,a.1 B.1:B.1 C.1:C.1 D.1: E.1:E.1 F.1:F.1"},
      {true, ".0", ".0:.0 A.1:A.1,a.1 B.1:B.1 C.1:C.1 D.1: E.1:E.1 F.1:F.1"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.created) {
      views.note_created(dir, s.name);
    } else {
      views.note_deleted(dir, s.name);
    }
    EXPECT_EQ(groups(), s.groups);
  }
  EXPECT_EQ(alike("A.1"), "A.1,a.1");
  EXPECT_EQ(alike("B.1"), "B.1");
  EXPECT_EQ(alike("D.1"), "");
  EXPECT_EQ(alike("E.1"), "E.1");
  EXPECT_EQ(alike("G.1"), "");
  // Another program's change: the directory is read again, as it is.
  tree.write("G.1", "x");
  EXPECT_EQ(groups(), "A.1:A.1 B.1:B.1,b.1 D.1:D.1 E.1:E.1 G.1:G.1");
}

}  // namespace
}  // namespace logput
