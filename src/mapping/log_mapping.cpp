#include "mapping/log_mapping.h"

#include "host/dos_path.h"
#include "text/texts.h"

namespace logput {

namespace {

// One match: the listing line, then the transfer. A target too long for the
// 80-byte path of the original is named and passed over instead.
void handle_match(run_state& run, std::string_view source, const std::string& target) {
  run.h.write_out(listing_line(source, target));
  if (target.size() > max_dos_path) {
    print_with_path(run.h, text::output_path_too_long, target);
    run.any_failed = true;
    return;
  }
  transfer_log(run, source, target);
}

}  // namespace

std::string listing_line(std::string_view source, std::string_view target) {
  std::string line(text::listing_source);
  line += source;
  if (source.size() < 12) line.append(12 - source.size(), ' ');
  line += text::listing_target;
  line += target;
  line += '\n';
  return line;
}

std::string log_number_suffix(int n) {
  const char mark = n < 11 ? '_' : '~';
  const int unit = n < 11 ? n : n - 10;
  std::string suffix(1, mark);
  suffix += unit == 10 ? 'A' : static_cast<char>('0' + unit);
  return suffix;
}

int log_number(std::string_view extension) {
  if (extension.empty() || !ascii_isdigit(extension.back())) return 0;
  const std::string_view number = extension.substr(1);  // behind the dot
  int n = dos_atoi(number);
  if (n == 0 && !number.empty() && ascii_tolower(number[0]) == 't') n = dos_atoi(number.substr(1));
  return n >= 1 && n <= 20 ? n : 0;
}

void process_log_file(const craft_config& config, run_state& run, std::string_view file_name) {
  const split_parts parts = split_path(file_name);
  if (parts.extension == ".PTO") {
    map_patio_log(config, run, file_name, parts.name);
  } else if (parts.extension == ".HP") {
    map_hp_log(config, run, file_name, parts.name);
  }
  map_numbered_log(config, run, file_name, parts.name, parts.extension);
}

void map_numbered_log(const craft_config& config, run_state& run, std::string_view file_name,
                      std::string_view base_name, std::string_view extension) {
  for (const area_entry& area : config.area_table) {
    if (area.key != base_name) continue;
    const int n = log_number(extension);
    if (n == 0) return;  // no numbered log: no other entry can take it either
    std::string target = config.log_root + area.dir;
    if (config.layout == layout_subdirectories) target += "\\" + area.dir;
    target += log_number_suffix(n) + ".";
    handle_match(run, file_name, target);
  }
}

namespace {

// Patio and HP logs follow one rule; they differ in the kind of room entry
// that takes them and in the subdirectory of the split layout.
struct room_rule {
  std::uint8_t kind;
  std::string_view subdirectory;
};

void map_room_log(const craft_config& config, run_state& run, std::string_view file_name,
                  std::string_view base_name, const room_rule& rule) {
  for (const room_entry& room : config.room_table) {
    if (room.key != base_name || room.kind != rule.kind) continue;
    std::string target = config.log_root;
    if (config.layout == layout_subdirectories) {
      target += rule.subdirectory;
      target += '\\';
    }
    target += room.file + ".";
    handle_match(run, file_name, target);
  }
}

}  // namespace

void map_patio_log(const craft_config& config, run_state& run, std::string_view file_name,
                   std::string_view base_name) {
  map_room_log(config, run, file_name, base_name, {kind_patio, "PATIO"});
}

void map_hp_log(const craft_config& config, run_state& run, std::string_view file_name,
                std::string_view base_name) {
  map_room_log(config, run, file_name, base_name, {kind_hp, "HP"});
}

}  // namespace logput
