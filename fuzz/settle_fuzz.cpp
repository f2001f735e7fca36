// Settling a record a killed run left: what is decided on what was found,
// and how the bytes behind the target's recorded end compare with what the
// append writes (CR LF, then the log repaired), read in blocks of any size,
// with a read of either file failing at any point. Zeros where other bytes
// were written are a write torn by a power cut: the append's start, never
// all of it.
//
// The input: the facts (a byte of flags, the recorded length and the size
// found, two bytes each), the failing read, the block sizes of the target
// and of the log (each ended by a zero byte), the log (ended by a zero
// byte), then the target's bytes behind the recorded end.
#include <string>

#include "fuzz_support.h"
#include "transfer/intent_record.h"

namespace logput {
namespace {

using fuzzing::check;

std::uint64_t u16(fuzzing::input_reader& in) {
  const std::uint64_t high = in.byte();
  return high << 8 | in.byte();
}

void check_judgement(const intent_record& record, const settle_facts& facts) {
  const settle_action action = judge_left_intent(record, facts);
  const bool appended = facts.target_same && facts.target_size > record.target_length;
  check((action == settle_action::target_changed) ==
            (!facts.target_same || facts.target_size < record.target_length),
        "a target gone, replaced or shorter is left as it is");
  check((action == settle_action::nothing_appended) ==
            (facts.target_same && facts.target_size == record.target_length),
        "a target that did not grow has nothing to take back");
  check((action == settle_action::source_gone) == (appended && !facts.source_same),
        "a grown target whose log is gone is left");
  check((action == settle_action::bytes_differ) ==
            (appended && facts.source_same && !facts.tail_matches),
        "a grown target holding other bytes is left");
  check(
      (action == settle_action::cut_back) == (appended && facts.source_same && facts.tail_matches),
      "only the append's own bytes are taken back");
}

// The obvious comparison, a byte at a time.
tail_match expected_match(std::string_view tail, std::string_view written) {
  if (tail.size() > written.size()) return tail_match::differs;
  bool torn = false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] == written[i]) continue;
    if (tail[i] != '\0') return tail_match::differs;
    torn = true;
  }
  return torn || tail.size() < written.size() ? tail_match::part : tail_match::whole;
}

}  // namespace
}  // namespace logput

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace logput;
  fuzzing::input_reader in(data, size);
  const std::uint8_t flags = in.byte();
  intent_record record;
  record.target_length = u16(in);
  settle_facts facts;
  facts.target_same = (flags & 1) != 0;
  facts.source_same = (flags & 2) != 0;
  facts.tail_matches = (flags & 4) != 0;
  facts.target_size = u16(in);
  check_judgement(record, facts);

  const std::uint8_t failing = in.byte();
  const std::string tail_blocks(in.piece());
  const std::string source_blocks(in.piece());
  const std::string source_bytes(in.piece());
  const std::string tail_bytes(in.rest());
  // Bit 0 fails a read of the target, bit 1 one of the log; the rest says which.
  const std::size_t which = failing >> 2;
  const auto failing_at = [&](int bit) {
    return (failing & bit) != 0 ? std::optional(which) : std::nullopt;
  };
  fuzzing::memory_input tail(tail_bytes, tail_blocks, failing_at(1));
  fuzzing::memory_input source(source_bytes, source_blocks, failing_at(2));
  const auto match = tail_of_append(tail, source);
  const tail_match expected =
      expected_match(tail_bytes, "\r\n" + fuzzing::byte_loop_repair(source_bytes));
  if ((failing & 3) == 0) check(match.has_value(), "reads that work give an answer");
  if ((failing & 1) != 0 && which == 0) check(!match, "a target that cannot be read is no match");
  check(!match || *match == expected,
        "the tail is the append's start or all of it exactly when it holds what the append wrote, "
        "zeros where a power cut tore it");
  fuzzing::memory_input tail_again(tail_bytes, tail_blocks);
  fuzzing::memory_input source_again(source_bytes, source_blocks);
  check(tail_starts_append(tail_again, source_again) == (expected != tail_match::differs),
        "a tail starts the append unless it differs");
  return 0;
}
