// What the dry run foresees of one append, from what the host saw: the
// first failure a run would meet, in the order it meets them, and where
// its cause lies.
#include <gtest/gtest.h>

#include <functional>

#include "driver/dry_run.h"
#include "text/texts.h"

namespace logput {
namespace {

using what = path_facts::what;

// Gives a plain file with nothing against it, so whatever foresee_append reports comes from what a
// row's arrange changed. The callers below pass different inodes, as two equal identities would
// make the target the log itself.
path_outlook file_at(std::uint64_t inode) {
  path_outlook ahead;
  ahead.facts.kind = what::file;
  ahead.facts.identity = {1, inode};
  return ahead;
}

// Each row spoils a good pair of log and target in its own way and is foreseen twice, as a copy
// and as a move. A move also has to take the log away, so it can be blocked where a copy goes
// through.
TEST(DryRun, ForeseesTheFirstFailureARunWouldMeet) {
  struct foresee_case {
    const char* name;
    std::function<void(path_outlook& log, path_outlook& target)> arrange;
    blocker copy_where;  // in a copy
    blocker move_where;  // in a move
    std::string why;     // of the move's failure
  };
  // Equals neither {1, 1} nor {1, 2}, the identities of the log and the target below, so only the
  // row that assigns it to the target meets the CRAFT.DAT check. That row's lambda holds it by
  // reference, so it must be declared before the table.
  const file_identity config{1, 99};
  const foresee_case cases[] = {
      {"an existing target", [](path_outlook&, path_outlook&) {}, blocker::none, blocker::none, ""},
      {"a new target", [](path_outlook&, path_outlook& t) { t.facts.kind = what::nothing; },
       blocker::none, blocker::none, ""},
      {"a log that cannot be read, before anything of the target",
       [](path_outlook& l, path_outlook& t) {
         l.cannot_read = "Permission denied";
         // A second obstacle, which must stay unreported: the log's own is met first, and only one
         // blocker comes back.
         t.facts.kind = what::no_directory;
       },
       blocker::log, blocker::log, "Permission denied"},
      {"a directory on the way missing",
       [](path_outlook&, path_outlook& t) {
         t.facts.kind = what::no_directory;
         t.facts.reason = "directory C:\\LOGS\\CLOG does not exist";
       },
       blocker::target, blocker::target, "directory C:\\LOGS\\CLOG does not exist"},
      {"a target that is a directory", [](path_outlook&, path_outlook& t) { t.facts.kind = what::directory; },
       blocker::target, blocker::target, std::string(text::not_plain_file)},
      {"a FIFO", [](path_outlook&, path_outlook& t) { t.facts.kind = what::other; },
       blocker::target, blocker::target, std::string(text::not_plain_file)},
      {"a read-only target",
       [](path_outlook&, path_outlook& t) { t.cannot_write = std::string(text::is_read_only); },
       blocker::target, blocker::target, std::string(text::is_read_only)},
      {"a new target in a directory that cannot be written",
       [](path_outlook&, path_outlook& t) {
         t.facts.kind = what::nothing;
         t.cannot_write = "Permission denied";
         // Places the cause in the directory. The read-only target above sets cannot_write without
         // this flag, and there the target itself is blamed.
         t.write_by_directory = true;
       },
       blocker::target_directory, blocker::target_directory, "Permission denied"},
      {"the log itself", [](path_outlook&, path_outlook& t) { t.facts.identity = {1, 1}; },
       blocker::target, blocker::target, std::string(text::target_is_log)},
      {"CRAFT.DAT", [&](path_outlook&, path_outlook& t) { t.facts.identity = config; },
       blocker::target, blocker::target, std::string(text::target_is_config)},
      {"a log in use: a move only", [](path_outlook& l, path_outlook&) { l.in_use = true; },
       blocker::none, blocker::log, std::string(text::in_use)},
      {"a read-only log: a move only",
       [](path_outlook& l, path_outlook&) { l.cannot_delete = std::string(text::is_read_only); },
       blocker::none, blocker::log, std::string(text::is_read_only)},
      {"a directory that keeps its files: a move only",
       [](path_outlook& l, path_outlook&) {
         l.cannot_delete = "Permission denied";
         // Does for the log what write_by_directory does for the target: the blocker becomes
         // log_directory, while the read-only log above, without the flag, gives blocker::log.
         l.delete_by_directory = true;
       },
       blocker::none, blocker::log_directory, "Permission denied"},
      {"in use comes before undeletable, as a run holds the log first",
       [](path_outlook& l, path_outlook&) {
         l.in_use = true;
         l.cannot_delete = "Permission denied";
       },
       blocker::none, blocker::log, std::string(text::in_use)},
  };
  for (const foresee_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outlooks are made anew for each row, because arrange changes them in place and a
    // leftover would block the next row.
    path_outlook log = file_at(1);
    path_outlook target = file_at(2);
    c.arrange(log, target);
    EXPECT_EQ(foresee_append(log, target, false, config).where, c.copy_where);
    const foresight moved = foresee_append(log, target, true, config);
    EXPECT_EQ(moved.where, c.move_where);
    EXPECT_EQ(moved.why, c.why);
  }
}

}  // namespace
}  // namespace logput
