#pragma once
// An asset table built in a test from plain texts, brotli-compressed the same
// way the build embeds the web interface.
#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"
#include "core/encoding.hpp"
#include "core/hash.hpp"

namespace pq::testing {

class AssetFixture {
 public:
  AssetFixture(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [key, text] : files) add(key, text);
  }
  void add(const std::string& key, const std::string& text) {
    std::size_t n = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::string packed(n, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &n, reinterpret_cast<uint8_t*>(packed.data()));
    packed.resize(n);
    keys_.push_back(key);
    blobs_.push_back(packed);
    entries_.push_back(
        {keys_.back().c_str(), reinterpret_cast<const unsigned char*>(blobs_.back().data()), n, text.size()});
    std::sort(entries_.begin(), entries_.end(), [](const assets::EmbeddedAsset& a, const assets::EmbeddedAsset& b) {
      return std::string_view(a.key) < b.key;
    });
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) {
      hash_texts_.push_back("'sha256-" + base64_encode(sha256(text)) + "'");
    }
    hashes_.clear();
    for (const auto& h : hash_texts_) hashes_.push_back(h.c_str());
  }
  assets::AssetTable table() const { return assets::AssetTable(entries_, hashes_); }

 private:
  std::deque<std::string> keys_;
  std::deque<std::string> blobs_;
  std::deque<std::string> hash_texts_;
  std::vector<assets::EmbeddedAsset> entries_;
  std::vector<const char*> hashes_;
};

}  // namespace pq::testing
