// Replays fuzz inputs without libFuzzer, so that every build, GCC's and the
// Windows one included, runs each corpus as a test: each file named, and
// each file in a directory named, goes once through the target, in name
// order. A broken property aborts; no input at all fails too, since a
// corpus that went missing must not pass.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

std::vector<std::filesystem::path> inputs_in(const std::filesystem::path& named) {
  std::vector<std::filesystem::path> found;
  if (!std::filesystem::is_directory(named)) return {named};
  for (const auto& entry : std::filesystem::directory_iterator(named))
    if (entry.is_regular_file()) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& path : inputs_in(argv[i])) {
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        std::fputs("cannot read ", stderr);
        std::fputs(path.string().c_str(), stderr);
        std::fputc('\n', stderr);
        return 1;
      }
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      // A copy of its own, so that a read past the input's end is seen.
      const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
      LLVMFuzzerTestOneInput(input.data(), input.size());
      ++replayed;
    }
  }
  std::fputs(("replayed " + std::to_string(replayed) + " inputs\n").c_str(), stdout);
  return replayed == 0 ? 1 : 0;
}
