// The Windows build's copy of ICU's data against ICU itself, on Linux:
// every code point's letter test and lower case, and the final sigma in
// its contexts. A failure means platform/windows/unicode_tables_data.inc
// is older than this machine's ICU: run make_unicode_tables.cpp.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/text.h"
#include "platform/windows/unicode_tables.h"

namespace velorin::platform {
namespace {

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) utf8_append(out, c);
  return out;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(UnicodeTables, EveryCodePointAgreesWithIcu) {
  int letter_faults = 0;
  int lower_faults = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (unicode_tables::is_letter_or_digit(c) != is_letter_or_digit(c) && ++letter_faults <= 5) {
      ADD_FAILURE() << "letter or digit: U+" << std::hex << static_cast<unsigned>(c);
    }
    if (is_surrogate(c)) continue;
    const std::string one = utf8_of(std::u32string(1, c));
    if (unicode_tables::lower(one) != utf8_lower(one) && ++lower_faults <= 5) {
      ADD_FAILURE() << "lower case: U+" << std::hex << static_cast<unsigned>(c);
    }
  }
  EXPECT_EQ(letter_faults, 0);
  EXPECT_EQ(lower_faults, 0);
}

TEST(UnicodeTables, FinalSigmaAndTheDottedCapitalIAgreeInContext) {
  // Cased, case-ignorable (some both), and neither, around capital sigmas.
  const std::u32string pool = U"\u03A3\u03A3\u0391\u03B1a.'\u00AD\u0345\u0307 1\u0130\u02B0\u1D2C\u2160\u00B7";
  std::mt19937 random(20240611);
  for (int round = 0; round < 20000; ++round) {
    std::u32string text;
    const int length = 1 + static_cast<int>(random() % 7);
    for (int i = 0; i < length; ++i) text.push_back(pool[random() % pool.size()]);
    const std::string utf8 = utf8_of(text);
    ASSERT_EQ(unicode_tables::lower(utf8), utf8_lower(utf8)) << utf8;
  }
}

}  // namespace
}  // namespace velorin::platform
