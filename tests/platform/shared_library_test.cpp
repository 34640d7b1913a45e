/*
 * Opens the system's C library by bare name, calls a function found in it, and checks how a
 * missing symbol and a missing library are reported.
 */
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velorin::platform {
namespace {

#ifdef _WIN32
// The system's C runtime, as a loader finds it in System32.
constexpr const char* kLibc = "msvcrt.dll";
constexpr const char* kMissing = "velorin-missing-9.dll";
#else
// The versioned name matters: with glibc, a plain libc.so is usually a linker script, which the
// loader cannot open.
constexpr const char* kLibc = "libc.so.6";
constexpr const char* kMissing = "libvelorin-missing.so.9";
#endif

TEST(SharedLibrary, OpensByNameFindsSymbolsAndSaysWhyNot) {
  auto libc = open_shared_library(kLibc);
  ASSERT_TRUE(libc.has_value()) << libc.error();
  auto* length = reinterpret_cast<decltype(&std::strlen)>(shared_library_symbol(*libc, "strlen"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
  // An unknown symbol gives null, while a library that fails to open gives an error text.
  EXPECT_EQ(shared_library_symbol(*libc, "velorin_no_such_symbol"), nullptr);

  auto missing = open_shared_library(kMissing);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find(kMissing), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace velorin::platform
