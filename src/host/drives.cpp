/*
 * Builds the note lines that say why a drive leads nowhere, joining fixed texts with the caller's
 * pieces and changing no state.
 */
#include "host/drives.h"

#include "host/dos_names.h"
#include "text/texts.h"

namespace logput {

// The letter goes in as given; read_drive_table only asks for upper-case names, so a lower-case
// letter here would name a variable it never reads.
std::string drive_variable(char letter) { return std::string(text::drive_variable) + letter; }

std::string drive_not_mapped(char letter, std::string_view is_not, std::string_view set_to) {
  return std::string(text::drive_word) + letter + std::string(is_not) + drive_variable(letter) +
         std::string(set_to);
}

std::string drive_relative(char letter, std::string_view shown, std::string_view beginning) {
  // Tested first: a root given as "D:\My Emu" with its quotes starts with a quote mark, so the
  // relative-path note would mislead; `beginning` then goes unused.
  if (in_quotes(shown)) return quotes_note(drive_variable(letter), shown);
  return drive_variable(letter) + std::string(text::drive_relative) + std::string(shown) +
         std::string(text::drive_relative_hint) + letter + ':' + std::string(beginning);
}

std::string drive_names(char letter, std::string_view shown, std::string_view which) {
  if (in_quotes(shown)) return quotes_note(drive_variable(letter), shown);
  return drive_variable(letter) + std::string(text::drive_names) + std::string(shown) +
         std::string(which);
}

// Takes text, not a char, because what stands before the colon may be no letter.
std::string drive_does_not_exist(std::string_view drive) {
  return std::string(text::drive_word) + std::string(drive) + std::string(text::does_not_exist);
}

}  // namespace logput
