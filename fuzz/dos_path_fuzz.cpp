// Paths as users, AIR, CRAFT.DAT and the directory give them: drive
// letters, ".", "..", both separators and Shift-JIS lead bytes, whose trail
// byte may be a 0x5C. The first byte of the input chooses the normaliser's
// mode; the rest is the path.
//
// The normaliser's result is normalised already (a path written back from
// it normalises to itself), holds no ".", ".." or empty name and never
// climbs above a root; the splitter's parts fit their buffers and give the
// path back when it fits them.
#include <string>

#include "fuzz_support.h"
#include "host/dos_names.h"
#include "host/dos_path.h"

namespace logput {
namespace {

using fuzzing::check;
using start = dos_path_form::start;

// The form as a path. A "." follows a root, so that a first name that
// begins with ":" (or, in a relative path, one such as "C:X") reads as no
// drive.
std::string written_back(const dos_path_form& form, bool every_separator) {
  std::string path;
  char separator = '\\';
  switch (form.from) {
    case start::drive:
      path = std::string(1, form.drive) + ":\\";
      break;
    case start::current_drive:
      path = "\\.\\";
      break;
    case start::host_root:
      path = "/./";
      if (every_separator) separator = '/';
      break;
    case start::current_dir:
      path = ".\\";
      for (std::size_t i = 0; i < form.climbs; ++i) path += "..\\";
      break;
  }
  for (std::size_t i = 0; i < form.names.size(); ++i) {
    if (i > 0) path += separator;
    path += form.names[i];
  }
  return path;
}

void check_normaliser(std::string_view path, bool every_separator) {
  const auto form = normalise_dos_path(path, every_separator);
  const bool lettered = path.size() >= 2 && path[1] == ':';
  const char letter = lettered ? ascii_toupper(path[0]) : 'A';
  check(form.has_value() == (letter >= 'A' && letter <= 'Z'),
        "only a drive that is no letter is refused");
  if (!form) return;
  check(form->from == start::current_dir || form->climbs == 0, "nothing climbs above a root");
  const bool host_bytes = every_separator && form->from == start::host_root;
  for (const std::string& name : form->names) {
    check(!name.empty() && name != "." && name != "..", "no empty, \".\" or \"..\" name is left");
    check(trim_dos_component(name, host_bytes) == name,
          "no name keeps the dots and spaces DOS ignores");
    const auto parts =
        host_bytes ? std::vector<std::string_view>{name} : path_components(name);
    check(parts.size() == 1 && parts[0] == name, "a name holds no separator");
    if (host_bytes)
      check(name.find_first_of("/\\") == std::string::npos, "a host name holds no separator");
  }
  const auto again = normalise_dos_path(written_back(*form, every_separator), every_separator);
  check(again && *again == *form, "a normalised path normalises to itself");
}

void check_splitter(std::string_view path) {
  const split_parts parts = split_path(path);
  check(parts.drive.size() <= 2 && parts.directory.size() <= 65 && parts.name.size() <= 8 &&
            parts.extension.size() <= 4,
        "every part fits its buffer");
  check(parts.extension.empty() || parts.extension[0] == '.', "an extension starts with its dot");
  const std::string lead = std::string(parts.drive) + std::string(parts.directory);
  const std::string joined = lead + std::string(parts.name) + std::string(parts.extension);
  if (joined.size() == path.size()) check(joined == path, "the parts are the path, in order");
  check(path.starts_with(lead), "drive and directory lead the path");

  const std::vector<std::string_view> components = path_components(path);
  std::size_t bytes = 0;
  for (const std::string_view c : components) {
    check(!c.empty(), "no component is empty");
    bytes += c.size();
  }
  check(bytes <= path.size(), "components come from the path");

  const std::string upper = dos_upper(path);
  check(upper.size() == path.size() && dos_upper(upper) == upper, "upper-casing is done once");
  check(path_components(upper).size() == components.size(), "upper-casing moves no separator");
  check(compare_prefix_nocase(path, upper, path.size()) == 0, "a path equals its upper case");
  // Against the path backwards: the order of the upper-cased bytes, a
  // shorter start first.
  const std::string backwards(path.rbegin(), path.rend());
  const std::string up_backwards = fuzzing::ascii_upper_bytes(backwards);
  const std::string up_path = fuzzing::ascii_upper_bytes(path);
  const int order = up_path < up_backwards ? -1 : up_backwards < up_path ? 1 : 0;
  check(compare_prefix_nocase(path, backwards, path.size()) == order,
        "paths compare as their upper-cased bytes");
  const std::string_view shorter = path.substr(0, path.empty() ? 0 : path.size() - 1);
  check(compare_prefix_nocase(shorter, path, shorter.size()) == 0, "a path begins with its start");
  check(compare_prefix_nocase(path, shorter, path.size()) ==
            -compare_prefix_nocase(shorter, path, path.size()),
        "two paths compare the same either way round");
  check(ends_with_backslash(path) == ends_with_backslash(upper),
        "upper-casing keeps the last byte's role");
}

}  // namespace
}  // namespace logput

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  logput::fuzzing::input_reader in(data, size);
  const bool every_separator = (in.byte() & 1) != 0;
  const std::string path(in.rest());
  logput::check_normaliser(path, every_separator);
  logput::check_splitter(path);
  return 0;
}
