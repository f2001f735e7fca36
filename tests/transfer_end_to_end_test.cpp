// Copy and move mode through the real program: what reaches the targets,
// what becomes of the sources, what is printed and the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "test_support.h"

namespace logput::testing {
namespace {

// Runs copy, move and test mode on small trees and checks the printed lines, the exit status, the
// bytes in the targets and what is left of the sources. Expected output is put together in scan
// order: the mode's header, a listing line for each match, and a "Can't open" line right after a
// match that failed. The byte rules are that an append starts with CR LF and that pairs of CR in
// the source shrink to one. A failed transfer sets status 1 without stopping the others, and a
// move deletes a source only once it has been appended.
std::string header(mode m) { return mode_header(m); }

std::string listing(const std::string& source, const std::string& target) {
  return expected_listing(source, target);
}

// Expected on standard output, directly after the match's listing line, not on standard error.
std::string cant_open_input(const std::string& source) {
  return "Can't open inputfile : " + source + "\n";
}
// Compared byte for byte, so this spelling has to stay equal to what the program prints.
std::string cant_open_output(const std::string& target) {
  return "Can't open outfput file : " + target + "\n";
}

// The printed DOS name ends in a dot, as its extension is empty; the file on the host is plain
// CLOG_1.
const std::string clog_1 = "C:\\LOGS\\CLOG\\CLOG_1.";
const std::string cbak_1 = "C:\\LOGS\\CBAK\\CBAK_1.";


// The same logs into two areas, CLOG first.
craft_dat_model two_area_model() {
  craft_dat_model model = chat_model();
  // The same key as the first area, so each CHAT log matches twice and is handled in the order of
  // the areas.
  model.areas.push_back({1, "CHAT", "CBAK"});
  return model;
}

struct byte_case {
  const char* name;
  std::string source;
  std::string repaired;  // what follows the leading CR LF in the target
};

// CRs are paired from the left and each pair becomes one CR; an odd one at the end of a run stays.
// Five CRs are two pairs and a single, so three remain; CR CR CR LF is a pair and a single, so CR
// CR LF remains. No LF is added or removed.
std::vector<byte_case> byte_cases() {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);  // its CR is followed by 0x0E
  // One byte short of 256 KiB, so in the pair case the first CR is the last byte of the first 256
  // KiB and the second CR opens the next.
  const std::string a256k(256 * 1024 - 1, 'a');
  // Three bytes short of 1 MiB: of the four CRs that follow, three lie before the boundary and one
  // after it, so the second pair straddles it.
  const std::string b1m(1024 * 1024 - 3, 'b');
  return {
      {"empty source", "", ""},
      {"one byte", "X", "X"},
      {"LF alone gets no CR", "\n", "\n"},
      {"LF line ends", "a\nb\n", "a\nb\n"},
      {"CR X", "\rX", "\rX"},
      {"CR LF", "\r\n", "\r\n"},
      {"CR CR X", "\r\rX", "\rX"},
      {"CR CR LF", "\r\r\n", "\r\n"},
      {"CR CR CR LF", "\r\r\r\n", "\r\r\n"},
      {"CR CR CR CR LF", "\r\r\r\r\n", "\r\r\n"},
      {"CR at the end", "x\r", "x\r"},
      {"CR CR at the end", "x\r\r", "x\r"},
      {"CR CR CR at the end", "x\r\r\r", "x\r\r"},
      {"five CRs", "\r\r\r\r\rz", "\r\r\rz"},
      {"pairs in a line", "A\r\rB\r\r\r\rC\r\r\r\n", "A\rB\r\rC\r\r\n"},
      {"CR LF CR CR LF lines", "one\r\ntwo\r\r\nthree\r\n", "one\r\ntwo\r\nthree\r\n"},
      {"Shift-JIS text", "\x95\x5C\x8E\xA6\r\r\n\x83\x5C\x83t\r\n",
       "\x95\x5C\x8E\xA6\r\n\x83\x5C\x83t\r\n"},
      {"every byte value", every_byte, every_byte},
      {"0x00, 0x1A and 0xFF in the middle", std::string("a\0b\x1A" "c\xFF\x80\xFE" "d", 9),
       std::string("a\0b\x1A" "c\xFF\x80\xFE" "d", 9)},
      {"0x1A before the end", "text\x1A\x1A more text\r\r\n", "text\x1A\x1A more text\r\n"},
      // Larger sources are read in blocks; a CR run split between two blocks
      // still pairs from its left.
      {"CR pair across a read block", a256k + "\r\r" + "tail", a256k + "\r" + "tail"},
      {"lone CR ending a read block", a256k + "\r", a256k + "\r"},
      {"CR run across a mapped window", b1m + "\r\r\r\r" + "tail\r\r", b1m + "\r\r" + "tail\r"},
  };
}

// One run covers all cases, each with its own area, source and target, so the cases also must not
// disturb one another.
TEST(TransferEndToEnd, ByteRulesThroughTheWholeProgram) {
  const std::vector<byte_case> cases = byte_cases();
  craft_dat_model model;
  model.log_root = "C:\\LOGS\\";
  model.layout = 0;  // flat: C:\LOGS\Tnn_1.
  // Row i: the log Rnn.1 into the area Tnn, nn = 10 + i.
  auto key_of = [](std::size_t i) { return "R" + std::to_string(10 + i); };
  auto dir_of = [](std::size_t i) { return "T" + std::to_string(10 + i); };
  auto source_of = [&](std::size_t i) { return key_of(i) + ".1"; };
  auto target_of = [&](std::size_t i) { return dir_of(i) + "_1"; };
  // Numbers from 10 have two digits for up to 90 cases, so names sort in the same order as the
  // rows and the expected listing can be built row by row.
  for (std::size_t i = 0; i < cases.size(); ++i)
    model.areas.push_back({static_cast<int>(i), key_of(i), dir_of(i)});
  sample_setup setup(model);
  // Old bytes that end in a CR: they stay as they are, and the leading CR LF
  // is not paired with them.
  const std::string old = "old line\r\nold\r";
  std::string expected_out = header(mode::copy);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    setup.tree.write("c/WORK/" + source_of(i), cases[i].source);
    setup.tree.write("c/LOGS/" + target_of(i), old);
    // The listing shows the target with its trailing dot; the tree's file is written and read
    // without it.
    expected_out += listing(source_of(i), "C:\\LOGS\\" + target_of(i) + ".");
  }

