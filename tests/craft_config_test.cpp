// Reading CRAFT.DAT: the fields at their offsets, the tag, short and long
// files, and finding the file through AIR.
#include <gtest/gtest.h>

#include <sstream>

#include "config/craft_config.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::craft_dat_model;
using testing::fake_host;
using testing::make_craft_dat;

std::optional<craft_config> parse(const std::string& file) {
  // A copy of exactly the file's size, so that a read past its end shows
  // under the sanitizers.
  const std::vector<unsigned char> bytes(file.begin(), file.end());
  return parse_craft_dat(bytes);
}

// Every field of a configuration, one per line, so that two can be compared
// and a difference reads plainly.
std::string describe(const craft_config& c) {
  std::ostringstream out;
  // A byte-sized number streamed as it is would come out as a character, so the layout and the
  // kinds below go through int first.
  out << "log_root [" << c.log_root << "] layout " << int{c.layout} << "\n";
  // Empty entries are written too, with their index, so an entry that lands at the wrong place
  // changes the text.
  for (std::size_t n = 0; n < c.area_table.size(); ++n)
    out << "area " << n << " [" << c.area_table[n].key << "] [" << c.area_table[n].dir << "]\n";
  for (std::size_t n = 0; n < c.room_table.size(); ++n)
    out << "room " << n << " [" << c.room_table[n].file << "] [" << c.room_table[n].key << "] "
        << int{c.room_table[n].kind} << "\n";
  return out.str();
}

std::string describe(const std::optional<craft_config>& c) {
  // Two refusals give the same text. Equal descriptions therefore show that a file loaded only if
  // one side is known to have loaded.
  return c ? describe(*c) : std::string("refused");
}

// A model that names every record of both tables, so that nothing LOGPUT
// reads is left to the writer's fill.
craft_dat_model full_model() {
  craft_dat_model m;
  m.log_root = "C:\\LOGS\\";
  m.layout = 1;
  // Both tables hold 64 records, so this leaves no record unnamed. The number in each name ties a
  // value to its record: a read from the record next door gives K6 where K5 belongs.
  for (int n = 0; n < 64; ++n) {
    m.areas.push_back({n, "K" + std::to_string(n), "D" + std::to_string(n)});
    m.rooms.push_back({n, "F" + std::to_string(n), "R" + std::to_string(n),
                       static_cast<std::uint8_t>(n % 3)});
  }
  return m;
}

TEST(CraftDat, FieldsComeFromTheirOffsets) {
  craft_dat_model m;
  m.log_root = "C:\\LOGS\\";
  m.layout = 1;
  // Record 63 is the last: it starts at 11464 + 95 * 63 = 17449. Its key of 15 bytes and its dir
  // of 78 each leave room for just the zero byte in extents of 16 and 79, and the dir's zero is
  // the last byte before the room table at 17544.
  m.areas = {{0, "CHAT", "CLOG"},
             {5, "TALK", "TLOG"},
             {7, "CHAT", "CLOG2"},
             {63, "LASTKEY89012345", std::string(78, 'd')}};
  m.rooms = {{0, "FLOG", "FORUM", 1}, {1, "FHP", "FORUM", 0}, {63, "LASTFILE9012345",
                                                                std::string(60, 'k'), 2}};
  const auto c = parse(make_craft_dat(m));
  // This has to be an ASSERT: the lines below dereference the optional, which an EXPECT would let
  // them do even when it is empty.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->log_root, "C:\\LOGS\\");
  EXPECT_EQ(c->layout, 1);
  EXPECT_EQ(c->area_table[0].key, "CHAT");
  EXPECT_EQ(c->area_table[0].dir, "CLOG");
  EXPECT_EQ(c->area_table[5].key, "TALK");
  EXPECT_EQ(c->area_table[5].dir, "TLOG");
  // The same key twice stays two entries, each where its record was.
  EXPECT_EQ(c->area_table[7].key, "CHAT");
  EXPECT_EQ(c->area_table[7].dir, "CLOG2");
  EXPECT_EQ(c->area_table[63].key, "LASTKEY89012345");
  EXPECT_EQ(c->area_table[63].dir, std::string(78, 'd'));
  EXPECT_EQ(c->room_table[0].file, "FLOG");
  EXPECT_EQ(c->room_table[0].key, "FORUM");
  EXPECT_EQ(c->room_table[0].kind, 1);
  EXPECT_EQ(c->room_table[1].file, "FHP");
  EXPECT_EQ(c->room_table[1].kind, 0);
  EXPECT_EQ(c->room_table[63].file, "LASTFILE9012345");
  EXPECT_EQ(c->room_table[63].key, std::string(60, 'k'));
  EXPECT_EQ(c->room_table[63].kind, 2);
  // Mostly the neighbours of the records named above. The model has no junk, so the writer leaves
  // them as zero bytes, and a name here would have strayed from the record beside it.
  for (std::size_t n : {1u, 4u, 6u, 8u, 62u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(c->area_table[n].key, "");
    EXPECT_EQ(c->area_table[n].dir, "");
  }
}

TEST(CraftDat, EveryRecordOfBothTablesLandsAtItsIndex) {
  const auto c = parse(make_craft_dat(full_model()));
  ASSERT_TRUE(c);
  for (std::size_t n = 0; n < 64; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(c->area_table[n].key, "K" + std::to_string(n));
    EXPECT_EQ(c->area_table[n].dir, "D" + std::to_string(n));
    EXPECT_EQ(c->room_table[n].file, "F" + std::to_string(n));
    EXPECT_EQ(c->room_table[n].key, "R" + std::to_string(n));
    EXPECT_EQ(c->room_table[n].kind, n % 3);
  }
}

TEST(CraftDat, Layout) {
  // The parser hands the byte on as it stands, even beyond 1. 255 also shows that it is taken as
  // unsigned; a signed byte would give -1.
  for (const int layout : {0, 1, 2, 3, 255}) {
    SCOPED_TRACE(layout);
    craft_dat_model m = full_model();
    m.layout = static_cast<std::uint8_t>(layout);
    const auto c = parse(make_craft_dat(m));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->layout, layout);
  }
}

