// The intent record a killed run left: torn by the crash, damaged on disk,
// or written by something else. The whole input is decoded as a record
// found, of a batch or of one append as the version before batches wrote
// it; a record read is exactly one that was written, with nothing but the
// zeros of cleared room behind it. The same input also builds the record
// of a batch (a damage to do, how many targets and logs, then for each its
// numbers and names split at zero bytes): encoded it decodes to itself,
// and damaged (cut short, one byte changed, or a byte other than zero
// behind it) it is refused whole.
#include <string>

#include "fuzz_support.h"
#include "transfer/intent_record.h"

namespace logput {
namespace {

using fuzzing::check;

std::uint64_t u64(fuzzing::input_reader& in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | in.byte();
  return v;
}

// Only zeros follow the record `written` in `found`.
void check_read_as_written(std::string_view found, const std::string& written) {
  check(found.starts_with(written), "a record read is the record written");
  check(found.substr(written.size()).find_first_not_of('\0') == std::string_view::npos,
        "only zeros follow a record read");
}

}  // namespace
}  // namespace logput

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace logput;
  const std::string_view found(reinterpret_cast<const char*>(data), size);
  const auto batch = decode_batch(found);
  if (const auto one = decode_intent(found)) {
    check_read_as_written(found, encode_intent(*one));
    check(batch == batch_of(*one) || (one->target_created && one->target_length != 0),
          "the record of one append reads as a batch of one");
  } else if (batch) {
    check_read_as_written(found, encode_batch(*batch));
  }

  fuzzing::input_reader in(data, size);
  const std::uint8_t damage = in.byte();
  const std::size_t at = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
  const auto change = static_cast<char>(in.byte() | 1);
  const std::size_t targets = 1 + in.byte() % 4;
  const std::size_t logs = targets + in.byte() % 4;
  batch_record r;
  for (std::size_t i = 0; i < targets; ++i) {
    batch_target t;
    t.created = (in.byte() & 1) != 0;
    // Each target its own file, as in every batch.
    t.id = {i, u64(in)};
    t.length = t.created ? 0 : u64(in);
    t.host = in.piece();
    t.dos = in.piece();
    r.targets.push_back(std::move(t));
  }
  for (std::size_t i = 0; i < logs; ++i) {
    batch_log l;
    l.target = i < targets ? i : in.byte() % targets;
    l.id = {u64(in), u64(in)};
    l.append_length = u64(in);
    l.host = in.piece();
    l.dos = in.piece();
    r.logs.push_back(std::move(l));
  }
  // Kept only when there is one: a record without it is as an earlier version wrote it.
  r.run_dir = in.piece();

  std::string bytes = encode_batch(r);
  check(decode_batch(bytes) == r, "a record decodes to what was encoded");
  check(decode_batch(bytes + std::string(at % 600, '\0')) == r, "zeros behind a record are room");
  switch (damage % 3) {
    case 0:
      bytes.resize(at % bytes.size());
      break;
    case 1:
      bytes[at % bytes.size()] ^= change;
      break;
    default:
      bytes += std::string(at % 8, '\0') + change;
      break;
  }
  check(!decode_batch(bytes), "a damaged record is refused");
  return 0;
}
