#include "transfer/intent_record.h"

#include "host/host.h"

#include <cstring>
#include <vector>

#include "transfer/append_stream.h"

namespace logput {

namespace {

constexpr std::string_view magic = "LOGPUTIR";
constexpr std::uint32_t version = 1;
constexpr std::uint32_t flag_target_created = 1;
// No path a host hands us comes near this; a longer field is damage.
constexpr std::uint32_t max_field = 64 * 1024;

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
  return h;
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_text(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// Reads fields off the front of a record; once one is missing, every later
// read fails too.
class reader {
 public:
  explicit reader(std::string_view bytes) : rest_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return rest_.size(); }
  bool only_zeros_left() const {
    return rest_.find_first_not_of('\0') == std::string_view::npos;
  }

  std::uint64_t u64() { return little(8); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
  std::string text() {
    const std::uint32_t n = u32();
    if (!ok_ || n > max_field || n > rest_.size()) {
      ok_ = false;
      return {};
    }
    std::string s(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return s;
  }

 private:
  std::uint64_t little(std::size_t n) {
    if (!ok_ || rest_.size() < n) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(n);
    return v;
  }

  std::string_view rest_;
  bool ok_ = true;
};

}  // namespace

std::string encode_intent(const intent_record& r) {
  std::string out(magic);
  put_u32(out, version);
  put_u32(out, r.target_created ? flag_target_created : 0);
  put_u64(out, r.target_id.device);
  put_u64(out, r.target_id.inode);
  put_u64(out, r.target_length);
  put_u64(out, r.source_id.device);
  put_u64(out, r.source_id.inode);
  put_text(out, r.target_host);
  put_text(out, r.target_dos);
  put_text(out, r.source_host);
  put_text(out, r.source_dos);
  put_u64(out, fnv1a(out));
  return out;
}

std::optional<intent_record> decode_intent(std::string_view bytes) {
  if (bytes.size() < magic.size() + 8 || bytes.substr(0, magic.size()) != magic)
    return std::nullopt;
  reader in(bytes.substr(magic.size()));
  if (in.u32() != version) return std::nullopt;
  intent_record r;
  const std::uint32_t flags = in.u32();
  r.target_created = (flags & flag_target_created) != 0;
  r.target_id.device = in.u64();
  r.target_id.inode = in.u64();
  r.target_length = in.u64();
  r.source_id.device = in.u64();
  r.source_id.inode = in.u64();
  r.target_host = in.text();
  r.target_dos = in.text();
  r.source_host = in.text();
  r.source_dos = in.text();
  const std::string_view body = bytes.substr(0, bytes.size() - in.left());
  const std::uint64_t sum = in.u64();
  // Zeros may follow: the room a longer record had, cleared.
  if (!in.ok() || sum != fnv1a(body) || !in.only_zeros_left()) return std::nullopt;
  if ((flags & ~flag_target_created) != 0) return std::nullopt;
  return r;
}

settle_action judge_left_intent(const intent_record& record, const settle_facts& facts) {
  if (!facts.target_same || facts.target_size < record.target_length)
    return settle_action::target_changed;
  if (facts.target_size == record.target_length) return settle_action::nothing_appended;
  if (!facts.source_same) return settle_action::source_gone;
  if (!facts.tail_matches) return settle_action::bytes_differ;
  return settle_action::cut_back;
}

std::optional<tail_match> tail_of_append(input_file& tail, input_file& source) {
  append_stream expected(source);
  byte_span want;
  bool torn = false;
  for (;;) {
    const auto got = tail.next_block();
    if (!got) return std::nullopt;
    if (got->empty()) break;
    byte_span have = *got;
    while (!have.empty()) {
      if (want.empty()) {
        const auto more = expected.next();
        if (!more) return std::nullopt;
        // The target holds more than the append writes.
        if (more->empty()) return tail_match::differs;
        want = *more;
      }
      const std::size_t n = std::min(want.size(), have.size());
      if (std::memcmp(want.data(), have.data(), n) != 0) {
        // A power cut can leave an append's length on the disk without its
        // bytes, which then read as zeros: still only this append's room.
        for (std::size_t i = 0; i < n; ++i) {
          if (have[i] == want[i]) continue;
          if (have[i] != 0) return tail_match::differs;
          torn = true;
        }
      }
      want = want.subspan(n);
      have = have.subspan(n);
    }
  }
  // A torn copy is never a whole one, however long.
  if (!want.empty() || torn) return tail_match::part;
  const auto more = expected.next();
  if (!more) return std::nullopt;
  return more->empty() ? tail_match::whole : tail_match::part;
}

std::optional<bool> tail_starts_append(input_file& tail, input_file& source) {
  const auto match = tail_of_append(tail, source);
  if (!match) return std::nullopt;
  return *match != tail_match::differs;
}

}  // namespace logput
