// What the scan hands on, the same on every host: the plain files of the
// current directory grouped by their DOS names, each 8.3 name once, in
// byte order; and, where several files are one name to DOS, a warning
// naming them and the one that name opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace logput {

// One plain file of the directory.
struct scan_entry {
  std::string dos;    // its DOS view
  std::string shown;  // its host name, as the console shows it
  bool exact = false;  // its host name is the one its DOS name is created under
};

struct scan_result {
  std::vector<std::string> names;     // handed on, in byte order
  std::vector<std::string> warnings;  // one for each name several files are
};

// `entries` in the order their host names sort; `shown_dir` the directory
// as the console shows it. A DOS name opens the file of the exact name,
// else the first.
scan_result group_scan(std::vector<scan_entry> entries, std::string_view shown_dir);

// "several files in <dir> are <dos> to DOS: <name>, <name>; using <used>"
std::string look_alike_note(std::string_view shown_dir, std::string_view dos,
                            const std::vector<std::string>& shown_names, std::string_view used);

}  // namespace logput
