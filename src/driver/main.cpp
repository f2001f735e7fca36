// logput: appends the logs vazoze left in the current directory to vuz
// izede's split logs.
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "host/native_host.h"
#include "text/notes.h"

int main(int argc, char** argv) {
  const std::vector<std::string> owned = logput::program_arguments(argc, argv);
  const std::vector<std::string_view> args(owned.begin(), owned.end());
  const std::string unprepared = logput::prepare_run();
  int status = 0;
  int signal = 0;
  {
    // Gone before the end, so that what it keeps is left tidy.
    logput::native_host host;
    if (!unprepared.empty()) logput::note_line(host, unprepared);
    status = logput::run_logput(host, args);
    signal = host.interruption();
  }
  // A run asked to end by a signal ends as that signal would end it.
  if (signal != 0) logput::end_interrupted(signal);
  return status;
}
