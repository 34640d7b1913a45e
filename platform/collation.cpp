#include "platform/collation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <vector>

namespace velorin::platform {
namespace {

class IcuCollation final : public Collation {
 public:
  explicit IcuCollation(UCollator* collator) : collator_(collator) {}
  ~IcuCollation() override { ucol_close(collator_); }
  IcuCollation(const IcuCollation&) = delete;
  IcuCollation& operator=(const IcuCollation&) = delete;

  std::string key(std::string_view utf8) const override {
    std::vector<UChar> wide(utf8.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Ill-formed bytes read as U+FFFD, as the page's decoder reads them.
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string();
    std::string out(length * 4 + 16, '\0');
    int32_t need = ucol_getSortKey(collator_, wide.data(), length, reinterpret_cast<uint8_t*>(out.data()),
                                   static_cast<int32_t>(out.size()));
    if (need > static_cast<int32_t>(out.size())) {
      out.resize(need);
      need = ucol_getSortKey(collator_, wide.data(), length, reinterpret_cast<uint8_t*>(out.data()), need);
    }
    // The key ends with a zero byte, left out so a prefix sorts first.
    out.resize(need > 0 ? need - 1 : 0);
    return out;
  }

 private:
  UCollator* collator_;
};

}  // namespace

std::unique_ptr<Collation> collation_for(std::string_view locale) {
  std::string tag(locale);
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t parsed = 0;
  uloc_forLanguageTag(tag.c_str(), name, sizeof name, &parsed, &status);
  if (U_FAILURE(status) || (!tag.empty() && parsed != static_cast<int32_t>(tag.size()))) return nullptr;
  status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(name, &status);
  if (U_FAILURE(status) || !collator) return nullptr;
  return std::make_unique<IcuCollation>(collator);
}

}  // namespace velorin::platform
