#pragma once
// Internal to the install job: the files of a run being built. Each file of
// the plan is built under a temporary name beside its place and renamed over
// it once whole; chunks that arrive whole are written into their files as
// they come, and assembly writes the rest from staging after the transfer,
// then the install state.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "downloads/chunks.hpp"
#include "downloads/files.hpp"
#include "downloads/install_staging.hpp"
#include "downloads/manager.hpp"
#include "runtime/serial_jobs.hpp"

namespace pq::downloads {

// A file the run installs: its manifest path, its chunks and its digest.
struct FilePlan {
  std::string path;
  std::vector<ResolvedChunk> chunks;
  std::string digest;
};

// A folder of the install folder, open. `fd` stays valid while the handle
// is held, also after the cache has let the folder go.
struct FolderHandle {
  std::shared_ptr<UniqueFd> keep;  // empty for the install folder itself
  int fd = -1;
};

// Descriptors of the folders that hold the files being built, shared by the
// threads that build them: each folder is created and opened once for all
// its files, not once per file. A few dozen stay open; the rest are opened
// again when needed. Folders are made and opened one name at a time from the
// install folder's descriptor; a folder link on the way is followed, as a
// data folder the user moved elsewhere must keep working.
class FolderCache {
 public:
  static constexpr std::size_t kKeptOpen = 64;

  explicit FolderCache(int root) : root_(root) {}

  // The folder at `rel` (relative to the install folder, empty for the
  // install folder itself), created with its missing parents first; or the
  // operating system's error text.
  Result<FolderHandle> open(const std::string& rel);

 private:
  int root_;  // the install folder, owned by the job
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<UniqueFd>> open_;
};

// A file of the plan built under a temporary name beside its place
// ("<path>.pylora-part"), renamed over it once whole: a kill leaves the old
// file or the new, never a mix. Both names are used relative to the folder
// that holds them, opened from the install folder's descriptor: a link found
// at either name is never written through (folder links on the way, such as
// a data folder the user moved elsewhere, are followed). When every chunk of
// the file has a raw size, chunks downloaded by this run are decoded and
// written at their offsets as they arrive; the rest is written from the
// staged chunks after the transfer. Nothing takes the file's own name before
// the whole transfer is over.
struct FileBuild {
  enum class Phase { Closed, Open, Whole };

  std::size_t plan = 0;
  FolderCache* folders = nullptr;               // of the install folder, owned by the job
  const std::filesystem::path* root = nullptr;  // the install folder, for messages
  std::string parent;                           // the folder holding the file, relative to the install folder
  std::string name;                             // the file's own name
  std::size_t folder_key = 0;                   // a hash of `parent`: the files of one folder share it
  const std::vector<ResolvedChunk>* chunks = nullptr;
  // Each chunk's offset in the file; empty when a chunk has no raw size.
  std::vector<std::uint64_t> offsets;

  // Guards what follows while the transfer runs; after it, one thread owns the file.
  std::mutex mu;
  Phase phase = Phase::Closed;
  int fd = -1;
  bool created = false;  // the file being built exists and is this run's
  // It is built at its own name: nothing stood there, so nothing is kept
  // beside it until it is whole (an update builds beside the old file).
  bool direct = false;
  bool renamed = false;  // it is whole and at its name
  // Per chunk: whether its raw bytes are in the temporary file. A chunk
  // being written is claimed under the lock and decoded outside it, so
  // chunks of one file arriving together are decoded side by side.
  static constexpr unsigned char kNotWritten = 0, kWritten = 1, kBeingWritten = 2;
  std::vector<unsigned char> written;
  std::size_t unwritten = 0;
  // Held by each write into the file while the transfer runs. The writes of
  // one file wait for each other in the kernel all the same, and there a
  // writer waits spinning on a processor while another's bytes are copied;
  // here it sleeps.
  std::mutex writing;

  FileBuild() = default;
  FileBuild(const FileBuild&) = delete;
  FileBuild& operator=(const FileBuild&) = delete;
  ~FileBuild();

