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

  void append_key(std::string& out, std::string_view utf8) override {
    if (wide_.size() < utf8.size() + 1) wide_.resize(utf8.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Ill-formed bytes read as U+FFFD, as the page's decoder reads them.
    u_strFromUTF8WithSub(wide_.data(), static_cast<int32_t>(wide_.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(length) * 4 + 16);
    int32_t room = static_cast<int32_t>(out.size() - at);
    int32_t need = ucol_getSortKey(collator_, wide_.data(), length, reinterpret_cast<uint8_t*>(out.data() + at), room);
    if (need > room) {
      out.resize(at + static_cast<std::size_t>(need));
      need = ucol_getSortKey(collator_, wide_.data(), length, reinterpret_cast<uint8_t*>(out.data() + at), need);
    }
    // The key ends with a zero byte, left out so a prefix sorts first.
    out.resize(at + static_cast<std::size_t>(need > 0 ? need - 1 : 0));
  }

 private:
  UCollator* collator_;
  std::vector<UChar> wide_;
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
