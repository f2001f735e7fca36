// The rules of a move over a small disk in memory whose calls can fail, or
// be carried out and then reported as failed: a log's deletion in its
// steps, and taking an append back.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "test_support.h"
#include "text/texts.h"
#include "transfer/log_removal.h"
#include "transfer/target_guard.h"

namespace logput {
namespace {

enum class failing { no, yes, carried_out };

// Names leading to files by number. A call named in `fail` fails, or is
// made and then reported as failed.
struct disk {
  std::map<std::string, std::uint64_t> names;
  std::set<std::string> links;  // names that are symbolic links
  std::map<std::uint64_t, std::string> files;
  std::map<std::string, failing> fail;
  bool lock_taken = false;  // another run holds the targets' lock
  bool lock_fails = false;  // taking the targets' lock fails outright
  bool open_elsewhere = false;  // another run has the targets open

  // Whether the call `op` is to be made, and `failed` whether it reports
  // a failure.
  bool make(const std::string& op, bool& failed) {
    const auto it = fail.find(op);
    const failing how = it == fail.end() ? failing::no : it->second;
    failed = how != failing::no;
    return how != failing::yes;
  }
  std::optional<name_facts> look(const std::string& name) const {
    const auto it = names.find(name);
    if (it == names.end()) return name_facts{};
    return name_facts{true, links.count(name) != 0, {1, it->second}, {}};
  }
  std::uint64_t links_to(std::uint64_t file) const {
    std::uint64_t n = 0;
    for (const auto& [name, to] : names) n += to == file && links.count(name) == 0;
    return n;
  }
  // Makes `change` unless `op` fails; false, `why` set, when it reports so.
  bool call(const std::string& op, const std::function<void()>& change, host_error& why) {
    bool failed = false;
    if (make(op, failed)) change();
    if (failed) why = {EIO, "Input/output error"};
    return !failed;
  }
  bool rename(const std::string& from, const std::string& to, const std::string& op,
              host_error& why) {
    if (names.count(to) != 0) {
      why = {EEXIST, "File exists"};
      return false;
    }
    return call(op, [&] {
      names[to] = names.at(from);
      names.erase(from);
    }, why);
  }
  file_facts facts_of(std::uint64_t file) const {
    return {files.at(file).size(), links_to(file), {1, file}, false};
  }
};

class disk_host : public testing::fake_host {
 public:
  std::string set_aside_of(std::string_view name) override { return "." + std::string(name); }
  void pause_briefly(unsigned) override { ++pauses; }
  unsigned pauses = 0;
};

// A log of the disk, read to its end when it was opened.
class disk_log : public testing::stand_in_input {
 public:
  disk_log(disk& d, std::string name, bool held)
      : disk_(d), name_(std::move(name)), file_(d.names.at(name_)),
        read_(d.files.at(file_).size()), held_(held) {}
  bool read_only = false;
  bool opened = false;  // another program opened it since the hold

  std::optional<byte_span> next_block() override { return byte_span(); }
  bool intact() override { return true; }
  file_identity identity() const override { return {1, file_}; }
  std::string host_name() const override { return name_; }
  std::uint64_t read_to() const override { return read_; }
  bool held() const override { return held_; }
  bool disturbed() override { return held_ && opened; }
  std::optional<file_facts> facts() override {
    file_facts f = disk_.facts_of(file_);
    f.read_only = read_only;
    return f;
  }
  bool removes_by_name() const override { return true; }
  std::optional<name_facts> look_at_name(bool aside) override {
    return disk_.look(aside ? "." + name_ : name_);
  }
  bool set_aside() override { return disk_.rename(name_, "." + name_, "set aside", error_); }
  bool put_back() override { return disk_.rename("." + name_, name_, "put back", error_); }
  bool remove_name(bool aside) override {
    return disk_.call("unlink", [&] { disk_.names.erase(aside ? "." + name_ : name_); }, error_);
  }

