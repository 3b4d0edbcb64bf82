#pragma once
// What both answers' makers share: an image as shown in the answer, and the
// entries' images shown as the image texts say.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cache_db/owned_list/owned_games.hpp"
#include "json/writer.hpp"
#include "records/owned_game.hpp"

namespace pq::cache_db::owned_list {

// The answer of a long list is put together by a few threads, each given
// at least this many entries.
inline constexpr std::size_t kCopiedPerThread = 256;

// An image as shown in an answer: the image texts' own quoted text, or a
// range of the answer's side text, or a prefix followed by a copy's path.
struct ShownImage {
  const char* quoted = nullptr;  // when null, the side text's bytes from `from`
  std::size_t from = 0;
  std::size_t size = 0;
  // When set, followed by these bytes and a closing quote.
  const char* tail = nullptr;
  std::size_t tail_size = 0;

  std::size_t written_size() const { return tail ? size + tail_size + 1 : size; }
};

// An image shown from its copy at PATH as HOW tells: written whole (at
// WRITTEN, or when that is null the side text's bytes from FROM; SIZE of
// them), a prefix followed by the rest of PATH, or QUOTED as stored.
inline ShownImage shown_from_copy(const ImageTexts::CopyShown& how, std::string_view path, std::string_view quoted,
                                  const char* written, std::size_t from, std::size_t size) {
  using Kind = ImageTexts::CopyShown::Kind;
  if (how.kind == Kind::Written) return {written, from, size};
  if (how.kind == Kind::Prefixed && how.skip <= path.size())
    return {how.prefix.data(), 0, how.prefix.size(), path.data() + how.skip, path.size() - how.skip};
  return {quoted.data(), 0, quoted.size()};
}

// A registered copy as shown, worked out before the entry that carries it
// is read: as the image texts told (a text written whole at FROM, SIZE in
// the copies' own side text).
struct ShownCopy {
  ImageTexts::CopyShown how;
  std::uint32_t from = 0;
  std::uint32_t size = 0;
};

// The main image and icon of each entry's own game (the game record one
// level down), shown as the images say.
struct ShowListImages {
  ImageTexts& images;
  std::string text;

  bool show(std::string_view reference, std::string& out) {
    text.clear();
    if (!images.shown(reference, text)) return false;
    json::append_quoted(out, text);
    return true;
  }
  bool rewrite(std::string records::Game::*member, int level, std::string_view reference, std::string& out) {
    return level == 1 && member == &records::Game::main_image && show(reference, out);
  }
  bool rewrite(std::optional<std::string> records::Game::*member, int level, std::string_view reference,
               std::string& out) {
    return level == 1 && member == &records::Game::icon && show(reference, out);
  }
  template <class C, class M>
  bool rewrite(M C::*, int, std::string_view, std::string&) {
    return false;
  }

  // The same for a decoded entry.
  void show_in(records::OwnedGameShort& entry) {
    if (images.shown(entry.game.main_image, text)) entry.game.main_image = text;
    if (entry.game.icon && images.shown(*entry.game.icon, text)) entry.game.icon = text;
  }
};

}  // namespace pq::cache_db::owned_list
