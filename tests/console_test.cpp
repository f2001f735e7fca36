// The console: code page 932 to UTF-8 as a stream, and the output stream
// on a file descriptor.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "failing_calls.h"
#include "host/posix/console.h"
#include "test_support.h"

namespace logput {
namespace {

constexpr const char* fffd = "\xEF\xBF\xBD";

std::string convert_whole(const std::string& in) {
  cp932_to_utf8_stream stream;
  std::string out;
  stream.convert(in, out);
  stream.finish(out);
  return out;
}

TEST(Cp932ToUtf8Stream, ConvertsKnownText) {
  const std::string in = testing::cp932("入力file = CHAT.1 ,  出力file = C:\\LOGS\\ソ\\表_1.\n");
  EXPECT_EQ(convert_whole(in), "入力file = CHAT.1 ,  出力file = C:\\LOGS\\ソ\\表_1.\n");
  EXPECT_EQ(convert_whole("\xB1\xB2"), "ｱｲ");  // half-width kana
  EXPECT_EQ(convert_whole(""), "");
}

TEST(Cp932ToUtf8Stream, BackslashIsNoYenSign) {
  EXPECT_EQ(convert_whole("C:\\\x83\x5C\\"), "C:\\ソ\\");
  EXPECT_EQ(convert_whole("~"), "~");
}

TEST(Cp932ToUtf8Stream, UnconvertibleBecomesReplacement) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"A\x85\x40" "B", std::string("A") + fffd + "B"},   // a code with no character
      {"A\x80" "B", std::string("A") + fffd + "B"},       // a byte that leads nowhere
      {"\xFD\xFE\xFF", std::string(fffd) + fffd + fffd},
      {"\x81\n", std::string(fffd) + "\n"},              // the line feed survives
      {"\x81 \x83\x5C", std::string(fffd) + " ソ"},        // as do the characters behind
      {"AB\x82", std::string("AB") + fffd},               // a lead byte left at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(convert_whole(c.in), c.out);
  }
}

TEST(Cp932ToUtf8Stream, SplitAnywhereGivesTheSameText) {
  const std::string in = testing::cp932("入力file = ソ表,  出力file = C:\\ログ\\") +
                         "\xB1\x85\x40\x80\x81\n\x83\x5C" "A\x82";
  const std::string whole = convert_whole(in);
  for (std::size_t cut = 0; cut <= in.size(); ++cut) {
    SCOPED_TRACE(cut);
    cp932_to_utf8_stream stream;
    std::string out;
    stream.convert(in.substr(0, cut), out);
    stream.convert(in.substr(cut), out);
    stream.finish(out);
    EXPECT_EQ(out, whole);
  }
  cp932_to_utf8_stream stream;  // one byte at a time
  std::string out;
  for (const char c : in) stream.convert(std::string(1, c), out);
  stream.finish(out);
  EXPECT_EQ(out, whole);
}

TEST(Cp932ToUtf8Stream, FinishEndsTheWaitingLeadByte) {
  cp932_to_utf8_stream stream;
  std::string out;
  stream.convert("A\x83", out);
  EXPECT_EQ(out, "A");
  stream.finish(out);
  EXPECT_EQ(out, std::string("A") + fffd);
  stream.convert("\x5C", out);  // no longer a trail byte: a backslash
  stream.finish(out);
  EXPECT_EQ(out, std::string("A") + fffd + "\\");
}

// A temporary file to write a console stream into.
class ConsoleStream : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open(tree_.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string written() const { return tree_.read("out"); }

  testing::temp_tree tree_;
  int fd_ = -1;
};

TEST_F(ConsoleStream, RawModePassesBytesUnchanged) {
  const std::string bytes = std::string("\x83\x5C\r\n\x1A\x85\x40\x82", 8) + std::string(1, '\0') + "\xFF";
  {
    console_stream out(fd_, false);
    out.write(bytes.substr(0, 7));
    out.write(bytes.substr(7));
    EXPECT_TRUE(out.flush());
  }
  EXPECT_EQ(written(), bytes);
}

