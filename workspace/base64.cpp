/*
 * Turns bytes into padded Base64 text and back. Both directions pack a group into one integer,
 * four 6-bit symbols to three bytes, and the decoder finds symbol values in a table built from the
 * encoder's alphabet at compile time. Decoding runs whole quads first, then judges the final group
 * alone, since only there may padding stand; the first fault ends it with an error text instead of
 * partial output.
 */
#include "workspace/base64.h"

#include <array>
#include <cstdint>

namespace velorin::workspace {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  // Zero is the value of "A", so unset slots need a marker outside 0..63.
  for (auto& v : t) v = kInvalid;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

// Plain char may be signed; without the cast a byte above 0x7F could index below the table.
std::uint8_t value_of(char c) { return kTable[static_cast<unsigned char>(c)]; }

std::string invalid_symbol(std::size_t offset, char c) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 0x3F];
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    // Missing bytes count as zero bits: "M" (0x4D) gives 19 and 16, hence "TQ==".
    std::uint32_t n = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(n >> 18) & 0x3F];
    out += kAlphabet[(n >> 12) & 0x3F];
    out += left == 2 ? kAlphabet[(n >> 6) & 0x3F] : kPad;
    out += kPad;
  }
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  const std::size_t rem = text.size() % 4;
  // A lone stray byte at the end (a newline, say) is named before anything else.
  if (rem == 1 && text.back() != kPad && value_of(text.back()) == kInvalid) {
    // For "TQ==" plus a newline this names offset 4; the quad loop would otherwise stop at the "="
    // at offset 2.
    return std::unexpected(invalid_symbol(text.size() - 1, text.back()));
  }
  // Whole quads before the last one can hold no padding; the last one
  // (complete or not) is checked on its own below.
  std::size_t body = text.size() - rem;
  // With no remainder the last full quad is held back, as it may end in padding.
  if (rem == 0 && body >= 4) body -= 4;

  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t v = value_of(text[i + k]);
      if (v == kInvalid) return std::unexpected(invalid_symbol(i + k, text[i + k]));
      n = n << 6 | v;
    }
    out += static_cast<char>(n >> 16);
    out += static_cast<char>(n >> 8 & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }

  std::array<std::uint8_t, 4> morsels{};
  std::size_t count = 0, pads = 0, first_pad = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < text.size(); ++k) {
    char c = text[body + k];
    if (c == kPad) {
      // One byte needs two symbols, so padding cannot come earlier.
      if (k < 2) return std::unexpected(invalid_symbol(body + k, c));
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    // The fault is placed at the first "=", not at the symbol after it: "TQ=A" reports offset 2.
    if (pads > 0) return std::unexpected(invalid_symbol(body + first_pad, kPad));
    std::uint8_t v = value_of(c);
    if (v == kInvalid) return std::unexpected(invalid_symbol(body + k, c));
    last_symbol = c;
    morsels[count++] = v;
  }
  if (!text.empty() && count < 2) return std::unexpected("Invalid input length: " + std::to_string(body + count));
  // Unpadded "TQ" ends here, with two symbols and no pads.
  if ((pads + count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  // Two, three or four symbols carry one, two or three bytes.
  std::size_t tail_bytes = count * 6 / 8;
  std::uint32_t n = std::uint32_t{morsels[0]} << 26 | std::uint32_t{morsels[1]} << 20 |
                    std::uint32_t{morsels[2]} << 14 | std::uint32_t{morsels[3]} << 8;
  // Masks the bits below the decoded bytes. "TR==" leaves a bit set there and is refused, so two
  // texts cannot decode to the same byte.
  std::uint32_t unused = tail_bytes == 0 ? ~0u : ~0u >> (tail_bytes * 8);
  if ((n & unused) != 0) {
    return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) +
                           ", offset " + std::to_string(body + count - 1) + ".");
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) out += static_cast<char>(n >> (24 - 8 * k) & 0xFF);
  return out;
}

}  // namespace velorin::workspace