  const run_result r = setup.run({"-c"});
  EXPECT_EQ(r.out, expected_out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string target = setup.tree.read("c/LOGS/" + target_of(i));
    // A plain truth test keeps a mismatch in a source of a megabyte from being printed in full;
    // only targets under 200 bytes are shown.
    EXPECT_TRUE(target == old + "\r\n" + cases[i].repaired)
        << "target holds " << target.size() << " bytes, expected "
        << old.size() + 2 + cases[i].repaired.size()
        << (target.size() < 200 ? ": " + ::testing::PrintToString(target) : std::string());
    // Repair happens on the way to the target; the source keeps its doubled CRs.
    EXPECT_TRUE(setup.tree.read("c/WORK/" + source_of(i)) == cases[i].source);
  }
}

// An empty log is still a match: it is listed, its target gets the leading CR LF, and a move
// deletes it.
TEST(TransferEndToEnd, EmptySourceAddsOnlyALineBreak) {
  for (const mode m : {mode::copy, mode::move}) {
    SCOPED_TRACE(name_of(m));
    sample_setup setup(chat_model());
    setup.tree.write("c/WORK/CHAT.1", "");
    setup.tree.write("c/LOGS/CLOG/CLOG_1", "old");
    const run_result r = setup.run(args_for(m));
    EXPECT_EQ(r.out, header(m) + listing("CHAT.1", clog_1));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(setup.tree.read("c/LOGS/CLOG/CLOG_1"), "old\r\n");
    EXPECT_EQ(setup.tree.exists("c/WORK/CHAT.1"), m == mode::copy);
  }
}