  std::string temp() const { return name + std::string(kPartSuffix); }
  std::string building() const { return direct ? name : temp(); }
  std::filesystem::path target() const { return *root / parent / name; }
};

// Where one chunk's raw bytes go in a file being built.
struct ChunkDestination {
  FileBuild* file;
  std::size_t index;  // the chunk's place in the file's chunk list
};

// What a run knows of one chunk of the manifest, under its stored hash: one
// entry for all it needs, as a build may have many small chunks.
struct ChunkInfo {
  std::uint64_t raw_size = 0;
  bool wanted = false;   // in the list of chunks to download
  bool started = false;  // its download has begun
  // Its staged bytes were hashed by this run and matched, as they were
  // written or when the plan read them.
  bool checked = false;
  // Where its raw bytes go as it arrives, for the chunks this run downloads.
  std::vector<ChunkDestination> destinations;
};
// Every chunk of the manifest. Filled by the plan and the preparation; while
// the transfer runs only its flags change (the destinations are read from
// other threads then), and assembly reads it only.
using ChunkTable = std::unordered_map<std::string, ChunkInfo>;

// Splits a manifest path that is already in its normal form ("a/b/c": no
// empty or "." part, no leading or trailing separator) into its folder and
// its name, as lexically_normal, parent_path and filename would, without
// building a path. False for any other form.
bool split_normal_path(std::string_view path, std::string& parent, std::string& name);

// Whether a chunk that came whole is written on the task thread: small, and
// going into few files.
bool writes_on_task_thread(const ChunkTable& chunks, const std::string& hash, std::size_t stored_size);

class FileBuilds {
 public:
  // `install_fd` is the install folder's descriptor, which outlives this.
  FileBuilds(const std::filesystem::path& install_dir, int install_fd, FlushSettings flush = {});

  // Before the transfer: the files about to change leave the recorded state
  // `state`, and each gets its FileBuild and its chunks' destinations.
  Status prepare(const std::vector<FilePlan>& plans, InstallState& state, ChunkTable& chunks);
  // Writes a chunk that just arrived (its stored hash checked) at its
  // destinations in the files being built; any failure leaves it for
  // assembly, which meets it again and reports it in file order.
  void write_arrived_chunk(const ChunkTable& chunks, const std::string& hash, std::string_view stored);
  void write_arrived_chunk(const ChunkInfo& chunk, std::string_view stored);
  // After the transfer: finishes every file (from the staged chunks in the
  // folder `staging` or its packs where needed), flushes them to disk and
  // writes the install state of `build_id` with `finished` and the files
  // built.
  Status assemble(std::vector<FilePlan>& plans, std::map<std::string, std::string> finished,
                  const std::string& build_id, int staging, const StagedPacks& packs, const ChunkTable& chunks);

  bool empty() const { return builds_.empty(); }
  // Whether the files are flushed by their file systems' flush rather than
  // one by one (FlushSettings); set by prepare. Their write-back is then not
  // asked for file by file either.
  bool flushes_file_systems() const { return whole_file_systems_; }
  // Drops the files of a run that did not finish (on the blocking pool).
  void clear() { builds_.clear(); }

 private:
  const std::filesystem::path& install_dir_;
  // Declared before the builds, which use it as they go.
  FolderCache folders_;
  // One per file plan that is built (a path listed twice: its last entry).
  std::vector<std::unique_ptr<FileBuild>> builds_;
  // Files being built that hold an open descriptor before the transfer ends.
  std::atomic<std::size_t> open_during_transfer_{0};
  FlushSettings flush_;
  bool whole_file_systems_ = false;
  // Files made whole while chunks still arrive are handed to this line,
  // which starts their write-back and closes them: that costs the disk's
  // block allocation, file by file, which the line making small files would
  // otherwise wait on, and the flush before the install state would find
  // all to do. Descriptors waiting in it are counted; past a bound a file
  // is closed at once and left to that flush.
  static constexpr std::size_t kWriteBackWaitingMax = 256;
  std::atomic<std::size_t> write_back_waiting_{0};
  std::atomic<int> close_failure_{0};  // errno of the first failed close
  // Declared after what its jobs touch: when it goes, it waits for them.
  rt::SerialJobs write_back_line_;
  void hand_to_write_back(int fd);
  // Closes a whole file's descriptor, keeping the first failure.
  void close_whole(int fd);
  // Flushes every file built and the folders on the way to them.
  Status flush_files();
  // The same by the flush of each file system that holds them.
  Status flush_file_systems(const std::vector<std::string>& folders);
  // The install folder's own name and the folders above it.
  Status flush_above();
};

}  // namespace pq::downloads
