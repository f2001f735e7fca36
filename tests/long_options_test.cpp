// The command line's additions on the in-memory host: which argument asks
// for help, the version or the report, and that none of them scans or
// touches a file; the note on a -t that follows a mode.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/long_options.h"
#include "expected_texts.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::cp932;
using testing::fake_host;

std::string shown(const std::vector<std::string_view>& args) {
  std::string s;
  for (std::string_view a : args) s += "[" + std::string(a) + "]";
  return s;
}

// A host with a CRAFT.DAT and a log that a run in move mode would take.
struct options_host : fake_host {
  options_host() {
    env["AIR"] = "C:\\AIR";
    files["C:\\AIR\\CRAFT.DAT"] = testing::make_craft_dat(testing::chat_model());
    files["CHAT.T3"] = "log";
    listing = std::vector<std::string>{"CHAT.T3"};
  }
  int run(std::vector<std::string_view> options) {
    options.insert(options.begin(), "logput");
    return run_logput(*this, options);
  }
};

TEST(LongOptions, TheFirstLongOptionOrHelpRequestDecides) {
  struct request_case {
    std::vector<std::string_view> args;
    long_option which;
  };
  const request_case cases[] = {
      {{}, long_option::none},
      {{"-m"}, long_option::none},
      {{"-t", "-c"}, long_option::none},
      {{"--help"}, long_option::help},
      {{"-h"}, long_option::help},
      {{"-?"}, long_option::help},
      {{"/?"}, long_option::help},
      {{"-m", "--help"}, long_option::help},
      {{"--version"}, long_option::version},
      {{"--config"}, long_option::config},
      {{"--version", "--help"}, long_option::version},
      {{"--x", "--help"}, long_option::unknown},
      {{"--help", "--x"}, long_option::help},
      {{"--x"}, long_option::unknown},
      {{"--m"}, long_option::unknown},  // two dashes: never the old -m
      {{"--"}, long_option::unknown},
      {{"--conf"}, long_option::unknown},  // no abbreviations
      {{"--config=C:\\AIR"}, long_option::unknown},
      {{"--HELP"}, long_option::unknown},
      {{"-H"}, long_option::help},
      {{"-help"}, long_option::help},
      {{"-HELP"}, long_option::help},
      {{"-Help"}, long_option::help},
      {{"-c", "-help"}, long_option::help},
      // Only these forms ask for help; the rest read as before, by the
      // letter after the dash.
      {{"-helpme"}, long_option::none},
      {{"-hel"}, long_option::none},
      {{"-move"}, long_option::none},
      {{"/h"}, long_option::none},
      {{"/help"}, long_option::none},
      {{"?"}, long_option::none},
      {{"-hm"}, long_option::none},
  };
  for (const request_case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    std::vector<std::string_view> args{"logput"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(find_long_option(args).which, c.which);
  }
}

TEST(LongOptions, AnswerWithoutLookingAtAnyFile) {
  const std::string help = cp932(testing::unicode_text::usage) + "\n" +
                           testing::long_options_help;
  struct answer_case {
    std::vector<std::string_view> args;
    int status;
    std::string out;
    std::string err;
  };
  const answer_case cases[] = {
      {{"--help"}, exit_ok, help, ""},
      {{"-m", "-?"}, exit_ok, help, ""},
      {{"--version"}, exit_ok, testing::version_line, ""},
      {{"-m", "--x"}, exit_refused, "",
       "logput: unknown option --x; logput --help lists the options\n"},
      // A byte that is no character is shown, not written to the terminal.
      {{"--\x1B[2J"}, exit_refused, "",
       "logput: unknown option --\\x1B[2J; logput --help lists the options\n"},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    options_host h;
    EXPECT_EQ(h.run(c.args), c.status);
    EXPECT_EQ(h.out, c.out);
    EXPECT_EQ(h.err, c.err);
    EXPECT_EQ(h.events, std::vector<std::string>{});
    EXPECT_EQ(h.files["CHAT.T3"], "log");
  }
}

TEST(LongOptions, ConfigLoadsAsARunDoes) {
  {
    SCOPED_TRACE("loaded");
    options_host h;
    EXPECT_EQ(h.run({"--config"}), exit_ok);
    EXPECT_EQ(h.events, std::vector<std::string>{"read C:\\AIR\\CRAFT.DAT"});
    EXPECT_TRUE(h.out.starts_with("CRAFT.DAT  C:\\AIR\\CRAFT.DAT\n")) << h.out;
  }
  {
    SCOPED_TRACE("AIR unset: the run's message, note and status");
    options_host h;
    h.env.erase("AIR");
    options_host run;
    run.env.erase("AIR");
    EXPECT_EQ(h.run({"--config"}), exit_refused);
    EXPECT_EQ(run.run({"-t"}), exit_refused);
    EXPECT_EQ(h.out, cp932(testing::unicode_text::no_config));
    EXPECT_EQ("\n" + h.out, run.out);
    EXPECT_NE(h.err, "");
    EXPECT_EQ(h.err, run.err);
  }
}

TEST(TestAfterMode, IsNotedBeforeAnythingMoves) {
  struct note_case {
    std::vector<std::string_view> args;
    bool noted;
  };
  const note_case cases[] = {
      {{"-m", "-t"}, true},      {{"-c", "-T"}, true},  {{"-x", "-test"}, true},
      {{"-m", "-t", "-c"}, true}, {{"-t", "-m"}, false}, {{"-t"}, false},
      {{"-m", "t"}, false},      {{"-m", "/t"}, false}, {{"-m"}, false},
  };
  for (const note_case& c : cases) {
    SCOPED_TRACE(shown(c.args));
    std::vector<std::string_view> args{"logput"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(test_after_mode(args), c.noted);
  }

  // The note is written before CRAFT.DAT is even read.
  struct ordering_host : options_host {
    void write_err(std::string_view text) override {
      events.push_back("note");
      fake_host::write_err(text);
    }
  };
  ordering_host h;
  EXPECT_EQ(h.run({"-m", "-t"}), exit_ok);
  ASSERT_FALSE(h.events.empty());
  EXPECT_EQ(h.events.front(), "note");
  EXPECT_EQ(h.err, testing::test_keeps_mode_note);
  EXPECT_EQ(h.files.count("CHAT.T3"), 0u);  // moved all the same
}

}  // namespace
}  // namespace logput
