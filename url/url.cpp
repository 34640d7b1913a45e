#include "url/url.h"

#include <algorithm>
#include <array>

#include <idn2.h>

#include "platform/text.h"

namespace velorin::url {
namespace {

// ---- code point classes --------------------------------------------------

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- percent-encode sets (bytes >= 0x80 are in every set) ----------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::Component:
      return in_set(c, EncodeSet::Userinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
    case EncodeSet::Form:
      return in_set(c, EncodeSet::Component) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
  }
  return true;
}

void append_percent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_set(c, set)) append_percent(out, c);
  else out += static_cast<char>(c);
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) append_encoded(out, c, set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}



// ---- schemes ---------------------------------------------------------------

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

// ---- IPv4 ------------------------------------------------------------------

// Numbers larger than 2^32 only matter as "too large", so they saturate.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    value = std::min(kCap, value * radix + d);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- IPv6 ------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          if (v4 == -1) v4 = number;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + number;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    do { hex.insert(hex.begin(), kHex[v & 0xF]); v >>= 4; } while (v);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- hosts -----------------------------------------------------------------

// libidn2 adds IDNA2008's code point tables and hyphen rules to UTS 46,
// while URLs follow UTS 46 alone (symbols such as U+2603 are valid there and
// CheckHyphens is off). A domain it refuses is therefore redone label by
// label below, stepping around just those additions.

constexpr std::uint64_t kPunyBase = 36, kPunyTmin = 1, kPunyTmax = 26;

std::uint64_t punycode_adapt(std::uint64_t delta, std::uint64_t points, bool first) {
  delta = first ? delta / 700 : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > ((kPunyBase - kPunyTmin) * kPunyTmax) / 2) {
    delta /= kPunyBase - kPunyTmin;
    k += kPunyBase;
  }
  return k + (kPunyBase - kPunyTmin + 1) * delta / (delta + 38);
}

std::uint64_t punycode_threshold(std::uint64_t k, std::uint64_t bias) {
  return k <= bias ? kPunyTmin : (k >= bias + kPunyTmax ? kPunyTmax : k - bias);
}

// RFC 3492 for one label of code points.
std::string punycode_encode(const std::vector<char32_t>& cps) {
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  std::string out;
  for (char32_t c : cps)
    if (c < 0x80) out += static_cast<char>(c);
  const std::uint64_t basic = out.size();
  if (basic > 0) out += '-';
  std::uint64_t n = 0x80, delta = 0, bias = 72, handled = basic;
  while (handled < cps.size()) {
    std::uint64_t m = UINT64_MAX;
    for (char32_t c : cps)
      if (c >= n && c < m) m = c;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : cps) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint64_t k = kPunyBase;; k += kPunyBase) {
        std::uint64_t t = punycode_threshold(k, bias);
        if (q < t) break;
        out += digit(t + (q - t) % (kPunyBase - t));
        q = (q - t) / (kPunyBase - t);
      }
      out += digit(q);
      bias = punycode_adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// The inverse; libidn2's own decoder refuses basic code points other than
