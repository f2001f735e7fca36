// Helpers shared by the tests: temporary trees on disk, a CRAFT.DAT writer,
// running the real binary, and an in-memory host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/craft_config.h"
#include "host/host.h"
#include "transfer/target_guard.h"

namespace logput::testing {

// The tests name files in UTF-8; these give std::filesystem the host's own
// form of such a name (UTF-16 on Windows) and back.
std::filesystem::path fs_path(const std::string& path);
std::string from_fs_path(const std::filesystem::path& path);

// Whether the tests can make symbolic links here (std::filesystem cannot
// under MinGW).
// And whether the program's output follows the locale (LC_ALL), as it does
// on POSIX only.
// And the variable that names where the program keeps its intent records.
#ifdef _WIN32
inline constexpr bool has_symlinks = false;
inline constexpr bool has_locales = false;
inline constexpr const char* state_variable = "LOCALAPPDATA";
#else
inline constexpr bool has_symlinks = true;
inline constexpr bool has_locales = true;
inline constexpr const char* state_variable = "XDG_STATE_HOME";
#endif

// The system's words for a file that is not there, as the host layer
// reports them.
extern const std::string no_such_file_words;
// A host path written with "/" as the host shows it (on Windows, "\\").
std::string host_shown(std::string path);

// A directory under the system's temporary directory (on Windows, under
// LOGPUT_TEST_TMPDIR when set: tools/wine-tests puts the trees on Z:, away
// from the drive C: the samples map), removed with everything in it when
// the object goes.
class temp_tree {
 public:
  temp_tree();
#ifndef _WIN32
  // Under `base` instead.
  explicit temp_tree(const std::string& base);
#endif
  ~temp_tree();
  temp_tree(const temp_tree&) = delete;
  temp_tree& operator=(const temp_tree&) = delete;

  const std::string& root() const { return root_; }
  // On Windows with backslashes, as the host shows its paths.
  std::string path(const std::string& relative) const;

  void make_dir(const std::string& relative) const;  // with its parents
  void write(const std::string& relative, const std::string& bytes) const;  // parents made too
  std::string read(const std::string& relative) const;  // fails the test when missing
  bool exists(const std::string& relative) const;
  void make_read_only(const std::string& relative) const;
  void link(const std::string& target, const std::string& relative) const;  // a symbolic link
  // Names in a directory, sorted, "." and ".." left out.
  std::vector<std::string> list(const std::string& relative) const;

 private:
  std::string root_;
};

// What goes into a CRAFT.DAT, written exactly as vuz izede lays it out.
struct craft_area {
  int index;  // record number, 0 to 63
  std::string key;
  std::string dir;
};
struct craft_room {
  int index;
  std::string file;
  std::string key;
  std::uint8_t kind;
};
struct craft_dat_model {
  std::string log_root;
  std::uint8_t layout = 1;
  std::vector<craft_area> areas;
  std::vector<craft_room> rooms;
  std::uint32_t tag = 9239;
  bool junk = false;               // fill every byte LOGPUT does not read with noise
  std::optional<std::size_t> cut;  // keep only this many bytes
  std::string trailing;            // appended after offset 26,512
};
std::string make_craft_dat(const craft_dat_model& model);
// A configuration as load_craft_config gives it: log root C:\LOGS\, areas
// CHAT -> CLOG and FORUM -> FAREA, rooms FORUM -> FLOG (Patio) and FHP (HP).
craft_config sample_config(std::uint8_t layout = layout_subdirectories);

// The usual sample: log root C:\LOGS\, split layout, CHAT logs into the
// area CLOG (entry 0).
craft_dat_model chat_model();

// Every entry below the tree's root, by relative path: its type, permission
// bits, modification time (on Windows, of files only) and, for a file, its
// content. Two snapshots are equal only when nothing in the tree was
// created, removed or changed.
std::map<std::string, std::string> snapshot(const temp_tree& tree);

// The result of running build/logput. On Windows, where a redirected
// standard output ends its lines in CR LF, each CR LF is taken back to LF
// (and a bare LF fails the test), so that both builds compare the same text.
struct run_result {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};
// Where the program keeps its intent records in tests, unless a test
// chooses: a directory of this test process's own, outside every tree.
const std::string& test_state_home();
// Runs the program in `cwd` with exactly the environment `env` (LC_ALL=C
// unless `env` sets LC_ALL; XDG_STATE_HOME, on Windows LOCALAPPDATA,
// test_state_home() unless it sets that; on Windows, the few variables the
// system itself needs are added).
run_result run_program(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& cwd);
#ifndef _WIN32
// The same, with `in_child` called in the child process once it is in
// `cwd`, right before the program starts (to remove that directory, say).
run_result run_program(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& cwd,
                       void (*in_child)(const std::string&));
#endif

#ifndef _WIN32
// Sets or clears the immutable flag; false where the file system has none.
bool set_immutable(const std::string& path, bool on);
#endif
// How a program left running ended.
struct program_ending {
  int status = -1;  // its exit status, -1 when a signal ended it
  int signal = 0;   // that signal
  std::string out;
  std::string err;
};
// Whether it ended as Ctrl-C ends LOGPUT: by SIGINT, on Windows with 130.
bool ended_by_ctrl_c(const program_ending& ending);

// A program left running while the test works beside it, its standard
// output and error going to files: build/logput, or with `seamed` the
// test-only build with its seams; on Windows always that one, which takes
// the Ctrl-C that interrupt() sends it. The environment is as run_program
// makes it. One still running at the end is killed.
class background_program {
 public:
  background_program(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& cwd,
                     bool seamed = false);
  ~background_program();
  background_program(const background_program&) = delete;
  background_program& operator=(const background_program&) = delete;

