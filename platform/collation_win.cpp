// The system's own sort keys for the locale. They follow Windows' tables,
// not ICU's, so an order made here may differ from the page's in places;
// the page checks the order it is given and sorts again where it differs.
#include <windows.h>

#include "platform/collation.h"
#include "platform/wide.h"

namespace velorin::platform {
namespace {

class WindowsCollation final : public Collation {
 public:
  explicit WindowsCollation(std::wstring locale) : locale_(std::move(locale)) {}

  void append_key(std::string& out, std::string_view utf8) override {
    std::wstring wide = to_wide(utf8);
    if (wide.empty()) return;
    const wchar_t* name = locale_.empty() ? LOCALE_NAME_INVARIANT : locale_.c_str();
    int need = LCMapStringEx(name, LCMAP_SORTKEY, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                             nullptr, 0);
    if (need <= 0) return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(need));
    need = LCMapStringEx(name, LCMAP_SORTKEY, wide.data(), static_cast<int>(wide.size()),
                         reinterpret_cast<LPWSTR>(out.data() + at), need, nullptr, nullptr, 0);
    // The key ends with a zero byte, left out so a prefix sorts first.
    out.resize(at + static_cast<std::size_t>(need > 0 ? need - 1 : 0));
  }

 private:
  std::wstring locale_;
};

}  // namespace

std::unique_ptr<Collation> collation_for(std::string_view locale) {
  std::wstring name = to_wide(locale);
  if (!name.empty() && !IsValidLocaleName(name.c_str())) return nullptr;
  return std::make_unique<WindowsCollation>(std::move(name));
}

}  // namespace velorin::platform
