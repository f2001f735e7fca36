// Every text the program shows: the original's, in code page 932 bytes, and
// the notes LOGPUT adds on standard error, in English. Nothing else in the
// program spells out a message.
#pragma once

#include <string_view>

namespace logput::text {

// The original's texts, code page 932.
inline constexpr std::string_view banner = "";
inline constexpr std::string_view usage =
    "Usage: logput -[m|c|x|t]\n"
    "       \x83J\x83\x8C\x83\x93\x83g\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xC9"
    "\x82\xA0\x82\xE9 vazoze \x82\xCC\x83\x8D\x83O\x82\xF0 craft \x82\xCC\x83\x8D\x83O\n"
    "       \x82\xD6\x92\xC7\x89\xC1\x82\xB5\x82\xBD\x8C\xE3\x82\xCC\x93\xAE\x8D\xEC\x82"
    "\xF0\x88\xC8\x89\xBA\x82\xCC\x83I\x83v\x83V\x83\x87\x83\x93\x8Ew\x92\xE8\x82\xC5\x8E"
    "w\x8E\xA6\x82\xB5\x82\xDC\x82\xB7\n"
    "         -m : vazoze \x82\xCC\x83\x8D\x83O\x82\xF0\x8D\xED\x8F\x9C\x82\xB7\x82\xE9\n"
    "         -c : vazoze \x82\xCC\x83\x8D\x83O\x82\xF0\x82\xBB\x82\xCC\x82\xDC\x82\xDC"
    "\x8E" "c\x82\xB7\n"
    "         -x : -c \x82\xC6\x93\xAF\x82\xB6\n"
    "         -t : \x93\xFC\x8Fo\x97\xCD\x83t\x83@\x83" "C\x83\x8B\x96\xBC\x82\xCC\x95\\"
    "\x8E\xA6\x82\xCC\x82\xDD\x82\xC5\x83\x8D\x83O\x82\xCC\x92\xC7\x89\xC1\x83R\x83s\x81["
    "\x82\xCD\n"
    "              \x8E\xC0\x8Ds\x82\xB5\x82\xC8\x82\xA2\x81" "B\n";
inline constexpr std::string_view no_config =
    "LOGPUT: \x8A\xC2\x8B\xAB\x95\xCF\x90\x94" "AIR \x82\xAA\x90\xDD\x92\xE8\x82\xB3\x82"
    "\xEA\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x82\xA9 craft.dat \x82\xAA\x8C\xA9\x82\xC2\x82"
    "\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
inline constexpr std::string_view no_split_logs =
    "LOGPUT \x82\xCD vuz izede \x82\xCC\x95\xAA\x8A\x84\x83\x8D\x83O\x82\xF0\x8D\xEC\x90"
    "\xAC\x82\xB5\x82\xC8\x82\xA2\x90\xDD\x92\xE8\x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82\xB5"
    "\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1";
inline constexpr std::string_view inside_log_tree =
    "LOGPUT: \x83J\x83\x8C\x83\x93\x83g\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xAA"
    " craft \x82\xCC\x83\x8D\x83O\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x94z\x89\xBA"
    "\x82\xC5\x82\xB7\x81" "B\n"
    "      \x82\xBF\x82\xE5\x82\xC1\x82\xC6\x8B\xB0\x82\xA2\x82\xCC\x82\xC5\x8F\x88\x97"
    "\x9D\x82\xF0\x92\x86\x8E~\x82\xB5\x82\xBF\x82\xE1\x82\xA2\x82\xDC\x82\xB7(^^;";
inline constexpr std::string_view test_mode =
    "\x83" "e\x83X\x83g\x83\x82\x81[\x83h\x82\xC5\x82\xB7\x81" "B\x91\xCE\x8F\xDB\x83\x8D"
    "\x83O\x82\xCC\x83\x8A\x83X\x83g\x8Fo\x97\xCD\x82\xCC\x82\xDD\x82\xC5\x83R\x83s\x81["
    "\x82\xCD\x8E\xC0\x8Ds\x82\xB5\x82\xDC\x82\xB9\x82\xF1\x81" "B\n";
inline constexpr std::string_view move_mode =
    "\x83\x8D\x83O\x88\xDA\x93\xAE\x83\x82\x81[\x83h\x82\xC5\x82\xB7\x81" "Bvazoze \x82"
    "\xCC\x83\x8D\x83O\x82\xF0 vuz izede \x82\xCC\x83\x8D\x83O\x82\xD6\x92\xC7\x89\xC1"
    "\x83R\x83s\x81[\x82\xB5\x82\xBD\x8C\xE3\x82\xC9 vazoze \x82\xCC\x83\x8D\x83O\x82\xCD"
    "\x8D\xED\x8F\x9C\x82\xB5\x82\xDC\x82\xB7\x81" "B";
inline constexpr std::string_view copy_mode =
    "\x83\x8D\x83O\x83R\x83s\x81[\x83\x82\x81[\x83h\x82\xC5\x82\xB7\x81" "Bvazoze \x82"
    "\xCC\x83\x8D\x83O\x82\xF0 vuz izede \x82\xCC\x83\x8D\x83O\x82\xD6\x92\xC7\x89\xC1"
    "\x83R\x83s\x81[\x82\xB5\x82\xDC\x82\xB7\x81" "B";

// The listing line "入力file = %-12s ,  出力file = %s\n", in two halves
// around the padded source name.
inline constexpr std::string_view listing_source = "\x93\xFC\x97\xCD" "file = ";
inline constexpr std::string_view listing_target = " ,  \x8Fo\x97\xCD" "file = ";

// Printed on standard output with a path and a line feed behind.
inline constexpr std::string_view cant_open_input = "Can't open inputfile : ";
inline constexpr std::string_view cant_open_output = "Can't open outfput file : ";
inline constexpr std::string_view output_path_too_long = "Output path too long : ";
inline constexpr std::string_view source_changed = "Source changed, not moved : ";

// Notes on standard error, each behind "logput: ".
inline constexpr std::string_view note_prefix = "logput: ";
inline constexpr std::string_view cwd_unreadable = "the current directory cannot be read";
inline constexpr std::string_view cwd_unlistable = "the current directory cannot be listed";
inline constexpr std::string_view standard_output = "standard output";
// "appending <log> to <target>: <step>: <reason>; taken back, the log kept"
inline constexpr std::string_view appending = "appending ";
inline constexpr std::string_view appending_to = " to ";
inline constexpr std::string_view step_read = "read";
inline constexpr std::string_view step_write = "write";
inline constexpr std::string_view step_sync = "sync";
inline constexpr std::string_view step_close = "close";
inline constexpr std::string_view step_delete = "delete";
inline constexpr std::string_view step_move = "move";
inline constexpr std::string_view step_interrupted = "interrupted";
inline constexpr std::string_view opened_meanwhile = "another program opened the log meanwhile";
inline constexpr std::string_view close_after_move =
    "; the log was moved, its bytes on stable storage";
inline constexpr std::string_view removal_not_durable =
    "; the log was moved, but its deletion may not survive a power cut: the next run looks again";
inline constexpr std::string_view in_use = "in use by another program; not appended";

// Guards of a run, each said once.
inline constexpr std::string_view another_run =
    "another copy or move runs in this directory; try again when it has ended";
inline constexpr std::string_view no_run_lock =
    "this directory cannot be locked; going on, but another run here is not kept out";
inline constexpr std::string_view no_target_lock =
    "cannot be locked; going on, but a run from another directory is not kept out: ";
inline constexpr std::string_view no_lease =
    "cannot be leased; going on, but another program that opens it is not seen: ";
inline constexpr std::string_view no_intent =
    "; going on, but a crash during an append would leave its bytes in the target";
inline constexpr std::string_view intent_record = "intent record";
inline constexpr std::string_view others_unseen =
    "; going on, but a record a run in another directory left is not looked for";
inline constexpr std::string_view run_interrupted = "the run was interrupted";
inline constexpr std::string_view no_further_log = "no further log was started";

// A record left by a run that did not end, settled before the scan:
// "left by an unfinished run: appending <log> to <target>: <what was found>".
inline constexpr std::string_view left_by_unfinished = "left by an unfinished run: appending ";
inline constexpr std::string_view unreadable_record = "unreadable, dropped";
inline constexpr std::string_view settled_cut_back = "taken back, the target as it was before";
inline constexpr std::string_view settled_nothing = "nothing of it reached the target";
// A log of a batch whose logs before it in the target had moved.
inline constexpr std::string_view settled_cut_back_behind_moved =
    "taken back; the copies of the logs moved before it stay";
inline constexpr std::string_view settled_moved = "moved; its copy stays";
inline constexpr std::string_view unreadable_now = "the target or a log could not be read";
inline constexpr std::string_view settled_target_changed =
    "the target is gone, replaced or shorter than before; left as it is";
inline constexpr std::string_view settled_source_gone =
    "the log is gone or replaced, as after a finished move; the target left as it is";
inline constexpr std::string_view settled_bytes_differ =
    "the target holds other bytes behind its old end; left as it is";
inline constexpr std::string_view settle_failed = "could not be taken back: ";
inline constexpr std::string_view settled_outside_tree =
    "its target lies outside the log tree; the record is not used";
inline constexpr std::string_view settled_hidden_deleted =
    "the move had ended: its whole copy is in the target, and the log, left hidden, is deleted";
inline constexpr std::string_view settled_put_back = "the log, left hidden, is back under its name";
inline constexpr std::string_view hidden_not_deleted =
    "the move had ended, but the log left hidden could not be deleted: ";
inline constexpr std::string_view left_for_next_run_hidden =
    "; the next run puts it back";
inline constexpr std::string_view hidden_what_to_do =
    "; its bytes are not in the target: once the newer log of its name has moved, rename it "
    "back and move it";
inline constexpr std::string_view taken_back = "; taken back, the log kept";
inline constexpr std::string_view not_taken_back =
    "; the log kept, but what was appended could not be taken back: ";
inline constexpr std::string_view not_taken_back_empty =
    "the file this run made for it could not be removed again: ";
inline constexpr std::string_view left_for_next_run =
    "; the next run takes it back";
inline constexpr std::string_view hidden_taken_back =
    "; taken back; the next run puts the log back under its name";
inline constexpr std::string_view hidden_not_taken_back =
    "; the next run puts the log back under its name and takes back what was appended";
inline constexpr std::string_view not_after_kept_record =
    "not appended: the record of an unfinished append is kept for the next run";
inline constexpr std::string_view step_lock = "lock";
inline constexpr std::string_view waiting_for_lock =
    "waiting for another run that appends to it";
inline constexpr std::string_view left_elsewhere_kept =
    "a killed run in another directory left an append in it that could not be taken back";
inline constexpr std::string_view lock_given_up =
    "another run held it for two minutes; given up";
inline constexpr std::string_view target_is_log = "it is the log itself";
inline constexpr std::string_view target_is_config = "it is CRAFT.DAT, which is only read";

// Why a run is refused before its scan, behind "logput: ". "<CRAFT.DAT>:
// layout 2: ...", and "the current directory <dir> lies in the log tree
// <root>; run ...".
inline constexpr std::string_view layout_two =
    "layout 2: vuz izede is set to make no split logs, and LOGPUT appends to split logs only";
inline constexpr std::string_view current_dir_word = "the current directory ";
inline constexpr std::string_view lies_in_log_tree = " lies in the log tree ";
inline constexpr std::string_view log_root_no_backslash =
    ", which ends in no backslash, so that every directory whose path begins with it counts";
inline constexpr std::string_view log_root_empty =
    ": CRAFT.DAT names no log root, so that every directory counts as in the log tree";
inline constexpr std::string_view run_elsewhere =
    "; run logput in the directory where vazoze leaves its logs";

// The last line of a copy or move that met a failure: "<n> logs appended,
// <m> moved, <k> kept after a failure".
inline constexpr std::string_view summary_log = " log appended, ";
inline constexpr std::string_view summary_logs = " logs appended, ";
inline constexpr std::string_view summary_moved = " moved, ";
inline constexpr std::string_view summary_kept = " kept after a failure";

// The dry run's lines on standard output. "dry run of logput -m in <dir>:
// nothing is changed"; then a line a match, "<log>   -> <target>: <what>",
// what being "appended, then deleted" or "would fail: <cause>: <why>";
// then "<n> appends: <k> would work, <f> would fail".
inline constexpr std::string_view dry_run_of = "dry run of logput ";
inline constexpr std::string_view dry_run_move = "-m";
inline constexpr std::string_view dry_run_copy = "-c";
inline constexpr std::string_view dry_run_in = " in ";
inline constexpr std::string_view dry_run_unchanged = ": nothing is changed";
inline constexpr std::string_view dry_run_refused = "the run would be refused: ";
inline constexpr std::string_view dry_run_arrow = " -> ";
inline constexpr std::string_view dry_run_appended = "appended";
inline constexpr std::string_view dry_run_appended_new = "appended to a new file";
inline constexpr std::string_view dry_run_then_deleted = ", then deleted";
inline constexpr std::string_view dry_run_would_fail = "would fail: ";
inline constexpr std::string_view dry_run_the_log = "the log: ";
inline constexpr std::string_view dry_run_the_target = "the target: ";
inline constexpr std::string_view dry_run_moved_before = "moved by then to the target above";
inline constexpr std::string_view dry_run_settles_first = ": the run settles it first: ";
inline constexpr std::string_view dry_run_batch =
    "one of a batch: the appends of its logs still here are taken back, the others were moved";
inline constexpr std::string_view dry_run_nothing = "no log here has a target";
inline constexpr std::string_view dry_run_appends = " appends: ";
inline constexpr std::string_view dry_run_append = " append: ";
inline constexpr std::string_view dry_run_would_work = " would work, ";
inline constexpr std::string_view dry_run_would_fail_end = " would fail";

// What test mode foresees on standard error: "<target>: <would_fail><why>".
inline constexpr std::string_view would_fail = "a copy or move would fail here: ";
inline constexpr std::string_view would_stay = "a move would keep this log: ";
inline constexpr std::string_view no_directory = "its directory does not exist";
inline constexpr std::string_view not_deletable = "its directory does not let it be deleted";

// A variable set with the quotes that a path with spaces takes on a
// command line: "<VARIABLE> is "<value>", quotes and all; set it without
// the quotes".
inline constexpr std::string_view variable_is = " is ";
inline constexpr std::string_view quotes_and_all = ", quotes and all; set it without the quotes";

// Why CRAFT.DAT was not loaded.
inline constexpr std::string_view air_not_set =
    "AIR is not set; set it to vuz izede's directory, where CRAFT.DAT lies";
inline constexpr std::string_view air_too_long =
    "AIR is too long: the path of CRAFT.DAT in it would not fit in 79 bytes";
inline constexpr std::string_view air_names_file =
    "AIR names a file; set it to the directory that holds CRAFT.DAT";
inline constexpr std::string_view too_short = " bytes, too short for a CRAFT.DAT";
inline constexpr std::string_view wrong_tag = "wrong tag: this is no CRAFT.DAT";

// Reasons the host gives, behind "<what>: ".
// "error <n>": a system error number the system has no words for.
inline constexpr std::string_view error_number = "error ";
inline constexpr std::string_view not_plain_file = "not a plain file";
inline constexpr std::string_view is_read_only = "read-only";
inline constexpr std::string_view cut_short = "cut short while it was read";
inline constexpr std::string_view written_meanwhile = "another program wrote to it meanwhile";
inline constexpr std::string_view name_taken = "its name now names another file";
// A step of a move that a host has no sense for (never taken there).
inline constexpr std::string_view not_on_this_system = "not on this system";
inline constexpr std::string_view locked_by_another = "another run holds its lock";
inline constexpr std::string_view kept_as = "the log is kept as ";
// Windows: "<name> is no name Windows can hold" (a ":", "?", "*" and the
// like), and "drive <L>: is not mapped and no drive of this PC; set
// LOGPUT_DRIVE_<L> to the folder that is its root".
inline constexpr std::string_view no_windows_name = " is no name Windows can hold";
inline constexpr std::string_view drive_not_mapped_nor_pc = ": is not mapped and no drive of this PC; set ";
inline constexpr std::string_view drive_not_mapped_nor_pc_end = " to the folder that is its root";
// "LOGPUT_DRIVE_<L> is the relative path <path>; set it to the full host
// path of the root of drive <L>:, beginning with its drive (D:\...)"
inline constexpr std::string_view drive_relative_end_windows =
    ", beginning with its drive (D:\\...)";

// The -t that follows a mode, and an unknown long option, behind "logput: ".
inline constexpr std::string_view test_keeps_mode =
    "-t does not undo -m or -c: the last -m, -c or -x chose the mode";
inline constexpr std::string_view unknown_option = "unknown option ";
inline constexpr std::string_view unknown_option_hint = "; logput --help lists the options";

// Behind "logput: ", when the run's signals cannot be caught.
inline constexpr std::string_view signals_not_caught =
    "signals cannot be caught, so one ends the run at once, even mid-append: ";

// A watch, behind "logput: ".
inline constexpr std::string_view watch_moves =
    "--watch moves logs: -c, -x and -t do not go with it";
inline constexpr std::string_view watch_settings_alone = "--settle= and --rescan= go with --watch";
inline constexpr std::string_view watch_bad_seconds =
    ": give seconds, such as 2 or 0.5, at most a day (the rescan more than 0)";
inline constexpr std::string_view cannot_watch = "this host cannot watch a directory";
inline constexpr std::string_view watch_without_events =
    "the current directory cannot be watched: ";
inline constexpr std::string_view reload_not_caught =
    "SIGHUP cannot be caught, so it ends the watch instead of loading CRAFT.DAT again: ";
inline constexpr std::string_view watch_rescans_only =
    "; going on, scanning it at every rescan (--rescan=SECONDS)";
inline constexpr std::string_view in_use_until_closed =
    "in use by another program; moved once it is closed";
inline constexpr std::string_view config_kept =
    "; the watch goes on with CRAFT.DAT as it last loaded";
inline constexpr std::string_view config_loads_again = "loads again; the watch goes on with it";

// LOGPUT's own texts on standard output, in English.
inline constexpr std::string_view long_options_help =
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
inline constexpr std::string_view version_prefix = "logput ";

// The report of --config. Entry lines read
// `area  0    key "CHAT", dir "CLOG" -> C:\LOGS\CLOG\CLOG_<n>.`.
inline constexpr std::string_view report_craft_dat = "CRAFT.DAT  ";
inline constexpr std::string_view report_log_root = "log root   ";
inline constexpr std::string_view report_host = "           host: ";
inline constexpr std::string_view report_layout = "layout     ";
inline constexpr std::string_view layout_subdirectories_meaning =
    ": split logs in subdirectories of the log root (one per area, PATIO, HP)";
inline constexpr std::string_view layout_no_split_meaning =
    ": no split logs, and LOGPUT refuses to run";
inline constexpr std::string_view layout_flat_meaning = ": split logs directly in the log root";
inline constexpr std::string_view report_area = "area ";
inline constexpr std::string_view report_room = "room ";
inline constexpr std::string_view report_key = "key ";
inline constexpr std::string_view report_dir = ", dir ";
inline constexpr std::string_view report_file = ", file ";
inline constexpr std::string_view report_patio = ", Patio";
inline constexpr std::string_view report_hp = ", HP";
inline constexpr std::string_view report_never_used = ", never used (kind ";
inline constexpr std::string_view report_target = " -> ";
inline constexpr std::string_view numbered_log_placeholder = "_<n>";
inline constexpr std::string_view host_none = "none";
inline constexpr std::string_view host_unreachable = " (on no mapped drive)";
inline constexpr std::string_view host_missing = " (does not exist)";
inline constexpr std::string_view host_way_missing = " (a directory on the way does not exist)";
inline constexpr std::string_view host_file = " (a file, not a directory)";
inline constexpr std::string_view host_other = " (not a directory)";
inline constexpr std::string_view warning_prefix = "warning: ";
inline constexpr std::string_view warn_key_empty = "the key is empty: no name matches it";
inline constexpr std::string_view warn_key_too_long =
    "the key is longer than 8 bytes: no 8.3 name has it";
inline constexpr std::string_view warn_key_bytes = "the key holds bytes that no 8.3 name holds";
inline constexpr std::string_view warn_key_lower_case =
    "the key has lower-case letters, and the scan hands on upper-case names only";
inline constexpr std::string_view warn_kind =
    "its kind is neither Patio (1) nor HP (0), so it takes no log";
inline constexpr std::string_view warn_target_too_long =
    "the target is longer than 79 bytes: its logs are listed, never appended";
inline constexpr std::string_view warn_directory = "the target's directory ";
inline constexpr std::string_view warn_directory_missing = " is missing: host ";

// Why a DOS path leads nowhere on this host; <L> is a drive letter.
// "drive <L>: is not mapped; set LOGPUT_DRIVE_<L> to the host directory
// that is its root"
inline constexpr std::string_view drive_word = "drive ";
inline constexpr std::string_view drive_variable = "LOGPUT_DRIVE_";
inline constexpr std::string_view drive_not_mapped = ": is not mapped; set ";
inline constexpr std::string_view drive_not_mapped_end = " to the host directory that is its root";
// "LOGPUT_DRIVE_<L> is the relative path <path>; set it to the full host
// path of the root of drive <L>:, beginning with /"
inline constexpr std::string_view drive_relative = " is the relative path ";
inline constexpr std::string_view drive_relative_end = ", beginning with /";
inline constexpr std::string_view drive_relative_hint = "; set it to the full host path of the root of drive ";
// "LOGPUT_DRIVE_<L> names <path>, which does not exist" (or "which is not a
// directory", or "which cannot be used: <system's words>")
inline constexpr std::string_view drive_names = " names ";
inline constexpr std::string_view drive_missing = ", which does not exist";
inline constexpr std::string_view drive_no_directory = ", which is not a directory";
inline constexpr std::string_view drive_unusable = ", which cannot be used: ";
// "the current directory <host path> lies on no mapped drive, so a path
// beginning with \ has no drive; give the drive (C:\...) or map the
// drive with LOGPUT_DRIVE_<L>"
inline constexpr std::string_view no_current_drive = "the current directory ";
inline constexpr std::string_view no_current_drive_end =
    " lies on no mapped drive, so a path beginning with \\ has no drive; give the drive "
    "(C:\\...) or map the drive with LOGPUT_DRIVE_<L>";
inline constexpr std::string_view no_current_dir =
    "the current directory cannot be read, so a path beginning with \\ has no drive";
// "directory C:\LOGS\HP (<host dir>): Permission denied": a new file
// the directory does not let be made.
inline constexpr std::string_view directory_refuses = "): ";
// "directory C:\LOGS\CLOG does not exist"
inline constexpr std::string_view directory_word = "directory ";
inline constexpr std::string_view does_not_exist = " does not exist";
// "several files in <host dir> are <DOS name> to DOS: <host name>, <host
// name>; using <host name>"
inline constexpr std::string_view look_alike = "several files in ";
inline constexpr std::string_view look_alike_are = " are ";
inline constexpr std::string_view look_alike_to_dos = " to DOS: ";
inline constexpr std::string_view look_alike_using = "; using ";

}  // namespace logput::text
