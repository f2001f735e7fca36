#include "host/drives.h"

#include "text/texts.h"

namespace logput {

std::string drive_variable(char letter) {
  std::string name(text::drive_variable);
  name += letter;
  return name;
}

std::string drive_not_mapped(char letter, std::string_view is_not, std::string_view set_to) {
  std::string reason(text::drive_word);
  reason += letter;
  reason += is_not;
  reason += drive_variable(letter);
  reason += set_to;
  return reason;
}

std::string drive_relative(char letter, std::string_view shown, std::string_view beginning) {
  std::string reason = drive_variable(letter);
  reason += text::drive_relative;
  reason += shown;
  reason += text::drive_relative_hint;
  reason += letter;
  reason += ':';
  reason += beginning;
  return reason;
}

std::string drive_names(char letter, std::string_view shown, std::string_view which) {
  std::string reason = drive_variable(letter);
  reason += text::drive_names;
  reason += shown;
  reason += which;
  return reason;
}

std::string drive_does_not_exist(std::string_view drive) {
  std::string reason(text::drive_word);
  reason += drive;
  reason += text::does_not_exist;
  return reason;
}

}  // namespace logput
