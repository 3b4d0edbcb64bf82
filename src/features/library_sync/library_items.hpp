#pragma once
// The library as the web interface shows it: one item per owned game of the
// cached list, then one per game of the external mirror, built from local
// data only (the cache, the ratings, the forgotten games, Windows' record of
// when a game's executables were last used, and, with cloud saves on, the
// save rows). With cloud saves on it also arms the save-folder watch when
// none runs.
#include <memory>
#include <string>
#include <vector>

#include "api/feature_context.hpp"
#include "bindings/describe.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"
#include "save_sync/records/state_records.hpp"

namespace pq::downloads {
class DownloadManager;
}
namespace pq::emulators {
class EmulatorState;
}
namespace pq::save_sync {
struct SaveEngine;
class ForgottenGames;
class SaveWatch;
}  // namespace pq::save_sync
namespace pq::web_stores {
class LocalStores;
}

namespace pq::library_sync {

// What the items are made from: the lists read from the cache and what each
// item's marks need, looked up once for all of them.
class LibraryItemSources;

// The items as `get_library_items` answers them, written as the list of
// items, a long list by a few threads, each its range of items. Either the
// items themselves, or their sources: each item is then made by the thread
// that writes it, just before it is written, and the large records of the
// list (kilobytes an item) never all exist at once.
struct LibraryItemsAnswer {
  std::vector<save_sync::LibraryItem> items;
  std::shared_ptr<LibraryItemSources> sources;  // when set, `items` is empty
};
// The answer handed on is spent: its sources move into the items written.
std::string to_json(LibraryItemsAnswer&& answer);
std::string to_json(const LibraryItemsAnswer& answer);

// What the items are read from: the program's managed state.
struct LibraryItemParts {
  std::shared_ptr<api::FeatureContext> features;
  std::shared_ptr<const save_sync::SaveEngine> engine;
  std::shared_ptr<save_sync::ForgottenGames> forgotten;
  std::shared_ptr<downloads::DownloadManager> downloads;
  std::shared_ptr<save_sync::SaveWatch> watch;
  std::shared_ptr<emulators::EmulatorState> emulators;    // and the emulator files
  std::shared_ptr<web_stores::LocalStores> local_stores;  // the ratings
};

rt::Task<Result<std::shared_ptr<LibraryItemSources>>> library_item_sources(LibraryItemParts parts, bool cloud_saves,
                                                                           bool emulators);

rt::Task<Result<std::vector<save_sync::LibraryItem>>> build_library_items(LibraryItemParts parts, bool cloud_saves,
                                                                          bool emulators);

}  // namespace pq::library_sync

namespace pq::bindings {
// The web interface sees the list itself.
template <>
struct ShapeOf<library_sync::LibraryItemsAnswer> {
  static TypeShape build(TypeSet& set) { return shape_of<std::vector<save_sync::LibraryItem>>(set); }
};
}  // namespace pq::bindings
