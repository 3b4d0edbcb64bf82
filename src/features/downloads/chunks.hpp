#pragma once
// Chunks of a build: resolving a manifest chunk, the digest of a file's chunk
// list, turning a staged chunk into its raw bytes (checked against both
// hashes, the zstd output capped) and checking an installed file against its
// chunk list. Plain synchronous functions without shared state.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hash.hpp"
#include "core/result.hpp"
#include "downloads/records.hpp"

namespace pq::downloads {

struct ResolvedChunk {
  std::string hash;            // SHA-256 of the stored form, 64 lower-case hex digits
  std::string raw_hash;        // SHA-256 of the raw form
  std::string encoding;        // lower-cased: "zstd", "identity" or empty
  std::uint64_t raw_size = 0;  // 0: not given
  bool operator==(const ResolvedChunk&) const = default;
};

// The most a chunk without a raw size may decode to.
inline constexpr std::uint64_t kMaxUnsizedChunkBytes = 256ull * 1024 * 1024;

std::string sha256_hex(std::string_view bytes);
bool is_hash_text(std::string_view text);

Result<ResolvedChunk> resolve_manifest_chunk(const ManifestChunk& chunk);
// The chunks of one file in order; the first invalid one ends it.
Result<std::vector<ResolvedChunk>> resolve_chunks(const std::vector<ManifestChunk>& chunks);
// SHA-256 hex of the chunks' stored hashes joined without separator.
std::string chunk_list_digest(const std::vector<ResolvedChunk>& chunks);

// Whether the stored bytes still need their hash checked: a chunk whose
// stored hash this run already checked (as it was written or read back) is
// not hashed a second time. Its raw hash is checked all the same.
enum class StoredHash { Check, AlreadyChecked };

// A staged chunk decoded piece by piece: stored bytes go in as they are read,
// raw bytes come out to `sink` as they are decoded (never more than the
// decoder's step at once), and `finish` checks, in this order, the stored
// hash, the encoding and the decoding (zstd output never beyond raw_size, or
// the fixed cap when that is 0), then the raw hash and the raw size. What
// reached the sink before a failure is not to be used.
class StreamingChunkDecoder {
 public:
  using Sink = std::function<Status(std::string_view raw)>;
  StreamingChunkDecoder(const ResolvedChunk& chunk, StoredHash stored_hash, Sink sink);
  ~StreamingChunkDecoder();
  StreamingChunkDecoder(const StreamingChunkDecoder&) = delete;
  StreamingChunkDecoder& operator=(const StreamingChunkDecoder&) = delete;

  // A failure of the sink ends the decoding at once; a fault in the data is
  // reported by `finish`, after the stored hash has had its say.
  Status feed(std::string_view stored);
  // The raw length on success.
  Result<std::uint64_t> finish();

 private:
  Status emit(std::string_view raw);

  const ResolvedChunk& chunk_;
  StoredHash stored_hash_;
  Sink sink_;
  Sha256 stored_sha_;
  Sha256 raw_sha_;
  std::uint64_t produced_ = 0;
  std::size_t hint_ = 0;              // zstd: not 0 while a frame is unfinished
  std::optional<std::string> fault_;  // first fault in the data
  struct Zstd;
  std::unique_ptr<Zstd> zstd_;
  // Decoder states this thread keeps for its next chunks.
  static std::vector<std::unique_ptr<Zstd>>& spare_zstd();
};

// Reads an installed file one chunk at a time against its manifest entry and
// answers the number of bytes verified.
Result<std::uint64_t> verify_installed_file(const std::filesystem::path& path, const ManifestFile& file);

// "{reason} (os error {n})": the operating system's text for an errno.
std::string os_error_text(int error_number);

}  // namespace pq::downloads
