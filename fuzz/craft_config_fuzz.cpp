// CRAFT.DAT as vuz izede wrote it, edited by hand or damaged: the input is
// the file's bytes. The decoder must refuse exactly the files that are too
// short or wrongly tagged, take every field from where the layout puts it
// (the offsets are written out here on their own, as the tests' writer does),
// load the same through a host that reads in odd blocks (AIR and a failing
// read chosen by bytes nothing reads), and map no name to a target longer
// than a path may be or through a key the file does not hold.
#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>

#include "config/craft_config.h"
#include "fuzz_support.h"
#include "host/dos_names.h"
#include "host/dos_path.h"
#include "mapping/log_mapping.h"
#include "text/texts.h"

namespace logput {
namespace {

using fuzzing::check;

// The field at `offset`, up to its first zero within `extent`.
std::string field(std::string_view file, std::size_t offset, std::size_t extent) {
  const std::string_view f = file.substr(offset, extent);
  return std::string(f.substr(0, f.find('\0')));
}

void check_fields(std::string_view file, const craft_config& config) {
  check(config.log_root == field(file, 7940, 320), "the log root is read at 7940");
  for (std::size_t n = 0; n < 64; ++n) {
    const area_entry& area = config.area_table[n];
    check(area.key == field(file, 11464 + 95 * n, 16), "an area key is read where it lies");
    check(area.dir == field(file, 11464 + 95 * n + 16, 79), "an area dir is read where it lies");
    const room_entry& room = config.room_table[n];
    check(room.file == field(file, 17544 + 97 * n + 16, 16), "a room file is read where it lies");
    check(room.key == field(file, 17544 + 97 * n + 32, 61), "a room key is read where it lies");
    check(room.kind == static_cast<unsigned char>(file[17544 + 97 * n + 93]),
          "a room kind is read where it lies");
  }
  check(config.layout == static_cast<unsigned char>(file[26157]), "the layout is read at 26157");
}

bool same_config(const craft_config& a, const craft_config& b) {
  if (a.log_root != b.log_root || a.layout != b.layout) return false;
  for (std::size_t n = 0; n < a.area_table.size(); ++n) {
    if (a.area_table[n].key != b.area_table[n].key || a.area_table[n].dir != b.area_table[n].dir)
      return false;
    const room_entry& x = a.room_table[n];
    const room_entry& y = b.room_table[n];
    if (x.file != y.file || x.key != y.key || x.kind != y.kind) return false;
  }
  return true;
}

// Every target a log of `key` gets comes from an entry with that key.
void check_mapping(const craft_config& config, const std::string& key,
                   std::initializer_list<const char*> extensions) {
  for (const char* extension : extensions) {
    const std::string name = key + extension;
    const std::string base(split_path(name).name);
    for (const log_match& match : map_log_file(config, name)) {
      check(match.too_long == (match.target.size() > max_dos_path),
            "a target is flagged too long exactly when it exceeds a path");
      bool from_entry = false;
      for (const area_entry& area : config.area_table) {
        if (area.key != base) continue;
        const std::string start = numbered_log_target(config, area, "");
        from_entry |= match.target.starts_with(start.substr(0, start.size() - 1));
      }
      for (const room_entry& room : config.room_table)
        from_entry |= room.key == base && room_log_target(config, room) == match.target;
      check(from_entry, "every target comes from an entry whose key the file holds");
    }
  }
}

// How the host finds the file: unread byte 12 chooses AIR.
struct air_case {
  std::optional<std::string> air;
  std::string refused;  // why the load fails before the file is read; empty: it is read
};

air_case air_from(std::uint8_t choice) {
  switch (choice % 7) {
    case 0:
      return {"C:\\AIR", {}};
    case 1:
      return {"C:\\AIR\\", {}};
    case 2:
      return {"C:\\AIR\\CRAFT.DAT", std::string(text::air_names_file)};
    case 3:  // 80 bytes with "\\CRAFT.DAT"
      return {std::string(70, 'A'), std::string(text::air_too_long)};
    case 4:
      return {"", std::string(text::air_not_set)};
    case 5:  // in the quotes of a command line
      return {"\"C:\\AIR\"", quotes_note("AIR", "\"C:\\AIR\"")};
    default:
      return {std::nullopt, std::string(text::air_not_set)};
  }
}

// The same file through a host, found through AIR and read in blocks whose
// sizes bytes 4 to 11 give, in units of 64 bytes; byte 13 names a read
// that fails (0 none, n the n-th). None of these bytes is read as content.
void check_load(std::string_view file, const std::optional<craft_config>& config) {
  const auto byte = [&](std::size_t at) {
    return at < file.size() ? static_cast<std::uint8_t>(file[at]) : std::uint8_t{0};
  };
  const air_case found = air_from(byte(12));
  fuzzing::memory_host h;
  if (found.air) h.env["AIR"] = *found.air;
  h.files["C:\\AIR\\CRAFT.DAT"] = file;
  h.blocks = file.substr(std::min<std::size_t>(4, file.size()), 8);
  h.block_unit = 64;
  if (byte(13) != 0) h.failing_read = byte(13) - 1u;
  const config_load load = load_craft_config(h);
  if (!found.refused.empty()) {
    check(!load.config && load.reason == found.refused, "a wrong AIR is refused for its fault");
    return;
  }
  check(load.path == "C:\\AIR\\CRAFT.DAT", "CRAFT.DAT is looked for in AIR");
  if (load.config) {
    check(config && same_config(*config, *load.config), "loading in blocks gives the decoded file");
    return;
  }
  const bool read_failed = h.failing_read && load.reason == "Input/output error";
  if (config) check(read_failed, "a whole file fails to load only when a read fails");
  if (config || read_failed) return;
  const std::string reason = file.size() < 26512
                                 ? std::to_string(file.size()) + std::string(text::too_short)
                                 : std::string(text::wrong_tag);
  check(load.reason == reason, "a refused file is refused for its fault");
}

}  // namespace
}  // namespace logput

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace logput;
  const std::string file(reinterpret_cast<const char*>(data), size);
  const auto config = parse_craft_dat(std::span(data, size));
  const bool whole = size >= 26512 && file.compare(0, 4, "\x17\x24\x00\x00", 4) == 0;
  check(config.has_value() == whole, "only a short or wrongly tagged file is refused");
  check_load(file, config);
  if (!config) return 0;
  check_fields(file, *config);
  std::set<std::string> area_keys;
  std::set<std::string> room_keys;
  for (std::size_t n = 0; n < 64; ++n) {
    area_keys.insert(config->area_table[n].key);
    room_keys.insert(config->room_table[n].key);
  }
  // An empty key is an unused entry; no name in a listing has an empty base.
  area_keys.erase("");
  room_keys.erase("");
  for (const std::string& key : area_keys) check_mapping(*config, key, {".T3", ".20"});
  for (const std::string& key : room_keys) check_mapping(*config, key, {".PTO", ".HP"});
  return 0;
}
