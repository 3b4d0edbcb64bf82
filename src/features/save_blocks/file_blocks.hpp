#pragma once
// Cutting a stream into content-defined blocks while hashing it: each byte is
// read once and passes once through the chunker, the SHA-256 of its block and
// the SHA-256 of the whole stream. Memory stays at one read buffer, whatever
// the block or file size.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "save_blocks/fastcdc.hpp"

namespace pq::save_blocks {

struct CutBlock {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t gear_hash = 0;  // the chunker's hash at the cut
  std::string sha256;           // 64 lower-case hex digits
};

struct CutStream {
  std::vector<CutBlock> blocks;  // in stream order; none for an empty stream
  std::string sha256;            // of the whole stream
  std::uint64_t size = 0;
};

// Fills the buffer from its start and returns the number of bytes put there;
// 0 means the end of the stream. An error text ends the cut.
using ReadSome = std::function<Result<std::size_t>(std::span<std::uint8_t> buffer)>;

inline constexpr std::size_t kReadBufferSize = 256 * 1024;

Result<CutStream> cut_stream(const ChunkerParams& params, const ReadSome& read,
                             std::size_t buffer_size = kReadBufferSize);
// The same with the caller's read buffer (at least 2 bytes), so that a run
// over many files reuses one.
Result<CutStream> cut_stream(const ChunkerParams& params, const ReadSome& read, std::span<std::uint8_t> buffer);

// Cuts one regular file. A symbolic link or any other kind of file is refused.
// Errors are the system's texts, such as "Permission denied".
Result<CutStream> cut_file(const ChunkerParams& params, const std::filesystem::path& path);
Result<CutStream> cut_file(const ChunkerParams& params, const std::filesystem::path& path,
                           std::span<std::uint8_t> buffer);
// One file's size and SHA-256 alone, without cutting it (no blocks), with
// cut_file's refusals and texts.
Result<CutStream> hash_file(const std::filesystem::path& path, std::span<std::uint8_t> buffer);
// Two files' sizes and SHA-256s as hash_file gives each, read piece by piece
// side by side (each into its own buffer) and, on the SHA instructions,
// hashed together for about the processor time of one.
std::pair<Result<CutStream>, Result<CutStream>> hash_file_pair(const std::filesystem::path& first,
                                                               const std::filesystem::path& second,
                                                               std::span<std::uint8_t> first_buffer,
                                                               std::span<std::uint8_t> second_buffer);

}  // namespace pq::save_blocks
