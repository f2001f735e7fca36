// The program's texts are kept as code page 932 bytes; here they are held
// against the same texts written in Unicode, so that a wrong byte shows.
#include <gtest/gtest.h>

#include "driver/driver.h"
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
  const message_case cases[] = {
      {"banner", text::banner, ""},
      {"usage", text::usage,
       "Usage: logput -[m|c|x|t]\n"
       "       カレントディレクトリにある vazoze のログを craft のログ\n"
       "       へ追加した後の動作を以下のオプション指定で指示します\n"
       "         -m : vazoze のログを削除する\n"
       "         -c : vazoze のログをそのまま残す\n"
       "         -x : -c と同じ\n"
       "         -t : 入出力ファイル名の表示のみでログの追加コピーは\n"
       "              実行しない。\n"},
      {"no_config", text::no_config,
       "LOGPUT: 環境変数AIR が設定されていないか craft.dat が見つかりません"},
      {"no_split_logs", text::no_split_logs,
       "LOGPUT は vuz izede の分割ログを作成しない設定には対応していません"},
      {"inside_log_tree", text::inside_log_tree,
       "LOGPUT: カレントディレクトリが craft のログディレクトリ配下です。\n"
       "      ちょっと恐いので処理を中止しちゃいます(^^;"},
      {"test_mode", text::test_mode,
       "テストモードです。対象ログのリスト出力のみでコピーは実行しません。\n"},
      {"move_mode", text::move_mode,
       "ログ移動モードです。vazoze のログを vuz izede のログへ追加コピーした後に vazoze "
       "のログは削除します。"},
      {"copy_mode", text::copy_mode,
       "ログコピーモードです。vazoze のログを vuz izede のログへ追加コピーします。"},
  };
  for (const message_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp932_to_utf8(c.cp932).value_or("<not code page 932>"), c.utf8);
  }
}

TEST(Messages, UsageKeepsTheBackslashTrailByteOfItsKanji) {
  // 表 is 0x95 0x5C: a converter that makes 0x5C a yen sign would break it.
  EXPECT_NE(text::usage.find("\x95\x5C"), std::string_view::npos);
}

TEST(Messages, ListingLineMatchesItsUnicodeForm) {
  EXPECT_EQ(cp932_to_utf8(listing_line("CHAT.T3", "C:\\LOGS\\CLOG\\CLOG_3.")),
            "入力file = CHAT.T3      ,  出力file = C:\\LOGS\\CLOG\\CLOG_3.\n");
}

}  // namespace
}  // namespace logput
