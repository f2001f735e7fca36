/*
 * Words a loaded CRAFT.DAT as lines of text and prints them, or prints why the load failed.
 * config_report walks both tables with one report_builder, which puts an entry's line in `lines`
 * at once but holds its warnings in a second list, so append_warnings has to come after the last
 * entry. Host lookups go through the examine callback, so building the lines needs no host object.
 * The driver also uses where_shown and config_refusal to word its refusals.
 */
#include "driver/config_report.h"

#include <string>

#include "driver/exit_status.h"
#include "host/dos_names.h"
#include "host/dos_path.h"
#include "mapping/log_mapping.h"
#include "text/notes.h"
#include "text/texts.h"

namespace logput {

namespace {

// Bytes from CRAFT.DAT as the console may show them: a control byte, or a
// byte that is no code page 932 character, as \xNN.
std::string shown_bytes(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // A lead byte counts only with a trail byte behind it, and the bounds test comes first so that
    // a lead at the very end reads nothing past it. 83 5C passes through as one character; a final
    // 83 fails both tests and is escaped.
    const bool pair = is_sjis_lead(c) && i + 1 < bytes.size() &&
                      is_sjis_trail(static_cast<unsigned char>(bytes[i + 1]));
    if (pair) {
      out += bytes.substr(i, 2);
      // Without this step the trail byte would be judged again by itself: the 5C of 83 5C would
      // add a stray backslash.
      ++i;
    } else if ((c >= 0x20 && c < 0x7F) || (c >= 0xA1 && c <= 0xDF)) {
      out += static_cast<char>(c);
    } else {
      append_hex_escape(out, c);
    }
  }
  return out;
}

std::string quoted(std::string_view bytes) { return "\"" + shown_bytes(bytes) + "\""; }

std::string index_label(std::string_view what, std::size_t n) {
  std::string label(what);
  // Pads to two digits, enough for table indexes 0 to 63, so that entry 7 lines up with entry 12.
  if (n < 10) label += ' ';
  label += std::to_string(n);
  return label;
}

// Where a directory lies on the host, or why it does not.
std::string where_on_host(const path_facts& facts) {
  using what = path_facts::what;
  std::string shown = facts.host_path.empty() ? std::string(text::host_none) : facts.host_path;
  if (facts.kind == what::directory) return shown;
  // A reason given by the host wins; the switch only words the kinds that came without one.
  if (!facts.reason.empty()) return shown + " (" + facts.reason + ")";
  switch (facts.kind) {
    case what::unreachable: return shown + std::string(text::host_unreachable);
    case what::no_directory: return shown + std::string(text::host_way_missing);
    case what::nothing: return shown + std::string(text::host_missing);
    case what::file: return shown + std::string(text::host_file);
    default: return shown + std::string(text::host_other);
  }
}

// Why no name the scan hands on can equal `key`, one reason a line.
std::vector<std::string_view> key_warnings(std::string_view key) {
  if (key.empty()) return {text::warn_key_empty};
  std::vector<std::string_view> warnings;
  // Length and bytes exclude each other while case is tested apart, so a key gets at most two
  // warnings: nine upper-case letters get only the first, "ab.c" the second and the third. The dot
  // has its own test because the key is a base name, and a name with an extension can still be a
  // good 8.3 name.
  if (key.size() > 8) {
    warnings.push_back(text::warn_key_too_long);
  } else if (key.find('.') != std::string_view::npos || !fits_8_3(key)) {
    warnings.push_back(text::warn_key_bytes);
  }
  if (dos_upper(key) != key) warnings.push_back(text::warn_key_lower_case);
  return warnings;
}

// Builds one entry's line and the warnings that follow the entries.
class report_builder {
 public:
  // Both arguments are kept as references and must outlive the builder.
  report_builder(const craft_config& config, const examine_path& examine)
      : config_(config), examine_(examine) {}

  std::vector<std::string> lines;

  void area(std::size_t n, const area_entry& entry) {
    const std::string label = index_label(text::report_area, n);
    std::string line = label + "    " + std::string(text::report_key) + quoted(entry.key) +
                       std::string(text::report_dir) + quoted(entry.dir);
    for (std::string_view w : key_warnings(entry.key)) warn(label, w);
    if (takes_logs()) {
      // The line shows a placeholder for the log number, but the checks need a target of true
      // length, so the name is built a second time with a real suffix.
      line += std::string(text::report_target) +
              shown_bytes(numbered_log_target(config_, entry, text::numbered_log_placeholder));
      // Every suffix is two bytes long; the first stands for them all.
      check_target(label, numbered_log_target(config_, entry, log_number_suffix(1)));
    }
    lines.push_back(line);
  }

