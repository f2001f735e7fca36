/*
 * Encodes and decodes the record of appends under way, and judges from it what to do with a target
 * a run left behind. A record is a magic, a version, numbers and length-prefixed texts, closed by
 * a checksum; decode_batch reads both forms and turns a single append into a batch of one.
 * kept_appends works out from the logs' states where a target would be cut, and judge_left_batch
 * weighs that against the target's size and the caller's tail comparison, which tail_of_appends
 * can make. Nothing here opens, cuts or removes a file: the caller gathers the facts and acts.
 */
#include "transfer/intent_record.h"

#include "host/host.h"

#include <cstring>
#include <vector>

#include "transfer/append_stream.h"

namespace logput {

namespace {

constexpr std::string_view magic = "LOGPUTIR";
constexpr std::uint32_t version = 1;
constexpr std::uint32_t batch_version = 2;
// The same, with the run's directory behind; written only when there is one,
// so that what an earlier version reads is unchanged otherwise.
constexpr std::uint32_t version_with_dir = 3;
constexpr std::uint32_t batch_version_with_dir = 4;
constexpr std::uint32_t flag_target_created = 1;
// No path a host hands us comes near this; a longer field is damage.
constexpr std::uint32_t max_field = 64 * 1024;
// Far more than a batch holds; more is damage.
constexpr std::uint32_t max_entries = 1 << 16;

// This is 64-bit FNV-1a. The cast to unsigned char matters where char is signed: a byte above 0x7F
// would otherwise be sign-extended and give another sum for the same record.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
  return h;
}

// Little-endian, appended at once: a batch's record has a few numbers a log.
template <std::size_t size>
void put_number(std::string& out, std::uint64_t v) {
  char bytes[size];
  // Shifting makes the bytes the same on any machine: 0x0102 in four bytes comes out as 02 01 00
  // 00.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(bytes, size);
}
void put_u64(std::string& out, std::uint64_t v) { put_number<8>(out, v); }
void put_u32(std::string& out, std::uint32_t v) { put_number<4>(out, v); }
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
  // An empty rest counts as well, since nothing other than a zero is found in it.
  bool only_zeros_left() const {
    return rest_.find_first_not_of('\0') == std::string_view::npos;
  }

