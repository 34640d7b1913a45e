/*
 * Serves the embedded web files by request path. resolve_asset decodes and trims the path, then
 * tries a series of candidate names; key_of turns each into the form of a table key, and
 * find_asset looks it up and unpacks the bytes. How they are unpacked is settled at build time:
 * Brotli by default, a plain copy when VELORIN_ASSETS_STORED is defined. Nothing is cached, so
 * each successful lookup unpacks the file again.
 */
#include "context/assets.h"

#include <algorithm>
#include <array>

#ifndef VELORIN_ASSETS_STORED
#include <brotli/decode.h>
#endif

#include "platform/text.h"

namespace velorin::context {
namespace {

// -1 marks a character that is no hex digit, which percent_decode uses to leave the "%" alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" becomes the byte; a "%" not followed by two hex digits stays as is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The bound is tested first, so a "%" near the end is copied without reading past the text.
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, "A". Decoded bytes are not looked at again, so "%2541" ends
      // as "%41".
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}



// "/" followed by the path's non-empty components joined with "/".
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Equal positions mean an empty component, which is skipped: "a//b/" becomes "/a/b".
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

#ifdef VELORIN_ASSETS_STORED
// The Windows build embeds the files uncompressed: Debian builds no Brotli
// decoder for mingw.
std::optional<std::string> decompress(std::span<const std::uint8_t> stream) {
  return std::string(reinterpret_cast<const char*>(stream.data()), stream.size());
}
#else
// Decompresses through small working buffers into an output that starts at
// the compressed length and grows; an undecodable stream yields nothing.
std::optional<std::string> decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::array<std::uint8_t, 4096> buffer;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult result;
  do {
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the part of the buffer filled in this round is valid; 10,000 bytes arrive as 4096, 4096
    // and 1808.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream's end also make it invalid.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}
#endif

}  // namespace

std::optional<Asset> find_asset(std::string_view key, AssetTable table) {
  auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return a.key == key; });
  if (it == table.end()) return std::nullopt;
  auto bytes = decompress(it->brotli);
  // An entry that cannot be unpacked looks the same as a missing one, so resolve_asset goes on to
  // its next candidate.
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), std::string(it->mime_type)};
}

std::expected<Asset, std::string> resolve_asset(std::string_view request, AssetTable table) {
  if (request.ends_with('/')) request.remove_suffix(1);
  // Cleaned up after decoding, because the decoded bytes need not form valid UTF-8.
  std::string path = platform::utf8_sanitize(percent_decode(request));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and last "/index.html". An unknown
  // path therefore gets the start page, and the error below is reached only if that page cannot be
  // had either.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (auto asset = find_asset(key_of(candidate), table)) return std::move(*asset);
  }
  return std::unexpected("asset not found: " + path);
}

std::expected<Asset, std::string> resolve_asset(std::string_view path) {
  return resolve_asset(path, embedded_assets());
}

std::vector<std::string> asset_keys() {
  std::vector<std::string> keys;
  // Copies the keys in table order without unpacking any file.
  for (const auto& asset : embedded_assets()) keys.emplace_back(asset.key);
  return keys;
}

}  // namespace velorin::context
