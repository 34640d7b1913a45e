#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "tests/support/scratch_home.h"

namespace velorin::platform {
namespace {

// The whole text whatever the size the file reported when opened: the
// kernel's own files report 0 and still hold text, as a file a writer is
// still appending to holds more than its stamp says.
TEST(StampedRead, ReadsPastTheReportedSize) {
  auto status = read_stamped_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stamp.size, 0u);
  EXPECT_TRUE(status->bytes.starts_with("Name:")) << status->bytes.substr(0, 40);
  EXPECT_NE(status->bytes.find("\nPid:"), std::string::npos);

  testing::ScratchHome home;
  const std::string text(100'000, 'x');
  home.write("a.txt", text);
  auto read = read_stamped_file(home.path() / "a.txt");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, text);
  EXPECT_EQ(read->stamp.size, text.size());

  EXPECT_FALSE(read_stamped_file(home.path() / "missing"));
  EXPECT_FALSE(read_stamped_file(home.path())) << "a folder is not a file";
}

}  // namespace
}  // namespace velorin::platform
