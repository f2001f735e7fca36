// Writes CRAFT.DAT files for the tests. The offsets are written out here on
// their own, not taken from the reader, so that the two check each other.
#include <gtest/gtest.h>

#include "test_support.h"

namespace logput::testing {

namespace {

void put_string(std::string& file, std::size_t offset, std::size_t extent,
                const std::string& value) {
  // Longer values fill the extent and lose their terminating zero.
  const std::size_t n = std::min(value.size(), extent);
  file.replace(offset, n, value.substr(0, n));
  if (n < extent) file[offset + n] = '\0';
}

}  // namespace

craft_config sample_config(std::uint8_t layout) {
  craft_config config;
  config.log_root = "C:\\LOGS\\";
  config.layout = layout;
  config.area_table[0] = {"CHAT", "CLOG"};
  config.area_table[1] = {"FORUM", "FAREA"};
  config.room_table[0] = {"FLOG", "FORUM", kind_patio};
  config.room_table[1] = {"FHP", "FORUM", kind_hp};
  return config;
}

craft_dat_model chat_model() {
  craft_dat_model model;
  model.log_root = "C:\\LOGS\\";
  model.layout = 1;
  model.areas = {{0, "CHAT", "CLOG"}};
  return model;
}

std::string make_craft_dat(const craft_dat_model& model) {
  std::string file(26512, '\0');
  if (model.junk) {
    for (std::size_t i = 0; i < file.size(); ++i)
      file[i] = static_cast<char>("\x0D\x0A\x1A\xA5\xFFZ"[i % 6]);
  }
  for (int shift = 0; shift < 32; shift += 8)
    file[static_cast<std::size_t>(shift / 8)] = static_cast<char>((model.tag >> shift) & 0xFF);
  put_string(file, 7940, 320, model.log_root);
  for (const craft_area& area : model.areas) {
    const std::size_t record = 11464 + 95 * static_cast<std::size_t>(area.index);
    put_string(file, record, 16, area.key);
    put_string(file, record + 16, 79, area.dir);
  }
  for (std::size_t n = 0; n < 64 && model.junk; ++n) {
    // Records never named stay empty: junk in a key would make entries.
    if (std::none_of(model.areas.begin(), model.areas.end(),
                     [&](const craft_area& a) { return static_cast<std::size_t>(a.index) == n; }))
      put_string(file, 11464 + 95 * n, 16, "");
    if (std::none_of(model.rooms.begin(), model.rooms.end(),
                     [&](const craft_room& r) { return static_cast<std::size_t>(r.index) == n; }))
      put_string(file, 17544 + 97 * n + 32, 61, "");
  }
  for (const craft_room& room : model.rooms) {
    const std::size_t record = 17544 + 97 * static_cast<std::size_t>(room.index);
    put_string(file, record + 16, 16, room.file);
    put_string(file, record + 32, 61, room.key);
    file[record + 93] = static_cast<char>(room.kind);
  }
  file[26157] = static_cast<char>(model.layout);
  file += model.trailing;
  if (model.cut) file.resize(*model.cut);
  return file;
}

}  // namespace logput::testing
