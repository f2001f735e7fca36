/*
 * Replays a held transcript in order, each line to the stream it names.
 */
#include "transfer/held_output.h"

namespace logput {

void write_transcript(host& h, const transcript& said) {
  for (const said_line& line : said) {
    if (line.to_err) {
      h.write_err(line.text);
    } else {
      h.write_out(line.text);
    }
  }
}

}  // namespace logput
