// The drive table: which host directory each DOS drive letter stands for,
// from the variables LOGPUT_DRIVE_<L>, which mapped drive holds the current
// directory, and why a drive leads nowhere. Both hosts decide these alike;
// what a root is (a path, its canonical form, a folder) is theirs.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace logput {

inline constexpr std::size_t drive_count = 26;  // A: to Z:

template <class root>
using drive_table = std::array<std::optional<root>, drive_count>;

constexpr std::size_t drive_index(char letter) {
  return static_cast<std::size_t>(letter - 'A');
}

// "LOGPUT_DRIVE_<L>"
std::string drive_variable(char letter);

// The roots as given, A to Z; `value_of(name)` reads a variable (nullopt
// when unset). An empty value maps nothing.
template <class root, class read_fn>
drive_table<root> read_drive_table(read_fn&& value_of) {
  drive_table<root> table;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto value = value_of(drive_variable(letter));
    if (value && !value->empty()) table[drive_index(letter)] = std::move(*value);
  }
  return table;
}

// Of the drives whose roots hold the current directory, the one whose root
// holds it most closely: the longest root, the earlier letter of two as
// long. `root_of(letter)` is a drive's root as compared (nullptr for none
// usable), `holds(root)` whether the current directory is at or below it.
template <class root_of_fn, class holds_fn>
std::optional<char> nearest_mapped_root(root_of_fn&& root_of, holds_fn&& holds) {
  std::optional<char> best;
  std::size_t best_size = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const auto* root = root_of(letter);
    if (root == nullptr || !holds(*root)) continue;
    if (!best || root->size() > best_size) {
      best = letter;
      best_size = root->size();
    }
  }
  return best;
}

// Why a drive leads nowhere, each a line of the notes:
// "drive <L><is_not>LOGPUT_DRIVE_<L><set_to>" for a letter not mapped,
std::string drive_not_mapped(char letter, std::string_view is_not, std::string_view set_to);
// "LOGPUT_DRIVE_<L> is the relative path <shown>; set it to the full host
// path of the root of drive <L>:<beginning>",
std::string drive_relative(char letter, std::string_view shown, std::string_view beginning);
// "LOGPUT_DRIVE_<L> names <shown><which>" for a root that is no directory;
// these two say a root in double quotes is so instead (`set
// LOGPUT_DRIVE_C="D:\My Emu"` keeps them),
std::string drive_names(char letter, std::string_view shown, std::string_view which);
// "drive <drive> does not exist" for a drive that is no letter.
std::string drive_does_not_exist(std::string_view drive);

}  // namespace logput
