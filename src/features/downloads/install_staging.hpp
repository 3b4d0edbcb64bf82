#pragma once
// Internal to the install job: the staging folder's chunk files (looked up,
// checked and written relative to the folder's descriptor, never through a
// link).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/hash.hpp"
#include "core/result.hpp"
#include "core/unique_fd.hpp"

namespace pq::downloads {

// A name a chunk may be staged under: 64 lower-case hex digits.
bool is_staged_chunk_name(std::string_view text);

// The staged chunk exists, can be read and is what its name says; it is
// hashed a piece at a time, so a chunk of any size takes little memory. A
// link at its name is not followed. `length`, when given, gets its size.
bool staged_chunk_matches(int staging, const std::string& hash, std::uint64_t* length = nullptr);

// The names in the staging folder, read once: a chunk whose name is not
// there is not staged, and its check costs no lookup on disk (a fresh
// install of many small chunks would otherwise look each one up twice).
// Only names that can be a chunk's are kept.
std::unordered_set<std::string> list_staged_chunk_names(int staging);

// Creates `name` in the folder `dir` as a new, empty file. Whatever stood at
// the name (a leftover of a killed run, or a link) is removed first, without
// following it; the file is then made with O_EXCL and O_NOFOLLOW, so nothing
// planted between the two steps is written through.
Result<int> create_fresh_file(int dir, const std::string& name);

// A chunk being downloaded: its bytes written to "<hash>.part" (when it has
// a file) and hashed as they come, or, when it came whole before any of it
// was written, checked and written to "<hash>" at once. Until it is renamed
// into place, dropping it removes the part file.
class StagedChunkFile {
 public:
  StagedChunkFile() = default;
  StagedChunkFile(const StagedChunkFile&) = delete;
  StagedChunkFile& operator=(const StagedChunkFile&) = delete;
  ~StagedChunkFile() { discard(); }

  // Names the file; it is created with the first bytes (or at the finish),
  // on the same trip to the blocking pool.
  void name_in(int staging, std::string part_name) {
    dir_ = staging;
    name_ = std::move(part_name);
  }
  Status append(std::string_view bytes);
  // A body that came whole before any of it was written: checked, then
  // written at the chunk's own name in one go, with no part file to rename.
  // A kill during the write leaves a file whose content does not match its
  // name, which the next run finds and fetches again.
  Status write_whole(std::string_view bytes, const std::string& expected);
  // The two halves of write_whole: the body is what its name says, then it
  // is written (a body whose name is no hash text only counts).
  Status check_whole(std::string_view bytes, const std::string& expected);
  Status write_checked(std::string_view bytes, const std::string& expected);
  // Renames the part file to its hash once the bytes match it.
  Status finish(const std::string& expected);

  bool touched_disk() const { return opened_; }
  // The bytes seen so far.
  std::uint64_t length() const { return length_; }

 private:
  void discard();
  // Whether the bytes hashed so far are the chunk named `expected`.
  Status matches(const std::string& expected);
  Status open_if_named();

  int fd_ = -1;
  int dir_ = -1;  // the staging folder, owned by the job
  std::string name_;
  Sha256 hash_;
  std::uint64_t length_ = 0;
  bool opened_ = false;
};

// Small chunks that come whole are staged together, in a few pack files of
// the staging folder ("0.pack", "1.pack": one per staging line), instead of
// a file each: making a file for each tiny chunk and deleting it once the
// build is installed costs far more than its bytes. A pack holds records one
// after another, each written with one write: the record mark and the body's
// length (32 bits each, little-endian), the chunk's stored hash as its 64 hex
// digits, then the body as downloaded.
//
// A pack is trusted no more than a staged chunk file: a later run reads each
// record's body and keeps only those whose SHA-256 is the hash they are
// recorded under, and it reads a pack no further than its first record that
// is not whole (a kill during a write leaves one at the end). The next run
// cuts the pack back to its last whole record before it appends, so what it
// adds can be read again after it. A link or anything else standing at a
// pack's name is never read or written through.
inline constexpr std::uint32_t kPackRecordMark = 0x314b4350;  // "PCK1"
inline constexpr std::size_t kPackRecordHead = 4 + 4 + 64;
// A record with a longer body is taken for damage: the reading stops there.
inline constexpr std::uint32_t kPackedBodyBytesMax = 1u << 20;
inline constexpr std::size_t kStagingPacks = 2;

// "<k>.pack" for the pack of staging line k.
std::string staged_pack_name(std::size_t k);

// Appends the pack record of a chunk (its stored hash, 64 hex digits, and
// its body) to `out`.
void encode_pack_record(std::string& out, std::string_view hash, std::string_view body);

// Where a packed chunk's body lies.
struct PackedChunk {
  std::uint32_t pack = 0;
  std::uint32_t length = 0;
  std::uint64_t offset = 0;
};

// The staging folder's packs: the chunks they hold, indexed by stored hash,
// and this run's appends. Read once by the plan; during the transfer only
// the lines' own appends change (each pack by its one line), and what they
// wrote joins the index once the lines are idle.
class StagedPacks {
 public:
  // Indexes the packs of the folder `staging` (owned by the job); a pack
  // that cannot be read counts as empty.
  void read(int staging);
  // The chunk staged in a pack under `hash`, checked as it was read or as it
  // was written by this run; null when none.
  const PackedChunk* find(const std::string& hash) const;
  // Reads a packed chunk's body into `out`.
  Status read_body(const PackedChunk& chunk, std::string& out) const;
  // Appends a checked chunk to pack k (from its line only); the pack is
  // opened, and cut back to its whole records, at the first append.
  Status append(std::size_t k, const std::string& hash, std::string_view body);
  // The same for the records of checked chunks (encode_pack_record), all
  // with one write.
  Status append_records(std::size_t k, std::string_view records);
  // Once the appends are over: what they wrote joins the index.
  void index_appended();

 private:
  struct Pack {
    UniqueFd read;            // for the bodies, once indexed
    UniqueFd write;           // opened at the first append
    std::uint64_t whole = 0;  // bytes of whole records
    bool opened_for_write = false;
    std::vector<std::pair<std::string, PackedChunk>> appended;
  };
  Status open_for_append(std::size_t k);

  int staging_ = -1;
  std::array<Pack, kStagingPacks> packs_;
  std::unordered_map<std::string, PackedChunk> index_;
};

}  // namespace pq::downloads