TEST(TransferEndToEnd, NewTargetBeginsWithAnEmptyLine) {
  for (const mode m : {mode::copy, mode::move}) {
    SCOPED_TRACE(name_of(m));
    sample_setup setup(chat_model());
    // The directory has to be there beforehand; the program creates the target file but not its
    // directory.
    setup.tree.make_dir("c/LOGS/CLOG");
    setup.tree.write("c/WORK/CHAT.1", "first\r\n");
    const run_result r = setup.run(args_for(m));
    EXPECT_EQ(r.out, header(m) + listing("CHAT.1", clog_1));
    EXPECT_EQ(r.status, 0);
    // Created under its name without the trailing dot, nothing else beside it.
    EXPECT_EQ(setup.tree.list("c/LOGS/CLOG"), std::vector<std::string>{"CLOG_1"});
    // The leading CR LF is written even when there is no earlier text to separate from.
    EXPECT_EQ(setup.tree.read("c/LOGS/CLOG/CLOG_1"), "\r\nfirst\r\n");
    EXPECT_EQ(setup.tree.exists("c/WORK/CHAT.1"), m == mode::copy);
  }
}

// In move mode this also guards the log itself: without a successful append it must not be
// deleted.
TEST(TransferEndToEnd, UnopenableTargetIsReportedAndLeftAlone) {
  struct target_case {
    const char* name;
    bool make_dir;
    bool read_only_target;
  };
  const target_case cases[] = {
      {"directory missing", false, false},
      {"read-only target", true, true},
  };
  for (const target_case& c : cases) {
    for (const mode m : {mode::copy, mode::move}) {
      SCOPED_TRACE(std::string(c.name) + ", " + name_of(m));
      sample_setup setup(chat_model());
      if (c.make_dir) setup.tree.make_dir("c/LOGS/CLOG");
      // Written first and then made read-only, as the write would fail the other way round.
      if (c.read_only_target) {
        setup.tree.write("c/LOGS/CLOG/CLOG_1", "old\r\n");
        setup.tree.make_read_only("c/LOGS/CLOG/CLOG_1");
      }
      setup.tree.write("c/WORK/CHAT.1", "new\r\n");
      const auto before = snapshot(setup.tree);
      const run_result r = setup.run(args_for(m));
      // The listing line comes before the attempt to open the target, so a refused match prints
      // both lines.
      EXPECT_EQ(r.out, header(m) + listing("CHAT.1", clog_1) + cant_open_output(clog_1));
      EXPECT_EQ(r.status, 1);
      // No directory made, no file created, the target and the source as
      // they were.
      EXPECT_EQ(snapshot(setup.tree), before);
    }
  }
}

TEST(TransferEndToEnd, TargetThatIsTheLogItselfIsRefused) {
  // A target linked to the log would be read back as it grows, without end.
  for (const bool hard : {false, true}) {
    if (!hard && !has_symlinks) continue;
    for (const mode m : {mode::copy, mode::move}) {
      SCOPED_TRACE(std::string(hard ? "hard link, " : "symbolic link, ") + name_of(m));
      sample_setup setup(chat_model());
      setup.tree.make_dir("c/LOGS/CLOG");
      setup.tree.write("c/WORK/CHAT.1", "new\r\n");
      if (hard) {
        // Two hard-linked names have different paths and no link to resolve, so comparing paths
        // would not reveal that they are one file.
        std::filesystem::create_hard_link(testing::fs_path(setup.tree.path("c/WORK/CHAT.1")),
                                          testing::fs_path(setup.tree.path("c/LOGS/CLOG/CLOG_1")));
      } else {
        setup.tree.link(setup.tree.path("c/WORK/CHAT.1"), "c/LOGS/CLOG/CLOG_1");
      }
      const auto before = snapshot(setup.tree);
      const run_result r = setup.run(args_for(m));
      // Reported with the same line as a target that cannot be opened.
      EXPECT_EQ(r.out, header(m) + listing("CHAT.1", clog_1) + cant_open_output(clog_1));
      EXPECT_EQ(r.status, 1);
      // Checked in move mode as well: deleting the source here would remove one of the log's two
      // names.
      EXPECT_EQ(snapshot(setup.tree), before);
    }
  }
}

