#pragma once
// The embedded front-end files: the page markup, its script and the
// picture, stored Brotli-compressed in the executable and decompressed on
// every request.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::context {

// One row of the table the build generates (keys are "/" plus the path).
struct EmbeddedAsset {
  std::string_view key;                   // "/index.html"
  std::span<const std::uint8_t> brotli;   // one Brotli stream
  std::size_t size;                       // decompressed bytes
  std::string_view mime_type;
};

using AssetTable = std::span<const EmbeddedAsset>;

// The table built into this program, ordered by key.
AssetTable embedded_assets();

struct Asset {
  std::string bytes;
  std::string mime_type;
};

// Serves a request path of the web view: a path that names no file gets
// the page markup; the error text is "asset not found: " and the path.
std::expected<Asset, std::string> resolve_asset(std::string_view path);
std::expected<Asset, std::string> resolve_asset(std::string_view path, AssetTable table);

// Exact-key lookup, decompressed; nothing when absent or undecodable.
std::optional<Asset> find_asset(std::string_view key, AssetTable table);

// The keys of the embedded files, in table order.
std::vector<std::string> asset_keys();

}  // namespace velorin::context