  void room(std::size_t n, const room_entry& entry) {
    const std::string label = index_label(text::report_room, n);
    std::string line = label + "    " + std::string(text::report_key) + quoted(entry.key) +
                       std::string(text::report_file) + quoted(entry.file);
    for (std::string_view w : key_warnings(entry.key)) warn(label, w);
    // Worked out before the layout is looked at, so an entry without a target gets its kind
    // warning under layout 2 as well.
    const auto target = room_log_target(config_, entry);
    if (!target) {
      // to_string takes the byte as an int, so a kind of 5 prints as the digit 5, not as a control
      // character.
      line += std::string(text::report_never_used) + std::to_string(entry.kind) + ")";
      warn(label, text::warn_kind);
    } else {
      line += entry.kind == kind_patio ? text::report_patio : text::report_hp;
      if (takes_logs()) {
        line += std::string(text::report_target) + shown_bytes(*target);
        check_target(label, *target);
      }
    }
    lines.push_back(line);
  }

  void append_warnings() {
    // Moving leaves emptied strings behind; the clear keeps a second call from adding them as
    // blank lines.
    for (std::string& w : warnings_) lines.push_back(std::move(w));
    warnings_.clear();
  }

 private:
  bool takes_logs() const { return config_.layout != layout_no_split_logs; }

  void warn(const std::string& label, std::string_view what) {
    warnings_.push_back(std::string(text::warning_prefix) + label + ": " + std::string(what));
  }

  void check_target(const std::string& label, const std::string& target) {
    if (target.size() > max_dos_path) {
      warn(label, text::warn_target_too_long);
      return;  // never opened, so where it would lie does not matter
    }
    // Only the directory is examined, since a run can create the target itself. A target with no
    // directory part leaves nothing to look up.
    const std::string dir = directory_of(target);
    if (dir.empty()) return;
    const path_facts facts = examine_(dir);
    if (facts.kind == path_facts::what::directory) return;
    warn(label, std::string(text::warn_directory) + shown_bytes(dir) +
                    std::string(text::warn_directory_missing) + where_on_host(facts));
  }

  const craft_config& config_;
  const examine_path& examine_;
  std::vector<std::string> warnings_;
};

// Every value but 1 and 2 reads as flat, 0 and 255 alike.
std::string_view layout_meaning(std::uint8_t layout) {
  if (layout == layout_subdirectories) return text::layout_subdirectories_meaning;
  if (layout == layout_no_split_logs) return text::layout_no_split_meaning;
  return text::layout_flat_meaning;
}

}  // namespace

std::vector<std::string> config_report(const craft_config& config, std::string_view craft_dat,
                                       const examine_path& examine) {
  report_builder report(config, examine);
  // An alias for the builder's own list, so the heading lines pushed here stand before the
  // entries.
  std::vector<std::string>& lines = report.lines;
  lines.push_back(std::string(text::report_craft_dat) + shown_bytes(craft_dat));
  // Takes the bare path, because where_on_host expects a directory and would mark a plain file as
  // something else.
  lines.push_back(std::string(text::report_host) + examine(craft_dat).host_path);
  lines.push_back(std::string(text::report_log_root) + shown_bytes(config.log_root));
  lines.push_back(std::string(text::report_host) + where_on_host(examine(config.log_root)));
  lines.push_back(std::string(text::report_layout) + std::to_string(config.layout) +
                  std::string(layout_meaning(config.layout)));
  for (std::size_t n = 0; n < config.area_table.size(); ++n) {
    const area_entry& entry = config.area_table[n];
    // Skipped only when both fields are empty: a record with a dir but no key is still listed and
    // earns the empty-key warning. n stays the table index, so unused records show as gaps in the
    // numbering.
    if (!entry.key.empty() || !entry.dir.empty()) report.area(n, entry);
  }
  for (std::size_t n = 0; n < config.room_table.size(); ++n) {
    const room_entry& entry = config.room_table[n];
    if (!entry.key.empty() || !entry.file.empty()) report.room(n, entry);
  }
  report.append_warnings();
  return lines;
}

std::string where_shown(host& h, std::string_view dos_path) {
  std::string shown(dos_path);
  const path_facts facts = h.examine(dos_path);
  if (!facts.host_path.empty() && facts.host_path != dos_path) {
    shown += " (";
    shown += facts.host_path;
    shown += ')';
  }
  return shown;
}

std::string config_refusal(host& h, const config_load& load) {
  std::string said = load.path.empty() ? std::string("CRAFT.DAT") : where_shown(h, load.path);
  said += ": ";
  said += load.reason;
  return said;
}

int refuse_config(host& h, const config_load& load) {
  h.write_out(text::no_config);
  // Flushed here so that the text just written is out before the note follows.
  h.flush_out();
  note_line(h, config_refusal(h, load));
  return exit_refused;
}

int print_config_report(host& h) {
  const config_load load = load_craft_config(h);
  if (!load.config) return refuse_config(h, load);
  const examine_path examine = [&h](std::string_view dos_path) { return h.examine(dos_path); };
  // The lines come without line feeds, so each gets its own here. Flushing is left to the caller.
  for (const std::string& line : config_report(*load.config, load.path, examine)) {
    h.write_out(line);
    h.write_out("\n");
  }
  return exit_ok;
}

}  // namespace logput
