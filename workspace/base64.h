#pragma once
// Base64 of file contents crossing the bridge: standard alphabet, "="
// padding. The decoder is strict: missing or extra padding, foreign bytes
// and non-zero trailing bits are refused with the texts the page shows.

#include <expected>
#include <string>
#include <string_view>

namespace velorin::workspace {

std::string base64_encode(std::string_view bytes);

// Errors: "Invalid symbol {byte}, offset {n}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {n}.", "Invalid padding".
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace velorin::workspace
