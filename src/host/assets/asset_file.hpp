#pragma once
// Opening the file of an asset-protocol request once the scope admitted it.
#include <cstdint>
#include <filesystem>
#include <utility>

#include "core/result.hpp"

namespace pq::assets {

// An open descriptor of a regular file, closed with the object unless
// released.
class AssetFile {
 public:
  AssetFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  AssetFile(AssetFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  AssetFile& operator=(AssetFile&&) = delete;
  AssetFile(const AssetFile&) = delete;
  ~AssetFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  // Hands the descriptor over; the caller closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  std::uint64_t size_;
};

// Opens `resolved`, the real path that the scope check resolved, for reading.
// Every component is opened without following a symbolic link, so a link put
// in the place of the file or of one of its folders after the check is
// refused instead of followed. Only a regular file opens: a FIFO, socket or
// device would block the reader or never end. Opening never waits.
Result<AssetFile> open_asset_file(const std::filesystem::path& resolved);

}  // namespace pq::assets
