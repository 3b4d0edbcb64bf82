#include "cache_db/external_games.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <utility>

#include "cache_db/row_text.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"

namespace pq::cache_db {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRemovedKey = "removed_external_games";

bool is_existing_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

bool is_existing_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::path(path), ec);
}

void correct_installed_here(records::MirrorEntry& entry) {
  entry.installed_here = installed_here_on_load(entry.source, entry.installed_here, entry.install_path, entry.launch,
                                                entry.launch_override);
}

std::vector<std::string> decode_removed(const std::optional<std::string>& value) {
  if (!value || value->empty()) return {};
  auto keys = json::from_text<std::vector<std::string>>(*value);
  return keys.ok() ? std::move(*keys) : std::vector<std::string>{};
}

Status write_removed(sql::Connection& conn, const std::vector<std::string>& keys) {
  PQ_TRY(auto text, json::try_to_text(keys));
  return write_sync_meta(conn, kRemovedKey, text);
}

}  // namespace

bool installed_here_on_load(records::LibrarySource source, bool installed_here,
                            const std::optional<std::string>& install_path,
                            const std::optional<records::LaunchSpec>& launch,
                            const std::optional<records::LaunchSpec>& launch_override) {
  if (installed_here || source == records::LibrarySource::Emulator || !install_path) return installed_here;
  const auto& spec = launch_override ? launch_override : launch;
  if (spec && spec->kind == records::LaunchKind::Exe) return is_existing_file(spec->value);
  return is_existing_folder(*install_path);
}

std::vector<std::string> load_external_game_payloads(const LocalCache& cache) {
  std::vector<std::string> payloads;
  {
    auto conn = open_cache_connection(cache);
    if (!conn.ok()) return {};
    auto stmt = conn->prepare_kept("SELECT payload FROM external_game_local ORDER BY external_id_key");
    if (!stmt.ok()) return {};
    for (;;) {
      auto row = stmt->step();
      if (!row.ok()) return {};
      if (!*row) break;
      auto text = column_text(*stmt, 0);
      if (!text.ok()) return {};
      payloads.push_back(std::move(*text));
    }
  }
  return payloads;
}

std::vector<records::MirrorEntry> load_external_games(const LocalCache& cache) {
  const std::vector<std::string> payloads = load_external_game_payloads(cache);
  std::vector<records::MirrorEntry> out;
  out.reserve(payloads.size());
  for (const auto& payload : payloads) {
    auto entry = json::from_text<records::MirrorEntry>(payload);
    if (!entry.ok()) continue;
    correct_installed_here(*entry);
    out.push_back(std::move(*entry));
  }
  return out;
}

Status delete_external_game_row(const LocalCache& cache, std::string_view key) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  PQ_TRY_WITH(auto stmt, conn.prepare("DELETE FROM external_game_local WHERE external_id_key = ?1"),
              with_prefix("Failed to delete the external game: "));
  stmt.bind(1, key);
  if (auto st = stmt.run(); !st.ok()) return err("Failed to delete the external game: " + st.error());
  return {};
}

Result<std::vector<std::string>> load_removed_external_games(const LocalCache& cache) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  PQ_TRY(auto value, read_sync_meta(conn, kRemovedKey));
  return decode_removed(value);
}

Status store_removed_external_games(const LocalCache& cache, const std::vector<std::string>& keys) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  return write_removed(conn, keys);
}

Status add_removed_external_games(const LocalCache& cache, const std::vector<std::string>& keys) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  if (auto st = conn.exec("BEGIN IMMEDIATE"); !st.ok()) return err("Failed to write sync_meta: " + st.error());
  auto body = [&]() -> Status {
    PQ_TRY(auto value, read_sync_meta(conn, kRemovedKey));
    std::vector<std::string> list = decode_removed(value);
    for (const auto& key : keys)
      if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
    PQ_TRY_STATUS(write_removed(conn, list));
    if (auto st = commit_transaction(conn); !st.ok()) return err("Failed to write sync_meta: " + st.error());
    return {};
  };
  Status st = body();
  if (!st.ok() && conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return st;
}

Result<std::vector<InstallSizeRow>> load_install_sizes(const LocalCache& cache) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  PQ_TRY_WITH(auto stmt,
              conn.prepare("SELECT item_key, install_path, bytes, source, measured_at FROM local_install_size"),
              with_prefix("Failed to prepare the install sizes query: "));
  std::vector<InstallSizeRow> out;
  for (;;) {
    PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to read the install sizes: "));
    if (!row) break;
    auto key = column_text(stmt, 0);
    auto path = column_text(stmt, 1);
    auto source = column_text(stmt, 3);
    auto measured = column_text(stmt, 4);
    for (const auto* r : {&key, &path, &source, &measured})
      if (!r->ok()) return err("Failed to read an install size row: " + r->error());
    if (stmt.column_type(2) != sql::ColumnType::Integer)
      return err("Failed to read an install size row: column 2 holds " +
                 std::string(sql::column_type_name(stmt.column_type(2))) + " where INTEGER is expected");
    auto time = parse_rfc3339(*measured);
    if (!time.ok()) continue;
    const std::int64_t bytes = stmt.int64(2);
    out.push_back({std::move(*key), std::move(*path), bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0,
                   std::move(*source), *time});
  }
  return out;
}

Status store_install_size(const LocalCache& cache, const InstallSizeRow& row) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto bytes = static_cast<std::int64_t>(std::min(row.bytes, kMax));
  PQ_TRY_WITH(auto stmt,
              conn.prepare("INSERT INTO local_install_size(item_key, install_path, bytes, source, measured_at) "
                           "VALUES(?1, ?2, ?3, ?4, ?5) "
                           "ON CONFLICT(item_key) DO UPDATE SET install_path = excluded.install_path, "
                           "bytes = excluded.bytes, source = excluded.source, measured_at = excluded.measured_at"),
              with_prefix("Failed to store the install size: "));
  stmt.bind(1, row.item_key).bind(2, row.install_path).bind(3, bytes).bind(4, row.source);
  stmt.bind(5, cache_timestamp(row.measured_at));
  if (auto st = stmt.run(); !st.ok()) return err("Failed to store the install size: " + st.error());
  return {};
}

Status delete_install_size(const LocalCache& cache, std::string_view item_key) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  PQ_TRY_WITH(auto stmt, conn.prepare("DELETE FROM local_install_size WHERE item_key = ?1"),
              with_prefix("Failed to delete the install size: "));
  stmt.bind(1, item_key);
  if (auto st = stmt.run(); !st.ok()) return err("Failed to delete the install size: " + st.error());
  return {};
}

}  // namespace pq::cache_db
