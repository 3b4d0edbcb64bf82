#pragma once
// The per-account cache database "library.db" and its media folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::cache_db {

// Three paths, and the connection of an operation that holds one.
struct LocalCache {
  std::filesystem::path root_dir;   // <app data>/cache/<account folder>
  std::filesystem::path db_path;    // root_dir/library.db
  std::filesystem::path media_dir;  // root_dir/media
  // Set by hold_cache_connection: every read and write through this value
  // (and its copies) borrows it instead of opening a connection of its own.
  std::shared_ptr<sql::Connection> held;
};

// Every character (Unicode scalar value) that is not an ASCII letter, digit or
// "-" becomes "_".
std::string account_folder_name(std::string_view account_id);

// The one way into the cache: the signed-in account's (`account_id`, none
// when no one is signed in: "Not authenticated"), under the roaming app-data
// folder (or `app_data` when given).
Result<LocalCache> open_local_cache_db(const std::optional<std::string>& account_id,
                                       const std::optional<std::filesystem::path>& app_data = std::nullopt);
Result<LocalCache> prepare_local_cache(const std::filesystem::path& app_data, std::string_view account_id);
// The same, keeping the connection that opened and checked the cache held
// (see hold_cache_connection): a read that follows at once, such as serving
// the cached library, then opens the file once in all. For one task only.
Result<LocalCache> open_held_local_cache_db(const std::optional<std::string>& account_id,
                                            const std::optional<std::filesystem::path>& app_data = std::nullopt);
Result<LocalCache> prepare_held_local_cache(const std::filesystem::path& app_data, std::string_view account_id);
// A connection of its own, or the held one borrowed (see sql::Connection::borrow).
Result<sql::Connection> open_cache_connection(const LocalCache& cache);
// The cache with one connection opened for a whole operation (a pass over
// many titles, one title's backup), so its many reads and writes open
// nothing and the last close does not checkpoint and remove the write-ahead
// log after each of them. The connection closes with the last copy. Hand
// the value to one task at a time: a connection is not used by two at once.
Result<LocalCache> hold_cache_connection(LocalCache cache);
Status migrate_cache_schema(sql::Connection& conn);
Result<std::optional<std::string>> read_sync_meta(sql::Connection& conn, std::string_view key);
Status write_sync_meta(sql::Connection& conn, std::string_view key, std::string_view value);
// COMMIT; when the connection is still in a transaction afterwards, ROLLBACK.
Status commit_transaction(sql::Connection& conn);

// The cache's timestamp form: UTC, "+00:00", 0/3/6/9 fraction digits.
std::string cache_timestamp(UtcTime t);

}  // namespace pq::cache_db
