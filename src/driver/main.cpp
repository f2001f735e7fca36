// logput: appends the logs vazoze left in the current directory to vuz
// izede's split logs.
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "host/native_host.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  logput::native_host host;
  return logput::run_logput(host, args);
}
