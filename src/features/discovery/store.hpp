#pragma once
// "game-discovery.json" in the application-data folder: the remembered root
// choices ("verdicts"), the games of the last discovery the user has not
// decided on ("last") and the rejected root folders ("refused").
//
// Every change holds the store's one lock across its read, change and write,
// so two changes at the same moment both land. A file that does not read as
// an object, or a list that does not decode, is set aside before the write
// that would replace it.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "discovery/records.hpp"

namespace pq::discovery {

inline constexpr std::string_view kDiscoveryFile = "game-discovery.json";
inline constexpr std::int64_t kVerdictLifetimeSeconds = 2'592'000;  // 30 days

class DiscoveryStore {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::game_discovery::DiscoveryStore";
  explicit DiscoveryStore(const std::filesystem::path& folder) : file_(folder / kDiscoveryFile) {}
  const std::filesystem::path& file() const { return file_; }

  // Readers: an empty list when the file, the key or a decodable list is missing.
  std::vector<StoredVerdict> load_verdicts() const;
  std::vector<DiscoveredGame> load_last() const;
  std::vector<std::string> load_refused() const;

  // Keeps the stored verdicts younger than 30 days whose executable has no
  // new verdict, then appends the new ones.
  Status save_verdicts(const std::vector<StoredVerdict>& fresh, UtcTime now);
  Status save_last(const std::vector<DiscoveredGame>& games);
  // Adds the key to "refused" (once) and drops its games from "last"
  // (written only when one was there).
  Status reject(const std::string& key);
  // Drops the games of these keys from "last" (written only when one was there).
  Status remove_from_last(const std::vector<std::string>& keys);

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace pq::discovery
