/*
 * Builds the backend requests behind the collection commands. Each function fills a path and,
 * where one is needed, a body record, and hands them with the session to an api::authorized_*
 * helper, whose result becomes the command's answer. register_collection_commands binds the
 * command names to these functions. A collection id that api_path turns down ends the command
 * before a request is made. The functions share no state but the FeatureContext, so they need no
 * order among themselves.
 */
#include "collections/collection_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/decode.hpp"
#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/try.hpp"
#include "json/codec.hpp"
#include "records/collections.hpp"

namespace pq::collections {

using namespace ipc;

namespace {

using records::CollectionKind;
using records::CollectionManualItem;
using records::CollectionPreview;
using records::LibraryCollection;
using records::RuleGroup;

using Features = std::shared_ptr<api::FeatureContext>;
using ManualItems = std::vector<CollectionManualItem>;

constexpr std::string_view kCollections = "/library/collections";
// The "{}" is filled with the collection id by api_path, so "abc" gives
// "/library/collections/abc". The paths without a placeholder are used as they stand.
constexpr std::string_view kCollection = "/library/collections/{}";
constexpr std::string_view kCollectionItems = "/library/collections/{}/items";
constexpr std::string_view kCollectionPreview = "/library/collections/preview";

// The coroutines take everything by value: the dispatcher's arguments are
// gone once the first await suspends.

rt::Task<api::ApiResult<std::vector<LibraryCollection>>> list_collections(Features features) {
  return api::authorized_get<std::vector<LibraryCollection>>(features->session, std::string(kCollections));
}

// The same path as the list, with POST in place of GET; the answer is the created collection.
rt::Task<api::ApiResult<LibraryCollection>> create_collection(Features features, std::string name, CollectionKind kind,
                                                              std::optional<RuleGroup> rules, ManualItems manual_items,
                                                              std::optional<std::int32_t> sort_order) {
  // The braces fill the record by position, so this order has to follow the order of its fields.
  records::CreateCollectionBody body{std::move(name), kind, std::move(rules), std::move(manual_items), sort_order};
  return api::authorized_post<LibraryCollection>(features->session, std::string(kCollections), body);
}

// A partial change: name, kind and sort order may each be absent and then enter the body as none.
rt::Task<api::ApiResult<LibraryCollection>> update_collection(Features features, std::string collection_id,
                                                              std::optional<std::string> name,
                                                              std::optional<CollectionKind> kind,
                                                              std::optional<std::optional<RuleGroup>> rules,
                                                              std::optional<std::int32_t> sort_order) {
  // There is no co_await here, so this is a plain function passing on the helper's task. A
  // co_return in the macro would make it a coroutine, where the plain return below does not
  // compile; delete_collection is a coroutine and uses PQ_CO_TRY instead.
  PQ_REQUEST_TRY(auto path, api::api_path(kCollection, collection_id));
  // A group that was not given and one cleared with null both read as none
  // and go out as null.
  records::UpdateCollectionBody body{std::move(name), kind, std::move(rules), sort_order};
  return api::authorized_patch<LibraryCollection>(features->session, std::move(path), body);
}

// The backend's answer carries nothing the page needs: it must be JSON, and
// is then dropped.
rt::Task<api::ApiStatus> delete_collection(Features features, std::string collection_id) {
  PQ_CO_TRY(auto path, api::api_path(kCollection, collection_id));
  PQ_CO_TRY_STATUS(co_await api::authorized_delete<json::Value>(features->session, std::move(path)));
  co_return api::ApiStatus{};
}

// The hand-picked items go out as one whole list with PUT, not as additions and removals; an empty
// list is sent like any other.
rt::Task<api::ApiResult<LibraryCollection>> set_items(Features features, std::string collection_id,
                                                      ManualItems manual_items) {
  PQ_REQUEST_TRY(auto path, api::api_path(kCollectionItems, collection_id));
  records::SetCollectionItemsBody body{std::move(manual_items)};
  return api::authorized_put<LibraryCollection>(features->session, std::move(path), body);
}

// Takes no collection id and no name: the kind, rules and items in the body are all that a preview
// is made from.
rt::Task<api::ApiResult<CollectionPreview>> preview_collection(Features features, CollectionKind kind,
                                                               std::optional<RuleGroup> rules,
                                                               ManualItems manual_items) {
  records::PreviewCollectionBody body{kind, std::move(rules), std::move(manual_items)};
  return api::authorized_post<CollectionPreview>(features->session, std::string(kCollectionPreview), body);
}

}  // namespace

void register_collection_commands(ipc::CommandTable& table) {
  // The bodies the commands send to the backend.
  table.add_types<records::CreateCollectionBody, records::UpdateCollectionBody, records::PreviewCollectionBody,
                  records::SetCollectionItemsBody>();
  // Resolved to the shared FeatureContext that each function takes as its first parameter.
  const SharedState<api::FeatureContext> features{"features"};
  table.add_async("get_library_collections", &list_collections, features);
  // The Arg entries stand in the order of the function's parameters after features, with the same
  // types. A new parameter needs its Arg at the same position.
  table.add_async("create_library_collection", &create_collection, features, Arg<std::string>{"name"},
                  Arg<CollectionKind>{"kind"}, Arg<std::optional<RuleGroup>>{"rules"}, Arg<ManualItems>{"manual_items"},
                  Arg<std::optional<std::int32_t>>{"sort_order"});
  table.add_async("update_library_collection", &update_collection, features, Arg<std::string>{"collection_id"},
                  Arg<std::optional<std::string>>{"name"}, Arg<std::optional<CollectionKind>>{"kind"},
                  Arg<std::optional<std::optional<RuleGroup>>>{"rules"},
                  Arg<std::optional<std::int32_t>>{"sort_order"});
  table.add_async("delete_library_collection", &delete_collection, features, Arg<std::string>{"collection_id"});
  table.add_async("set_collection_items", &set_items, features, Arg<std::string>{"collection_id"},
                  Arg<ManualItems>{"manual_items"});
  table.add_async("preview_library_collection", &preview_collection, features, Arg<CollectionKind>{"kind"},
                  Arg<std::optional<RuleGroup>>{"rules"}, Arg<ManualItems>{"manual_items"});
}

}  // namespace pq::collections