// A read-only log is copied; a move of it is taken back, as it cannot be
// deleted, and said, so that later moves do not append it again.
TEST(TransferEndToEnd, ReadOnlySourceIsCopiedButNotMoved) {
  for (const mode m : {mode::copy, mode::move}) {
    SCOPED_TRACE(name_of(m));
    sample_setup setup(chat_model());
    setup.tree.make_dir("c/LOGS/CLOG");
    setup.tree.write("c/LOGS/CLOG/CLOG_1", "old");
    setup.tree.write("c/WORK/CHAT.1", "ro\r\r\n");
    setup.tree.make_read_only("c/WORK/CHAT.1");
    const run_result r = setup.run(args_for(m));
    EXPECT_EQ(r.out, header(m) + listing("CHAT.1", clog_1));
    if (m == mode::copy) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(setup.tree.read("c/LOGS/CLOG/CLOG_1"), "old\r\nro\r\n");
    } else {
      // The move appends first and finds out at the deletion that the log must stay, so it undoes
      // the append and reports that on standard error; standard output has only the usual listing.
      EXPECT_EQ(r.err, "logput: appending CHAT.1 to " + clog_1 +
                           ": delete: read-only; taken back, the log kept\n" +
                           counts_note(0, 0, 1));
      EXPECT_EQ(r.status, 1);
      // Back to the old bytes exactly, without even the leading CR LF.
      EXPECT_EQ(setup.tree.read("c/LOGS/CLOG/CLOG_1"), "old");
    }
    EXPECT_EQ(setup.tree.read("c/WORK/CHAT.1"), "ro\r\r\n");
  }
}

TEST(TransferEndToEnd, OneSourceTwoTargetsInCopyMode) {
  sample_setup setup(two_area_model());
  setup.tree.make_dir("c/LOGS/CLOG");
  // One target exists and the other does not, so a single run covers both appending and creating.
  setup.tree.write("c/LOGS/CBAK/CBAK_1", "bak");
  setup.tree.write("c/WORK/CHAT.1", "log\r\r\n");
  const run_result r = setup.run({"-c"});
  EXPECT_EQ(r.out, header(mode::copy) + listing("CHAT.1", clog_1) + listing("CHAT.1", cbak_1));
  EXPECT_EQ(r.status, 0);
  // Each target gets its own CR LF and its own repaired copy: the source's CR CR LF arrives as CR
  // LF in both.
  EXPECT_EQ(setup.tree.read("c/LOGS/CLOG/CLOG_1"), "\r\nlog\r\n");
  EXPECT_EQ(setup.tree.read("c/LOGS/CBAK/CBAK_1"), "bak\r\nlog\r\n");
  EXPECT_EQ(setup.tree.read("c/WORK/CHAT.1"), "log\r\r\n");
}

