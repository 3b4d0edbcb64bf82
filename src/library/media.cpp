#include "library/media.hpp"

#include <mutex>
#include <set>

namespace pq::library {

namespace {

class NoMedia final : public LibraryMedia {
 public:
  std::string resolve_media_url(const local_cache::LocalCache&, std::string_view reference) override {
    return std::string(reference);
  }
  void prefetch_media(const local_cache::LocalCache&, std::vector<std::string>) override {}
  bool is_local_reference(std::string_view reference) const override {
    return reference.starts_with("asset://") || reference.starts_with("file://");
  }
};

std::mutex g_media_mu;
std::shared_ptr<LibraryMedia> g_media;

std::shared_ptr<LibraryMedia> current_media() {
  std::lock_guard lock(g_media_mu);
  if (!g_media) g_media = std::make_shared<NoMedia>();
  return g_media;
}

std::string_view trimmed(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

class Collector {
 public:
  void add(std::string_view raw) {
    std::string_view url = trimmed(raw);
    if (url.size() < 7 || url.starts_with("file://") || media_->is_local_reference(url)) return;
    if (!url.starts_with("http://") && !url.starts_with("https://")) return;
    urls_.emplace(url);
  }
  void add(const std::string& raw) { add(std::string_view(raw)); }
  void add(const std::optional<std::string>& raw) {
    if (raw) add(std::string_view(*raw));
  }
  std::vector<std::string> take() { return {urls_.begin(), urls_.end()}; }

 private:
  std::shared_ptr<LibraryMedia> media_ = current_media();
  std::set<std::string> urls_;
};

}  // namespace

std::shared_ptr<LibraryMedia> library_media() { return current_media(); }

void set_library_media(std::shared_ptr<LibraryMedia> media) {
  std::lock_guard lock(g_media_mu);
  g_media = std::move(media);
}

std::vector<std::string> collect_library_media_urls(const std::vector<records::OwnedGameShort>& list) {
  Collector c;
  for (const auto& entry : list) {
    c.add(entry.game.main_image);
    c.add(entry.game.icon);
  }
  return c.take();
}

std::vector<std::string> collect_owned_game_media_urls(const records::OwnedGame& game) {
  Collector c;
  c.add(game.game.main_image);
  c.add(game.game.icon);
  if (game.game.dlc)
    for (const auto& dlc : *game.game.dlc) {
      c.add(dlc.main_image);
      c.add(dlc.icon);
    }
  return c.take();
}

std::vector<std::string> collect_dlc_media_urls(const std::vector<records::ListableDlcGame>& games) {
  Collector c;
  for (const auto& g : games) {
    c.add(g.main_image);
    for (const auto& e : g.owned_dlcs) c.add(e.main_image);
  }
  return c.take();
}

void resolve_owned_games_media(const local_cache::LocalCache& cache, std::vector<records::OwnedGameShort>& list) {
  auto media = current_media();
  for (auto& entry : list) {
    entry.game.main_image = media->resolve_media_url(cache, entry.game.main_image);
    if (entry.game.icon) entry.game.icon = media->resolve_media_url(cache, *entry.game.icon);
  }
}

void resolve_owned_game_media(const local_cache::LocalCache& cache, records::OwnedGame& game) {
  auto media = current_media();
  game.game.main_image = media->resolve_media_url(cache, game.game.main_image);
  if (game.game.icon) game.game.icon = media->resolve_media_url(cache, *game.game.icon);
  if (game.game.dlc)
    for (auto& dlc : *game.game.dlc) {
      dlc.main_image = media->resolve_media_url(cache, dlc.main_image);
      if (dlc.icon) dlc.icon = media->resolve_media_url(cache, *dlc.icon);
    }
}

void resolve_dlc_list_media(const local_cache::LocalCache& cache, std::vector<records::ListableDlcGame>& games) {
  auto media = current_media();
  for (auto& g : games) {
    g.main_image = media->resolve_media_url(cache, g.main_image);
    for (auto& e : g.owned_dlcs) e.main_image = media->resolve_media_url(cache, e.main_image);
  }
}

}  // namespace pq::library
