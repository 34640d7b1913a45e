#include "platform/random.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace velorin::platform {
namespace {

TEST(RandomHex, GivesTwoHexDigitsPerByteAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto hex = random_hex(32);
    ASSERT_TRUE(hex) << hex.error();
    ASSERT_EQ(hex->size(), 64u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos) << *hex;
    EXPECT_TRUE(seen.insert(*hex).second);
  }
  // Every digit turns up over 12,800 of them: not a narrowed alphabet.
  std::set<char> digits;
  for (const std::string& s : seen) digits.insert(s.begin(), s.end());
  EXPECT_EQ(digits.size(), 16u);
  EXPECT_EQ(random_hex(0).value(), "");
}

}  // namespace
}  // namespace velorin::platform
