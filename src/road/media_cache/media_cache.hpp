#pragma once
// Local copies of library images. Each remote image address gets one file in
// the account's media folder and one `media_cache` row; records that go to the
// web interface carry the asset-protocol address of the local copy once it is
// there. Downloads run as detached background tasks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.hpp"
#include "cache_db/db.hpp"
#include "core/result.hpp"
#include "records/game.hpp"
#include "records/owned_game.hpp"
#include "runtime/runtime.hpp"
#include "url/url.hpp"

namespace pq::media {

using cache_db::LocalCache;

inline constexpr std::string_view kLogTarget = "pylora_quenfel_desktop_lib::cache_db::media";

// The webview serves local files under asset://localhost/<percent-encoded
// absolute path>; its scope admits only the media folders of the caches.
inline constexpr std::string_view kAssetOrigin = "asset://localhost/";
inline constexpr std::string_view kAssetHttpOrigin = "http://asset.localhost/";

// ---- rows ----

Status register_media(const LocalCache& cache, std::string_view key, const std::filesystem::path& file,
                      std::uint64_t bytes);
// The registered path when its row exists and names an existing regular file.
Result<std::optional<std::string>> lookup_media(const LocalCache& cache, std::string_view key);

// ---- names and addresses ----

// "png", "webp", "gif", "jpg" or "img", from the address cut before its "?".
std::string media_extension(std::string_view address);
// media_dir / "<sha-256 hex of the whole address>.<extension>"
std::filesystem::path media_file_path(const std::filesystem::path& media_dir, std::string_view address);
bool is_asset_address(std::string_view text);
bool is_file_address(std::string_view text);
// Whether the already trimmed text is an http(s) address to collect.
bool is_remote_media_address(std::string_view trimmed);
// The asset-protocol address of a local file path.
std::string local_media_url(std::string_view local_path);
void append_local_media_url(std::string& out, std::string_view local_path);
// The local copy's address when there is one, else the text unchanged. Never
// fails; asset and file addresses and blank texts never touch the database.
std::string resolve_media_url(const LocalCache& cache, std::string_view text);
// resolve_media_url for each text, in place: one connection and one prepared
// lookup serve the whole list (a library of thousands of images).
void resolve_media_urls(const LocalCache& cache, std::span<std::string* const> texts);

// The local copies of many texts in turn, as resolve_media_url finds them,
// through one connection opened at the first text that needs it. Told to
// expect at least as many lookups as a long list makes, it reads the whole
// media table and the media folder once, starting at once on a thread of
// its own (with a connection of its own) while the caller gets its texts
// ready; else one row and one file a time.
class MediaLookup {
 public:
  MediaLookup(const LocalCache& cache, std::size_t lookups);
  ~MediaLookup();
  MediaLookup(const MediaLookup&) = delete;
  MediaLookup& operator=(const MediaLookup&) = delete;

  // Appends to OUT the address resolve_media_url shows for TEXT when that is
  // its local copy's; false, OUT as it was, when TEXT is shown as it is.
  bool append_shown(std::string_view text, std::string& out);
  // The same address written as a JSON string, lasting as long as this
  // lookup, when the whole table was read; else none (append_shown then
  // answers).
  std::optional<std::string_view> quoted_shown(std::string_view text);
  // Reads the tables now, if it has not yet, and answers whether
  // append_shown may from then on be called from several threads at once
  // (it may when the whole table was read).
  bool ready_for_threads();

  // The media folder's names, listed once.
  struct Listing;