// letters, digits and hyphens, which URL hosts may hold.
std::optional<std::vector<char32_t>> punycode_decode(std::string_view in) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  if (auto dash = in.rfind('-'); dash != std::string_view::npos) {
    for (char c : in.substr(0, dash)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(c));
    }
    pos = dash + 1;
  }
  constexpr std::uint64_t kMax = 0x10FFFF;
  std::uint64_t n = 0x80, i = 0, bias = 72;
  while (pos < in.size()) {
    std::uint64_t old_i = i, w = 1;
    const std::uint64_t limit = (kMax + 1) * (out.size() + 1);  // past it the code point leaves Unicode
    for (std::uint64_t k = kPunyBase;; k += kPunyBase) {
      if (pos >= in.size()) return std::nullopt;
      char c = in[pos++];
      std::uint64_t d;
      if (c >= 'a' && c <= 'z') d = c - 'a';
      else if (c >= 'A' && c <= 'Z') d = c - 'A';
      else if (c >= '0' && c <= '9') d = c - '0' + 26;
      else return std::nullopt;
      if (d != 0 && w > (limit - i) / d) return std::nullopt;
      i += d * w;
      std::uint64_t t = punycode_threshold(k, bias);
      if (d < t) break;
      w = std::min(w * (kPunyBase - t), limit + 1);
    }
    bias = punycode_adapt(i - old_i, out.size() + 1, old_i == 0);
    n += i / (out.size() + 1);
    i %= out.size() + 1;
    if (n > kMax || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

// Well-formed UTF-8 (checked by the caller) to code points and back.
std::vector<char32_t> utf8_code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

std::string utf8_text(const std::vector<char32_t>& cps) {
  std::string text;
  for (char32_t c : cps) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

bool all_ascii(const std::vector<char32_t>& cps) {
  return std::all_of(cps.begin(), cps.end(), [](char32_t c) { return c < 0x80; });
}

std::optional<std::string> idn2_ascii(const std::string& text, int flags, int* rc_out = nullptr) {
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(text.c_str(), &out, flags);
  if (rc_out) *rc_out = rc;
  std::optional<std::string> result;
  if (rc == IDN2_OK && out != nullptr) result = ascii_lower(out);
  idn2_free(out);
  return result;
}

// One label that is not plain ASCII.
std::optional<std::string> unicode_label_to_ascii(const std::string& label) {
  if (label.size() >= 4 && iequals(label.substr(0, 4), "xn--")) return std::nullopt;  // never valid punycode
  // The round trip libidn2 makes would go through its strict decoder.
  constexpr int kNontransitional = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP;
  constexpr int kTransitional = IDN2_TRANSITIONAL | IDN2_NFC_INPUT | IDN2_NO_ALABEL_ROUNDTRIP;
  int rc = IDN2_OK;
  if (auto done = idn2_ascii(label, kNontransitional, &rc)) return done;
  if (rc != IDN2_DISALLOWED && rc != IDN2_HYPHEN_STARTEND && rc != IDN2_2HYPHEN) return std::nullopt;
  // Transitional processing skips the IDNA2008 tables and maps like the
  // non-transitional one except for the deviation characters.
  for (std::string_view deviation : {"\u00DF", "\u03C2", "\u200C", "\u200D"})
    if (label.find(deviation) != std::string::npos) return std::nullopt;
  // It skips the bidi rule too, so right-to-left labels get no second try.
  auto cps = utf8_code_points(label);
  if (std::any_of(cps.begin(), cps.end(), [](char32_t c) {
        return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC) ||
               (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
      })) {
    return std::nullopt;
  }
  if (auto done = idn2_ascii(label, kTransitional, &rc)) return done;
  if (rc != IDN2_HYPHEN_STARTEND && rc != IDN2_2HYPHEN) return std::nullopt;
  // Every other rule (a leading combining mark, say) still has to hold.
  std::string dehyphenated = label;
  std::replace(dehyphenated.begin(), dehyphenated.end(), '-', 'a');
  if (!idn2_ascii(dehyphenated, kTransitional)) return std::nullopt;
  // Guard letters keep the label's own hyphens off the ends and off
  // positions 3 and 4; the mapped label is then encoded here.
  auto guarded = idn2_ascii("aaaa" + label + "a", kTransitional);
  if (!guarded || !guarded->starts_with("xn--")) return std::nullopt;
  auto mapped = punycode_decode(std::string_view(*guarded).substr(4));
  if (!mapped || mapped->size() < 5 || !std::all_of(mapped->begin(), mapped->begin() + 4, [](char32_t c) { return c == 'a'; }) ||
      mapped->back() != 'a') {
    return std::nullopt;
  }
  std::vector<char32_t> inner(mapped->begin() + 4, mapped->end() - 1);
  if (all_ascii(inner)) return ascii_lower(utf8_text(inner));
  return "xn--" + punycode_encode(inner);
}

std::optional<std::string> label_to_ascii(std::string_view label) {
  bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return unicode_label_to_ascii(std::string(label));
  std::string lowered = ascii_lower(label);
  if (!lowered.starts_with("xn--")) return lowered;
  // An A-label holds when its decoded text encodes back to it.
  auto cps = punycode_decode(std::string_view(lowered).substr(4));
  if (!cps || all_ascii(*cps)) return std::nullopt;
  auto again = unicode_label_to_ascii(utf8_text(*cps));
  if (!again || *again != lowered) return std::nullopt;
  return lowered;
}

// Labels end at "." and at the three full stops UTS 46 maps to it.
std::optional<std::string> domain_to_ascii_by_label(std::string_view domain) {
  static constexpr std::string_view kStops[] = {"\u3002", "\uFF0E", "\uFF61"};
  std::string out;
  std::size_t start = 0, i = 0;
  auto close_label = [&](std::size_t end) -> bool {
    auto label = label_to_ascii(domain.substr(start, end - start));
    if (!label) return false;
    out += *label;
    return true;
  };
  while (i < domain.size()) {
    std::size_t stop = 0;
    if (domain[i] == '.') stop = 1;
    for (std::string_view s : kStops)
      if (domain.substr(i, s.size()) == s) stop = s.size();
    if (stop == 0) {
      ++i;
      continue;
    }
    if (!close_label(i)) return std::nullopt;
    out += '.';
    i += stop;
    start = i;
  }
  if (!close_label(domain.size())) return std::nullopt;
  return out;
}

// A host's domain to ASCII: an ASCII domain is only lower-cased, any other
// goes through UTS 46 ToASCII, non-transitional, CheckHyphens off and STD3
// rules off (libidn2 still refuses a label over 63 bytes once encoded).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string result;
  if (ascii) {
    // Its "xn--" labels are neither decoded nor checked: one that is not
    // valid Punycode, or is empty after the prefix, stays as written.
    result = ascii_lower(domain);
  } else {
    // libidn2 reads a C string; a NUL would silently cut the domain short.
    if (domain.find('\0') != std::string::npos) return std::nullopt;
    auto ascii_form = idn2_ascii(domain, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (!ascii_form) ascii_form = domain_to_ascii_by_label(domain);
    if (!ascii_form) return std::nullopt;
    result = std::move(*ascii_form);
  }
  if (result.empty()) return std::nullopt;
  for (unsigned char c : result)
    if (forbidden_domain(c)) return std::nullopt;
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (not_special) {
    for (unsigned char c : input)
      if (forbidden_host(c)) return std::nullopt;
    return encode(input, EncodeSet::C0Control);
  }
  std::string domain = percent_decode(input);
  if (!platform::is_valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- the basic URL parser ----------------------------------------------------

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
  Hostname, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
  None,
};

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool includes_credentials(const Url& u) { return !u.username_.empty() || !u.password_.empty(); }

void shorten_path(Url& u) {
  if (u.scheme_ == "file" && u.path_.size() == 1 && normalized_windows_drive_letter(u.path_[0])) return;
  if (!u.path_.empty()) u.path_.pop_back();
}

enum class Outcome { Done, Failure };

// Runs the state machine over `raw` into `url`. With an override state it
// edits an existing URL the way the setters need; stopping early keeps what
// was already set.
Outcome basic_parse(std::string_view raw, const Url* base, Url& url, State override_state) {
  const bool has_override = override_state != State::None;
  std::string input = platform::utf8_sanitize(raw);
  if (!has_override) {
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    std::size_t b = 0, e = input.size();
    while (b < e && c0_or_space(input[b])) ++b;
    while (e > b && c0_or_space(input[e - 1])) --e;
    input = input.substr(b, e - b);
  }
  std::erase_if(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });

  State state = has_override ? override_state : State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t p = 0;
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < n) ? static_cast<unsigned char>(input[i]) : kEof;
  };

  for (;; ++p) {
    const int c = at(p);
    const bool special = url.is_special();
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else if (!has_override) {
          state = State::NoScheme;
          --p;
        } else {
          return Outcome::Failure;
        }
        break;

      case State::Scheme:
        if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          if (has_override) {
            if (special != special_scheme(buffer)) return Outcome::Done;
            if ((includes_credentials(url) || url.port_) && buffer == "file") return Outcome::Done;
            if (url.scheme_ == "file" && url.host_ && url.host_->empty()) return Outcome::Done;
          }
          url.scheme_ = buffer;
          if (has_override) {
            if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
            return Outcome::Done;
          }
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (url.is_special() && base && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path_ = true;
            url.path_ = {""};
            state = State::OpaquePath;
          }
        } else if (!has_override) {
          buffer.clear();
          state = State::NoScheme;
          p = -1;
        } else {
          return Outcome::Failure;
        }
        break;

      case State::NoScheme:
        if (!base || (base->opaque_path_ && c != '#')) return Outcome::Failure;
        if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = true;
          url.path_ = base->path_;
          url.query_ = base->query_;
          url.fragment_ = "";
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme_ = base->scheme_;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return Outcome::Failure;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
      case State::Hostname:
        if (has_override && url.scheme_ == "file") {
          --p;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return Outcome::Failure;
          if (override_state == State::Hostname) return Outcome::Done;
          auto host = parse_host(buffer, !special);
          if (!host) return Outcome::Failure;
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return Outcome::Failure;
          if (has_override && buffer.empty() && (includes_credentials(url) || url.port_))
            return Outcome::Done;
          auto host = parse_host(buffer, !special);
          if (!host) return Outcome::Failure;
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::PathStart;
          if (has_override) return Outcome::Done;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || has_override) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return Outcome::Failure;
            }
            if (default_port(url.scheme_) == port) url.port_.reset();
            else url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
            if (has_override) return Outcome::Done;
          }
          if (has_override) return Outcome::Failure;
          state = State::PathStart;
          --p;
        } else {
          return Outcome::Failure;
        }
        break;

      case State::File:
        url.scheme_ = "file";
        url.host_ = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(p))) shorten_path(url);
            else url.path_.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(p)) && !base->path_.empty() &&
                normalized_windows_drive_letter(base->path_[0]))
              url.path_.push_back(base->path_[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!has_override && windows_drive_letter(buffer)) {
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_ = "";
            if (has_override) return Outcome::Done;
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return Outcome::Failure;
            if (*host == "localhost") host = "";
            url.host_ = std::move(*host);
            if (has_override) return Outcome::Done;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!has_override && c == '?') {
          url.query_ = "";
          state = State::Query;
        } else if (!has_override && c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        } else if (has_override && !url.host_) {
          url.path_.push_back("");
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || (!has_override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          if (double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path_.push_back("");
          } else if (single_dot(buffer) && !slash) {
            url.path_.push_back("");
          } else if (!single_dot(buffer)) {
            if (url.scheme_ == "file" && url.path_.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (c == ' ' && (at(p + 1) == '?' || at(p + 1) == '#')) {
          // Encoded, so the path keeps its spaces when the query or
          // fragment is later removed and the URL serialised again.
          url.path_[0] += "%20";
        } else if (c != kEof) {
          append_encoded(url.path_[0], static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if ((!has_override && c == '#') || c == kEof) {
          *url.query_ += encode(buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;

      case State::None:
        return Outcome::Failure;
    }
    if (p >= n) break;
  }
  return Outcome::Done;
}

}  // namespace

// ---- Url -------------------------------------------------------------------

bool Url::is_special() const { return special_scheme(scheme_); }

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::scheme() const { return scheme_; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }
std::string Url::host() const { return host_.value_or(""); }
std::optional<std::uint16_t> Url::port() const { return port_; }

std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? "" : path_[0];
  std::string out;
  for (const auto& segment : path_) out += "/" + segment;
  return out;
}

std::string Url::search() const { return (query_ && !query_->empty()) ? "?" + *query_ : ""; }
std::string Url::hash() const { return (fragment_ && !fragment_->empty()) ? "#" + *fragment_ : ""; }

void Url::set_scheme(std::string_view value) {
  basic_parse(std::string(value) + ":", nullptr, *this, State::SchemeStart);
}

void Url::set_host(std::string_view value) {
  if (opaque_path_) return;
  basic_parse(value, nullptr, *this, State::Host);
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  path_.clear();
  basic_parse(value, nullptr, *this, State::PathStart);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    // An opaque path never ends in a raw space (the parser encodes the one
    // before "?" or "#"), so dropping the query leaves it as it is.
    query_.reset();
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  query_ = "";
  basic_parse(value, nullptr, *this, State::Query);
}

namespace {
bool tuple_origin(const Url& u) {
  return u.scheme_ == "http" || u.scheme_ == "https" || u.scheme_ == "ws" || u.scheme_ == "wss" ||
         u.scheme_ == "ftp";
}
}  // namespace

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (!tuple_origin(*this)) return "null";
  std::string out = scheme_ + "://" + host();
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  Url url;
  if (basic_parse(input, base, url, State::None) == Outcome::Failure)
    return std::nullopt;
  return url;
}

bool same_origin(const Url& a, const Url& b) {
  std::string oa = a.origin();
  return oa != "null" && oa == b.origin();
}

std::string percent_encode_path_segment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '/' || c == '%' || c == '\\') append_percent(out, c);
    else append_encoded(out, c, EncodeSet::Path);
  }
  return out;
}

std::string form_urlencode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == ' ') out += '+';
    else append_encoded(out, c, EncodeSet::Form);
  }
  return out;
}

std::string encode_query_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_urlencode(name) + "=" + form_urlencode(value);
  }
  return out;
}

std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace velorin::url
