/*
 * Supplies the fuzz targets with a plain reference repair, a reader that uses up its input from
 * the front, and file access served from memory. Opening a file through the host hands its bytes
 * and the host's block and failure settings to a new input, which then keeps its own offset and
 * read count. Attempts to write or to open recorded files are refused with an errno-style error.
 */
#include "fuzz_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/dos_path.h"

namespace logput::fuzzing {

void check(bool holds, const char* property) {
  if (holds) return;
  std::fputs("broken: ", stderr);
  std::fputs(property, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

std::string byte_loop_repair(std::string_view log) {
  std::string out;
  for (std::size_t i = 0; i < log.size(); ++i) {
    out += log[i];
    // The increment inside the condition consumes the byte after a CR either way, so pairs never
    // overlap: CR CR CR gives CR CR, the third starting afresh.
    if (log[i] == '\r' && i + 1 < log.size() && log[++i] != '\r') out += log[i];
  }
  return out;
}

std::string ascii_upper_bytes(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = ascii_toupper(c);
  return out;
}

std::uint8_t input_reader::byte() {
  if (rest_.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(rest_.front());
  rest_.remove_prefix(1);
  return b;
}

std::string_view input_reader::piece(char end) {
  const std::size_t at = rest_.find(end);
  const std::string_view taken = rest_.substr(0, at);
  // Without an end byte, at is npos, and at + 1 would wrap to 0 and leave the rest unconsumed.
  rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
  return taken;
}

memory_input::memory_input(std::string content, std::string blocks,
                           std::optional<std::size_t> fail_at, std::size_t unit)
    : content_(std::move(content)), blocks_(std::move(blocks)), fail_at_(fail_at), unit_(unit) {}

std::optional<byte_span> memory_input::next_block() {
  // Failed reads count too, so the read after a failure carries on from the unchanged offset.
  const std::size_t read = reads_++;
  if (fail_at_ && read == *fail_at_) {
    error_ = {EIO, "Input/output error"};
    return std::nullopt;
  }
  std::size_t n = content_.size() - offset_;
  if (!blocks_.empty()) {
    const auto size = static_cast<unsigned char>(blocks_[read % blocks_.size()]);
    // With sizes 3 and 0, a unit of 1 and 10 bytes, the reads give 3, then 7, then an empty block.
    if (size != 0) n = std::min(n, size * unit_);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(content_.data()) + offset_;
  offset_ += n;
  return byte_span(p, n);
}

std::optional<std::string> memory_host::get_env(std::string_view name) {
  const auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

std::unique_ptr<input_file> memory_host::open_read(std::string_view dos_path, host_error& why) {
  const auto it = files.find(dos_path);
  if (it == files.end()) {
    why = {ENOENT, "No such file or directory"};
    return nullptr;
  }
  return std::make_unique<memory_input>(it->second, blocks, failing_read, block_unit);
}

std::unique_ptr<output_file> memory_host::open_append(std::string_view, host_error& why) {
  why = {EROFS, "Read-only file system"};
  return nullptr;
}

std::unique_ptr<input_file> memory_host::open_recorded(std::string_view, std::uint64_t,
                                                       std::uint64_t&, host_error& why) {
  why = {ENOENT, "No such file or directory"};
  return nullptr;
}

std::unique_ptr<output_file> memory_host::open_recorded_target(std::string_view,
                                                               host_error& why) {
  why = {ENOENT, "No such file or directory"};
  return nullptr;
}

path_facts memory_host::examine(std::string_view dos_path) {
  path_facts facts;
  facts.kind =
      files.find(dos_path) != files.end() ? path_facts::what::file : path_facts::what::nothing;
  return facts;
}

}  // namespace logput::fuzzing