  // What it has written so far.
  std::string out() const;
  std::string err() const;
  bool running();
  // Ctrl-C: SIGINT, on Windows the console event.
  void interrupt();
#ifndef _WIN32
  void send(int signal) const;
#endif
  // Waits until it ends, at most `seconds`; one that does not is killed,
  // and the test fails.
  program_ending wait(int seconds = 60);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// Waits until `done` holds, at most `seconds`; whether it did.
bool wait_until(const std::function<bool()>& done, int seconds = 20);

// The null-terminated array of C strings execve takes, pointing into `strings`.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// A sample setup on disk: drive C: at <root>/c, AIR=C:\AIR, log root
// C:\LOGS\, the current directory C:\WORK.
struct sample_setup {
  temp_tree tree;
  std::map<std::string, std::string> env;
  std::string cwd;
  explicit sample_setup(const craft_dat_model& model);
  run_result run(const std::vector<std::string>& args) const { return run_program(args, env, cwd); }
};

// Everything an input file delivers, block by block; a failed read fails
// the test.
std::string read_all(input_file& in);

// The line-end repair done the slow, obvious way, one byte at a time: a CR
// takes up its follower; a CR follower gives one CR, any other is written
// after the CR.
std::string byte_loop_repair(std::string_view source);

// The program's texts as they appear on standard output, code page 932.
std::string cp932(const std::string& utf8);

// An in-memory host. Paths are taken exactly as given, the current
// directory listing is whatever `listing` holds, and every effect on a file
// is recorded.
class fake_host : public host {
 public:
  std::map<std::string, std::string> env;
  std::optional<std::string> current_dir = std::string("C:\\WORK");
  bool within_log_root = false;                       // answer of current_dir_within
  std::optional<std::vector<std::string>> listing = std::vector<std::string>{};
  std::map<std::string, std::string> files;           // path -> content
  std::set<std::string> unopenable;                   // opens of these fail
  bool fail_read = false;                             // every read fails
  std::size_t block_size = 512;                       // reads deliver this much at most
  guard_result run_lock = guard_result::held;         // what lock_run gives
  guard_result source_hold = guard_result::held;      // what holding a log gives
  std::set<std::string> undeletable;                  // removing these fails
  std::set<std::string> unsyncable;                   // syncing these fails
  std::set<std::string> in_use;                       // another program has these open
  // Called before each read of a log: to change files, interrupt, open the log.
  std::function<void(fake_host&)> before_read;
  bool opened_meanwhile = false;                      // a held log was opened by another program
  int interrupted = 0;                                // the signal that asked the run to end
  std::map<std::string, file_identity> identities;   // else fake_identity()
  std::string intent;                                 // the intent record's bytes
  int durable_intents = 0;                            // records saved durably

  std::string out;                 // standard output
  std::string err;                 // standard error
  // "read P", "append P", "sync P", "delete P", "sync removal P", "roll back P"
  // (a target cut or removed)
  std::vector<std::string> events;

