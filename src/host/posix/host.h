// The host layer on POSIX systems: DOS drives mapped onto host directories
// through LOGPUT_DRIVE_<L>, DOS names found without regard to letter case,
// and the console in code page 932 or UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/posix/console.h"
#include "host/posix/dir_views.h"
#include "host/dos_path.h"
#include "host/host.h"
#include "host/posix/calls.h"
#include "host/posix/files.h"
#include "host/posix/guards.h"

namespace logput {

class posix_host : public host {
 public:
  // Takes the drive variables from the environment; the console converts
  // to UTF-8 when the locale says so. Files are reached through `calls`.
  posix_host();
  posix_host(posix_calls& calls, bool console_utf8);
  ~posix_host() override;

  std::optional<std::string> get_env(std::string_view name) override;
  std::optional<std::string> get_current_dir() override;
  bool current_dir_within(std::string_view dos_path) override;
  std::optional<std::vector<std::string>> list_current_dir() override;
  std::unique_ptr<input_file> open_read(std::string_view dos_path, host_error& why) override;
  std::unique_ptr<output_file> open_append(std::string_view dos_path, host_error& why) override;
  guard_result lock_run() override;
  std::optional<std::string> load_intent(host_error& why) override;
  bool save_intent(std::string_view bytes, bool durable, host_error& why) override;
  bool clear_intent(host_error& why) override;
  std::unique_ptr<input_file> open_recorded(std::string_view host_name, std::uint64_t offset,
                                            std::uint64_t& size, host_error& why) override;
  bool cut_back_recorded(std::string_view host_name, file_identity id, std::uint64_t length,
                         bool remove, host_error& why) override;
  bool restore_set_aside(std::string_view host_name, file_identity id) override;
  int interruption() override;
  path_facts examine(std::string_view dos_path) override;
  void write_out(std::string_view text) override;
  void write_err(std::string_view text) override;
  bool flush_out() override;

  // The host path a DOS path names: the drive, then each component found
  // exactly or as the one entry whose DOS view matches, a plain file at the
  // end unless `directory`. nullopt when a directory on the way is missing
  // or the path lies on no usable drive; `why` then says which, and a path
  // on no usable drive is hinted at on standard error, once.
  std::optional<resolved_path> resolve(std::string_view dos_path, bool directory = false,
                                       host_error* why = nullptr);

  // LOGPUT itself made or removed `name` in the host directory `dir`, so
  // that the directory's view need not be read again.
  void note_created(const std::string& dir, const std::string& name);
  void note_deleted(const std::string& dir, const std::string& name);

 private:
  // One component of a path to look up: the host name to try exactly, and
  // the DOS form to compare DOS views with (none when it has no DOS form).
  struct component {
    std::string exact;
    std::optional<std::string> dos;
  };
  // Why a path could not be resolved, and how far it got.
  struct failure {
    path_facts::what kind = path_facts::what::unreachable;
    host_error error;
  };
  // A drive's root: as given (paths are built on it) and canonical (to
  // compare with the current directory); worked out once a run.
  struct drive_root_state {
    std::optional<std::string> given;
    bool checked = false;
    std::optional<std::string> canonical;
    host_error problem;
  };

  // What a path is looked up for. An open for reading checks for itself
  // what it opens, so the plain file the directory's listing gives will do;
  // an open for appending creates what is missing with O_EXCL, which finds
  // a file made under the exact name meanwhile.
  enum class lookup_for { examining, reading, appending };
  std::optional<resolved_path> resolve_path(std::string_view dos_path, bool directory,
                                            failure* why,
                                            lookup_for purpose = lookup_for::examining);

  std::unique_ptr<input_file> open_input(std::string_view dos_path, lookup_for purpose,
                                         host_error& why, bool& unchecked);
  std::optional<std::string> start_of(const dos_path_form& form, std::string& shown,
                                      failure& failed);
  void warn(const std::string& text);
  std::string look_alike_note(const std::string& dir, const std::string& dos_name,
                              const std::vector<std::string>& names, const std::string& used);
  const drive_root_state& drive(char letter);
  std::optional<std::string> current_dir_path();
  std::optional<std::pair<char, std::string>> current_drive();
  // Whether the exact name exists, and whether it is of the kind wanted.
  struct exact_state {
    bool exists = false;
    bool wanted = false;
  };
  std::optional<std::string> choose_entry(const std::string& dir, const component& part,
                                          exact_state exact, bool want_directory,
                                          const std::vector<dir_entry>& alike);
  exact_state look_at_exact(const std::string& dir, const component& part, bool want_directory,
                            const std::vector<dir_entry>* unchanged);
  // What the lookup of an entry saw of it.
  struct entry_seen {
    bool of_kind = false;    // it is of the kind wanted
    bool unchecked = false;  // only the listing says it is there
  };
  std::optional<std::string> find_entry(const std::string& dir, const component& part,
                                        bool want_directory,
                                        lookup_for purpose = lookup_for::examining,
                                        entry_seen* seen = nullptr);
  std::optional<std::string> find_listed(const std::string& dir, const component& part,
                                         lookup_for purpose, entry_seen& seen, bool& settled);
  std::optional<std::string> find_directory(const std::string& dir, const component& part);

  std::array<drive_root_state, 26> drives_;
  std::set<std::string> warned_;  // each warning once a run
  // The canonical current directory, and which directory it was taken of.
  std::optional<std::string> cwd_path_;
  dir_views views_;
  // Directories found on the way: parent, exact name and DOS form to the
  // host name. What the run does not change is not looked up twice.
  std::unordered_map<std::string, std::string> directories_;
  // The intent record's file, opened the first time it is wanted.
  intent_file* intents(host_error& why);

  posix_calls& calls_;
  int run_dir_fd_ = -1;  // the current directory, locked for this run
  intent_file intents_;
  console_stream out_;
  console_stream err_;
};

}  // namespace logput
