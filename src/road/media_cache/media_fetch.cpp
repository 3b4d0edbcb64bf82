// The media a list names, and their download: each address's file reused
// or fetched (redirects only to public https addresses) and registered.
#include <fmt/format.h>

#include <set>

#include "api/decode.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "media_cache/media_cache.hpp"
#include "media_cache/media_files.hpp"

namespace pq::media {

namespace fs = std::filesystem;

using detail::regular_file_at;

namespace {

void add_address(std::set<std::string>& out, std::string_view value) {
  auto trimmed = trim_white_space(value);
  if (is_remote_media_address(trimmed)) out.emplace(trimmed);
}

void add_game(std::set<std::string>& out, const records::Game& game, bool with_dlc) {
  add_address(out, game.main_image);
  if (game.icon) add_address(out, *game.icon);
  if (!with_dlc || !game.dlc) return;
  for (const auto& dlc : *game.dlc) {
    add_address(out, dlc.main_image);
    if (dlc.icon) add_address(out, *dlc.icon);
  }
}

std::vector<std::string> as_list(std::set<std::string> set) { return {set.begin(), set.end()}; }

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The target of a Location header, resolved against the address it came from.
std::optional<url::Url> resolve_location(const std::string& base, std::string_view location) {
  auto from = url::Url::parse(base);
  if (!from) return std::nullopt;
  return url::Url::parse(location, *from);
}

bool is_local_name(std::string_view host) {
  std::string lower = to_lower_ascii(host);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  return lower == "localhost" || lower.ends_with(".localhost");
}

// One address: reuse a file already in place, else download and register it.
rt::Task<void> fetch_one(api::HttpClient& client, const LocalCache& cache, const std::string& url,
                         const FetchOptions& options) {
  auto known = lookup_media(cache, url);
  if (known && *known) co_return;

  const fs::path path = media_file_path(cache.media_dir, url);
  if (regular_file_at(path)) {
    // Files only ever appear whole (renamed into place), so one found here is
    // complete; its row was lost or never written.
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    (void)register_media(cache, url, path, ec ? 0 : static_cast<std::uint64_t>(size));
    co_return;
  }

  std::string target = url;
  std::optional<api::HttpResponse> response;
  for (int hop = 0;; ++hop) {
    api::HttpRequest request;
    request.method = "GET";
    request.url = target;
    // A host name that resolves to a local address is refused at connect.
    request.public_peers_only = hop > 0 && !options.loopback_redirects;
    auto sent = co_await client.send(std::move(request));
    if (!sent) {
      log::error(kLogTarget, "library media download failed for {}: {}", url, sent.error().text);
      co_return;
    }
    const unsigned status = sent->status();
    auto location = sent->header("location");
    if (is_redirect(status) && location && hop < options.max_redirects) {
      if (auto next = resolve_location(target, *location)) {
        if (auto refused = refuse_redirect(*next, options)) {
          log::error(kLogTarget, "library media download failed for {}: {}", url, *refused);
          co_return;
        }
        target = next->href();
        continue;
      }
    }
    if (status < 200 || status > 299) {
      log::error(kLogTarget, "library media download HTTP {} for {}",
                 api::status_text(static_cast<std::uint16_t>(status)), url);
      co_return;
    }
    response.emplace(std::move(*sent));
    break;
  }

  auto body = co_await response->read_body();
  if (!body) {
    log::error(kLogTarget, "library media download body failed for {}: {}", url, body.error().text);
    co_return;
  }
  (void)create_private_folders(path.parent_path());
  // A temporary file renamed into place: a reader (or a crash) never sees a
  // partial image under the final name.
  if (!write_file_atomic(path, *body)) co_return;
  (void)register_media(cache, url, path, body->size());
}

}  // namespace

std::optional<std::string> refuse_redirect(const url::Url& target, const FetchOptions& options) {
  if (options.loopback_redirects) return std::nullopt;  // the client's own rule still applies
  if (target.scheme() != "https") return fmt::format("redirect to {} refused: not https", target.href());
  std::string host = target.host().value_or("");
  // An IPv6 literal is kept in brackets.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const bool literal =
      host.find_first_not_of("0123456789.") == std::string::npos || host.find(':') != std::string::npos;
  if (host.empty() || is_local_name(host) || (literal && !api::is_public_ip(host)))
    return fmt::format("redirect to {} refused: not a public address", target.href());
  return std::nullopt;
}

std::vector<std::string> collect_game_media(const records::Game& game) {
  std::set<std::string> out;
  add_game(out, game, true);
  return as_list(std::move(out));
}

std::vector<std::string> collect_owned_games_media(const std::vector<records::OwnedGameShort>& games) {
  std::set<std::string> out;
  for (const auto& g : games) add_game(out, g.game, false);
  return as_list(std::move(out));
}

std::vector<std::string> collect_listable_dlc_media(const std::vector<records::ListableDlcGame>& list) {
  std::set<std::string> out;
  for (const auto& g : list) {
    add_address(out, g.main_image);
    for (const auto& d : g.owned_dlcs) add_address(out, d.main_image);
  }
  return as_list(std::move(out));
}

rt::Task<void> media_prefetch_task(LocalCache cache, std::vector<std::string> urls, FetchOptions options) {
  // Its own client: no credentials, and its failures never count against the
  // backend's reachability.
  api::HttpClient client(options.limits);
  for (const auto& url : urls) co_await fetch_one(client, cache, url, options);
}

namespace {

// Long enough after the last file written for a listing of the folder to
// count as one of a quiet folder (FolderStamp::quiet, whole seconds).
constexpr auto kSettleAfter = std::chrono::milliseconds(3200);

rt::Task<void> prefetch_then(LocalCache cache, std::vector<std::string> urls, std::function<void()> settled) {
  // Bound first: g++ 12 destroys a temporary inside a co_await expression
  // twice.
  auto downloads = media_prefetch_task(cache, std::move(urls), FetchOptions{});
  co_await std::move(downloads);
  co_await rt::sleep_for(kSettleAfter);
  co_await rt::spawn_blocking(settled);
}

}  // namespace

bool prefetch_media(LocalCache cache, std::vector<std::string> urls, std::function<void()> settled) {
  if (urls.empty()) return false;
  rt::Runtime* runtime = rt::Runtime::current();
  if (!runtime) {
    log::warn(kLogTarget, "library media prefetch skipped: no runtime");
    return false;
  }
  if (settled)
    runtime->spawn(prefetch_then(std::move(cache), std::move(urls), std::move(settled)), "media-prefetch");
  else
    runtime->spawn(media_prefetch_task(std::move(cache), std::move(urls)), "media-prefetch");
  return true;
}

}  // namespace pq::media