 private:
  disk& disk_;
  std::string name_;
  std::uint64_t file_;
  std::uint64_t read_;
  bool held_;
};

struct removal_case {
  const char* name;
  bool held;
  std::function<void(disk&, disk_log&)> before;  // before the deletion
  std::function<void(disk&, disk_log&)> during;  // during the wait
  delete_result want;
  const char* log_under;  // the name the log's file is under after, "" none
  const char* reason;     // a part of why it failed
};

TEST(LogRemoval, RemovesOnlyTheLogReadAndLooksAfterWhatFailed) {
  const auto fails = [](const char* op, failing how) {
    return [=](disk& d, disk_log&) { d.fail[op] = how; };
  };
  const removal_case cases[] = {
      {"as it was read", false, {}, {}, delete_result::deleted, "", ""},
      {"as it was read, held", true, {}, {}, delete_result::deleted, "", ""},
      {"grown since", true, [](disk& d, disk_log&) { d.files[1] += "more"; }, {},
       delete_result::changed, "CHAT.T3", ""},
      {"its name now names another file", false, [](disk& d, disk_log&) { d.names["CHAT.T3"] = 2; },
       {}, delete_result::changed, "", ""},
      {"opened by another program", true, [](disk&, disk_log& l) { l.opened = true; }, {},
       delete_result::opened, "CHAT.T3", ""},
      {"read-only", false, [](disk&, disk_log& l) { l.read_only = true; }, {},
       delete_result::failed, "CHAT.T3", "read-only"},
      {"unlink failed", false, fails("unlink", failing::yes), {}, delete_result::failed,
       "CHAT.T3", "Input/output error"},
      {"unlink made, reported failed", false, fails("unlink", failing::carried_out), {},
       delete_result::deleted, "", ""},
      {"set-aside rename made, reported failed", true, fails("set aside", failing::carried_out),
       {}, delete_result::deleted, "", ""},
      {"set-aside rename failed", true, fails("set aside", failing::yes), {},
       delete_result::failed, "CHAT.T3", "Input/output error"},
      {"opened during the wait: put back", true, {},
       [](disk&, disk_log& l) { l.opened = true; }, delete_result::opened, "CHAT.T3", ""},
      {"opened during the wait, put back made, reported failed", true,
       fails("put back", failing::carried_out), [](disk&, disk_log& l) { l.opened = true; },
       delete_result::opened, "CHAT.T3", ""},
      {"opened during the wait, cannot be put back", true, fails("put back", failing::yes),
       [](disk&, disk_log& l) { l.opened = true; }, delete_result::hidden, ".CHAT.T3",
       "kept as .CHAT.T3"},
      {"set-aside unlink failed, put back", true, fails("unlink", failing::yes), {},
       delete_result::failed, "CHAT.T3", "Input/output error"},
  };
  for (const removal_case& c : cases) {
    SCOPED_TRACE(c.name);
    disk d;
    d.names = {{"CHAT.T3", 1}};
    d.files = {{1, "log"}, {2, "another"}};
    disk_host h;
    disk_log log(d, "CHAT.T3", c.held);
    if (c.before) c.before(d, log);
    log_removal removal(h, log);
    if (removal.begin() && removal.set_aside()) {
      if (c.during) c.during(d, log);
      wait_for_openers(h);
    }
    EXPECT_EQ(removal.finish(), c.want);
    EXPECT_NE(removal.error().reason.find(c.reason), std::string::npos) << removal.error().reason;
    std::string under;
    for (const auto& [name, file] : d.names)
      if (file == 1) under = name;
    EXPECT_EQ(under, c.log_under);
    EXPECT_EQ(d.files.at(2), "another");
    EXPECT_EQ(h.pauses, removal.set_aside() ? 1u : 0u);
  }
}

// A link to the log is what goes, once it still leads to the file read;
// the file it leads to is left alone.
TEST(LogRemoval, ALinkIsRemovedWhileItLeadsToTheLog) {
  for (const bool still_leads : {true, false}) {
    SCOPED_TRACE(still_leads ? "leads to the log" : "leads elsewhere now");
    disk d;
    d.names = {{"CHAT.T3", 1}, {"real", 1}};
    d.links = {"CHAT.T3"};
    d.files = {{1, "log"}, {2, "another"}};
    disk_host h;
    disk_log log(d, "CHAT.T3", true);
    if (!still_leads) d.names["CHAT.T3"] = 2;
    host_error why;
    EXPECT_EQ(remove_log(h, log, why),
              still_leads ? delete_result::deleted : delete_result::changed);
    EXPECT_EQ(d.names.count("CHAT.T3"), still_leads ? 0u : 1u);
    EXPECT_EQ(d.names.count("real"), 1u);
  }
}

// A batch checks and sets aside every log, waits once, then removes each.
TEST(LogRemoval, ABatchWaitsOnceForAllItsLogs) {
  disk d;
  d.names = {{"CHAT.1", 1}, {"CHAT.2", 2}, {"CHAT.3", 3}};
  d.files = {{1, "one"}, {2, "two"}, {3, "three"}};
  disk_host h;
  std::vector<std::unique_ptr<disk_log>> logs;
  std::vector<log_removal> removals;
  for (const char* name : {"CHAT.1", "CHAT.2", "CHAT.3"})
    logs.push_back(std::make_unique<disk_log>(d, name, true));
  for (auto& log : logs) removals.emplace_back(h, *log);
  for (log_removal& r : removals) EXPECT_TRUE(r.begin());
  EXPECT_EQ(d.names.size(), 3u);
  EXPECT_EQ(d.names.count(".CHAT.2"), 1u);
  logs[1]->opened = true;  // during the one wait
  wait_for_openers(h);
  EXPECT_EQ(removals[0].finish(), delete_result::deleted);
  EXPECT_EQ(removals[1].finish(), delete_result::opened);
  EXPECT_EQ(removals[2].finish(), delete_result::deleted);
  EXPECT_EQ(h.pauses, 1u);
  EXPECT_EQ(d.names, (std::map<std::string, std::uint64_t>{{"CHAT.2", 2}}));
}

// A target of the disk, opened as an append opens it.
class disk_target : public testing::stand_in_output {
 public:
  disk_target(disk& d, std::string name, bool created)
      : disk_(d), name_(std::move(name)), file_(d.names.at(name_)), created_(created),
        at_open_(d.files.at(file_).size()) {}

