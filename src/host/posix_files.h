// Files on a POSIX host, below the DOS names: opened by host path, every
// system call made through `posix_calls`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"
#include "host/posix_calls.h"

namespace logput {

// Where a DOS path lies on the host.
struct resolved_path {
  std::string host_path;  // the path to hand to the system
  bool exists = false;    // the last component names an existing entry
  // The directory it lies in ("" the current one) and its name there; both
  // empty when the path names a root or the current directory itself.
  std::string dir;
  std::string name;
};

std::unique_ptr<input_file> open_posix_input(const std::string& host_path, posix_calls& calls,
                                             host_error& why);
// Creates the file when `where` does not exist; never creates a directory.
std::unique_ptr<output_file> open_posix_output(const resolved_path& where, posix_calls& calls,
                                               host_error& why);
// Deletes the file when it still is `id` and holds `size` bytes.
delete_result delete_posix_file(const std::string& host_path, file_identity id,
                                std::uint64_t size, posix_calls& calls, host_error& why);

}  // namespace logput
