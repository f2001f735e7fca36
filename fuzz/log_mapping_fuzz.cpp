// The names of the current directory against the tables of CRAFT.DAT. The
// input is fields split at zero bytes (which neither a name nor a field of
// CRAFT.DAT holds): the file name, then the layout byte, the log root, and
// per entry a key, a directory or file name and a kind (its
// first byte), each cut to the extent CRAFT.DAT gives it.
//
// Every target comes from an entry whose key is the name's base, in table
// order, Patio or HP targets first; it ends in the dot of a name without
// extension, starts with the log root, and is flagged too long exactly
// when it exceeds a path. A name that is no log gets no target.
#include <string>
#include <vector>

#include "config/craft_config.h"
#include "fuzz_support.h"
#include "host/dos_path.h"
#include "mapping/log_mapping.h"

namespace logput {
namespace {

using fuzzing::check;

std::string cut(std::string_view s, std::size_t extent) { return std::string(s.substr(0, extent)); }

craft_config config_from(fuzzing::input_reader& in) {
  craft_config config;
  config.log_root = cut(in.piece(), craft_dat::log_root_extent);
  for (std::size_t n = 0; n < craft_dat::table_entries && !in.empty(); ++n) {
    const std::string_view key = in.piece();
    const std::string_view name = in.piece();
    const std::string_view kind = in.piece();
    config.area_table[n] = {cut(key, craft_dat::area_key_extent),
                            cut(name, craft_dat::area_dir_extent)};
    config.room_table[n] = {cut(name, craft_dat::room_file_extent),
                            cut(key, craft_dat::room_key_extent),
                            kind.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(kind[0])};
  }
  return config;
}

// Whether the extension spells log number n plainly: ".3", ".T3", ".t20".
bool spells_number(std::string_view extension, int n) {
  const std::string digits = std::to_string(n);
  return extension == "." + digits || extension == ".T" + digits || extension == ".t" + digits;
}

}  // namespace
}  // namespace logput

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace logput;
  fuzzing::input_reader in(data, size);
  const std::string name(in.piece());
  const std::uint8_t layout = in.byte();
  craft_config config = config_from(in);
  config.layout = layout;

  const std::vector<log_match> matches = map_log_file(config, name);
  const split_parts parts = split_path(name);
  std::vector<std::string> expected;
  const std::uint8_t room_kind = parts.extension == ".PTO" ? kind_patio : kind_hp;
  if (parts.extension == ".PTO" || parts.extension == ".HP") {
    for (const room_entry& room : config.room_table)
      if (room.key == parts.name && room.kind == room_kind)
        expected.push_back(*room_log_target(config, room));
  }
  const int n = log_number(parts.extension);
  check(n >= 0 && n <= 20, "log numbers run from 1 to 20");
  for (int k = 1; k <= 20; ++k)
    if (spells_number(parts.extension, k)) check(n == k, "a plainly spelt number is read");
  if (n != 0) {
    check(ascii_isdigit(parts.extension.back()), "a log number's extension ends in a digit");
    const std::string suffix = log_number_suffix(n);
    check(suffix.size() == 2 && (suffix[0] == '_' || suffix[0] == '~'),
          "a suffix is a mark and a digit");
    for (const area_entry& area : config.area_table)
      if (area.key == parts.name) expected.push_back(numbered_log_target(config, area, suffix));
  }
  check(matches.size() == expected.size(), "a target for each entry whose key is the name's");
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const log_match& match = matches[i];
    check(match.target == expected[i], "the targets come in table order, rooms first");
    check(match.too_long == (match.target.size() > max_dos_path), "too long exactly past a path");
    check(match.target.starts_with(config.log_root), "a target lies under the log root");
    check(match.target.ends_with('.'), "a target is a name without extension");
  }
  return 0;
}
