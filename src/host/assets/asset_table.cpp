#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace pq::assets {

namespace {
constexpr std::string_view kTarget = "pylora_quenfel_desktop_lib::assets";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets, std::span<const char* const> script_hashes)
    : assets_(assets), script_hashes_(script_hashes) {}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return std::string_view(a.key) < k; });
  if (it == assets_.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* a = find(key);
  if (!a) return std::nullopt;
  return brotli_decompress({a->data, a->compressed_size}, a->size);
}

std::vector<std::string> AssetTable::script_hashes_for_page(std::string_view) const {
  return {script_hashes_.begin(), script_hashes_.end()};
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, std::size_t expected_size) {
  std::string out(expected_size, '\0');
  std::size_t out_size = expected_size;
  if (expected_size == 0) {
    // An empty file still decodes to nothing; give the decoder a byte of room.
    out.resize(1);
    out_size = 1;
  }
  auto rc = BrotliDecoderDecompress(data.size(), data.data(), &out_size, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != expected_size) return std::nullopt;
  out.resize(out_size);
  return out;
}

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},    {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".txt", "text/plain"},   {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  std::string lower = to_lower_ascii(key);
  for (const auto& k : kKinds)
    if (ends_with(lower, k.ext)) return k.type;
  return "application/octet-stream";
}

std::optional<ServedAsset> resolve_app_request(const AssetTable& table, std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Percent-decoding cannot fail here: a broken escape stays as it is.
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      auto byte = percent_decode(path.substr(i, 3));
      if (byte) {
        decoded += *byte;
        i += 2;
        continue;
      }
    }
    decoded += path[i];
  }
  decoded = utf8_lossy(decoded);
  if (decoded.empty())
    decoded = "index.html";
  else if (decoded.front() == '/')
    decoded.erase(0, 1);

  const std::string base = "/" + decoded;
  const std::string candidates[] = {base, base + ".html", base + "/index.html", "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    const EmbeddedAsset* a = table.find(candidates[i]);
    if (!a) continue;
    if (i > 0) log::debug(kTarget, "[assets] {} served as {}", base, candidates[i]);
    auto bytes = brotli_decompress({a->data, a->compressed_size}, a->size);
    if (!bytes) {
      log::error(kTarget, "[assets] embedded asset {} is damaged", candidates[i]);
      return std::nullopt;
    }
    ServedAsset out;
    out.key = candidates[i];
    out.bytes = std::move(*bytes);
    out.content_type = std::string(content_type_for(out.key));
    out.is_page = ends_with(out.key, ".html");
    return out;
  }
  return std::nullopt;
}

}  // namespace pq::assets
