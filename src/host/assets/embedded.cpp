/*
 * Builds one shared table over the generated arrays on the first call, without copying the asset
 * data.
 */
#include "assets/asset_table.hpp"

namespace pq::assets {

const AssetTable& AssetTable::embedded() {
  static const AssetTable table(std::span<const EmbeddedAsset>(kEmbeddedAssets, kEmbeddedAssetCount),
                                std::span<const char* const>(kEmbeddedScriptHashes, kEmbeddedScriptHashCount));
  return table;
}

}  // namespace pq::assets
