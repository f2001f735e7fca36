// The command line as bytes: the input is the arguments after the
// program's name, split at zero bytes (which no argument holds). The whole
// run goes on an in-memory host with a CRAFT.DAT and nothing to move.
//
// The first long option or help request decides, wherever it stands; an
// unknown one is refused in one line on standard error, the argument shown
// with no byte that could break the line or move the cursor. Otherwise the
// last -c, -x or -m chooses the mode (only the byte after the dash counts,
// in either case), the run prints its mode line and ends well, and a -t
// behind a chosen mode is noted. A watch, which this host cannot keep, is
// refused in one line, its settings read within a day.
#include <string>
#include <vector>

#include "config/craft_config.h"
#include "driver/driver.h"
#include "driver/long_options.h"
#include "driver/watch_rules.h"
#include "fuzz_support.h"
#include "host/dos_path.h"
#include "text/texts.h"

namespace logput {
namespace {

using fuzzing::check;

// CRAFT.DAT with the log root C:\LOGS\ and one area.
std::string sample_craft_dat() {
  std::string file(craft_dat::size_read, '\0');
  file.replace(0, 4, "\x17\x24\x00\x00", 4);
  file.replace(craft_dat::log_root_offset, 8, "C:\\LOGS\\");
  file.replace(craft_dat::area_table_offset, 4, "CHAT");
  file.replace(craft_dat::area_table_offset + craft_dat::area_dir_offset, 4, "CLOG");
  file[craft_dat::layout_offset] = static_cast<char>(layout_subdirectories);
  return file;
}

char letter_of(std::string_view arg) {
  if (arg.empty() || arg[0] != '-') return 0;
  return arg.size() > 1 ? ascii_tolower(arg[1]) : '\0';
}

void check_request(std::span<const std::string_view> args, const option_request& request) {
  if (request.which == long_option::none) return;
  std::size_t at = 1;
  while (at < args.size() && args[at].data() != request.arg.data()) ++at;
  check(at < args.size(), "the deciding option is one of the arguments");
  check(find_long_option(args.first(at)).which == long_option::none, "no earlier argument decides");
  const std::string_view alone[] = {args[0], args[at]};
  check(find_long_option(alone).which == request.which,
        "the option decides alone as it did among others");
}

void check_one_line(const std::string& err) {
  check(!err.empty() && err.back() == '\n', "a note ends its line");
  for (std::size_t i = 0; i + 1 < err.size(); ++i)
    check(static_cast<unsigned char>(err[i]) >= 0x20 && err[i] != 0x7F,
          "a shown argument breaks no line");
}

}  // namespace
}  // namespace logput

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace logput;
  static const std::string craft_dat = sample_craft_dat();
  fuzzing::input_reader in(data, size);
  std::vector<std::string_view> args{"logput"};
  while (!in.empty()) args.push_back(in.piece());

  fuzzing::memory_host h;
  h.env["AIR"] = "C:\\AIR";
  h.files["C:\\AIR\\CRAFT.DAT"] = craft_dat;
  const int status = run_logput(h, args);
  check(status == exit_ok || status == exit_some_failed || status == exit_refused,
        "an exit status is one of three");

  const option_request request = find_long_option(args);
  check_request(args, request);
  switch (request.which) {
    case long_option::none:
      break;
    case long_option::help:
      check(status == exit_ok &&
                h.out == std::string(text::usage) + "\n" + std::string(text::long_options_help),
            "help is the usage and the long options");
      return 0;
    case long_option::version:
      check(status == exit_ok && h.out.starts_with(text::version_prefix) && h.err.empty(),
            "the version is told");
      return 0;
    case long_option::config:
    case long_option::dry_run:
      return 0;
    case long_option::watch: {
      // This host cannot watch: refused, in one line, whatever the settings.
      const watch_request watch = read_watch_request(args);
      check(watch.settings.settle >= milliseconds{0} && watch.settings.settle <= longest_setting &&
                watch.settings.rescan > milliseconds{0} && watch.settings.rescan <= longest_setting,
            "a watch's settings lie within a day");
      check(status == exit_refused && h.err.find('\n') == h.err.size() - 1,
            "a watch this host cannot keep is refused in one line");
      check_one_line(h.err);
      return 0;
    }
    case long_option::unknown:
      check(status == exit_refused && h.out.empty(),
            "an unknown option is refused before anything");
      check_one_line(h.err);
      check(h.err.find('\n') == h.err.size() - 1, "an unknown option is one line");
      return 0;
  }

  bool chosen = false;
  bool test_after = false;
  run_flags expected;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const char letter = letter_of(args[i]);
    test_after |= letter == 't' && chosen;
    if (letter == 'c' || letter == 'x') expected = {1, 0};
    if (letter == 'm') expected = {1, 1};
    chosen |= letter == 'c' || letter == 'x' || letter == 'm';
  }
  const run_flags flags = read_options(args);
  check(flags.do_copy == expected.do_copy && flags.do_delete == expected.do_delete,
        "the last mode option counts");
  check(test_after_mode(args) == test_after, "a -t behind a mode is seen");
  const std::string_view mode = expected.do_copy == 0     ? text::test_mode
                                : expected.do_delete != 0 ? text::move_mode
                                                          : text::copy_mode;
  std::string out = std::string(text::banner) + "\n";
  if (args.size() <= 1) out += std::string(text::usage) + "\n";
  out += std::string(mode) + "\n";
  check(status == exit_ok, "a run with nothing to move ends well");
  check(h.out == out, "the banner, the usage for no argument, then the mode line");
  check(h.err.empty() != test_after, "a -t behind a mode, and only that, is noted");
  if (test_after) check_one_line(h.err);
  return 0;
}