TEST_F(ConsoleStream, Utf8ModeConvertsAcrossWrites) {
  const std::string text = testing::cp932("入力file = ソ\n");
  {
    console_stream out(fd_, true);
    out.write(text.substr(0, 1));  // the lead byte of "入" alone
    out.write(text.substr(1));
    out.write("\x82");              // a lead byte that the end of the stream cuts off
    EXPECT_TRUE(out.flush());
  }
  EXPECT_EQ(written(), std::string("入力file = ソ\n") + fffd);
}

TEST_F(ConsoleStream, LongOutputArrivesWhole) {
  std::string text;
  for (int i = 0; text.size() < 200 * 1024; ++i) text += testing::cp932("入力file = ソ ") + std::to_string(i) + "\n";
  {
    console_stream out(fd_, false);
    for (std::size_t at = 0; at < text.size(); at += 1000) out.write(text.substr(at, 1000));
    EXPECT_TRUE(out.flush());
  }
  EXPECT_EQ(written(), text);
}

// A write that fails, or is made and then reported as failed: its reason
// is the one said, the failure stays reported, and what comes after it
// still goes out.
TEST_F(ConsoleStream, AFailedWriteIsSaidWithItsReasonAndLaterOutputStillGoesOut) {
  for (const bool carried_out : {false, true}) {
    SCOPED_TRACE(carried_out ? "made, then reported as failed" : "failed");
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    testing::failing_calls calls;
    calls.counted = {testing::call::console};
    calls.fail_at = {1};
    calls.carry_out = carried_out;
    {
      console_stream out(fd_, false, calls);
      out.write("CHAT.1\n");
      EXPECT_FALSE(out.flush());
      out.write("CHAT.2\n");
      EXPECT_FALSE(out.flush());
      EXPECT_EQ(out.failure(), system_error(EIO).reason);
    }
    EXPECT_EQ(calls.failed, " console");
    EXPECT_EQ(written(), carried_out ? "CHAT.1\nCHAT.2\n" : "CHAT.2\n");
  }
}

TEST(ConsoleStreamFailure, FlushReportsAFailedWrite) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  {
    console_stream out(fd, false);
    out.write("CHAT.1\n");
    EXPECT_FALSE(out.flush());
    out.write("more\n");
    EXPECT_FALSE(out.flush());  // a failure stays reported
  }
  ::close(fd);
}

TEST(Locale, UtF8IsTakenFromTheVariablesAsTheUserSetThem) {
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "ja_JP.UTF-8", true},  // installed or not
      {nullptr, nullptr, "xx_YY.utf8", true},
      {nullptr, nullptr, "ja_JP.UTF-8@cjknarrow", true},
      {nullptr, nullptr, "ja_JP.SJIS", false},
      {nullptr, nullptr, "C", false},
      {"", "", "de_DE.UTF-8", true},           // empty ones count as unset
      {"C", nullptr, "ja_JP.UTF-8", false},    // LC_ALL first
      {nullptr, "C.UTF-8", "C", true},         // then LC_CTYPE
      {"ja_JP.eucJP", "C.UTF-8", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_ctype ? c.lc_ctype : "-") +
                 " " + (c.lang ? c.lang : "-"));
    EXPECT_EQ(locale_names_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8);
  }
}

TEST(ConsoleTerminal, GetsEachLineAtOnce) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal here";
  const int terminal = ::open(::ptsname(master), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  {
    console_stream out(terminal, false);
    out.write("CHAT.1\npart");
    // The whole line is there before any flush (the terminal adds its CR);
    // it may come in pieces.
    std::string got;
    for (int tries = 0; got.size() < 8 && tries < 100; ++tries) {
      struct pollfd ready = {master, POLLIN, 0};
      if (::poll(&ready, 1, 50) != 1) continue;
      char piece[64];
      const ssize_t n = ::read(master, piece, sizeof piece);
      if (n > 0) got.append(piece, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got.substr(0, 8), "CHAT.1\r\n");
  }
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace logput