TEST(CraftDat, OnlyItsOwnByteDecidesLayout) {
  // The layout is at 26154 + 3 = 26157. The model sets it to 1 and the loop sets the other 357
  // bytes of the two records to 2, so a read that is off by one, or that takes the second record
  // at 26333, gives 2.
  std::string file = make_craft_dat(full_model());
  // The whole first and second 179-byte records but byte 3 of the first.
  for (std::size_t i = 26154; i < 26512; ++i)
    if (i != 26157) file[i] = 2;
  const auto c = parse(file);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->layout, 1);
}

TEST(CraftDat, Tag) {
  struct tag_case {
    const char* name;
    std::uint32_t tag;
    bool accepted;
  };
  // The writer puts the tag's low byte first: 9239 is 0x2417 and becomes 17 24 00 00. The second
  // and third cases have the same low half, so a comparison of only 16 bits would accept them.
  const tag_case cases[] = {
      {"17 24 00 00", 9239, true},
      {"17 24 01 00: the high half counts too", 0x00012417, false},
      {"17 24 00 01", 0x01002417, false},
      {"byte-swapped", 0x17240000, false},
      {"18 24 00 00", 9240, false},
      {"zero", 0, false},
  };
  for (const tag_case& c : cases) {
    SCOPED_TRACE(c.name);
    craft_dat_model m = full_model();
    m.tag = c.tag;
    EXPECT_EQ(parse(make_craft_dat(m)).has_value(), c.accepted);
  }
}

TEST(CraftDat, AFileCutAnywhereBeforeTheEndOfTheLastRecordIsRefused) {
  const std::string file = make_craft_dat(full_model());
  // Pins the length at which acceptance begins: the loop refuses 0 to 26511 bytes, and the whole
  // file is accepted after it.
  ASSERT_EQ(file.size(), 26512u);
  // Lengths 0 to 3 hold part of a right tag at most.
  for (std::size_t length = 0; length < file.size(); ++length) {
    if (parse(file.substr(0, length))) {
      // Stops at the first accepted length, since one wrong bound could otherwise report thousands
      // of them.
      ADD_FAILURE() << "a file of " << length << " bytes was accepted";
      break;
    }
  }
  // Without this, a parser that refuses everything would pass the loop.
  EXPECT_TRUE(parse(file));
}

TEST(CraftDat, BytesBehindTheLastRecordAreIgnored) {
  craft_dat_model m = full_model();
  const auto plain = parse(make_craft_dat(m));
  // Moves the end of the file by 5002 bytes, so an offset counted from the end instead of the
  // start would miss its field.
  m.trailing = std::string(5000, '\x7F') + "\x17\x24";
  EXPECT_EQ(describe(parse(make_craft_dat(m))), describe(plain));
}

TEST(CraftDat, JunkWhereNothingIsReadChangesNothing) {
  // Junk fills the unused stretches, the second records, the record bytes
  // no field covers and every field's extent behind its zero byte.
  craft_dat_model m = full_model();
  const auto plain = parse(make_craft_dat(m));
  // If both parses were refused, the comparison below would find "refused" twice and pass.
  ASSERT_TRUE(plain);
  m.junk = true;
  EXPECT_EQ(describe(parse(make_craft_dat(m))), describe(plain));
}

