// What the program prints, written once in Unicode for every test that
// compares output; cp932() gives the bytes the C locale gets.
#pragma once

#include <string>
#include <vector>

namespace logput::testing {

namespace unicode_text {
inline constexpr const char* usage =
    "Usage: logput -[m|c|x|t]\n"
    "       カレントディレクトリにある vazoze のログを craft のログ\n"
    "       へ追加した後の動作を以下のオプション指定で指示します\n"
    "         -m : vazoze のログを削除する\n"
    "         -c : vazoze のログをそのまま残す\n"
    "         -x : -c と同じ\n"
    "         -t : 入出力ファイル名の表示のみでログの追加コピーは\n"
    "              実行しない。\n";
inline constexpr const char* test_mode =
    "テストモードです。対象ログのリスト出力のみでコピーは実行しません。\n";
inline constexpr const char* copy_mode =
    "ログコピーモードです。vazoze のログを vuz izede のログへ追加コピーします。";
inline constexpr const char* move_mode =
    "ログ移動モードです。vazoze のログを vuz izede のログへ追加コピーした後に vazoze "
    "のログは削除します。";
inline constexpr const char* no_config =
    "LOGPUT: 環境変数AIR が設定されていないか craft.dat が見つかりません";
inline constexpr const char* no_split_logs =
    "LOGPUT は vuz izede の分割ログを作成しない設定には対応していません";
inline constexpr const char* inside_log_tree =
    "LOGPUT: カレントディレクトリが craft のログディレクトリ配下です。\n"
    "      ちょっと恐いので処理を中止しちゃいます(^^;";
}  // namespace unicode_text

// LOGPUT's own notes and texts, in English.
inline constexpr const char* test_keeps_mode_note =
    "logput: -t does not undo -m or -c: the last -m, -c or -x chose the mode\n";
inline constexpr const char* long_options_help =
    "Long options:\n"
    "  --help     this text; -h, -? and /? ask for it too\n"
    "  --version  the version of LOGPUT\n"
    "  --config   what LOGPUT reads from CRAFT.DAT, and the entries that can never\n"
    "             take a log; changes nothing\n";
inline constexpr const char* version_line = "logput " LOGPUT_VERSION "\n";

// A listing line; source and target are given in the output's own bytes.
std::string expected_listing(const std::string& source, const std::string& target,
                             bool utf8 = false);

// The three run modes, as the end-to-end tables name them.
enum class mode { test, copy, move };
const char* name_of(mode m);
std::vector<std::string> args_for(mode m);
// The empty banner, then the mode line: what a run prints before its listing.
std::string mode_header(mode m);

}  // namespace logput::testing
