/*
 * Lower-cases text and classifies code points by binary search in static range tables. lower()
 * decodes the whole input to code points first, because the form of a capital sigma depends on its
 * neighbours on both sides. Two code points are handled by hand and the others go through
 * simple_lower. The searches rely on the tables being sorted by first code point without overlaps.
 */
#include "platform/windows/unicode_tables.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/text.h"

namespace velorin::platform::unicode_tables {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Every `step`-th code point from `first` to `last` lowers to itself plus `delta`.
struct LowerRun {
  // With first 0x100, last 0x12E, delta 1 and step 2, 0x102 becomes 0x103 while 0x101 is left
  // alone.
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::int32_t step;
};

#include "platform/windows/unicode_tables_data.inc"

// upper_bound finds the first range that starts after c, so only the range before it can hold c;
// when there is none before it, c is in no range.
template <std::size_t N>
bool in(const CodeRange (&ranges)[N], char32_t c) {
  auto after = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                [](char32_t value, const CodeRange& r) { return value < r.first; });
  return after != std::begin(ranges) && c <= std::prev(after)->last;
}

char32_t simple_lower(char32_t c) {
  auto after = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                [](char32_t value, const LowerRun& r) { return value < r.first; });
  if (after == std::begin(kLowerRuns)) return c;
  const LowerRun& run = *std::prev(after);
  if (c > run.last || (c - run.first) % static_cast<char32_t>(run.step) != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
}

// The Final_Sigma condition: a cased letter before, none after, each side
// skipping case-ignorable code points (which count as ignorable even when
// cased, as in ICU).
bool cased_letter_beside(const std::u32string& text, std::size_t at, bool before) {
  for (std::size_t i = at;;) {
    if (before) {
      if (i == 0) return false;
      --i;
    } else {
      if (++i >= text.size()) return false;
    }
    // This test must come before the cased one, so that a code point in both tables is skipped.
    if (in(kCaseIgnorable, text[i])) continue;
    return in(kCased, text[i]);
  }
}

}  // namespace

bool is_letter_or_digit(char32_t c) { return in(kLetterOrDigit, c); }

std::string lower(std::string_view valid_utf8) {
  const std::u32string text = utf8_decode(valid_utf8);
  std::string out;
  out.reserve(valid_utf8.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == 0x130) {
      utf8_append(out, U'i');
      utf8_append(out, 0x307);
    } else if (c == 0x3A3) {
      // A sigma that ends a word takes the final form; one standing alone has no cased letter
      // before it and becomes 0x3C3.
      const bool final = cased_letter_beside(text, i, true) && !cased_letter_beside(text, i, false);
      utf8_append(out, final ? 0x3C2 : 0x3C3);
    } else {
      utf8_append(out, simple_lower(c));
    }
  }
  return out;
}

}  // namespace velorin::platform::unicode_tables
