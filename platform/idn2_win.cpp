// IDNA for the Windows build (platform/windows/idn2.h): the system's
// IdnToAscii, without the STD3 rules (URLs allow more than host names do)
// and with unassigned code points refused, as UTS 46 refuses them.
#include "platform/windows/idn2.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "platform/wide.h"

extern "C" int idn2_to_ascii_8z(const char* input, char** output, int) {
  using namespace velorin::platform;
  *output = nullptr;
  std::string_view text(input);
  if (!is_valid_utf8(text)) return IDN2_DISALLOWED;
  std::wstring wide = to_wide(text);
  int n = ::IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
  if (n <= 0) return IDN2_DISALLOWED;
  std::wstring ascii(static_cast<std::size_t>(n), L'\0');
  n = ::IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), ascii.data(), n);
  if (n <= 0) return IDN2_DISALLOWED;
  ascii.resize(static_cast<std::size_t>(n));
  std::string out = from_wide(ascii);
  *output = static_cast<char*>(std::malloc(out.size() + 1));
  if (*output == nullptr) return IDN2_MALLOC;
  std::memcpy(*output, out.c_str(), out.size() + 1);
  return IDN2_OK;
}

extern "C" void idn2_free(void* ptr) { std::free(ptr); }
