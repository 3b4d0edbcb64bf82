#pragma once
// The file list of a cloud save version: each file with its whole-content hash
// and its content-defined blocks. The same records travel to the backend when
// a version is created and come back when a version is opened; the answers
// about new versions and block storage addresses are read beside them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "save_blocks/cloud_save_version.hpp"

namespace pq::save_blocks {

struct Chunk {
  std::string sha256;  // of the block's bytes, 64 lower-case hex digits
  std::uint64_t size_bytes = 0;
  std::uint64_t offset = 0;  // of the block's first byte in its file; never sent
  bool operator==(const Chunk&) const = default;
};
constexpr auto json_describe(json::Of<Chunk>) {
  using R = Chunk;
  return json::record<R>("Chunk", json::required("sha256", &R::sha256), json::required("size_bytes", &R::size_bytes),
                         json::defaulted("offset", &R::offset));
}

}  // namespace pq::save_blocks

namespace pq::json {

// A block is read with its offset but always written without it: the offset
// only serves to find the block in the local file.
template <>
struct Codec<save_blocks::Chunk> : detail::RecordCodec<std::decay_t<decltype(descriptor<save_blocks::Chunk>)>> {
  static void write_members(Writer& w, const save_blocks::Chunk& c) {
    w.key("sha256");
    w.string(c.sha256);
    w.key("size_bytes");
    w.u64(c.size_bytes);
  }
  static void write(Writer& w, const save_blocks::Chunk& c) {
    w.begin_object();
    write_members(w, c);
    w.end_object();
  }
  static Value build(const save_blocks::Chunk& c) {
    Object o;
    o.emplace("sha256", Value(c.sha256));
    o.emplace("size_bytes", Value(Number::from_u64(c.size_bytes)));
    return Value(std::move(o));
  }
};

}  // namespace pq::json

namespace pq::save_blocks {

// One file of a version. Its sent form is `json::build_value`: an object of
// `path`, `size_bytes`, `sha256` and `chunks`, each block without its offset.
struct FileEntry {
  std::string path;  // relative, "/" between segments; "pylora-states/" for state-folder files
  std::uint64_t size_bytes = 0;
  std::string sha256;  // of the whole file
  std::vector<Chunk> chunks;
  bool operator==(const FileEntry&) const = default;
};
constexpr auto json_describe(json::Of<FileEntry>) {
  using R = FileEntry;
  return json::record<R>("FileEntry", json::required("path", &R::path), json::required("size_bytes", &R::size_bytes),
                         json::required("sha256", &R::sha256), json::defaulted("chunks", &R::chunks));
}

// The answer to creating a version: the version as recorded and the block
// hashes the backend does not hold yet.
struct CreateVersionResponse {
  CloudSaveVersion version;
  std::vector<std::string> missing;
  bool operator==(const CreateVersionResponse&) const = default;
};
constexpr auto json_describe(json::Of<CreateVersionResponse>) {
  using R = CreateVersionResponse;
  return json::record<R>("CreateVersionResponse", json::required("version", &R::version),
                         json::defaulted("missing", &R::missing));
}

// Where one block is uploaded to or downloaded from; the address is absolute.
struct BlobUrl {
  std::string sha256;
  std::string url;
  bool operator==(const BlobUrl&) const = default;
};
constexpr auto json_describe(json::Of<BlobUrl>) {
  using R = BlobUrl;
  return json::record<R>("BlobUrl", json::required("sha256", &R::sha256), json::required("url", &R::url));
}

// Addresses for the blocks of a request, matched to them by hash.
struct BlobUrlsResponse {
  std::vector<BlobUrl> urls;
  bool operator==(const BlobUrlsResponse&) const = default;
};
constexpr auto json_describe(json::Of<BlobUrlsResponse>) {
  using R = BlobUrlsResponse;
  return json::record<R>("BlobUrlsResponse", json::required("urls", &R::urls));
}

// An opened version: the address of its archive, or else its files.
struct VersionPayload {
  std::optional<std::string> url;
  std::vector<FileEntry> files;
  bool operator==(const VersionPayload&) const = default;
};
constexpr auto json_describe(json::Of<VersionPayload>) {
  using R = VersionPayload;
  return json::record<R>("VersionPayload", json::defaulted("url", &R::url), json::defaulted("files", &R::files));
}

}  // namespace pq::save_blocks

PQ_JSON_DECLARE_CODEC(pq::save_blocks::Chunk);
PQ_JSON_DECLARE_CODEC(pq::save_blocks::FileEntry);
PQ_JSON_DECLARE_CODEC(pq::save_blocks::CreateVersionResponse);
PQ_JSON_DECLARE_CODEC(pq::save_blocks::BlobUrl);
PQ_JSON_DECLARE_CODEC(pq::save_blocks::BlobUrlsResponse);
PQ_JSON_DECLARE_CODEC(pq::save_blocks::VersionPayload);
