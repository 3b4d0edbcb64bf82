#pragma once
// The file list of a cloud save version: each file with its whole-content hash
// and its content-defined blocks. The same records travel to the backend when
// a version is created and come back when a version is opened.
#include <cstdint>
#include <string>
#include <vector>

namespace pq::save_blocks {

struct Chunk {
  std::string sha256;  // of the block's bytes, 64 lower-case hex digits
  std::uint64_t size_bytes = 0;
  std::uint64_t offset = 0;  // of the block's first byte in its file; never sent
  bool operator==(const Chunk&) const = default;
};

struct FileEntry {
  std::string path;  // relative, "/" between segments; "pylora-states/" for state-folder files
  std::uint64_t size_bytes = 0;
  std::string sha256;  // of the whole file
  std::vector<Chunk> chunks;
  bool operator==(const FileEntry&) const = default;
};

}  // namespace pq::save_blocks
