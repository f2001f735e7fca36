// The program's texts are kept as code page 932 bytes; here they are held
// against the same texts written in Unicode, so that a wrong byte shows.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "mapping/log_files.h"
#include "text/texts.h"
#include "expected_texts.h"
#include "host/dos_names.h"
#include "mapping/log_mapping.h"

namespace logput {
namespace {

struct message_case {
  const char* name;
  std::string_view cp932;
  const char* utf8;
};

TEST(Messages, EveryTextMatchesItsUnicodeForm) {
  namespace unicode = testing::unicode_text;
  const message_case cases[] = {
      {"banner", text::banner, ""},
      {"usage", text::usage, unicode::usage},
      {"no_config", text::no_config, unicode::no_config},
      {"no_split_logs", text::no_split_logs, unicode::no_split_logs},
      {"inside_log_tree", text::inside_log_tree, unicode::inside_log_tree},
      {"test_mode", text::test_mode, unicode::test_mode},
      {"move_mode", text::move_mode, unicode::move_mode},
      {"copy_mode", text::copy_mode, unicode::copy_mode},
  };
  for (const message_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp932_to_utf8(c.cp932).value_or("<not code page 932>"), c.utf8);
  }
}

TEST(Messages, ListingLineMatchesItsUnicodeForm) {
  EXPECT_EQ(cp932_to_utf8(listing_line("CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3.")),
            "入力file = CHAT.T3      ,  出力file = C:\\LOGS\\CLOG\\CLOG_3.\n");
}

}  // namespace
}  // namespace logput
