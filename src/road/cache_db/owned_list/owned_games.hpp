#pragma once
// The owned library in the cache: one "owned_game" row per owned game (its
// list entry, and its full detail once the detail page was opened), the
// library replace that keeps stored details, the favourite patch and the
// single-row DLC list. Every operation opens and closes its own connection.
// Three sides: the writes (each list entry's answer stored beside it), the
// serve (the records, and the list answer made from the stored answers or
// carried from the entries), and the keeping of the list as answered.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_db/db.hpp"
#include "core/result.hpp"
#include "records/owned_game.hpp"

namespace pq::cache_db {

// ---- the write side ----

struct StoredOwnedGameDetail {
  records::OwnedGame game;
  std::optional<std::string> synced_at;  // detail_synced_at
};

struct StoredDlcList {
  std::vector<records::ListableDlcGame> games;
  std::string synced_at;
};

// The text kept in list_payload: the entry's value form (keys in byte order)
// with "friends" set to an empty array, written compact.
Result<std::string> owned_game_list_payload(const records::OwnedGameShort& entry);

// The game id of a list entry: its game_id when present, else its game's id.
std::string owned_entry_game_id(const records::OwnedGameShort& entry);

// Replaces every owned_game row by the list in one immediate transaction,
// keeping the stored detail of each game still in the list, prunes
// game_mods_cache to the listed games and writes "library_synced_at". On any
// failure the cache is left exactly as it was.
Status replace_owned_games(const LocalCache& cache, const std::vector<records::OwnedGameShort>& list);

// None when the game has no row or no stored detail.
Result<std::optional<StoredOwnedGameDetail>> load_owned_game_detail(const LocalCache& cache,
                                                                    std::string_view owned_game_id);

// Updates the game's row, or adds one with a list entry made from the detail.
Status store_owned_game_detail(const LocalCache& cache, const records::OwnedGame& detail);

// Sets "is_favorite" in the cached list entry, keeping every other key (also
// those this program does not know). A game without a row is left alone.
Status patch_cached_favorite(const LocalCache& cache, std::string_view owned_game_id, bool is_favorite);
// The same for "installed" in the list entry and in the cached detail, once
// an install is marked at the backend or removed.
Status patch_cached_installed(const LocalCache& cache, std::string_view owned_game_id, bool installed);

Result<std::optional<StoredDlcList>> load_owned_dlc_list(const LocalCache& cache);
// Stores the list and writes "dlc_list_synced_at" (not in one transaction: a
// failed second write keeps the stored list).
Status store_owned_dlc_list(const LocalCache& cache, const std::vector<records::ListableDlcGame>& games);

// ---- the serve side ----

// Newest updated_at first (rows of the same time in the order they were
// stored). One unreadable row fails the whole list. PAYLOAD_BYTES, when
// given, receives the stored texts' total size: a fair capacity for the
// list's answer text (json::to_text_reserved).
Result<std::vector<records::OwnedGameShort>> load_owned_games_list(const LocalCache& cache,
                                                                   std::size_t* payload_bytes = nullptr);

// The texts shown in place of image references (their local copies).
class ImageTexts {
 public:
  virtual ~ImageTexts() = default;
  // Called once before the first reference with about how many follow.
  virtual void expect(std::size_t /*references*/) {}
  // Called before any reference (and maybe again before others): whether
  // shown may from then on be called from several threads at once. It may
  // wait for what the answers are made from.
  virtual bool ready_for_threads() { return false; }
  // The text to show for REFERENCE, replacing what TEXT held; false to show
  // REFERENCE as it is.
  virtual bool shown(std::string_view reference, std::string& text) = 0;
  // The text shown for REFERENCE already written as a JSON string, lasting
  // as long as these texts, when they hold it so; else none, and shown
  // answers. Called from several threads only as shown may be.
  virtual std::optional<std::string_view> quoted(std::string_view /*reference*/) { return std::nullopt; }

  // Called instead of expect when the entries carry their images' registered
  // copies: true when copy_shown answers for an image whose copy is known
  // (expect is then called, before the first reference, only if some
  // images' copies are not, with about how many); false when these texts
  // were told as by expect and answer every image through shown.
  virtual bool expect_copies(std::size_t references) {
    expect(references);
    return false;
  }
  // How the text shown for REFERENCE, whose local copy is registered at
  // PATH, is written as a JSON string: not at all (REFERENCE is shown as it
  // is); appended to OUT; or PREFIX (lasting as long as these texts)
  // followed by PATH from SKIP on and a closing quote. Called from several
  // threads only as shown may be.
  struct CopyShown {
    enum class Kind { AsIs, Written, Prefixed } kind = Kind::AsIs;
    std::string_view prefix;
    std::size_t skip = 0;
  };
  virtual CopyShown copy_shown(std::string_view reference, std::string_view /*path*/, std::string& out);

  // The state, outside the cache, of what these texts are made from (the
  // folder of the local copies), as a text: asked before anything else, when
  // a list answered before under the same state may be answered again as it
  // stood. None when it may not.
  virtual std::optional<std::string> state_now() { return std::nullopt; }
  // Asked once every image was shown: the state under which they all were,
  // when the same state later means every one is shown the same again; none
  // when it does not (an image looked up apart, a file looked at itself).
  virtual std::optional<std::string> state_shown() { return std::nullopt; }
};

// The cached list as a command answers it: the bytes of load_owned_games_list
// with each entry's game's main image and icon replaced as IMAGES shows them,
// written as the list's codec writes it, and how many entries it holds. The
// same failures as load_owned_games_list. Each stored text is carried over to
// the answer without decoding it into a record (json/transcode.hpp); one the
// carrying declines is decoded and written.
struct OwnedGamesAnswer {
  std::string text;
  std::size_t games = 0;
};
// Each entry is kept in the cache as the answer writes it (beside its list
// entry, made whenever the entry is), so the answer is copied from those
// texts with the images spliced in; while a row holds none (a cache made
// before them, an entry another program changed) the whole list is carried
// over from the list entries instead, as carried_owned_games_answer does.
// The answer so made is kept in the cache with the count of changes to the
// stored answers and their copies and with IMAGES' state_shown, when it
// gives one; a serve at the same count whose IMAGES' state_now is the same
// answers the kept text as it stands.
// A list whose stored texts take about more than LONG_LIST_BYTES is copied
// into its answer by one thread, each block of them given back once its
// entries are copied, so the serve holds about one copy of the list at a
// time; a shorter one is copied by a few threads at once.
inline constexpr std::size_t kLongListBytes = std::size_t{32} << 20;
Result<OwnedGamesAnswer> owned_games_answer(const LocalCache& cache, ImageTexts& images,
                                            std::size_t long_list_bytes = kLongListBytes);
Result<OwnedGamesAnswer> carried_owned_games_answer(const LocalCache& cache, ImageTexts& images);

// ---- the keep side ----

// Makes the answer as owned_games_answer does when none is kept, and keeps
// it when it can be answered again as it stands: every row held its stored
// answer and every image its carried copy, read at one count of changes
// still the cache's when it is written, and IMAGES gave a state_shown.
// Whether it was kept; the same failures as owned_games_answer, and those
// of the write.
Result<bool> keep_owned_games_answer(const LocalCache& cache, ImageTexts& images);

}  // namespace pq::cache_db
