/*
 * Turns the course of a DOS path walk into texts and values: where the path starts, which
 * directory is missing, the current directory in DOS form, and the facts examine reports. The code
 * looks no names up itself; the walk hands in what it found, or a lookup_failure that one of the
 * two examined overloads turns into path_facts.
 */
#include "host/path_walk.h"

#include "host/drives.h"
#include "text/texts.h"

namespace logput {

std::optional<dos_path_form> take_apart(std::string_view dos_path, bool host_names,
                                        lookup_failure& failed) {
  auto form = normalise_dos_path(dos_path, host_names);
  // Quotes the path's first two characters, such as "1:"; the code is 0, as no system call failed.
  if (!form) failed.error = {0, drive_does_not_exist(dos_path.substr(0, 2))};
  return form;
}

std::string shown_start(const dos_path_form& form, std::size_t climbs) {
  switch (form.from) {
    case dos_path_form::start::drive:
      return std::string(1, form.drive) + ":\\";
    case dos_path_form::start::current_drive:
      return "\\";
    case dos_path_form::start::host_root:
      return "/";
    case dos_path_form::start::current_dir:
      break;
  }
  // Only a path from the current directory gets here: two climbs give "..\..\", none an empty
  // string.
  std::string shown;
  for (std::size_t i = 0; i < climbs; ++i) shown += "..\\";
  return shown;
}

std::string missing_directory(std::string_view shown) {
  std::string reason(text::directory_word);
  reason += shown;
  reason += text::does_not_exist;
  return reason;
}

std::optional<std::string> dos_current_dir(char letter,
                                           const std::vector<std::optional<std::string>>& views) {
  std::string dos = std::string(1, letter) + ":\\";
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (!views[i]) return std::nullopt;
    // The root brings its own backslash, so views A and B give "C:\A\B", and no views give "C:\".
    if (i > 0) dos += '\\';
    dos += *views[i];
  }
  return dos;
}

path_facts examined(const lookup_failure& failed) {
  path_facts facts;
  facts.kind = failed.kind;
  facts.reason = failed.error.reason;
  return facts;
}

path_facts examined(std::string shown, entry_kind kind, bool read_only,
                    bool directory_lets_delete) {
  using what = path_facts::what;
  path_facts facts;
  facts.host_path = std::move(shown);
  switch (kind) {
    case entry_kind::nothing:
      facts.kind = what::nothing;
      return facts;
    case entry_kind::directory:
      facts.kind = what::directory;
      return facts;
    case entry_kind::other:
      facts.kind = what::other;
      return facts;
    case entry_kind::file:
      break;
  }
  facts.kind = what::file;
  facts.read_only = read_only;
  // Reached for files only; other kinds returned above with the defaults.
  facts.deletable = !read_only && directory_lets_delete;
  return facts;
}

}  // namespace logput