// The first area in the table wins: its append succeeds, the source is deleted, and the second
// match finds nothing to read.
TEST(TransferEndToEnd, OneSourceTwoTargetsInMoveMode) {
  sample_setup setup(two_area_model());
  setup.tree.make_dir("c/LOGS/CLOG");
  setup.tree.make_dir("c/LOGS/CBAK");
  setup.tree.write("c/WORK/CHAT.1", "log\r\r\n");
  const run_result r = setup.run({"-m"});
  // The second match still gets its line; its source is gone by then.
  EXPECT_EQ(r.out, header(mode::move) + listing("CHAT.1", clog_1) + listing("CHAT.1", cbak_1) +
                       cant_open_input("CHAT.1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(setup.tree.read("c/LOGS/CLOG/CLOG_1"), "\r\nlog\r\n");
  // A missing source must be noticed before the second target is created, or an empty CBAK_1 would
  // be left here.
  EXPECT_EQ(setup.tree.list("c/LOGS/CBAK"), std::vector<std::string>{});
  EXPECT_FALSE(setup.tree.exists("c/WORK/CHAT.1"));
}

// The failed first match leaves the source in place, so the second area can still take it and only
// then is it deleted.
TEST(TransferEndToEnd, FirstTargetUnopenableInMoveModeSecondReceives) {
  struct first_case {
    const char* name;
    bool read_only_target;  // else its directory is missing
  };
  const first_case cases[] = {{"directory missing", false}, {"read-only target", true}};
  for (const first_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample_setup setup(two_area_model());
    if (c.read_only_target) {
      setup.tree.write("c/LOGS/CLOG/CLOG_1", "keep");
      setup.tree.make_read_only("c/LOGS/CLOG/CLOG_1");
    }
    setup.tree.make_dir("c/LOGS/CBAK");
    setup.tree.write("c/WORK/CHAT.1", "log\r\n");
    const run_result r = setup.run({"-m"});
    EXPECT_EQ(r.out, header(mode::move) + listing("CHAT.1", clog_1) + cant_open_output(clog_1) +
                         listing("CHAT.1", cbak_1));
    // The log did arrive somewhere, but one failed match is enough for status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(setup.tree.read("c/LOGS/CBAK/CBAK_1"), "\r\nlog\r\n");
    EXPECT_FALSE(setup.tree.exists("c/WORK/CHAT.1"));
    if (c.read_only_target) {
      EXPECT_EQ(setup.tree.read("c/LOGS/CLOG/CLOG_1"), "keep");
    } else {
      // The missing directory is not made on the way.
      EXPECT_FALSE(setup.tree.exists("c/LOGS/CLOG"));
    }
  }
}

TEST(TransferEndToEnd, SourcesSharingATargetAreAppendedInScanOrder) {
  // CHAT.01, CHAT.1 and CHAT.T1 all carry log number 1.
  for (const mode m : {mode::copy, mode::move}) {
    SCOPED_TRACE(name_of(m));
    sample_setup setup(chat_model());
    setup.tree.write("c/LOGS/CLOG/CLOG_1", "old\r\n");
    // Written in the reverse of the expected order, so a program that went by order of creation
    // would not pass. The pair of CRs ending this source arrives as one.
    setup.tree.write("c/WORK/CHAT.T1", "third\r\r");
    setup.tree.write("c/WORK/CHAT.1", "second");
    // A single CR at either end is not a pair and stays, giving CR LF CR "first" CR in the target.
    setup.tree.write("c/WORK/CHAT.01", "\rfirst\r");
    const run_result r = setup.run(args_for(m));
    EXPECT_EQ(r.out, header(m) + listing("CHAT.01", clog_1) + listing("CHAT.1", clog_1) +
                         listing("CHAT.T1", clog_1));
    EXPECT_EQ(r.status, 0);
    // The lone CR ending one source and the CR starting the next are kept
    // apart by the next source's own CR LF.
    EXPECT_EQ(setup.tree.read("c/LOGS/CLOG/CLOG_1"),
              "old\r\n\r\n\rfirst\r\r\nsecond\r\nthird\r");
    // A move empties the directory, since all three appends succeed although they share one
    // target.
    const auto expected_left =
        m == mode::copy ? std::vector<std::string>{"CHAT.01", "CHAT.1", "CHAT.T1"}
                        : std::vector<std::string>{};
    EXPECT_EQ(setup.tree.list("c/WORK"), expected_left);
  }
}

TEST(TransferEndToEnd, AFailedTransferDoesNotStopTheRun) {
  // CHAT's area has no directory; NEWS's has. Both are still handled, and
  // the failure shows in the exit status.
  craft_dat_model model = chat_model();
  // Its name sorts after CHAT, so its log is handled after the failure.
  model.areas.push_back({1, "NEWS", "NLOG"});
  for (const mode m : {mode::copy, mode::move}) {
    SCOPED_TRACE(name_of(m));
    sample_setup setup(model);
    setup.tree.make_dir("c/LOGS/NLOG");
    setup.tree.write("c/WORK/CHAT.1", "chat");
    setup.tree.write("c/WORK/NEWS.T2", "news");
    // Matches no area, so it is neither listed nor moved.
    setup.tree.write("c/WORK/README.TXT", "not a log");
    const run_result r = setup.run(args_for(m));
    EXPECT_EQ(r.out, header(m) + listing("CHAT.1", clog_1) + cant_open_output(clog_1) +
                         listing("NEWS.T2", "C:\\LOGS\\NLOG\\NLOG_2."));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(setup.tree.read("c/LOGS/NLOG/NLOG_2"), "\r\nnews");
    // CHAT.1 stays even after a move, because nothing of it was appended; NEWS.T2 is gone.
    const auto expected_left =
        m == mode::copy ? std::vector<std::string>{"CHAT.1", "NEWS.T2", "README.TXT"}
                        : std::vector<std::string>{"CHAT.1", "README.TXT"};
    EXPECT_EQ(setup.tree.list("c/WORK"), expected_left);
  }
}

TEST(TransferEndToEnd, ExitStatusIsZeroWhenNothingFailed) {
  struct status_case {
    const char* name;
    mode m;
    bool with_log;
  };
  const status_case cases[] = {
      {"no file at all, copy mode", mode::copy, false},
      {"no file at all, move mode", mode::move, false},
      {"one log, copy mode", mode::copy, true},
      {"one log, move mode", mode::move, true},
  };
  for (const status_case& c : cases) {
    SCOPED_TRACE(c.name);
    sample_setup setup(chat_model());
    setup.tree.make_dir("c/LOGS/CLOG");
    // Shows that a file no area takes is not a failure: it gets no line and leaves the status at
    // 0.
    setup.tree.write("c/WORK/OTHER.1", "no area takes it");
    if (c.with_log) setup.tree.write("c/WORK/CHAT.1", "x");
    const run_result r = setup.run(args_for(c.m));
    // The header is printed even when there is nothing to list.
    EXPECT_EQ(r.out, header(c.m) + (c.with_log ? listing("CHAT.1", clog_1) : std::string()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");  // nothing failed: no last line of counts either
    EXPECT_EQ(setup.tree.read("c/WORK/OTHER.1"), "no area takes it");
  }
}

// After a failure, the last line on standard error says what became of the
// logs: a log taken by its first target and refused by its second is
// moved, not kept.
TEST(TransferEndToEnd, ARunThatMetAFailureEndsWithWhatBecameOfTheLogs) {
  // CHAT has two areas here. In a move its second match fails because the first has already taken
  // the log, yet it must be counted as moved.
  craft_dat_model model = two_area_model();
  model.areas.push_back({2, "NEWS", "NLOG"});  // no such directory
  model.areas.push_back({3, "MEMO", "MLOG"});
  struct counts_case {
    mode m;
    std::string counts;
  };
  // CHAT.1 and MEMO.1 are taken and NEWS.1 is not. CHAT.1 counts once although it has two targets,
  // and the middle number is 2 only for the move.
  for (const counts_case& c : {counts_case{mode::copy, counts_note(2, 0, 1)},
                               counts_case{mode::move, counts_note(2, 2, 1)}}) {
    SCOPED_TRACE(name_of(c.m));
    sample_setup setup(model);
    // NLOG is left out, which makes NEWS.1 fail in both modes.
    for (const char* dir : {"c/LOGS/CLOG", "c/LOGS/CBAK", "c/LOGS/MLOG"}) setup.tree.make_dir(dir);
    setup.tree.write("c/WORK/CHAT.1", "chat");
    setup.tree.write("c/WORK/MEMO.1", "memo");
    setup.tree.write("c/WORK/NEWS.1", "news");
    const run_result r = setup.run(args_for(c.m));
    EXPECT_EQ(r.status, 1);
    // The line break in front demands that the counts stand on a line of their own, after at least
    // one other line.
    EXPECT_TRUE(r.err.ends_with("\n" + c.counts)) << r.err;
    EXPECT_EQ(setup.tree.read("c/LOGS/MLOG/MLOG_1"), "\r\nmemo");
  }
}

// A run that ends leaves no record file behind, whatever it met; a run
// that changes nothing makes none.
TEST(TransferEndToEnd, ARunLeavesNoRecordFileBehind) {
  struct record_case {
    std::vector<std::string> args;
    bool fails;
  };
  const record_case cases[] = {
      {{"-c"}, false}, {{"-m"}, false}, {{"-m"}, true}, {{"-t"}, false}, {{"--dry-run"}, false},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.fails ? ", failing" : ""));
    sample_setup setup(chat_model());
    setup.tree.make_dir("c/LOGS/CLOG");
    setup.tree.make_dir("state");
    // Points the program's state into this test's own tree, where leftovers can be listed without
    // those of other tests.
    setup.env[state_variable] = setup.tree.path("state");
    setup.tree.write("c/WORK/CHAT.1", "chat");
    // The append is taken back when the deletion fails, so this covers a run that has to undo its
    // work.
    if (c.fails) setup.tree.make_read_only("c/WORK/CHAT.1");
    const run_result r = setup.run(c.args);
    EXPECT_EQ(r.status, c.fails ? 1 : 0);
    const bool changes = c.args[0] == "-c" || c.args[0] == "-m";
    if (changes) {
      // No record file stays; where the host keeps one, the runs' token does.
      std::vector<std::string> left = setup.tree.list("state/logput");
      // Removes the token if it is there and does nothing if it is not, so one expectation fits
      // both kinds of host.
      std::erase(left, "runs");
      EXPECT_EQ(left, std::vector<std::string>{});
    } else {
      // The directory has to stay empty: a run that changes nothing does not even make its logput
      // subdirectory.
      EXPECT_EQ(setup.tree.list("state"), std::vector<std::string>{});
    }
  }
}

TEST(TransferEndToEnd, TestModeTouchesNothing) {
  // The tree holds what makes a real run fail, such as missing directories, a read-only target and
  // a read-only source; test mode must list these matches like any other, with status 0.
  craft_dat_model model = two_area_model();
  model.areas.push_back({2, "NEWS", "NLOG"});  // no directory
  // FORUM.PTO goes to the room of kind 1 and FORUM.HP to the room of kind 0, though both share the
  // key FORUM. HP's directory is missing on purpose.
  model.rooms = {{0, "FLOG", "FORUM", 1}, {1, "FHP", "FORUM", 0}};
  sample_setup setup(model);
  setup.tree.write("c/LOGS/CLOG/CLOG_1", "old\r\n");
  setup.tree.make_dir("c/LOGS/CBAK");  // CBAK_1 and CBAK_2 missing
  setup.tree.write("c/LOGS/CLOG/CLOG_2", "read-only");
  setup.tree.make_read_only("c/LOGS/CLOG/CLOG_2");
  setup.tree.make_dir("c/LOGS/PATIO");
  setup.tree.write("c/WORK/CHAT.1", "one\r\r\n");
  setup.tree.write("c/WORK/CHAT.T2", "two");
  setup.tree.make_read_only("c/WORK/CHAT.T2");
  setup.tree.write("c/WORK/NEWS.3", "news");
  setup.tree.write("c/WORK/FORUM.PTO", "patio");
  setup.tree.write("c/WORK/FORUM.HP", "hp");
  // Taken once, before both runs, so a change made by the first would also fail the second
  // comparison.
  const auto before = snapshot(setup.tree);
  // No argument means test mode as well, with the usage text printed ahead of it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : "-t");
    const run_result r = setup.run(args);
    // Sorted by source name, and for one source in the order of the areas: CHAT.1 to CLOG and
    // CBAK, then CHAT.T2 to both, with FORUM.HP ahead of FORUM.PTO.
    const std::string listed =
        listing("CHAT.1", clog_1) + listing("CHAT.1", cbak_1) +
        listing("CHAT.T2", "C:\\LOGS\\CLOG\\CLOG_2.") +
        listing("CHAT.T2", "C:\\LOGS\\CBAK\\CBAK_2.") + listing("FORUM.HP", "C:\\LOGS\\HP\\FHP.") +
        listing("FORUM.PTO", "C:\\LOGS\\PATIO\\FLOG.") +
        listing("NEWS.3", "C:\\LOGS\\NLOG\\NLOG_3.");
    const std::string usage = args.empty() ? cp932(unicode_text::usage) + "\n" : "";
    EXPECT_EQ(r.out, "\n" + usage + cp932(unicode_text::test_mode) + "\n" + listed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(setup.tree), before);
  }
}

}  // namespace
}  // namespace logput::testing
