// Patio (.PTO) and HP (.HP) logs through the real program: which room entry
// takes them, where their targets lie, and their transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_texts.h"
#include "test_support.h"

namespace logput::testing {
namespace {

std::string header(mode m) { return mode_header(m); }

// Takes the names as the program prints them: the bare file name, and the DOS path with its
// trailing dot rather than the path on the host.
std::string listing(const std::string& source, const std::string& target) {
  return expected_listing(source, target);
}

// Rooms are given as {index, target name, key, kind}. The default layout 1 is the one whose
// targets lie in PATIO or HP below log_root; tests that leave it out must make those directories
// themselves.
craft_dat_model room_model(std::vector<craft_room> rooms, std::uint8_t layout = 1) {
  craft_dat_model model;
  model.log_root = "C:\\LOGS\\";
  model.layout = layout;
  model.rooms = std::move(rooms);
  return model;
}

// The plain files below `prefix`, by path relative to the tree.
std::vector<std::string> files_under(const temp_tree& tree, const std::string& prefix) {
  // Directories are passed over, as only entries starting with "file " count. Empty PATIO and HP
  // directories made by a test therefore never show in the result.
  std::vector<std::string> files;
  for (const auto& [path, entry] : snapshot(tree))
    if (path.starts_with(prefix) && entry.starts_with("file ")) files.push_back(path);
  return files;
}

// The kind byte ties an entry to an extension: a .PTO log takes entries of kind 1, a .HP log those
// of kind 0. Other values, such as 2 and 255 below, match neither.
constexpr std::uint8_t patio = 1;
constexpr std::uint8_t hp = 0;

TEST(RoomsEndToEnd, ExampleTargetsInBothLayouts) {
  struct example_case {
    const char* file;
    std::uint8_t kind;
    std::uint8_t layout;
    const char* target;       // as listed
    // Has no trailing dot: the listed FLOG. is the file FLOG on the host.
    const char* host_target;  // where it lands
  };
  // Only layout 1 adds the subdirectory. 3 and 255 have their lowest bit set too and still give
  // the flat target, so a check of that bit alone would fail here.
  const example_case cases[] = {
      {"FORUM.PTO", patio, 1, "C:\\LOGS\\PATIO\\FLOG.", "c/LOGS/PATIO/FLOG"},
      {"FORUM.PTO", patio, 0, "C:\\LOGS\\FLOG.", "c/LOGS/FLOG"},
      {"FORUM.PTO", patio, 3, "C:\\LOGS\\FLOG.", "c/LOGS/FLOG"},
      {"FORUM.HP", hp, 1, "C:\\LOGS\\HP\\FLOG.", "c/LOGS/HP/FLOG"},
      {"FORUM.HP", hp, 0, "C:\\LOGS\\FLOG.", "c/LOGS/FLOG"},
      {"FORUM.HP", hp, 255, "C:\\LOGS\\FLOG.", "c/LOGS/FLOG"},
  };
  for (const example_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", layout " + std::to_string(c.layout));
    sample_setup setup(room_model({{0, "FLOG", "FORUM", c.kind}}, c.layout));
    // Both directories exist in every case, so a log put into the wrong one shows up in the
    // files_under check at the end.
    setup.tree.make_dir("c/LOGS/PATIO");
    setup.tree.make_dir("c/LOGS/HP");
    setup.tree.write(std::string("c/WORK/") + c.file, "a\r\r\nb\r\n");
    // Taken after the whole setup and before the first run, since test mode has to leave exactly
    // this tree behind.
    const auto before = snapshot(setup.tree);

    const run_result listed = setup.run({"-t"});
    EXPECT_EQ(listed.out, header(mode::test) + listing(c.file, c.target));
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(snapshot(setup.tree), before);

    const run_result copied = setup.run({"-c"});
    EXPECT_EQ(copied.out, header(mode::copy) + listing(c.file, c.target));
    EXPECT_EQ(copied.status, 0);
    // The CR pair before the LF becomes one CR, and the CR LF put before each append is there even
    // though the target is new: "a\r\r\n" arrives as "\r\na\r\n".
    EXPECT_EQ(setup.tree.read(c.host_target), "\r\na\r\nb\r\n");
    // The repair touches the copy only; the source keeps its CR pair.
    EXPECT_EQ(setup.tree.read(std::string("c/WORK/") + c.file), "a\r\r\nb\r\n");
    EXPECT_EQ(files_under(setup.tree, "c/LOGS/"), std::vector<std::string>{c.host_target});
  }
}

// Move mode makes the choice visible from both sides: a log that found its entry leaves c/WORK,
// one that found none stays.
TEST(RoomsEndToEnd, KindSelectsTheEntry) {
  // FORUM has one entry of each kind and two of none; ONLYHP and ONLYPTO
  // have entries of the other kind only; KTWO has none that counts.
  sample_setup setup(room_model({
      {0, "FLOGX", "FORUM", 2},
      {1, "FLOGP", "FORUM", patio},
      {2, "FLOGH", "FORUM", hp},
      {3, "FLOGY", "FORUM", 255},
      {4, "OHP", "ONLYHP", hp},
      {5, "OPTO", "ONLYPTO", patio},
      {6, "KTWO", "KTWO", 2},
  }));
  setup.tree.make_dir("c/LOGS/PATIO");
  setup.tree.make_dir("c/LOGS/HP");
  const char* const files[] = {"FORUM.PTO", "FORUM.HP",   "ONLYHP.PTO",
                               "ONLYPTO.HP", "KTWO.PTO", "KTWO.HP"};
  // Each log holds its own name, so the bytes in a target tell which log went there.
  for (const char* file : files) setup.tree.write(std::string("c/WORK/") + file, file);

  const run_result r = setup.run({"-m"});
  // FORUM.HP is expected first although FORUM.PTO was written earlier and its entry has the lower
  // index: the order follows the file names, not the entries.
  EXPECT_EQ(r.out, header(mode::move) + listing("FORUM.HP", "C:\\LOGS\\HP\\FLOGH.") +
                       listing("FORUM.PTO", "C:\\LOGS\\PATIO\\FLOGP."));
  // The four logs without a matching entry are neither listed nor counted as failures.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(setup.tree.read("c/LOGS/HP/FLOGH"), "\r\nFORUM.HP");
  EXPECT_EQ(setup.tree.read("c/LOGS/PATIO/FLOGP"), "\r\nFORUM.PTO");
  // Nothing may land beside the two directories, as it would with a flat layout.
  EXPECT_EQ(setup.tree.list("c/LOGS"), (std::vector<std::string>{"HP", "PATIO"}));
  EXPECT_EQ(setup.tree.list("c/LOGS/HP"), std::vector<std::string>{"FLOGH"});
  EXPECT_EQ(setup.tree.list("c/LOGS/PATIO"), std::vector<std::string>{"FLOGP"});
  EXPECT_EQ(setup.tree.list("c/WORK"),
            (std::vector<std::string>{"KTWO.HP", "KTWO.PTO", "ONLYHP.PTO", "ONLYPTO.HP"}));
}

struct kind_case {
  const char* file;
  std::uint8_t kind;
  const char* first;        // targets as listed
  const char* second;
  const char* host_first;   // and on the host
  const char* host_second;
};
const kind_case both_kinds[] = {
    {"FORUM.PTO", patio, "C:\\LOGS\\PATIO\\FLOG.", "C:\\LOGS\\PATIO\\FBAK.", "c/LOGS/PATIO/FLOG",
     "c/LOGS/PATIO/FBAK"},
    {"FORUM.HP", hp, "C:\\LOGS\\HP\\FLOG.", "C:\\LOGS\\HP\\FBAK.", "c/LOGS/HP/FLOG",
     "c/LOGS/HP/FBAK"},
};

TEST(RoomsEndToEnd, SameKeyAndKindTwice) {
  // Copy mode appends to both targets; move mode deletes the log after the
  // first, and the second cannot open it.
  for (const mode m : {mode::copy, mode::move}) {
    for (const kind_case& c : both_kinds) {
      SCOPED_TRACE(std::string(c.file) + ", " + name_of(m));
      // Both entries match the same log, and they are served in entry order: first goes to FLOG,
      // second to FBAK.
      sample_setup setup(room_model({{0, "FLOG", "FORUM", c.kind}, {1, "FBAK", "FORUM", c.kind}}));
      setup.tree.make_dir("c/LOGS/PATIO");
      setup.tree.make_dir("c/LOGS/HP");
      // Old bytes without a line end: in copy mode the CR LF put before the append is what
      // separates them from the log.
      setup.tree.write(c.host_second, "bak");
      setup.tree.write(std::string("c/WORK/") + c.file, "log\r\r\n");
      const run_result r = setup.run(args_for(m));
      const bool move = m == mode::move;
      // The second target is listed before the log is opened, so in move mode its listing still
      // appears, followed by the error.
      EXPECT_EQ(r.out, header(m) + listing(c.file, c.first) + listing(c.file, c.second) +
                           (move ? "Can't open inputfile : " + std::string(c.file) + "\n" : ""));
      // The failed second open makes the status 1, although the log already arrived whole in the
      // first target.
      EXPECT_EQ(r.status, move ? 1 : 0);
      EXPECT_EQ(setup.tree.read(c.host_first), "\r\nlog\r\n");
      EXPECT_EQ(setup.tree.read(c.host_second), move ? "bak" : "bak\r\nlog\r\n");
      EXPECT_EQ(setup.tree.list("c/WORK"),
                move ? std::vector<std::string>{} : std::vector<std::string>{c.file});
      if (!move) {
        EXPECT_EQ(setup.tree.read(std::string("c/WORK/") + c.file), "log\r\r\n");
      }
    }
  }
}

// FORUMROOM has nine bytes. Were entry keys cut to eight, LONG and LONGHP would also take the
// FORUMROO logs, and extra listings would appear.
TEST(RoomsEndToEnd, KeyLongerThanEightBytesNeverMatches) {
  sample_setup setup(room_model({
      {0, "LONG", "FORUMROOM", patio},
      {1, "LONGHP", "FORUMROOM", hp},
      {2, "EIGHT", "FORUMROO", patio},
  }));
  setup.tree.make_dir("c/LOGS/PATIO");
  setup.tree.make_dir("c/LOGS/HP");
  setup.tree.write("c/WORK/FORUMROO.PTO", "eight");
  setup.tree.write("c/WORK/FORUMROO.HP", "eight, HP");
  // Its base name equals the nine-byte keys in full, so it would be listed if long names were
  // taken at all.
  setup.tree.write("c/WORK/FORUMROOM.PTO", "no 8.3 name: never handed on");
  const run_result r = setup.run({"-c"});
  EXPECT_EQ(r.out, header(mode::copy) + listing("FORUMROO.PTO", "C:\\LOGS\\PATIO\\EIGHT."));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(setup.tree.list("c/LOGS/PATIO"), std::vector<std::string>{"EIGHT"});
  // FORUMROO.HP finds nothing: the only entry of its kind has the nine-byte key.
  EXPECT_EQ(setup.tree.list("c/LOGS/HP"), std::vector<std::string>{});
  EXPECT_EQ(setup.tree.read("c/LOGS/PATIO/EIGHT"), "\r\neight");
}

TEST(RoomsEndToEnd, RoomAndAreaSharingABaseName) {
  // FORUM is both a room key and an area key: a .PTO or .HP file gets its
  // room lines only, and the numbered logs of FORUM still go to the area.
  craft_dat_model model = room_model({{0, "FLOG", "FORUM", patio}, {1, "FHP", "FORUM", hp}});
  // The second field is the key, the third names both the directory and the start of the file
  // name: FORUM.1 goes to FAREA\FAREA_1, FORUM.T2 to FAREA\FAREA_2.
  model.areas = {{0, "FORUM", "FAREA"}};
  sample_setup setup(model);
  setup.tree.make_dir("c/LOGS/PATIO");
  setup.tree.make_dir("c/LOGS/HP");
  setup.tree.make_dir("c/LOGS/FAREA");
  setup.tree.write("c/WORK/FORUM.1", "one");
  setup.tree.write("c/WORK/FORUM.HP", "hp");
  setup.tree.write("c/WORK/FORUM.PTO", "patio");
  setup.tree.write("c/WORK/FORUM.T2", "two");
  const run_result r = setup.run({"-c"});
  EXPECT_EQ(r.out, header(mode::copy) + listing("FORUM.1", "C:\\LOGS\\FAREA\\FAREA_1.") +
                       listing("FORUM.HP", "C:\\LOGS\\HP\\FHP.") +
                       listing("FORUM.PTO", "C:\\LOGS\\PATIO\\FLOG.") +
                       listing("FORUM.T2", "C:\\LOGS\\FAREA\\FAREA_2."));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(setup.tree.list("c/LOGS/FAREA"), (std::vector<std::string>{"FAREA_1", "FAREA_2"}));
  EXPECT_EQ(setup.tree.read("c/LOGS/FAREA/FAREA_1"), "\r\none");
  EXPECT_EQ(setup.tree.read("c/LOGS/FAREA/FAREA_2"), "\r\ntwo");
  EXPECT_EQ(setup.tree.read("c/LOGS/HP/FHP"), "\r\nhp");
  EXPECT_EQ(setup.tree.read("c/LOGS/PATIO/FLOG"), "\r\npatio");
}

// The trailing dot counts towards the limit. The root has 8 + 59 + 1 = 68 bytes; PATIO\FLOG. and
// HP\FLOGXYZ. add 11 each, which makes 79.
TEST(RoomsEndToEnd, TargetPathLimitOfSeventyNineBytes) {
  // log_root C:\LOGS\<59 bytes>\ leaves exactly room for PATIO\FLOG. and
  // HP\FLOGXYZ.; one byte more is too long.
  const std::string deep(59, 'L');
  const std::string root = "C:\\LOGS\\" + deep + "\\";
  struct limit_case {
    const char* file;
    std::uint8_t kind;
    const char* subdir;
    const char* fits;
    const char* too_long;
  };
  const limit_case cases[] = {
      {"FORUM.PTO", patio, "PATIO", "FLOG", "FLOGX"},
      {"FORUM.HP", hp, "HP", "FLOGXYZ", "FLOGXYZW"},
  };
  for (const limit_case& c : cases) {
    for (const mode m : {mode::test, mode::copy, mode::move}) {
      SCOPED_TRACE(std::string(c.file) + ", " + name_of(m));
      // The entry that is too long comes first, so the run has to go on after the failure. In move
      // mode it must also keep the log, or the fitting target would have nothing to take.
      craft_dat_model model =
          room_model({{0, c.too_long, "FORUM", c.kind}, {1, c.fits, "FORUM", c.kind}});
      model.log_root = root;
      sample_setup setup(model);
      const std::string host_dir = "c/LOGS/" + deep + "/" + c.subdir;
      setup.tree.make_dir(host_dir);
      setup.tree.write(std::string("c/WORK/") + c.file, "log");
      const std::string long_target = root + c.subdir + "\\" + c.too_long + ".";
      const std::string fitting_target = root + c.subdir + "\\" + c.fits + ".";
      // Pins the two lengths to either side of the limit; with other lengths the checks below
      // would prove nothing about it.
      ASSERT_EQ(long_target.size(), 80u);
      ASSERT_EQ(fitting_target.size(), 79u);
      const auto before = snapshot(setup.tree);

      const run_result r = setup.run(args_for(m));
      // The path limit holds in every mode and counts as a failure.
      EXPECT_EQ(r.out, header(m) + listing(c.file, long_target) + "Output path too long : " +
                           long_target + "\n" + listing(c.file, fitting_target));
      EXPECT_EQ(r.status, 1);
      // Test mode writes no target, so the checks of the written files below apply to the other
      // modes only.
      if (m == mode::test) {
        EXPECT_EQ(snapshot(setup.tree), before);
        continue;
      }
      EXPECT_EQ(setup.tree.list(host_dir), std::vector<std::string>{c.fits});
      EXPECT_EQ(setup.tree.read(host_dir + "/" + c.fits), "\r\nlog");
      // In move mode the log goes once the fitting target has it, even though the other target
      // failed and the status is 1.
      EXPECT_EQ(setup.tree.exists(std::string("c/WORK/") + c.file), m == mode::copy);
    }
  }
}

}  // namespace
}  // namespace logput::testing
