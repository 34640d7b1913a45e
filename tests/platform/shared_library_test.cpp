#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velorin::platform {
namespace {

TEST(SharedLibrary, OpensByNameFindsSymbolsAndSaysWhyNot) {
  auto libc = open_shared_library("libc.so.6");
  ASSERT_TRUE(libc.has_value()) << libc.error();
  auto* length = reinterpret_cast<decltype(&std::strlen)>(shared_library_symbol(*libc, "strlen"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
  EXPECT_EQ(shared_library_symbol(*libc, "velorin_no_such_symbol"), nullptr);

  auto missing = open_shared_library("libvelorin-missing.so.9");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("libvelorin-missing.so.9"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace velorin::platform