TEST(CraftDat, ControlBytesInsideFieldsAreKept) {
  craft_dat_model m;
  m.log_root = "C:\\\x0D\x0A\x1A\\";
  // The literal is split before the B because B is a hex digit: "\x1AB" would be read as one
  // escape. The F below is kept apart for the same reason.
  m.areas = {{0, "A\x1A\x0D", "\x0A\x1A" "B"}};
  m.rooms = {{0, "\x1A" "F", "K\x0D\x0A", 1}};
  std::string file = make_craft_dat(m);
  // Byte 4 is the first one behind the tag, so the tag check still passes.
  file[4] = '\x1A';  // an end-of-file mark early in the file stops nothing
  const auto c = parse(file);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->log_root, "C:\\\x0D\x0A\x1A\\");
  EXPECT_EQ(c->area_table[0].key, "A\x1A\x0D");
  EXPECT_EQ(c->area_table[0].dir, "\x0A\x1A" "B");
  EXPECT_EQ(c->room_table[0].file, "\x1A" "F");
  EXPECT_EQ(c->room_table[0].key, "K\x0D\x0A");
  EXPECT_EQ(c->room_table[0].kind, 1);
}

TEST(CraftDat, AFieldWithoutZeroByteIsItsWholeExtent) {
  craft_dat_model m;
  m.junk = true;  // whatever follows a full field must not be taken
  // These 320 bytes end at 8259. Without junk the next byte would be zero and would stop even a
  // reader that ignores the extent.
  m.log_root = std::string(320, 'L');
  m.areas = {{0, std::string(16, 'K'), "NEXT"},  // the dir right behind the key
             {1, "KEY1", std::string(79, 'D')},  // the next record right behind the dir
             {2, "KEY2", "DIR2"},
             {63, "KEY63", std::string(79, 'E')}};  // the room table right behind
  // The kind follows the key directly, at 32 + 61 = 93. In record 1 it is 0 and would end an
  // overrunning key by luck; in record 63 it is 1, so an overrun there shows up in the key.
  m.rooms = {{0, std::string(16, 'F'), "ROOM0", 1},
             {1, "FILE1", std::string(61, 'R'), 0},  // the kind byte right behind
             {63, "FILE63", std::string(61, 'S'), 1}};
  const auto c = parse(make_craft_dat(m));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->log_root, std::string(320, 'L'));
  EXPECT_EQ(c->area_table[0].key, std::string(16, 'K'));
  EXPECT_EQ(c->area_table[0].dir, "NEXT");
  EXPECT_EQ(c->area_table[1].dir, std::string(79, 'D'));
  EXPECT_EQ(c->area_table[2].key, "KEY2");
  EXPECT_EQ(c->area_table[63].dir, std::string(79, 'E'));
  EXPECT_EQ(c->room_table[0].file, std::string(16, 'F'));
  EXPECT_EQ(c->room_table[0].key, "ROOM0");
  EXPECT_EQ(c->room_table[1].key, std::string(61, 'R'));
  EXPECT_EQ(c->room_table[1].kind, 0);
  EXPECT_EQ(c->room_table[63].key, std::string(61, 'S'));
  EXPECT_EQ(c->room_table[63].kind, 1);
}

// Loading through AIR, on the in-memory host.

struct air_case {
  const char* name;
  std::optional<std::string> air;  // nullopt: not set
  std::string opened;              // the one path opened, or "" for none
  // Kept apart from the path because a file can be asked for and still not load, as in the last
  // case.
  bool loads;
};