  std::uint64_t u64() { return little(8); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
  std::string text() {
    const std::uint32_t n = u32();
    // The length is checked against what is left before anything is cut off, so a damaged one
    // cannot claim bytes beyond the record.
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
    // A failed read gives 0 and takes nothing, and ok_ stays false from then on. That lets a
    // decoder read a row of fields and ask ok() once behind them.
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

// What appending each source in turn writes, piece by piece; an empty
// piece once the last one is done.
class appends_in_turn {
 public:
  explicit appends_in_turn(std::span<input_file* const> sources) : sources_(sources) {}
  std::optional<byte_span> next() {
    for (;;) {
      if (!stream_) {
        if (next_ == sources_.size()) return byte_span();
        stream_.emplace(*sources_[next_++]);
      }
      const auto piece = stream_->next();
      // A failed read goes up as nullopt, and a piece with bytes goes up as it is. An empty piece
      // only says that this source is done, so the loop turns to the next one; the caller sees an
      // empty piece only after the last.
      if (!piece || !piece->empty()) return piece;
      stream_.reset();
    }
  }

 private:
  std::span<input_file* const> sources_;
  std::size_t next_ = 0;
  std::optional<append_stream> stream_;
};

}  // namespace

std::string encode_intent(const intent_record& r) {
  std::string out(magic);
  put_u32(out, r.run_dir.empty() ? version : version_with_dir);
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
  if (!r.run_dir.empty()) put_text(out, r.run_dir);
  // The sum is taken before it is added itself, so it covers the magic, the version and the
  // fields, and not its own eight bytes.
  put_u64(out, fnv1a(out));
  return out;
}

std::optional<intent_record> decode_intent(std::string_view bytes) {
  if (bytes.size() < magic.size() + 8 || bytes.substr(0, magic.size()) != magic)
    return std::nullopt;
  reader in(bytes.substr(magic.size()));
  const std::uint32_t written = in.u32();
  if (written != version && written != version_with_dir) return std::nullopt;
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
  if (written == version_with_dir) {
    r.run_dir = in.text();
    if (r.run_dir.empty()) return std::nullopt;  // written only when there is one
  }
  // The body must be measured before the sum is read, or the sum would count as part of it. In 200
  // bytes holding a record of 120, 88 are left here, so the body is the first 112; the sum takes
  // 8, and the last 80 must be zeros.
  const std::string_view body = bytes.substr(0, bytes.size() - in.left());
  const std::uint64_t sum = in.u64();
  // Zeros may follow: the room a longer record had, cleared.
  if (!in.ok() || sum != fnv1a(body) || !in.only_zeros_left()) return std::nullopt;
  // An unknown flag under a good checksum is not damage but something this code cannot act on, so
  // the record is refused rather than half understood.
  if ((flags & ~flag_target_created) != 0) return std::nullopt;
  return r;
}

std::string encode_batch(const batch_record& r) {
  std::string out(magic);
  put_u32(out, r.run_dir.empty() ? batch_version : batch_version_with_dir);
  put_u32(out, static_cast<std::uint32_t>(r.targets.size()));
  put_u32(out, static_cast<std::uint32_t>(r.logs.size()));
  for (const batch_target& t : r.targets) {
    put_u32(out, t.created ? flag_target_created : 0);
    put_u64(out, t.id.device);
    put_u64(out, t.id.inode);
    put_u64(out, t.length);
    put_text(out, t.host);
    put_text(out, t.dos);
  }
  for (const batch_log& l : r.logs) {
    put_u32(out, static_cast<std::uint32_t>(l.target));
    put_u64(out, l.id.device);
    put_u64(out, l.id.inode);
    put_u64(out, l.append_length);
    put_text(out, l.host);
    put_text(out, l.dos);
  }
  if (!r.run_dir.empty()) put_text(out, r.run_dir);
  put_u64(out, fnv1a(out));
  return out;
}

batch_record batch_of(const intent_record& one) {
  batch_record r;
  r.targets.push_back({one.target_host, one.target_dos, one.target_id, one.target_length,
                       one.target_created});
  // A single record does not say how long its append is, hence the 0. It does no harm:
  // append_start adds up only the logs before the one asked for, and here there are none.
  r.logs.push_back({0, one.source_host, one.source_dos, one.source_id, 0});
  r.run_dir = one.run_dir;
  return r;
}

namespace {

// Whether the numbers of a record that passed its checksum fit together.
bool holds_together(const batch_record& r) {
  if (r.targets.empty() || r.logs.empty()) return false;
  std::vector<bool> used(r.targets.size(), false);
  for (const batch_log& l : r.logs) {
    // append_start uses this number as an index without a check of its own, so one out of range
    // has to be refused here.
    if (l.target >= r.targets.size()) return false;
    used[l.target] = true;
  }
  for (std::size_t i = 0; i < r.targets.size(); ++i) {
    const batch_target& t = r.targets[i];
    // A target without a log has no append to judge, and a file the batch made was empty before
    // its first append.
    if (!used[i] || (t.created && t.length != 0)) return false;
    // Two slots for one file would each give a start of their own for appends that went into the
    // same file.
    for (std::size_t j = 0; j < i; ++j)
      if (r.targets[j].id == t.id) return false;
  }
  return true;
}

std::optional<batch_record> decode_batch_body(std::string_view bytes, bool with_dir) {
  // decode_batch has checked that at least eight bytes follow the magic, so skipping the version's
  // four stays within the record.
  reader in(bytes.substr(magic.size() + 4));
  const std::uint32_t targets = in.u32();
  const std::uint32_t logs = in.u32();
  // The counts are capped before the loops, and the loops stop at the first field that is missing,
  // so a damaged count cannot make them run on.
  if (!in.ok() || targets > max_entries || logs > max_entries) return std::nullopt;
  batch_record r;
  for (std::uint32_t i = 0; i < targets && in.ok(); ++i) {
    batch_target t;
    const std::uint32_t flags = in.u32();
    if ((flags & ~flag_target_created) != 0) return std::nullopt;
    t.created = (flags & flag_target_created) != 0;
    t.id.device = in.u64();
    t.id.inode = in.u64();
    t.length = in.u64();
    t.host = in.text();
    t.dos = in.text();
    r.targets.push_back(std::move(t));
  }
  for (std::uint32_t i = 0; i < logs && in.ok(); ++i) {
    batch_log l;
    l.target = in.u32();
    l.id.device = in.u64();
    l.id.inode = in.u64();
    l.append_length = in.u64();
    l.host = in.text();
    l.dos = in.text();
    r.logs.push_back(std::move(l));
  }
  if (with_dir) {
    r.run_dir = in.text();
    if (r.run_dir.empty()) return std::nullopt;
  }
  const std::string_view body = bytes.substr(0, bytes.size() - in.left());
  const std::uint64_t sum = in.u64();
  if (!in.ok() || sum != fnv1a(body) || !in.only_zeros_left()) return std::nullopt;
  if (!holds_together(r)) return std::nullopt;
  return r;
}

}  // namespace

std::optional<batch_record> decode_batch(std::string_view bytes) {
  if (bytes.size() < magic.size() + 8 || bytes.substr(0, magic.size()) != magic)
    return std::nullopt;
  reader head(bytes.substr(magic.size()));
  const std::uint32_t written = head.u32();
  if (written == batch_version || written == batch_version_with_dir)
    return decode_batch_body(bytes, written == batch_version_with_dir);
  // What the version before batches wrote.
  const auto one = decode_intent(bytes);
  // A version that is neither a batch's nor a single append's ends up here too, and decode_intent
  // refuses it.
  if (!one) return std::nullopt;
  batch_record r = batch_of(*one);
  if (!holds_together(r)) return std::nullopt;
  return r;
}

// Appends into one target lie back to back in the order of the record, with those into other
// targets left out. With a target of length 100 and logs of 10 bytes into it, 7 into another and 5
// into it again, the third append starts at 110.
std::uint64_t append_start(const batch_record& record, std::size_t log) {
  const std::size_t target = record.logs[log].target;
  std::uint64_t at = record.targets[target].length;
  for (std::size_t i = 0; i < log; ++i)
    if (record.logs[i].target == target) at += record.logs[i].append_length;
  return at;
}

// In kept_appends, a log in one of these two states can have its copy kept; the first log in
// another state is where the cut begins.
bool was_moved(log_state state) {
  return state == log_state::aside_whole || state == log_state::gone;
}

// Finds the target's first log that was not moved; the cut falls where its append starts, and
// takes the appends behind it too. With a target of length 100 and three logs of 10 bytes, the
// first gone, the second not moved and the third set aside whole, kept_from is 1 and cut_to is
// 110. Were the third gone instead, the cut would take the copy of a log that is no longer there,
// so kept_ones_last turns false.
batch_cut kept_appends(const batch_record& record, std::size_t target,
                       std::span<const log_state> states) {
  batch_cut cut;
  cut.kept_from = record.logs.size();
  for (std::size_t i = 0; i < record.logs.size(); ++i) {
    if (record.logs[i].target != target) continue;
    if (cut.kept_from == record.logs.size()) {
      if (!was_moved(states[i])) cut.kept_from = i;
    } else if (states[i] == log_state::gone) {
      // Set aside, it can still be kept with the ones before it; gone, not.
      cut.kept_ones_last = false;
    }
  }
  // When no log is left to cut, cut_to is 0 and says nothing about the target, so kept_from must
  // be looked at first.
  cut.cut_to = cut.kept_from < record.logs.size() ? append_start(record, cut.kept_from) : 0;
  return cut;
}

// The order of the tests matters: cut_to is used only once it is known that there is something to
// cut, and the tail's bytes count only once the size allows a cut. With a recorded length of 100
// and a cut at 110, a size of 100 or 110 means nothing to undo, 105 means the target changed, and
// 125 is cut back to 110 if its tail matches.
batch_judgement judge_left_batch(const batch_record& record, std::size_t target,
                                 std::span<const log_state> states,
                                 const batch_target_facts& facts) {
  batch_judgement j;
  j.cut = kept_appends(record, target, states);
  const batch_target& t = record.targets[target];
  const auto with = [&](settle_action action) {
    j.action = action;
    return j;
  };
  if (!facts.same || facts.size < t.length) return with(settle_action::target_changed);
  if (facts.size == t.length) return with(settle_action::nothing_appended);
  // Every log moved: their copies are all the target holds of the batch.
  if (j.cut.kept_from == record.logs.size() || !j.cut.kept_ones_last)
    return with(settle_action::source_gone);
  if (facts.size < j.cut.cut_to) return with(settle_action::target_changed);
  if (facts.size == j.cut.cut_to) return with(settle_action::nothing_appended);
  if (!facts.tail_matches) return with(settle_action::bytes_differ);
  // The file itself may go only if the batch made it and the cut leaves it at its recorded length.
  // If the appends that are kept hold bytes, the file has to stay for them.
  j.remove = t.created && j.cut.cut_to == t.length;
  return with(settle_action::cut_back);
}

// A source that is gone is reported before the bytes are considered, as the target may then hold
// the only copy.
settle_action judge_left_intent(const intent_record& record, const settle_facts& facts) {
  if (!facts.target_same || facts.target_size < record.target_length)
    return settle_action::target_changed;
  if (facts.target_size == record.target_length) return settle_action::nothing_appended;
  if (!facts.source_same) return settle_action::source_gone;
  if (!facts.tail_matches) return settle_action::bytes_differ;
  return settle_action::cut_back;
}

// Compares the tail with what the sources would write, without holding either in memory as a
// whole. Blocks and pieces need not line up, so each round compares only what both have at hand:
// tail blocks of 5 and 3 bytes against pieces of 4 and 4 are compared as 4, 1 and 3. A failed read
// on either side gives nullopt, never a verdict.
std::optional<tail_match> tail_of_appends(input_file& tail,
                                          std::span<input_file* const> sources) {
  appends_in_turn expected(sources);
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
          // Only a zero in the target excuses a difference. Where ABC is expected, A and two zeros
          // are a torn copy, while A, a zero and D differ.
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
  // The tail may have ended just where a piece did, so one more piece is asked for: only an empty
  // one shows that nothing is missing. An empty tail comes here too, and is whole only if the
  // sources write nothing.
  const auto more = expected.next();
  if (!more) return std::nullopt;
  return more->empty() ? tail_match::whole : tail_match::part;
}

std::optional<tail_match> tail_of_append(input_file& tail, input_file& source) {
  input_file* const one[] = {&source};
  return tail_of_appends(tail, one);
}

std::optional<bool> tail_starts_append(input_file& tail, input_file& source) {
  const auto match = tail_of_append(tail, source);
  if (!match) return std::nullopt;
  // A part is enough here, so an empty tail counts as a start as well.
  return *match != tail_match::differs;
}

}  // namespace logput
