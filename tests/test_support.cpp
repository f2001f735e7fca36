// Temporary trees and the expected output, as both builds see them.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "host/dos_names.h"
#include "expected_texts.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace logput::testing {

// Builds and inspects temporary trees on disk, and makes the bytes that tests compare the
// program's output with. The tree's members turn a relative name into a host path through path();
// sample_setup uses them to lay out a drive, then keeps the environment and directory a run needs.
// Expected texts start as UTF-8 and go through cp932() unless UTF-8 is asked for. Failures noted
// with ADD_FAILURE do not stop the caller, which goes on with whatever was returned.
temp_tree::~temp_tree() {
  std::error_code ec;
  // Read-only files and directories must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(fs_path(root_), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Rights are added before increment() goes into the directory just reached. An error here is
    // overwritten by increment(), so one stubborn entry does not end the walk. With nofollow, a
    // link's target, perhaps outside the tree, keeps its permissions.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add |
                    fs::perm_options::nofollow, ec);
  }
  // The error_code form does not throw on a file system error, which in a destructor would end the
  // whole test program.
  fs::remove_all(fs_path(root_), ec);
}

std::string temp_tree::path(const std::string& relative) const {
  return host_shown(root_ + "/" + relative);
}

void temp_tree::make_dir(const std::string& relative) const { fs::create_directories(fs_path(path(relative))); }

void temp_tree::write(const std::string& relative, const std::string& bytes) const {
  const fs::path p = fs_path(path(relative));
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) ADD_FAILURE() << "cannot write " << path(relative);
}

std::string temp_tree::read(const std::string& relative) const {
  std::ifstream f(fs_path(path(relative)), std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "missing file " << relative;
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool temp_tree::exists(const std::string& relative) const {
  std::error_code ec;
  // Looks at the link itself, so a link whose target is gone still exists.
  return fs::exists(fs::symlink_status(fs_path(path(relative)), ec));
}

void temp_tree::make_read_only(const std::string& relative) const {
  fs::permissions(fs_path(path(relative)), fs::perms::owner_write | fs::perms::group_write |
                  fs::perms::others_write, fs::perm_options::remove);
}

void temp_tree::link(const std::string& target, const std::string& relative) const {
  // The target is stored as given, not taken through path(): a relative one is resolved from the
  // link's own directory.
  fs::create_symlink(fs_path(target), fs_path(path(relative)));
}

std::vector<std::string> temp_tree::list(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs_path(path(relative))))
    names.push_back(from_fs_path(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

sample_setup::sample_setup(const craft_dat_model& model) {
  tree.write("c/AIR/CRAFT.DAT", make_craft_dat(model));
  tree.make_dir("c/LOGS");
  tree.make_dir("c/WORK");
  // AIR is a DOS path, LOGPUT_DRIVE_C the host directory standing for C:, so C:\AIR\CRAFT.DAT is
  // c/AIR/CRAFT.DAT in the tree.
  env = {{"AIR", "C:\\AIR"}, {"LOGPUT_DRIVE_C", tree.path("c")}};
  cwd = tree.path("c/WORK");
}

std::string read_all(input_file& in) {
  std::string out;
  while (const auto block = in.next_block()) {
    // An empty block is the end of the file; no block at all is a failed read.
    if (block->empty()) return out;
    out.append(reinterpret_cast<const char*>(block->data()), block->size());
  }
  ADD_FAILURE() << "read failed";
  return out;
}

std::string byte_loop_repair(std::string_view source) {
  std::string out;
  for (std::size_t i = 0; i < source.size(); ++i) {
    out += source[i];
    if (source[i] != '\r' || i + 1 == source.size()) continue;
    // The follower is used up here, so a dropped CR takes no follower itself: CR CR CR LF gives CR
    // CR LF. A CR at the very end stays.
    ++i;
    if (source[i] != '\r') out += source[i];
  }
  return out;
}

std::string cp932(const std::string& utf8) {
  const auto bytes = utf8_to_cp932(utf8);
  if (!bytes) ADD_FAILURE() << "no code page 932 form for " << utf8;
  return bytes.value_or("");
}

}  // namespace logput::testing

namespace logput::testing {

std::string expected_listing(const std::string& source, const std::string& target, bool utf8) {
  std::string padded = source;
  // Pads only: CHAT.T3 gets five spaces, while resizing a longer name would cut it.
  if (padded.size() < 12) padded.resize(12, ' ');
  const std::string before = "入力file = ";
  const std::string between = " ,  出力file = ";
  return (utf8 ? before : cp932(before)) + padded + (utf8 ? between : cp932(between)) + target +
         "\n";
}

std::string counts_note(int appended, int moved, int kept) {
  return "logput: " + std::to_string(appended) + (appended == 1 ? " log" : " logs") +
         " appended, " + std::to_string(moved) + " moved, " + std::to_string(kept) +
         " kept after a failure\n";
}

const char* name_of(mode m) {
  switch (m) {
    case mode::test: return "test mode";
    case mode::copy: return "copy mode";
    case mode::move: return "move mode";
  }
  return "";
}

std::vector<std::string> args_for(mode m) {
  switch (m) {
    case mode::test: return {"-t"};
    case mode::copy: return {"-c"};
    case mode::move: return {"-m"};
  }
  return {};
}

std::string mode_header(mode m) {
  switch (m) {
    case mode::test: return "\n" + cp932(unicode_text::test_mode) + "\n";
    case mode::copy: return "\n" + cp932(unicode_text::copy_mode) + "\n";
    case mode::move: return "\n" + cp932(unicode_text::move_mode) + "\n";
  }
  return "";
}

bool wait_until(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The condition is tested before the deadline, so it is asked at least once, and once more after
  // the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool ended_by_ctrl_c(const program_ending& ending) {
#ifdef _WIN32
  return ending.status == 130;
#else
  // A program that catches SIGINT and exits by itself leaves signal at 0 and does not count.
  return ending.signal == SIGINT;
#endif
}

}  // namespace logput::testing