TEST(LoadCraftConfig, FindsTheFileThroughAir) {
  const std::string dat = make_craft_dat(full_model());
  const std::string dir66 = "C:\\" + std::string(66, 'A');  // 69 bytes in all
  // The limit is 79 bytes for the whole path. The 69 bytes of dir66 plus "\CRAFT.DAT" make exactly
  // 79. A "/" at the end makes 70 and still gets the separator, which gives 80 and is refused; a
  // "\" there needs none and stays at 79.
  const air_case cases[] = {
      {"C:\\AIR", "C:\\AIR", "C:\\AIR\\CRAFT.DAT", true},
      {"C:\\AIR\\ gets no second separator", "C:\\AIR\\", "C:\\AIR\\CRAFT.DAT", true},
      {"D:", "D:", "D:\\CRAFT.DAT", true},
      {"a host path", "/home/me/air", "/home/me/air\\CRAFT.DAT", true},
      // A slash is no backslash: the separator still goes in, and counts.
      {"a host path ending in a slash", "/home/me/air/", "/home/me/air/\\CRAFT.DAT", true},
      {"a slash at the limit", dir66 + "/", "", false},
      {"unset", std::nullopt, "", false},
      {"empty", "", "", false},
      // 0x5C as the second byte of a kanji (表) is no trailing backslash.
      {"double-byte end", "C:\\\x95\x5C", "C:\\\x95\x5C\\CRAFT.DAT", true},
      {"longest that fits", dir66, dir66 + "\\CRAFT.DAT", true},
      {"one byte too long", dir66 + "B", "", false},
      {"longest that fits, with its backslash", dir66 + "\\", dir66 + "\\CRAFT.DAT", true},
      {"one byte too long, with its backslash", dir66 + "B\\", "", false},
      {"missing file", "C:\\NOWHERE", "C:\\NOWHERE\\CRAFT.DAT", false},
  };
  for (const air_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_host h;
    // An unset variable is left out of the environment altogether, which keeps it distinct from
    // one set to an empty string.
    if (c.air) h.env["AIR"] = *c.air;
    // The same files exist in each case, even one under the directory that is a byte too long.
    // That case can thus fail only for its length, not because its file is missing.
    for (const std::string& path : {std::string("C:\\AIR\\CRAFT.DAT"),
                                    std::string("D:\\CRAFT.DAT"),
                                    std::string("/home/me/air\\CRAFT.DAT"),
                                    std::string("/home/me/air/\\CRAFT.DAT"),
                                    std::string("C:\\\x95\x5C\\CRAFT.DAT"),
                                    dir66 + "\\CRAFT.DAT", dir66 + "B\\CRAFT.DAT"})
      h.files[path] = dat;
    const auto config = load_craft_config(h).config;
    EXPECT_EQ(config.has_value(), c.loads);
    // The event list must match exactly: one read of the expected path, or no access at all when
    // the path is refused beforehand.
    const std::vector<std::string> expected_events =
        c.opened.empty() ? std::vector<std::string>{}
                         : std::vector<std::string>{"read " + c.opened};
    EXPECT_EQ(h.events, expected_events);
    if (config) {
      EXPECT_EQ(describe(*config), describe(parse(dat)));
    }
    EXPECT_EQ(h.out, "");
  }
}

TEST(LoadCraftConfig, AnEntryNamedAirInLowerCaseIsNotAir) {
  fake_host h;
  h.env["air"] = "C:\\AIR";
  // The file is in place, so a lookup that ignored case would load it and fail the test.
  h.files["C:\\AIR\\CRAFT.DAT"] = make_craft_dat(full_model());
  EXPECT_FALSE(load_craft_config(h).config);
  EXPECT_TRUE(h.events.empty());
}

TEST(LoadCraftConfig, ReadsAFileThatComesInSmallPieces) {
  craft_dat_model m = full_model();
  m.trailing = "behind the end";
  const std::string dat = make_craft_dat(m);
  // The last size is larger than the whole file. None of the others except 1 divides its 26526
  // bytes, so the final piece is a short one.
  for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4096},
                                  dat.size() + 10}) {
    SCOPED_TRACE(block);
    fake_host h;
    h.block_size = block;
    h.env["AIR"] = "C:\\AIR";
    h.files["C:\\AIR\\CRAFT.DAT"] = dat;
    const auto config = load_craft_config(h).config;
    ASSERT_TRUE(config);
    // The expected side is parsed from the first 26512 bytes alone, so the trailing text must have
    // left no trace.
    EXPECT_EQ(describe(*config), describe(parse(dat.substr(0, 26512))));
  }
}

TEST(LoadCraftConfig, RefusesWhatTheReaderRefuses) {
  const std::string dat = make_craft_dat(full_model());
  craft_dat_model wrong = full_model();
  wrong.tag = 0x00012417;
  struct file_case {
    const char* name;
    std::string content;
    bool fail_read;
    const char* reason;
  };
  // The short files begin with the right tag as far as they reach, and the reason must name their
  // length, not the tag. 12000 bytes end inside area record 5. The file of 26511 bytes still holds
  // each field checked here, yet it is refused for its size.
  const file_case cases[] = {
      {"wrong tag", make_craft_dat(wrong), false, "wrong tag: this is no CRAFT.DAT"},
      {"empty", "", false, "0 bytes, too short for a CRAFT.DAT"},
      {"three bytes of the tag", dat.substr(0, 3), false, "3 bytes, too short for a CRAFT.DAT"},
      {"cut in the area table", dat.substr(0, 12000), false,
       "12000 bytes, too short for a CRAFT.DAT"},
      {"cut one byte before the end", dat.substr(0, 26511), false,
       "26511 bytes, too short for a CRAFT.DAT"},
      {"read failure", dat, true, "Input/output error"},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_host h;
    h.block_size = 1000;
    h.fail_read = c.fail_read;
    h.env["AIR"] = "C:\\AIR";
    h.files["C:\\AIR\\CRAFT.DAT"] = c.content;
    const config_load load = load_craft_config(h);
    EXPECT_FALSE(load.config);
    // The path is filled in even when loading fails, so a caller can name the file along with the
    // reason.
    EXPECT_EQ(load.path, "C:\\AIR\\CRAFT.DAT");
    EXPECT_EQ(load.reason, c.reason);
    EXPECT_EQ(h.out, "");
  }
}

}  // namespace
}  // namespace logput
