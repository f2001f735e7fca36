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
    "  --help     this text; -h, -H, -help, -? and /? ask for it too\n"
    "  --version  the version of LOGPUT\n"
    "  --config   what LOGPUT reads from CRAFT.DAT, and the entries that can never\n"
    "             take a log; changes nothing\n"
    "  --dry-run  what a run with the other options would do here, and every\n"
    "             failure it would meet (a move when they choose no mode);\n"
    "             changes nothing; its exit status is that run's\n"
    "  --watch    watches the current directory and moves each log once it is\n"
    "             finished: quiet for --settle=SECONDS (2) and closed; scans at\n"
    "             least every --rescan=SECONDS (60)\n"
#ifdef _WIN32
    "Environment:\n"
    "  AIR               vuz izede's folder, where CRAFT.DAT lies: C:\\AIR\n"
    "  LOGPUT_DRIVE_<L>  the folder that is the root of the emulator's drive <L>:,\n"
    "                    e.g. set \"LOGPUT_DRIVE_C=D:\\emu\\hdd1\"\n"
    "  LOCALAPPDATA      the intent records are kept in %LOCALAPPDATA%\\logput\n"
    "More: README.txt beside logput.exe\n";
#else
    "Environment:\n"
    "  AIR               vuz izede's directory, where CRAFT.DAT lies: C:\\AIR\n"
    "  LOGPUT_DRIVE_<L>  the host directory that is the root of drive <L>:,\n"
    "                    e.g. LOGPUT_DRIVE_C=/srv/pc98/c\n"
    "  LC_ALL, LC_CTYPE, LANG\n"
    "                    a UTF-8 locale shows the texts in UTF-8\n"
    "  XDG_STATE_HOME, HOME\n"
    "                    the intent records are kept in $XDG_STATE_HOME/logput\n"
    "                    (else ~/.local/state/logput)\n"
    "More: man logput\n";
#endif
inline constexpr const char* version_line = "logput " LOGPUT_VERSION "\n";

// The last line on standard error of a copy or move that met a failure:
// "logput: 1 log appended, 0 moved, 1 kept after a failure".
std::string counts_note(int appended, int moved, int kept);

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