  std::uint64_t size_at_open() const override { return at_open_; }
  file_identity identity() const override { return {1, file_}; }
  std::string host_name() const override { return name_; }
  bool created() const override { return created_; }
  std::optional<file_facts> facts() override { return disk_.facts_of(file_); }
  std::optional<name_facts> look_at_name() override { return disk_.look(name_); }
  bool write(std::span<const byte_span> pieces, std::uint64_t& written) override {
    bool failed = false;
    written = 0;
    for (const byte_span p : pieces) {
      if (disk_.make("write", failed)) disk_.files[file_].append(p.begin(), p.end());
      if (failed) break;
      written += p.size();
    }
    if (failed) error_ = {ENOSPC, "No space left on device"};
    return !failed;
  }
  bool read_back(std::uint64_t offset, std::span<unsigned char> into) override {
    const std::string& bytes = disk_.files.at(file_);
    if (offset + into.size() > bytes.size()) return false;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    return true;
  }
  bool truncate(std::uint64_t length) override {
    return disk_.call("truncate", [&] { disk_.files[file_].resize(length); }, error_);
  }
  bool remove_name() override {
    return disk_.call("unlink", [&] { disk_.names.erase(name_); }, error_);
  }
  guard_result try_lock() override {
    if (disk_.lock_fails) {
      error_ = {EIO, "Input/output error"};
      return guard_result::failed;
    }
    return disk_.lock_taken ? guard_result::busy : guard_result::held;
  }
  // As on POSIX, who else has it open cannot be seen, unless a case says.
  guard_result hold_alone() override {
    return disk_.open_elsewhere ? guard_result::busy : guard_result::unsupported;
  }
  // A failed close leaves no descriptor, and its lock goes with it.
  bool close() override {
    open_ = false;
    return disk_.call("close", [] {}, error_);
  }
  bool is_open() const override { return open_; }
  bool reopen() override { return open_ = true; }

