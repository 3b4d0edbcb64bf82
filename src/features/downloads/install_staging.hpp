#pragma once
// Internal to the install job: the staging folder's chunk files (looked up,
// checked and written relative to the folder's descriptor, never through a
// link).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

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

}  // namespace pq::downloads
