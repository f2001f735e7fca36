// How host names look from DOS and back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/dos_names.h"

namespace logput {
namespace {

TEST(Cp932Codec, BackslashStaysABackslash) {
  // "C:\ソ\表" both ways; the codec "SHIFT_JIS" would turn 0x5C into a yen sign.
  const std::string dos = "C:\\\x83\x5C\\\x95\x5C";
  const std::string utf8 = "C:\\ソ\\表";
  EXPECT_EQ(cp932_to_utf8(dos), utf8);
  EXPECT_EQ(utf8_to_cp932(utf8), dos);
  EXPECT_EQ(cp932_to_utf8("~"), "~");
}

TEST(Cp932Codec, NoCounterpartGivesNone) {
  EXPECT_EQ(utf8_to_cp932("caf\xC3\xA9"), std::nullopt);  // "café"
  EXPECT_EQ(cp932_to_utf8("\x85\x40"), std::nullopt);     // an empty row of the table
  EXPECT_EQ(cp932_to_utf8("AB\x83"), std::nullopt);       // a lead byte with no trail
}

TEST(IsValidUtf8, RejectsWhatIsNoUtf8) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"CHAT.1", true},
      {"ソ.1", true},
      {"\xF0\x9F\x98\x80", true},    // four bytes
      {"\x83\x5C.1", false},         // Shift-JIS "ソ"
      {"\xC3", false},               // cut short
      {"\xE3\x82", false},
      {"\xC0\xAF", false},           // overlong "/"
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},       // a surrogate
      {"\xF4\x90\x80\x80", false},   // above U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(DosView, OfHostNames) {
  const struct {
    std::string host;
    std::optional<std::string> dos;
  } cases[] = {
      {"CHAT.1", "CHAT.1"},
      {"chat.t3", "CHAT.T3"},
      {"ソ.1", "\x83\x5C.1"},                 // UTF-8 converted; trail 0x5C kept
      {"表a.hp", "\x95\x5C" "A.HP"},
      {"Ｂb", "\x82\x61" "B"},                // trail byte "a" never upper-cased
      {"ｱa", "\xB1" "A"},                     // half-width kana is one byte
      {"caf\xC3\xA9.1", std::nullopt},        // "é": not in code page 932
      {"\xC2\xA5" "5.1", std::nullopt},       // "¥" would become 0x5C, a separator
      {"\xE2\x80\xBE.1", std::nullopt},       // "‾" would become "~"
      {"\x83\x5C.1", "\x83\x5C.1"},           // no UTF-8: taken as Shift-JIS as it is
      {"\x82\x61" "b.t1", "\x82\x61" "B.T1"},  // raw, and its trail "a" kept too
      {"\x83\x41" "bc", "\x83\x41" "BC"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(dos_view(c.host), c.dos);
  }
}

TEST(HostNameFor, Utf8OrTheBytesAsTheyAre) {
  const struct {
    std::string dos;
    std::string host;
  } cases[] = {
      {"CLOG_3", "CLOG_3"},
      {"\x83\x5C_3", "ソ_3"},
      {"\x85\x40.1", "\x85\x40.1"},  // no character: kept
      {"AB\x83", "AB\x83"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(host_name_for(c.dos), c.host);
  }
}

TEST(TrimDosComponent, DropsTrailingDotsAndSpaces) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"CLOG_3.", "CLOG_3"}, {"CLOG_3. .", "CLOG_3"}, {"A B ", "A B"},
      {"CHAT.1", "CHAT.1"},  {".PTO", ".PTO"},        {".", "."},
      {"..", ".."},          {"\x83\x5C.", "\x83\x5C"}, {"", ""},
      // A dot or space behind a lead byte is its second half: without it
      // the lead byte would take the separator that follows.
      {"X\x8B.", "X\x8B."},   {"A\x8B. .", "A\x8B."},  {"\x81 ", "\x81 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_dos_component(c.in), c.out);
  }
  // In UTF-8 no byte hides a dot.
  EXPECT_EQ(trim_dos_component("\xE3\x81\x82.", true), "\xE3\x81\x82");
}

TEST(Fits83, PlainNamesOnly) {
  const struct {
    std::string name;
    bool fits;
  } cases[] = {
      {"CHAT.1", true},
      {"A", true},
      {"ABCDEFGH.TXT", true},
      {"CHAT.T12", true},
      {"A.B", true},
      {"$~!#%&-_.@()", true},
      {"\x83\x5C\x83\x5C\x83\x5C\x83\x5C.\x95\x5C", true},  // 8 bytes of double-byte characters
      {"\x83\x7C.1", true},         // trail byte "|" is no refused byte
      {"\x82\x5B\x82\x5D", true},   // nor are "[" and "]" as trail bytes
      {"", false},
      {"ABCDEFGHI", false},
      {"ABC.TEXT", false},
      {".PTO", false},
      {".hidden", false},
      {"A.", false},
      {"A.B.C", false},
      {"A B", false},
      {"A\t", false},
      {"A+B", false},
      {"A*", false},
      {"A?.1", false},
      {"A[1]", false},
      {"A\\B", false},
      {"A/B", false},
      {"A:B", false},
      {"A\"B", false},
      {"A|B", false},
      {"ABCDEFG\x83\x5C", false},  // the double-byte character makes 9 bytes
      {"AB.CD\x83\x5C", false},    // and 4 in the extension
      {"AB\x83", false},           // a lead byte with no trail
      // nor with a byte that is none: it would hide a drive's colon or the
      // extension's dot from the splitter
      {"\x91:AB.5", false},
      {"AB\x87.5", false},
      {"AB\x81 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fits_8_3(c.name), c.fits);
  }
}

TEST(DosNames, HostPathsShowUnambiguouslyInCodePage932) {
  const struct {
    const char* host;
    const char* shown;
  } cases[] = {
      {"/srv/c/LOGS", "/srv/c/LOGS"},
      {"/srv/\xE9\x9B\x91\xE8\xAB\x87.5", "/srv/\x8E\x47\x92\x6B.5"},  // 雑談.5 in code page 932
      {"/srv/\xFF.5", "/srv/\\xFF.5"},              // no UTF-8: the byte escaped
      {"/srv/\xC2\xA5", "/srv/\\xC2\\xA5"},        // U+00A5 has only a look-alike there
      {"/srv/a\\b", "/srv/a\\x5Cb"},                 // a backslash would read as a separator
      {"/srv/a\nb", "/srv/a\\x0Ab"},
      {"/srv/\xE9\x9B", "/srv/\\xE9\\x9B"},        // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(shown_host_path(c.host), c.shown);
  }
}

}  // namespace
}  // namespace logput
