#pragma once
// The part of libidn2's interface the URL parser calls, for the Windows
// build, where the system's IdnToAscii does the work (platform/idn2_win.cpp).
// The flags only say what libidn2 would do; the system applies its own
// UTS 46 processing whatever they are. Every refusal reads as
// IDN2_DISALLOWED, so the parser's label-by-label retry takes over.

#ifdef __cplusplus
extern "C" {
#endif

enum {
  IDN2_OK = 0,
  IDN2_MALLOC = -100,
  IDN2_DISALLOWED = -304,
  IDN2_HYPHEN_STARTEND = -308,
  IDN2_2HYPHEN = -306,
};

enum {
  IDN2_NFC_INPUT = 1,
  IDN2_TRANSITIONAL = 4,
  IDN2_NONTRANSITIONAL = 8,
  IDN2_NO_ALABEL_ROUNDTRIP = 256,
};

int idn2_to_ascii_8z(const char* input, char** output, int flags);
void idn2_free(void* ptr);

#ifdef __cplusplus
}
#endif
