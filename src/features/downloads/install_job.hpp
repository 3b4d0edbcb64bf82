#pragma once
// The task of one download job: fetches the build's manifest, works out what
// is already on disk, downloads the missing chunks into the job's staging
// folder, assembles the files, writes the install state and tells the
// backend the build is installed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "downloads/manager.hpp"
#include "downloads/records.hpp"
#include "runtime/runtime.hpp"

namespace pq::downloads {

struct JobFlags {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<bool>> pause;
  std::uint64_t generation = 0;
};

// How long a paused job sleeps between two looks at its flags.
inline constexpr std::chrono::milliseconds kPausePoll{200};
// Chunk addresses asked for in one request.
inline constexpr std::size_t kChunkUrlBatch = 50;
// Chunk downloads under way at once within a job.
inline constexpr std::size_t kChunksInFlight = 16;
// Bytes of chunk bodies a job holds in memory at once, shared by its
// downloads. A body that does not fit goes to its staging file as it arrives
// and is put into its files from there, a piece at a time.
inline constexpr std::uint64_t kBodyBytesBudget = 64ull << 20;

// A job that cannot reach the backend or its chunk servers shows paused
// with this text and tries again by itself: after kNetworkRetryFirst, then
// each time twice as long, never longer than kNetworkRetryMost, until the
// network is back, the user pauses, resumes or cancels it, or another start
// replaces it. Staged chunks are kept, so each try goes on where the last
// one stopped.
inline constexpr std::string_view kWaitingForNetwork = "Waiting for the network";
inline constexpr std::chrono::milliseconds kNetworkRetryFirst{1000};
inline constexpr std::chrono::milliseconds kNetworkRetryMost{8000};

rt::Task<void> run_download_job(std::shared_ptr<DownloadManager> manager, Features f, PersistedJob job, JobFlags flags);

}  // namespace pq::downloads
