/*
 * Builds each message whole and hands it to the host in one write; every note ends in note_line,
 * which alone adds the prefix and line feed.
 */
#include "text/notes.h"

#include "text/texts.h"

namespace logput {

void print_with_path(host& h, std::string_view text, std::string_view path) {
  std::string line(text);
  line += path;
  line += '\n';
  h.write_out(line);
}

void note_line(host& h, std::string_view said) {
  std::string line(text::note_prefix);
  line += said;
  line += '\n';
  h.write_err(line);
}

void note(host& h, std::string_view what, std::string_view reason) {
  std::string line(what);
  line += ": ";
  line += reason;
  note_line(h, line);
}

void note_once(host& h, said_notes& said, std::string_view what, std::string_view reason) {
  // Once for all files: a file system without leases has none for any.
  if (!said.insert(std::string(reason)).second) return;
  note(h, what, reason);
}

// Lines and note_once's reasons share one key space when given the same set: a line equal to a
// reason already said is dropped.
void note_line_once(host& h, said_notes& said, std::string_view line) {
  if (said.insert(std::string(line)).second) note_line(h, line);
}

}  // namespace logput
