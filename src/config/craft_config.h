// vuz izede's configuration file CRAFT.DAT, as far as LOGPUT reads it.
//
// The file belongs to vuz izede; LOGPUT only reads it. Offsets are decimal
// byte offsets from the start of the file. Only the tag is a number (32-bit
// little-endian); the rest LOGPUT takes are zero-terminated byte strings
// and two single bytes.
//
//   offset   size   content
//   0        4      tag, must be 9239 (bytes 17 24 00 00)
//   4        7936   not used
//   7940     320    first 320-byte record:
//                     +0    log_root  extent 320
//   8260     320    second 320-byte record, not used
//   8580     2884   not used
//   11464    6080   area table: 64 records of 95 bytes, record n at 11464 + 95n
//                     +0    key       extent 16
//                     +16   dir       extent 79
//   17544    6208   room table: 64 records of 97 bytes, record n at 17544 + 97n
//                     +16   file      extent 16
//                     +32   key       extent 61
//                     +93   kind      one byte: 1 Patio, 0 HP, else neither
//   23752    2402   not used
//   26154    179    first 179-byte record:
//                     +3    layout    one byte: 1 subdirectories, 2 no split
//                                     logs, else flat
//   26333    179    second 179-byte record, not used
//   26512           end of what is read; later bytes are ignored
//
// A string field runs to its first zero byte within its extent, or fills the
// extent when it holds none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/host_types.h"

namespace logput {

class host;  // the loader reads through it; the rules here need none


namespace craft_dat {
inline constexpr std::uint32_t tag = 9239;
inline constexpr std::size_t log_root_offset = 7940;
inline constexpr std::size_t log_root_extent = 320;
inline constexpr std::size_t area_table_offset = 11464;
inline constexpr std::size_t area_record_size = 95;
inline constexpr std::size_t area_key_offset = 0;
inline constexpr std::size_t area_key_extent = 16;
inline constexpr std::size_t area_dir_offset = 16;
inline constexpr std::size_t area_dir_extent = 79;
inline constexpr std::size_t room_table_offset = 17544;
inline constexpr std::size_t room_record_size = 97;
inline constexpr std::size_t room_file_offset = 16;
inline constexpr std::size_t room_file_extent = 16;
inline constexpr std::size_t room_key_offset = 32;
inline constexpr std::size_t room_key_extent = 61;
inline constexpr std::size_t room_kind_offset = 93;
inline constexpr std::size_t layout_offset = 26157;
inline constexpr std::size_t size_read = 26512;
inline constexpr std::size_t table_entries = 64;
}  // namespace craft_dat

struct area_entry {
  std::string key;  // base name of the numbered logs of this area
  std::string dir;  // the area's name in vuz izede's tree
};

struct room_entry {
  std::string file;  // base name of the vuz izede log that receives them
  std::string key;   // base name of the Patio or HP logs of this room
  std::uint8_t kind = 0;
};

inline constexpr std::uint8_t layout_subdirectories = 1;
inline constexpr std::uint8_t layout_no_split_logs = 2;
inline constexpr std::uint8_t kind_hp = 0;
inline constexpr std::uint8_t kind_patio = 1;

struct craft_config {
  std::string log_root;
  std::array<area_entry, craft_dat::table_entries> area_table;
  std::array<room_entry, craft_dat::table_entries> room_table;
  std::uint8_t layout = 0;
};

// Decodes the bytes of a CRAFT.DAT. nullopt for a wrong tag or a file that
// ends before everything LOGPUT reads.
std::optional<craft_config> parse_craft_dat(std::span<const unsigned char> bytes);

// The DOS path of CRAFT.DAT in the directory `air`: a backslash added
// unless it ends in one, then the name. nullopt when `air` is empty or the
// path would not fit the original's 80-byte buffer.
std::optional<std::string> craft_dat_path(std::string_view air);

// What loading CRAFT.DAT found.
struct config_load {
  std::optional<craft_config> config;  // nullopt: the load failed
  std::string path;                    // the DOS path tried, empty when there was none
  std::string reason;                  // why it failed
  file_identity identity;              // the file read, when it was
};

// Finds CRAFT.DAT through AIR and reads it. Fails when AIR is unset or
// empty or too long for a path, or the file cannot be opened or read, is
// too short or has the wrong tag.
config_load load_craft_config(host& h);

}  // namespace logput
