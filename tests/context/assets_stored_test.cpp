// The Windows build embeds the page files as they are: each one is served
// whole, at its own size, by the same lookup.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "context/assets.h"

namespace velorin::context {
namespace {

TEST(StoredPage, EveryFileIsServedWholeAtItsSize) {
  std::size_t total = 0;
  for (const auto& asset : embedded_assets()) {
    auto found = find_asset(asset.key, embedded_assets());
    ASSERT_TRUE(found) << asset.key;
    EXPECT_EQ(found->bytes.size(), asset.size) << asset.key;
    EXPECT_EQ(asset.brotli.size(), asset.size) << asset.key << " is stored, not compressed";
    total += asset.size;
  }
  EXPECT_GT(total, 100'000u);
  auto page = resolve_asset("/");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->mime_type.rfind("text/html", 0), 0u) << page->mime_type;
  std::ifstream in(std::string(VELORIN_PAGE_DIR) + "/index.html", std::ios::binary);
  std::ostringstream on_disk;
  on_disk << in.rdbuf();
  EXPECT_EQ(page->bytes, on_disk.str());
  EXPECT_EQ(resolve_asset("/no/such/file.js")->bytes, page->bytes) << "a path that names no file gets the page";
}

}  // namespace
}  // namespace velorin::context
