// The intent record a killed run left: torn by the crash, damaged on disk,
// or written by something else. The whole input is decoded as a record
// found; a record read is exactly one that was written, with nothing but
// the zeros of cleared room behind it. The same input also builds a record
// (a damage to do, the numbers, then the four names split at zero bytes):
// encoded it decodes to itself, and damaged (cut short, one byte changed,
// or a byte other than zero behind it) it is refused whole.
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

}  // namespace
}  // namespace logput

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace logput;
  const std::string_view found(reinterpret_cast<const char*>(data), size);
  if (const auto record = decode_intent(found)) {
    const std::string written = encode_intent(*record);
    check(found.starts_with(written), "a record read is the record written");
    check(found.substr(written.size()).find_first_not_of('\0') == std::string_view::npos,
          "only zeros follow a record read");
  }

  fuzzing::input_reader in(data, size);
  const std::uint8_t damage = in.byte();
  const std::size_t at = static_cast<std::size_t>(in.byte()) << 8 | in.byte();
  const auto change = static_cast<char>(in.byte() | 1);
  intent_record r;
  r.target_created = (in.byte() & 1) != 0;
  r.target_id = {u64(in), u64(in)};
  r.target_length = u64(in);
  r.source_id = {u64(in), u64(in)};
  r.target_host = in.piece();
  r.target_dos = in.piece();
  r.source_host = in.piece();
  r.source_dos = in.piece();

  std::string bytes = encode_intent(r);
  check(decode_intent(bytes) == r, "a record decodes to what was encoded");
  check(decode_intent(bytes + std::string(at % 600, '\0')) == r, "zeros behind a record are room");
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
  check(!decode_intent(bytes), "a damaged record is refused");
  return 0;
}