  std::optional<std::string> get_env(std::string_view name) override;
  std::optional<std::string> get_current_dir() override { return current_dir; }
  bool current_dir_within(std::string_view) override { return within_log_root; }
  std::optional<std::vector<std::string>> list_current_dir(const name_filter& wanted) override;
  std::unique_ptr<input_file> open_read(std::string_view path, host_error& why) override;
  std::unique_ptr<output_file> open_append(std::string_view path, host_error& why) override;
  path_facts examine(std::string_view path) override;
  path_outlook look_ahead(std::string_view path) override;
  std::optional<std::string> peek_intent(host_error&) override { return intent; }
  void write_out(std::string_view text) override { out += text; }
  void write_err(std::string_view text) override { err += text; }
  bool flush_out() override { return true; }
  std::string out_failure() override { return "No space left on device"; }
  guard_result lock_run() override { return run_lock; }
  std::optional<std::string> load_intent(host_error&) override { return intent; }
  bool save_intent(std::string_view bytes, bool durable, host_error&) override;
  bool clear_intent(host_error&) override;
  std::unique_ptr<input_file> open_recorded(std::string_view host_name, std::uint64_t offset,
                                            std::uint64_t& size, host_error& why) override;
  std::unique_ptr<output_file> open_recorded_target(std::string_view host_name,
                                                    host_error& why) override;
  std::string set_aside_of(std::string_view) override { return {}; }
  std::string shown_name(std::string_view host_name) override { return std::string(host_name); }
  std::optional<std::string> set_aside_log(std::string_view, file_identity) override {
    return std::nullopt;
  }
  int interruption() override { return interrupted; }
  file_identity identity_of(const std::string& path) const;
  void pause(unsigned) override {}
  void pause_briefly(unsigned) override {}
};

// Bases for test files that stand in for a host's: nothing to guard, and
// no host name.
class stand_in_input : public read_only_input {
 public:
  std::string host_name() const override { return {}; }
  std::uint64_t read_to() const override { return 0; }
};
class stand_in_output : public output_file {
 public:
  std::string host_name() const override { return {}; }
  std::uint64_t size_at_open() const override { return 0; }
  bool created() const override { return false; }
  guard_result try_lock() override { return guard_result::held; }
  guard_result hold_off_others() override { return guard_result::held; }
  void let_others_in() override {}
  std::optional<file_facts> facts() override { return std::nullopt; }
  std::optional<name_facts> look_at_name() override { return std::nullopt; }
  bool read_back(std::uint64_t, std::span<unsigned char>) override { return false; }
  bool truncate(std::uint64_t) override { return false; }
  bool remove_name() override { return false; }
  guard_result hold_alone() override { return guard_result::unsupported; }
  bool sync_data() override { return true; }
  bool sync_name() override { return true; }
  bool close() override { return true; }
  void release() override {}
  bool is_open() const override { return true; }
  bool reopen() override { return true; }
};

// A host's input with some of its calls changed by a test: everything
// else, and why it failed, is the inner file's.
class passing_input : public input_file {
 public:
  explicit passing_input(std::unique_ptr<input_file> inner) : inner_(std::move(inner)) {}
  std::optional<byte_span> next_block() override { return pass(inner_->next_block()); }
  bool intact() override { return pass(inner_->intact()); }
  file_identity identity() const override { return inner_->identity(); }
  std::string host_name() const override { return inner_->host_name(); }
  std::uint64_t read_to() const override { return inner_->read_to(); }
  guard_result hold() override { return pass(inner_->hold()); }
  bool held() const override { return inner_->held(); }
  bool disturbed() override { return inner_->disturbed(); }
  std::optional<file_facts> facts() override { return pass(inner_->facts()); }
  bool removes_by_name() const override { return inner_->removes_by_name(); }
  std::optional<name_facts> look_at_name(bool aside) override {
    return pass(inner_->look_at_name(aside));
  }
  bool set_aside() override { return pass(inner_->set_aside()); }
  bool put_back() override { return pass(inner_->put_back()); }
  bool remove_name(bool aside) override { return pass(inner_->remove_name(aside)); }
  bool sync_removal() override { return pass(inner_->sync_removal()); }

 protected:
  template <typename T>
  T pass(T result) {
    error_ = inner_->error();
    return result;
  }

  std::unique_ptr<input_file> inner_;
};

// The identity the fake host gives the file at `path`.
file_identity fake_identity(const std::string& path);

// The host's opens for a test that does not look at why they failed.
std::unique_ptr<input_file> open_read(host& h, std::string_view path);
std::unique_ptr<append_target> open_append(host& h, std::string_view path);
std::unique_ptr<append_target> open_append(host& h, std::string_view path, host_error& why);
// A log's deletion as a move makes it; `why`, when given, says why it failed.
delete_result delete_log(host& h, input_file& in, host_error* why = nullptr);

}  // namespace logput::testing
