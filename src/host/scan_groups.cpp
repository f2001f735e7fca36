/*
 * Sorts the directory's entries by DOS name, unless they arrive sorted, then walks them one run of
 * equal names at a time. Each run whose name fits 8.3 gives one name, and a run of several files
 * also gives a warning built by look_alike_note. Runs that do not fit 8.3 are dropped without a
 * warning.
 */
#include "host/scan_groups.h"

#include <algorithm>

#include "host/dos_names.h"
#include "text/texts.h"

namespace logput {

scan_result group_scan(std::vector<scan_entry> entries, std::string_view shown_dir) {
  // Compares DOS names alone, so files sharing one keep their host-name order through the stable
  // sort; the fallback to `first` below relies on that.
  const auto by_dos = [](const scan_entry& a, const scan_entry& b) { return a.dos < b.dos; };
  // A host whose listing comes grouped already pays one pass, not a sort.
  if (!std::is_sorted(entries.begin(), entries.end(), by_dos))
    std::stable_sort(entries.begin(), entries.end(), by_dos);
  scan_result out;
  for (auto first = entries.begin(); first != entries.end();) {
    const auto end = std::find_if(first, entries.end(),
                                  [&](const scan_entry& e) { return e.dos != first->dos; });
    if (fits_8_3(first->dos)) {
      if (end - first > 1) {
        std::vector<std::string> alike;
        for (auto e = first; e != end; ++e) alike.push_back(e->shown);
        const auto exact = std::find_if(first, end, [](const scan_entry& e) { return e.exact; });
        out.warnings.push_back(
            look_alike_note(shown_dir, first->dos, alike, (exact != end ? exact : first)->shown));
      }
      // Moved out last: the search for the run's end and the warning both read first->dos.
      out.names.push_back(std::move(first->dos));
    }
    first = end;
  }
  return out;
}

std::string look_alike_note(std::string_view shown_dir, std::string_view dos,
                            const std::vector<std::string>& shown_names, std::string_view used) {
  std::string note(text::look_alike);
  note += shown_dir;
  note += text::look_alike_are;
  note += dos;
  note += text::look_alike_to_dos;
  for (std::size_t i = 0; i < shown_names.size(); ++i) {
    if (i > 0) note += ", ";
    note += shown_names[i];
  }
  note += text::look_alike_using;
  note += used;
  return note;
}

}  // namespace logput
