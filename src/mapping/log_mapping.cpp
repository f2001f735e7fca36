#include "mapping/log_mapping.h"

#include "host/dos_names.h"
#include "host/dos_path.h"

namespace logput {

namespace {

// Whether a table's key is `name`. Every log is compared with every entry
// of its table, and keys are a few bytes: a loop of its own costs less than
// a call to compare them.
bool is_key(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    if (key[i] != name[i]) return false;
  return true;
}

log_match match_for(std::string target) {
  const bool too_long = target.size() > max_dos_path;
  return {std::move(target), too_long};
}

// Patio and HP logs follow one rule; they differ in the kind of room entry
// that takes them.
std::vector<log_match> map_room_log(const craft_config& config, std::string_view base_name,
                                    std::uint8_t kind) {
  std::vector<log_match> matches;
  for (const room_entry& room : config.room_table) {
    if (room.kind != kind || !is_key(room.key, base_name)) continue;
    matches.push_back(match_for(*room_log_target(config, room)));
  }
  return matches;
}

}  // namespace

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

bool may_be_log(std::string_view file_name) {
  // An ASCII name's extension, when it has one, is the first four bytes
  // from its last dot; a log's ends in a digit or is a Patio's or an HP's.
  // Any other name is split to be told.
  if (!is_ascii(file_name)) return true;
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = file_name.substr(dot, 4);
  return ascii_isdigit(extension.back()) || extension == ".PTO" || extension == ".HP";
}

std::vector<log_match> map_log_file(const craft_config& config, std::string_view file_name) {
  if (!may_be_log(file_name)) return {};
  const split_parts parts = split_path(file_name);
  std::vector<log_match> matches;
  if (parts.extension == ".PTO") {
    matches = map_patio_log(config, parts.name);
  } else if (parts.extension == ".HP") {
    matches = map_hp_log(config, parts.name);
  }
  std::vector<log_match> numbered = map_numbered_log(config, parts.name, parts.extension);
  if (matches.empty()) return numbered;
  for (log_match& m : numbered) matches.push_back(std::move(m));
  return matches;
}

std::vector<log_match> map_numbered_log(const craft_config& config, std::string_view base_name,
                                        std::string_view extension) {
  std::vector<log_match> matches;
  // No numbered log: no entry can take it. Most names in a directory are
  // none, and the table need not be searched for them.
  const int n = log_number(extension);
  if (n == 0) return matches;
  for (const area_entry& area : config.area_table) {
    if (!is_key(area.key, base_name)) continue;
    matches.push_back(match_for(numbered_log_target(config, area, log_number_suffix(n))));
  }
  return matches;
}

std::vector<log_match> map_patio_log(const craft_config& config, std::string_view base_name) {
  return map_room_log(config, base_name, kind_patio);
}

std::vector<log_match> map_hp_log(const craft_config& config, std::string_view base_name) {
  return map_room_log(config, base_name, kind_hp);
}

std::string numbered_log_target(const craft_config& config, const area_entry& area,
                                std::string_view suffix) {
  std::string target = config.log_root + area.dir;
  if (config.layout == layout_subdirectories) target += "\\" + area.dir;
  target += suffix;
  target += '.';
  return target;
}

std::optional<std::string> room_log_target(const craft_config& config, const room_entry& room) {
  if (room.kind != kind_patio && room.kind != kind_hp) return std::nullopt;
  std::string target = config.log_root;
  if (config.layout == layout_subdirectories) {
    target += room.kind == kind_patio ? "PATIO\\" : "HP\\";
  }
  target += room.file + ".";
  return target;
}

}  // namespace logput
