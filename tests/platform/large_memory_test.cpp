#include "platform/large_memory.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mman.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace velorin::platform {
namespace {

constexpr std::uintptr_t kPage = kHugePageSize;

// Only whole pages inside the range, and all of them: advice past either
// end would reach memory another allocation owns.
TEST(HugePages, SpanIsTheWholePagesInsideTheRange) {
  struct Case {
    std::uintptr_t begin;
    std::size_t size;
    AddressSpan span;
  };
  const std::vector<Case> cases = {
      {4 * kPage, 3 * kPage, {4 * kPage, 7 * kPage}},              // aligned at both ends
      {4 * kPage + 16, 5 * kPage, {5 * kPage, 9 * kPage}},          // a malloc header's offset
      {4 * kPage - 1, kPage + 2, {4 * kPage, 5 * kPage}},           // one page with a byte on either side
      {4 * kPage + 1, kPage, {}},                                  // a page's length, no whole page
      {4 * kPage, kPage - 1, {}},                                  // a byte short
      {4 * kPage, 0, {}},
      {UINTPTR_MAX - kPage, 2 * kPage, {}},                         // would wrap
      {UINTPTR_MAX / kPage * kPage - kPage, kPage, {UINTPTR_MAX / kPage * kPage - kPage, UINTPTR_MAX / kPage * kPage}},
  };
  for (const Case& c : cases) {
    AddressSpan span = huge_pages_within(c.begin, c.size);
    if (c.span.begin == c.span.end) {
      EXPECT_EQ(span.begin, span.end) << c.begin << "+" << c.size;
    } else {
      EXPECT_EQ(span, c.span) << c.begin << "+" << c.size;
    }
  }
  // Around page edges: inside, aligned, and no whole page left out.
  for (std::uintptr_t begin = 8 * kPage - 4096; begin <= 8 * kPage + 4096; begin += 511) {
    for (std::size_t size = 0; size <= 3 * kPage + 8192; size += 4093) {
      AddressSpan span = huge_pages_within(begin, size);
      if (span.begin == span.end) {
        EXPECT_LT(size, 2 * kPage) << begin << "+" << size;  // at least one page fits in two pages' length
        continue;
      }
      EXPECT_GE(span.begin, begin);
      EXPECT_LE(span.end, begin + size);
      EXPECT_EQ(span.begin % kPage, 0u);
      EXPECT_EQ(span.end % kPage, 0u);
      EXPECT_LT(span.begin - begin, kPage);
      EXPECT_LT(begin + size - span.end, kPage);
    }
  }
}

#ifndef _WIN32
// The kernel's own record of the advice: the mapping's parts marked "hg" in
// /proc/self/smaps are the whole pages within the range, and a range below
// the threshold is left alone.
std::vector<AddressSpan> advised_parts(std::uintptr_t begin, std::uintptr_t end) {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<AddressSpan> parts;
  AddressSpan area;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (line.find("VmFlags:") == 0) {
      if (line.find(" hg") != std::string::npos && area.begin < end && area.end > begin) parts.push_back(area);
    } else if (head >> std::hex >> from >> dash >> to && dash == '-') {
      area = {from, to};
    }
  }
  return parts;
}

TEST(HugePages, AdviceCoversOnlyTheWholePagesInside) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  }
  const std::size_t length = 12 * kPage;
  void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t begin = base + 4096 + 16;
  const std::size_t size = 7 * kPage + 12345;

  advise_huge_pages(reinterpret_cast<void*>(base + 4096), kLargeMemoryMin - 1);
  EXPECT_TRUE(advised_parts(base, base + length).empty());

  advise_huge_pages(reinterpret_cast<void*>(begin), size);
  AddressSpan expected = huge_pages_within(begin, size);
  std::vector<AddressSpan> parts = advised_parts(base, base + length);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0], expected);
  EXPECT_GE(parts[0].begin, begin);
  EXPECT_LE(parts[0].end, begin + size);
  ::munmap(mapped, length);
}
#endif

}  // namespace
}  // namespace velorin::platform