 private:
  disk& disk_;
  std::string name_;
  std::uint64_t file_;
  bool created_;
  std::uint64_t at_open_;
  bool open_ = true;
};

bool write_text(append_target& out, const std::string& text) {
  const byte_span piece(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return out.write(std::span<const byte_span>(&piece, 1));
}

struct take_back_case {
  const char* name;
  bool created;
  std::function<void(disk&, append_target&)> before;  // after our writes
  std::uint64_t to;  // bytes of ours kept
  bool ok;
  const char* target;  // what the target holds after, "-" removed
  const char* reason;
};

TEST(TakeBackTo, CutsOnlyThisAppendsOwnBytes) {
  const auto fails = [](const char* op, failing how) {
    return [=](disk& d, append_target&) { d.fail[op] = how; };
  };
  const take_back_case cases[] = {
      {"everything", false, {}, 0, true, "old", ""},
      {"to a length within it", false, {}, 2, true, "old[o", ""},
      {"all of it kept", false, {}, 6, true, "old[ours]", ""},
      {"another appended behind it", false, [](disk& d, append_target&) { d.files[1] += "+x"; },
       2, false, "old[ours]+x", "another program wrote to it meanwhile"},
      {"a cut that failed", false, fails("truncate", failing::yes), 0, false, "old[ours]",
       "Input/output error"},
      {"a cut made, reported failed", false, fails("truncate", failing::carried_out), 0, true,
       "old", ""},
      {"made by the open", true, {}, 0, true, "-", ""},
      {"made by the open, kept in part", true, {}, 3, true, "[ou", ""},
      {"made by the open, its unlink made, reported failed", true,
       fails("unlink", failing::carried_out), 0, true, "-", ""},
      {"made by the open, its name another file's now: emptied, the other left", true,
       [](disk& d, append_target&) { d.names["CLOG_3"] = 2; }, 0, true, "", ""},
  };
  for (const take_back_case& c : cases) {
    SCOPED_TRACE(c.name);
    disk d;
    d.names = {{"CLOG_3", 1}};
    d.files = {{1, c.created ? "" : "old"}, {2, "another"}};
    append_target out(std::make_unique<disk_target>(d, "CLOG_3", c.created));
    ASSERT_EQ(out.lock(), guard_result::held);
    const std::uint64_t start = out.size();
    ASSERT_TRUE(write_text(out, "[ou"));
    ASSERT_TRUE(write_text(out, "rs]"));
    if (c.before) c.before(d, out);
    EXPECT_EQ(out.take_back_to(start + c.to), c.ok) << out.error().reason;
    EXPECT_NE(out.error().reason.find(c.reason), std::string::npos) << out.error().reason;
    if (std::string(c.target) == "-") {
      EXPECT_EQ(d.names.count("CLOG_3"), 0u);
    } else {
      EXPECT_EQ(d.files.at(1), c.target);
    }
    EXPECT_EQ(d.files.at(2), "another");
    EXPECT_FALSE(out.take_back_to(start));  // once only
  }
}

// What a write reported as failed put in the file counts as ours when its
// bytes are the ones offered, and goes with the rest.
TEST(TakeBackTo, AWriteReportedFailedThatLandedIsTakenBackToo) {
  for (const failing how : {failing::yes, failing::carried_out}) {
    SCOPED_TRACE(how == failing::yes ? "failed" : "made, reported failed");
    disk d;
    d.names = {{"CLOG_3", 1}};
    d.files = {{1, "old"}};
    append_target out(std::make_unique<disk_target>(d, "CLOG_3", false));
    ASSERT_EQ(out.lock(), guard_result::held);
    d.fail["write"] = how;
    EXPECT_FALSE(write_text(out, "[ours]"));
    EXPECT_EQ(out.size(), how == failing::yes ? 3u : 9u);
    d.fail.clear();
    EXPECT_TRUE(out.roll_back());
    EXPECT_EQ(d.files.at(1), "old");
  }
}

// A failed close let go of the lock with the descriptor: the file opened
// again is cut only under the lock taken again, never while another run
// that took it meanwhile may be about to append behind our bytes.
TEST(TakeBackTo, AfterAFailedCloseCutsOnlyUnderTheLockTakenAgain) {
  for (const guard_result lock : {guard_result::held, guard_result::busy, guard_result::failed}) {
    const bool taken = lock != guard_result::held;
    SCOPED_TRACE(lock == guard_result::held   ? "the lock is free"
                 : lock == guard_result::busy ? "another run took the lock"
                                              : "the lock fails");
    disk d;
    d.names = {{"CLOG_3", 1}};
    d.files = {{1, "old"}};
    append_target out(std::make_unique<disk_target>(d, "CLOG_3", false));
    ASSERT_EQ(out.lock(), guard_result::held);
    ASSERT_TRUE(write_text(out, "[ours]"));
    d.fail["close"] = failing::yes;
    EXPECT_FALSE(out.close());
    d.lock_taken = lock == guard_result::busy;
    d.lock_fails = lock == guard_result::failed;
    EXPECT_EQ(out.roll_back(), !taken);
    EXPECT_EQ(d.files.at(1), taken ? "old[ours]" : "old");
    if (lock == guard_result::failed) {
      EXPECT_EQ(out.error().reason, "Input/output error");
    }
  }
}

// A file the open made that another run appended to before our lock is
// no longer ours alone: taking back leaves it, with their bytes.
TEST(TakeBackTo, ATargetAnotherRunWroteBeforeTheLockIsNotRemoved) {
  disk d;
  d.names = {{"CLOG_3", 1}};
  d.files = {{1, ""}};
  append_target out(std::make_unique<disk_target>(d, "CLOG_3", true));
  EXPECT_TRUE(out.created());
  d.files[1] = "theirs";
  ASSERT_EQ(out.lock(), guard_result::held);
  EXPECT_FALSE(out.created());
  EXPECT_EQ(out.start(), 6u);
  ASSERT_TRUE(write_text(out, "[ours]"));
  EXPECT_TRUE(out.roll_back());
  EXPECT_EQ(d.names.count("CLOG_3"), 1u);
  EXPECT_EQ(d.files.at(1), "theirs");
}

class recorded_disk_host : public disk_host {
 public:
  explicit recorded_disk_host(disk& d) : disk_(d) {}
  std::unique_ptr<output_file> open_recorded_target(std::string_view name,
                                                    host_error&) override {
    return std::make_unique<disk_target>(disk_, std::string(name), false);
  }

 private:
  disk& disk_;
};

struct recorded_case {
  const char* name;
  std::function<void(disk&)> before;  // after its tail was compared
  recorded_cut how;
  bool ok;
  const char* target;  // what the target holds after, "-" removed
  const char* reason;
};

// Settling cuts a recorded target only under its lock, while its name
// names the recorded file and it is as long as when its tail was compared.
TEST(CutBackRecorded, CutsOnlyTheFileAsItWasCompared) {
  constexpr recorded_cut to_length = recorded_cut::to_length;
  constexpr recorded_cut made = recorded_cut::made_target;
  const recorded_case cases[] = {
      {"as compared", {}, to_length, true, "old", ""},
      {"as compared, made by the killed run", {}, made, true, "-", ""},
      {"appended to since", [](disk& d) { d.files[1] += "+x"; }, to_length, false,
       "old[partial]+x", "another program wrote to it meanwhile"},
      {"locked by another run", [](disk& d) { d.lock_taken = true; }, to_length, false,
       "old[partial]", "another run holds its lock"},
      {"its name another file's now", [](disk& d) { d.names["CLOG_3"] = 2; }, to_length, false,
       "old[partial]", "its name now names another file"},
      {"a cut that failed", [](disk& d) { d.fail["truncate"] = failing::yes; }, to_length,
       false, "old[partial]", "Input/output error"},
      {"a cut made, reported failed",
       [](disk& d) { d.fail["truncate"] = failing::carried_out; }, to_length, true, "old", ""},
      // Another run that has it open appends into it: removed under that
      // run, the file would go with its last handle, and the log with it.
      {"made by the killed run, open in another run: emptied, left to it",
       [](disk& d) { d.open_elsewhere = true; }, made, true, "", ""},
      {"made by the killed run, its emptying failed: not removed",
       [](disk& d) { d.fail["truncate"] = failing::yes; }, made, false, "old[partial]",
       "Input/output error"},
      // A hidden log emptied and then put back by a power cut would be
      // appended again, as nothing.
      {"a hidden log: removed as it is, never emptied",
       [](disk& d) { d.fail["truncate"] = failing::yes; }, recorded_cut::hidden_log, true, "-",
       ""},
  };
  for (const recorded_case& c : cases) {
    SCOPED_TRACE(c.name);
    disk d;
    d.names = {{"CLOG_3", 1}, {"other", 2}};
    d.files = {{1, "old[partial]"}, {2, "another"}};
    if (c.before) c.before(d);
    recorded_disk_host h(d);
    host_error why;
    const std::uint64_t length = c.how == to_length ? 3 : 0;
    EXPECT_EQ(cut_back_recorded(h, "CLOG_3", {1, 1}, length, 12, c.how, why), c.ok);
    EXPECT_NE(why.reason.find(c.reason), std::string::npos) << why.reason;
    if (std::string(c.target) == "-") {
      EXPECT_EQ(d.names.count("CLOG_3"), 0u);
    } else {
      EXPECT_EQ(d.files.at(1), c.target);
    }
    EXPECT_EQ(d.files.at(2), "another");
  }
}

// Puts a set-aside log back under its name; `during`, when set, is what
// the put-back does instead, then reported as failed.
class put_back_host : public disk_host {
 public:
  explicit put_back_host(disk& d) : disk_(d) {}
  std::optional<name_facts> look_at(std::string_view name, host_error&) override {
    return disk_.look(std::string(name));
  }
  bool put_back(std::string_view name, host_error& why) override {
    if (!during) return disk_.rename("." + std::string(name), std::string(name), "put back", why);
    during(disk_);
    why = {EIO, "Input/output error"};
    return false;
  }
  std::function<void(disk&)> during;

 private:
  disk& disk_;
};

struct put_back_case {
  const char* name;
  std::function<void(disk&)> before;
  std::function<void(disk&)> during;
  set_aside_state want;
  const char* reason;
};

// A put-back reported as failed counts as made only when the log's own
// name holds the log now.
TEST(PutBackSetAside, CountsAPutBackOnlyWhereTheLogsNameHoldsIt) {
  const auto move_to = [](std::uint64_t file) {
    return [=](disk& d) {
      d.names.erase(".CLOG_1");
      d.names["CLOG_1"] = file;
    };
  };
  const put_back_case cases[] = {
      {"put back", {}, {}, set_aside_state::restored, ""},
      {"made, reported failed", {}, move_to(1), set_aside_state::restored, ""},
      {"failed", {}, [](disk&) {}, set_aside_state::failed, "Input/output error"},
      {"reported failed, the hidden name gone, the log's name another file's", {}, move_to(2),
       set_aside_state::failed, "Input/output error"},
      {"its name taken", [](disk& d) { d.names["CLOG_1"] = 2; }, {}, set_aside_state::name_taken,
       "File exists"},
      {"not hidden", [](disk& d) { d.names.erase(".CLOG_1"); }, {}, set_aside_state::none, ""},
  };
  for (const put_back_case& c : cases) {
    SCOPED_TRACE(c.name);
    disk d;
    d.names = {{".CLOG_1", 1}};
    d.files = {{1, "log"}, {2, "another"}};
    if (c.before) c.before(d);
    put_back_host h(d);
    h.during = c.during;
    host_error why;
    EXPECT_EQ(put_back_set_aside(h, "CLOG_1", {1, 1}, why), c.want);
    EXPECT_NE(why.reason.find(c.reason), std::string::npos) << why.reason;
  }
}

}  // namespace
}  // namespace logput
