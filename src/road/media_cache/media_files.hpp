#pragma once
// What the media cache's parts share: the table's lookup, the test of a
// copy's file, the asset addresses' encoding, when a list of lookups reads
// everything at once, and the media folder's listing.
#include <dirent.h>

#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/position_index.hpp"
#include "core/text_pile.hpp"
#include "core/white_space.hpp"
#include "media_cache/media_cache.hpp"

namespace pq::media {

namespace detail {

namespace fs = std::filesystem;

inline constexpr std::string_view kLookupMedia = "SELECT local_path FROM media_cache WHERE url_or_key = ?1";

bool regular_file_at(const fs::path& p);

// The size of BYTES percent-encoded: every byte not kept takes three.
std::size_t percent_encoded_size(std::string_view bytes);

// Letters, digits and "-._~" are kept; every other byte is percent-encoded.
void append_percent_encoded(std::string& out, std::string_view bytes);

// Asset and file addresses and blank texts are shown as they are. A text
// that begins with a printable ASCII character is not blank.
inline bool needs_lookup(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text.front());
  const bool blank = first > 0x20 && first < 0x7F ? false : trim_white_space(text).empty();
  return !blank && !is_asset_address(text) && !is_file_address(text);
}

// From this many lookups on, the whole media table and the media folder are
// read once instead of one row and one file at a time.
inline constexpr std::size_t kListedLookups = 64;

// Where the media folder's files lie, and the asset address of a file in
// it: the folder's part encoded once for all its files.
class FolderAddresses {
 public:
  explicit FolderAddresses(const fs::path& dir) : prefix_(dir.native() + "/") {
    append_local_media_url(url_prefix_, prefix_);
  }

  // The name of PATH when it lies directly in the folder, else nothing.
  std::optional<std::string_view> name_in_folder(std::string_view path) const {
    if (!path.starts_with(prefix_)) return std::nullopt;
    const std::string_view name = path.substr(prefix_.size());
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return std::nullopt;
    return name;
  }

  // The folder's part of its files' asset addresses.
  std::string_view url_prefix() const { return url_prefix_; }
  std::size_t prefix_size() const { return prefix_.size(); }

  // The asset address of the local file PATH.
  void append_url(std::string& out, std::string_view path) const {
    if (!path.starts_with(prefix_)) {
      append_local_media_url(out, path);
      return;
    }
    out += url_prefix_;
    append_percent_encoded(out, path.substr(prefix_.size()));
  }

 private:
  std::string prefix_;
  std::string url_prefix_;
};

}  // namespace detail

// The names in the media folder and their kinds, read in one pass.
struct MediaLookup::Listing {
  explicit Listing(const std::filesystem::path& dir);
  static std::future<std::unique_ptr<Listing>> start(const std::filesystem::path& dir);

  // Indexes the names by themselves, for find, and tells which need no
  // percent-encoding.
  void index();
  // What the folder told of NAME: its kind, and whether the name needs no
  // percent-encoding; none when it does not list it.
  struct Found {
    unsigned char kind = DT_UNKNOWN;
    bool plain = false;
  };
  std::optional<Found> find(std::string_view name) const;

  bool read = false;
  TextPile names;
  std::vector<unsigned char> kinds;  // by name, as the folder told them
  PositionIndex by_name;             // once indexed; the first of each name
  std::vector<unsigned char> plain;  // by name, once indexed: needs no percent-encoding
};

}  // namespace pq::media
