#pragma once
// Chunks of a build: resolving a manifest chunk, the digest of a file's chunk
// list, turning a staged chunk into its raw bytes (checked against both
// hashes, the zstd output capped) and checking an installed file against its
// chunk list. Plain synchronous functions without shared state.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// The raw bytes of a staged chunk: its stored hash checked, decoded by its
// encoding (zstd output never beyond raw_size, or the fixed cap when that is
// 0), then its raw hash and raw size checked.
Result<std::string> decode_stored_chunk(std::string_view stored, const ResolvedChunk& chunk);
// Whether the stored bytes still need their hash checked: a chunk whose
// stored hash this run already checked (as it was written or read back) is
// not hashed a second time. Its raw hash is checked all the same.
enum class StoredHash { Check, AlreadyChecked };
// The same into `raw`, whose capacity is reused from call to call.
Status decode_stored_chunk_into(std::string_view stored, const ResolvedChunk& chunk, StoredHash stored_hash,
                                std::string& raw);

// Reads an installed file one chunk at a time against its manifest entry and
// answers the number of bytes verified.
Result<std::uint64_t> verify_installed_file(const std::filesystem::path& path, const ManifestFile& file);

// "{reason} (os error {n})": the operating system's text for an errno.
std::string os_error_text(int error_number);

}  // namespace pq::downloads
