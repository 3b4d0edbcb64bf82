// The web interface's key-value stores, library ratings and desktop shortcuts.
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/try.hpp"
#include "framework/store.hpp"
#include "platform/desktop_shortcut.hpp"
#include "web_stores/web_store_commands.hpp"
#include "web_stores/web_stores.hpp"

namespace pq::web_stores {

using namespace ipc;

namespace {

using web_stores::LocalStoreName;
using web_stores::LocalStores;

// The answer of local_store_entries: [key, value as compact JSON text] pairs.
struct StoreEntries {
  // A vector rather than a map, so the pairs keep the order in which the store lists its entries.
  std::vector<std::pair<std::string, std::string>> pairs;
};

// The value is itself JSON text and is quoted a second time as a string, so the page has to parse
// it again. A key a holding 1 and a key b holding true give [["a","1"],["b","true"]]; no pairs
// give [].
std::string to_json(const StoreEntries& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.pairs.size(); ++i) {
    if (i) out += ',';
    out += '[' + fw::to_json(entries.pairs[i].first) + ',' + fw::to_json(entries.pairs[i].second) + ']';
  }
  return out + "]";
}

}  // namespace

}  // namespace pq::web_stores

namespace pq::bindings {
// The specialization has to stand in the namespace of ShapeOf, which is why web_stores is closed
// and opened again around it. The shape must stay in step with what to_json writes for
// StoreEntries: an array of two-string arrays.
template <>
struct ShapeOf<web_stores::StoreEntries> {
  static TypeShape build(TypeSet& set) { return shape_of<std::vector<std::pair<std::string, std::string>>>(set); }
};
}  // namespace pq::bindings

namespace pq::web_stores {

void register_local_store_commands(ipc::CommandTable& table) {
  table.add_async(
      "local_store_get",
      [](std::shared_ptr<LocalStores> held, LocalStoreName store,
         std::string key) -> rt::Task<Result<std::optional<std::string>>> {
        PQ_CO_TRY(auto opened, held->open(store));
        auto value = opened->get(key);
        // A missing key answers with no value, while a key that holds a JSON null answers with the
        // text "null", so the caller can tell the two apart.
        if (!value) co_return std::optional<std::string>();
        co_return std::optional<std::string>(fw::write_json(*value));
      },
      SharedState<LocalStores>{"local_stores"}, Arg<LocalStoreName>{"store"}, Arg<std::string>{"key"});

  table.add_async(
      "local_store_set",
      [](std::shared_ptr<LocalStores> held, LocalStoreName store, std::string key,
         std::string value_json) -> rt::Task<Status> {
        // Parsing comes before opening, so malformed text is refused with the key in the message
        // and the store is left as it was. The message reads key by reference, which is why key is
        // moved only further down.
        PQ_CO_TRY_WITH(auto value, fw::parse_json(value_json),
                       [&](std::string e) { return fmt::format("Invalid value for {}: {}", key, e); });
        PQ_CO_TRY(auto opened, held->open(store));
        opened->set(std::move(key), std::move(value));
        co_return Status{};
      },
      SharedState<LocalStores>{"local_stores"}, Arg<LocalStoreName>{"store"}, Arg<std::string>{"key"},
      Arg<std::string>{"value_json"});

  table.add_async(
      "local_store_delete",
      [](std::shared_ptr<LocalStores> held, LocalStoreName store, std::string key) -> rt::Task<Result<bool>> {
        PQ_CO_TRY(auto opened, held->open(store));
        co_return opened->remove(key);
      },
      SharedState<LocalStores>{"local_stores"}, Arg<LocalStoreName>{"store"}, Arg<std::string>{"key"});

  table.add_async(
      "local_store_entries",
      [](std::shared_ptr<LocalStores> held, LocalStoreName store) -> rt::Task<Result<StoreEntries>> {
        PQ_CO_TRY(auto opened, held->open(store));
        StoreEntries out;
        // Each value is written out as JSON text here, the same form that local_store_get returns
        // for a single key.
        for (auto& [key, value] : opened->entries()) out.pairs.emplace_back(key, fw::write_json(value));
        co_return out;
      },
      SharedState<LocalStores>{"local_stores"}, Arg<LocalStoreName>{"store"});

  table.add_async(
      "local_store_save",
      [](std::shared_ptr<LocalStores> held, LocalStoreName store) -> rt::Task<Status> {
        PQ_CO_TRY(auto opened, held->open(store));
        // The blocking job gets only a raw pointer. The store stays alive because opened lives in
        // this coroutine's frame, which waits for the job to end; dropping opened before the
        // co_await would remove that guarantee.
        fw::Store* target = opened.get();
        auto saved = co_await rt::spawn_blocking([target] { return target->save(); });
        if (!saved) co_return err(fmt::format("Failed to save {}: {}", web_stores::file_name(store), saved.error()));
        co_return Status{};
      },
      SharedState<LocalStores>{"local_stores"}, Arg<LocalStoreName>{"store"});

  // Synchronous, and it includes the file write: set_library_rating saves the store before it
  // returns, so no local_store_save has to follow.
  table.add_sync(
      "set_library_rating",
      [](std::shared_ptr<LocalStores> held, const std::string& key, std::int32_t rating) -> Status {
        return web_stores::set_library_rating(*held, key, rating);
      },
      SharedState<LocalStores>{"local_stores"}, Arg<std::string>{"key"}, Arg<std::int32_t>{"rating"});

  table.add_sync(
      "get_library_rating",
      [](std::shared_ptr<LocalStores> held, const std::string& key) -> Result<std::optional<std::int32_t>> {
        // A store that cannot be opened looks the same as a missing rating here, since both come
        // back as no value and not as an error.
        return web_stores::get_library_rating(*held, key);
      },
      SharedState<LocalStores>{"local_stores"}, Arg<std::string>{"key"});

  table.add_async(
      "create_game_desktop_shortcut",
      [](std::string game_id, std::string title) -> rt::Task<Result<std::string>> {
        // The job refers to game_id and title in the coroutine's frame, which outlives it because
        // the result is awaited. The desktop folder is also looked up inside the job, so that work
        // runs there too.
        auto write = [&game_id, &title] {
          return platform::create_game_desktop_shortcut(platform::user_desktop_folder(), game_id, title);
        };
        co_return co_await rt::spawn_blocking(write);
      },
      Arg<std::string>{"game_id"}, Arg<std::string>{"title"});
}

}  // namespace pq::web_stores
