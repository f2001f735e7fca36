/*
 * Finds CRAFT.DAT through the AIR environment variable, reads its fixed-size start and decodes it
 * into a configuration. The load runs in order: build the path, open the file, gather blocks until
 * enough bytes are held, then parse. Each step that fails ends it with a reason for the user in
 * place of a configuration.
 */
#include "config/craft_config.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "host/dos_names.h"
#include "host/dos_path.h"
#include "host/host.h"
#include "text/texts.h"

namespace logput {

namespace {

std::string string_field(std::span<const unsigned char> bytes, std::size_t offset,
                         std::size_t extent) {
  // subspan does not check its range, so the caller must first make sure that the bytes reach the
  // field's end.
  const auto field = bytes.subspan(offset, extent);
  // A field that fills its whole extent has no zero byte; end is then the field's end and all of
  // it is kept.
  const auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

}  // namespace

std::optional<craft_config> parse_craft_dat(std::span<const unsigned char> bytes) {
  using namespace craft_dat;
  if (bytes.size() < size_read) return std::nullopt;
  // The tag is stored low byte first: 01 02 00 00 reads as 0x0201. The casts come before the
  // shifts because a byte would otherwise be promoted to a signed int.
  const std::uint32_t found = static_cast<std::uint32_t>(bytes[0]) |
                              static_cast<std::uint32_t>(bytes[1]) << 8 |
                              static_cast<std::uint32_t>(bytes[2]) << 16 |
                              static_cast<std::uint32_t>(bytes[3]) << 24;
  if (found != tag) return std::nullopt;

  craft_config config;
  config.log_root = string_field(bytes, log_root_offset, log_root_extent);
  for (std::size_t n = 0; n < table_entries; ++n) {
    const std::size_t area = area_table_offset + area_record_size * n;
    config.area_table[n].key = string_field(bytes, area + area_key_offset, area_key_extent);
    config.area_table[n].dir = string_field(bytes, area + area_dir_offset, area_dir_extent);
    const std::size_t room = room_table_offset + room_record_size * n;
    config.room_table[n].file = string_field(bytes, room + room_file_offset, room_file_extent);
    config.room_table[n].key = string_field(bytes, room + room_key_offset, room_key_extent);
    config.room_table[n].kind = bytes[room + room_kind_offset];
  }
  config.layout = bytes[layout_offset];
  return config;
}

std::optional<std::string> craft_dat_path(std::string_view air) {
  if (air.empty()) return std::nullopt;
  std::string path(air);
  if (!ends_with_backslash(path)) path += '\\';
  path += "CRAFT.DAT";
  // Measured with the separator and file name added: C:\AIR has 6 characters but counts as 16.
  if (path.size() > max_dos_path) return std::nullopt;
  return path;
}

config_load load_craft_config(host& h) {
  config_load load;
  const std::string air = h.get_env("AIR").value_or("");
  const auto path = craft_dat_path(air);
  if (!path) {
    // An empty AIR and an overlong path are the only ways to get no path, so a set AIR means too
    // long.
    load.reason = air.empty() ? text::air_not_set : text::air_too_long;
    return load;
  }
  load.path = *path;
  host_error why;
  const auto file = h.open_read(*path, why);
  if (!file) {
    // AIR that names CRAFT.DAT itself is the likeliest slip, then AIR in
    // the quotes a path with spaces takes on a command line.
    if (h.examine(air).kind == path_facts::what::file) {
      load.reason = text::air_names_file;
    } else if (in_quotes(air)) {
      load.reason = quotes_note("AIR", air);
    } else {
      load.reason = why.reason;
    }
    return load;
  }
  std::vector<unsigned char> bytes;
  bytes.reserve(craft_dat::size_read);
  while (bytes.size() < craft_dat::size_read) {
    const auto block = file->next_block();
    if (!block) {
      load.reason = file->error().reason;
      return load;
    }
    // An empty block is the end of the file; without this break a short file would loop forever.
    if (block->empty()) break;
    // The last block may reach past what is needed: with 10 bytes missing, a block of 64 gives 10.
    const std::size_t take = std::min(block->size(), craft_dat::size_read - bytes.size());
    bytes.insert(bytes.end(), block->begin(), block->begin() + static_cast<std::ptrdiff_t>(take));
  }
  load.identity = file->identity();
  load.config = parse_craft_dat(bytes);
  if (load.config) return load;
  // Parsing refuses both a short file and a wrong tag without saying which, so the size tells them
  // apart.
  if (bytes.size() < craft_dat::size_read) {
    load.reason = std::to_string(bytes.size());
    load.reason += text::too_short;
  } else {
    load.reason = text::wrong_tag;
  }
  return load;
}

}  // namespace logput
