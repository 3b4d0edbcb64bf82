#pragma once
// The web interface's built files, compiled into the program brotli-compressed,
// and how a request path of the app origin finds its file.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pq::assets {

struct EmbeddedAsset {
  const char* key;            // "/index.html", "/assets/index-1a2b3c4d.js", ...
  const unsigned char* data;  // brotli-compressed bytes in read-only data
  std::size_t compressed_size;
  std::size_t size;  // uncompressed
};

// Filled by the generated source (sorted by key).
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
extern const char* const kEmbeddedScriptHashes[];  // "'sha256-...'" per script, by key
extern const std::size_t kEmbeddedScriptHashCount;

class AssetTable {
 public:
  // `assets` must be sorted by key.
  AssetTable(std::span<const EmbeddedAsset> assets, std::span<const char* const> script_hashes);

  // The table compiled into this program (library pq_assets_embedded).
  static const AssetTable& embedded();

  // Exact, case-sensitive lookup; allocates nothing.
  const EmbeddedAsset* find(std::string_view key) const;
  // The decompressed bytes, or nothing when the key is unknown or the data is damaged.
  std::optional<std::string> get(std::string_view key) const;
  std::size_t size() const { return assets_.size(); }
  std::span<const EmbeddedAsset> entries() const { return assets_; }

  // The hash sources for a page's policy: every script hash, then the page's
  // inline-script hashes (our page has none).
  std::vector<std::string> script_hashes_for_page(std::string_view page_key) const;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const char* const> script_hashes_;
};

struct ServedAsset {
  std::string key;    // the key that was found
  std::string bytes;  // decompressed
  std::string content_type;
  bool is_page = false;  // an HTML page: send it with the policy header
};

// Turns a request path of the app origin into an asset: one trailing "/"
// dropped, percent-decoded (invalid UTF-8 becomes U+FFFD), empty means
// "index.html"; then the key, key + ".html", key + "/index.html" and finally
// "/index.html", so a client-side route gets the page.
std::optional<ServedAsset> resolve_app_request(const AssetTable& table, std::string_view path);

// The content type that follows a key's file extension.
std::string_view content_type_for(std::string_view key);

// Decompresses brotli data; nothing when it is damaged or larger than expected.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, std::size_t expected_size);

}  // namespace pq::assets
