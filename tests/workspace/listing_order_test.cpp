// The order a listing is put in on several threads is the order one sort
// of the same keys gives: folders first, then by key, equal keys in the
// order they came; every entry's text once, a comma between each and the
// next. Sizes at and around the batches the threads take, and large enough
// that the answer is written in several parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/collation.h"
#include "workspace/listing_order.h"

namespace velorin::workspace {
namespace {

TEST(ListingOrder, IsTheOrderOfOneStableSortAtEverySize) {
  std::mt19937 random(7);
  for (int count : {1, 2, 2047, 2048, 2049, 30000, 70001}) {
    SCOPED_TRACE(count);
    auto order = ListingOrder::for_locale("en-US");
    ASSERT_NE(order, nullptr);
    std::vector<std::string> names;
    std::vector<bool> folders;
    for (int i = 0; i < count; ++i) {
      // Short names from few letters, cases, an accent and digits: many
      // names the locale does not tell apart.
      std::string name;
      for (int k = 0, length = 1 + static_cast<int>(random() % 6); k < length; ++k) {
        static const char* const kParts[] = {"a", "A", "b", "B", "\xC3\xA9", "e", "-", "1"};
        name += kParts[random() % 8];
      }
      name += std::to_string(i % 97);
      names.push_back(name);
      folders.push_back(random() % 5 == 0);
      order->next_text() += "{" + std::to_string(i) + "}";
      order->add(names.back(), folders.back());
    }
    const std::string text = order->write("[");

    auto collation = platform::collation_for("en-US");
    std::vector<std::string> keys(count);
    for (int i = 0; i < count; ++i) collation->append_key(keys[i], names[i]);
    std::vector<int> sorted(count);
    for (int i = 0; i < count; ++i) sorted[i] = i;
    std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
      if (folders[a] != folders[b]) return static_cast<bool>(folders[a]);
      return keys[a] < keys[b];
    });
    std::string expected = "[";
    for (int i = 0; i < count; ++i) expected += (i ? ",{" : "{") + std::to_string(sorted[i]) + "}";
    ASSERT_EQ(text.size(), expected.size());
    ASSERT_TRUE(text == expected) << "first difference at " << std::mismatch(text.begin(), text.end(), expected.begin()).first - text.begin();
  }
}

// A listing given up half way (its folder failed) ends its threads.
TEST(ListingOrder, AListingGivenUpEndsItsThreads) {
  for (int round = 0; round < 20; ++round) {
    auto order = ListingOrder::for_locale("en");
    ASSERT_NE(order, nullptr);
    for (int i = 0; i < 9000; ++i) {
      order->next_text() += "{}";
      order->add("n" + std::to_string(i), false);
    }
  }
}

TEST(ListingOrder, NoneForATagWithoutACollation) { EXPECT_EQ(ListingOrder::for_locale("not a tag!"), nullptr); }

}  // namespace
}  // namespace velorin::workspace