 private:
  struct Tables;
  static std::unique_ptr<Tables> open_tables(const LocalCache& cache, std::size_t lookups,
                                             std::future<std::unique_ptr<Listing>> listing);
  void open();
  const LocalCache& cache_;
  std::size_t lookups_;
  bool opened_ = false;
  std::unique_ptr<Tables> tables_;
  // A long list's tables, read on a thread of their own from the start.
  std::future<std::unique_ptr<Tables>> pending_;
};

// What the media folder's own entry says now of its names (which folder it
// is, when its names last changed), as a text to compare; none when it
// cannot be read.
std::optional<std::string> media_folder_state(const std::filesystem::path& dir);

// The registered local copies of a list whose rows carry them (the path
// of each image's media_cache row), checked as MediaLookup checks a
// table's: a copy is shown when it is a regular file. Told to expect at
// least as many lookups as a long list makes, it lists the media folder
// once, starting at once on a thread of its own; else each file is looked
// at when asked.
class RegisteredCopies {
 public:
  RegisteredCopies(const LocalCache& cache, std::size_t lookups);
  ~RegisteredCopies();
  RegisteredCopies(const RegisteredCopies&) = delete;
  RegisteredCopies& operator=(const RegisteredCopies&) = delete;

  // Waits for the folder's listing, if it was started: from then on
  // shown and append_shown may be called from several threads at once.
  void ready();
  // How the address resolve_media_url shows for TEXT, whose registered copy
  // is at PATH, is written as a JSON string: not at all (TEXT is shown as
  // it is); appended to OUT; or, for a copy in the media folder whose name
  // needs no encoding, PREFIX (lasting as long as these copies) followed by
  // PATH from SKIP on and a closing quote.
  struct Shown {
    enum class Kind { AsIs, Written, Prefixed } kind = Kind::AsIs;
    std::string_view prefix;
    std::size_t skip = 0;
  };
  Shown shown(std::string_view text, std::string_view path, std::string& out);
  // The same appended to OUT whole; false, OUT as it was, when TEXT is
  // shown as it is.
  bool append_shown(std::string_view text, std::string_view path, std::string& out);
  // Once the copies asked for were shown: the media folder's state, as
  // media_folder_state gives it, under which the same copies are shown
  // the same again. None unless every one was judged by a listing read
  // while the folder's names had been left alone for a while (so that any
  // change since shows in that state).
  std::optional<std::string> listed_state();

 private:
  struct Folder;
  std::unique_ptr<Folder> folder_;
};

// ---- records ----

std::vector<std::string> collect_game_media(const records::Game& game);
std::vector<std::string> collect_owned_games_media(const std::vector<records::OwnedGameShort>& games);
std::vector<std::string> collect_listable_dlc_media(const std::vector<records::ListableDlcGame>& list);

// ---- downloads ----

// How a download task talks to the network. Media addresses come from backend
// data, so the client enforces https (plain http reaches loopback only), caps
// bodies and gives up on silent peers. A redirect is followed only to https on
// a public address: an image host cannot send the request to a service on
// this machine or its network.
struct FetchOptions {
  api::ClientLimits limits = default_limits();
  int max_redirects = 5;
  // For tests, whose servers live on loopback: redirects may also reach
  // loopback hosts, under the same rule as a first address.
  bool loopback_redirects = false;

  static api::ClientLimits default_limits() {
    api::ClientLimits l;
    l.connect_timeout = std::chrono::seconds(15);
    l.low_speed_bytes = 1;
    l.low_speed_time = std::chrono::seconds(30);
    l.max_body_bytes = 32u * 1024 * 1024;
    return l;
  }
};

// Why a redirect to `target` is not followed, or nullopt when it is.
std::optional<std::string> refuse_redirect(const url::Url& target, const FetchOptions& options);

// Downloads every address that has no usable local copy, one after another,
// into the cache's media folder, and registers each file. Failures are logged
// and skip only their address.
rt::Task<void> media_prefetch_task(LocalCache cache, std::vector<std::string> urls, FetchOptions options = {});

// Starts media_prefetch_task detached on the process runtime and returns at
// once; an empty list starts nothing. SETTLED, when given, runs on the
// blocking pool once the downloads are done and the folder has been left
// alone long enough for its listing to be kept. Whether it was started.
bool prefetch_media(LocalCache cache, std::vector<std::string> urls, std::function<void()> settled = {});

}  // namespace pq::media
