#include "context/package_type.h"

namespace velorin::context {
namespace {

constexpr std::size_t kTagLength = sizeof(kPackageTypeSlotTag) - 1;

struct Slot {
  char bytes[kTagLength + kPackageTypeRoom];
};

constexpr Slot unmarked_slot() {
  Slot slot{};
  for (std::size_t i = 0; i < kTagLength; ++i) slot.bytes[i] = kPackageTypeSlotTag[i];
  return slot;
}

// Volatile, so the compiler reads the bytes the packaging step wrote instead
// of the zeros it knows from here; kept even though nothing names it.
[[gnu::used]] const volatile Slot package_type_slot = unmarked_slot();

}  // namespace

std::string package_type() {
  std::string type;
  for (std::size_t i = kTagLength; i + 1 < sizeof(Slot::bytes); ++i) {
    char c = package_type_slot.bytes[i];
    if (c == '\0') break;
    type.push_back(c);
  }
  return type;
}

}  // namespace velorin::context
