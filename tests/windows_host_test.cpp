// The Windows host layer on real files (under wine, the Linux file system
// is drive Z:).
#include <windows.h>

#include <gtest/gtest.h>

#include "host/windows_host.h"
#include "host/windows_text.h"
#include "test_support.h"

namespace logput {
namespace {

using testing::temp_tree;

TEST(WindowsHostDebug, Basics) {
  temp_tree tree;
  tree.write("c/AIR/CRAFT.DAT", "x");
  ::SetEnvironmentVariableW(L"LOGPUT_DRIVE_C", testing::fs_path(tree.path("c")).c_str());
  ::SetEnvironmentVariableW(L"AIR", L"C:\\AIR");
  windows_host h;
  EXPECT_EQ(h.get_env("AIR"), "C:\\AIR");
  const auto where = h.resolve("C:\\AIR\\CRAFT.DAT");
  ASSERT_TRUE(where);
  EXPECT_TRUE(where->exists);
  EXPECT_EQ(wide_to_utf8(where->host_path), "");
  EXPECT_NE(h.open_read("C:\\AIR\\CRAFT.DAT"), nullptr);
}

}  // namespace
}  // namespace logput
