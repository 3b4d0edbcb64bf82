/*
 * Holds the plain value types for library collections, each paired with a constexpr json_describe
 * overload that maps its members to JSON keys. A collection carries an optional tree of rule
 * groups and conditions next to a flat list of manual items, and the request bodies reuse those
 * same pieces. The types hold no logic: no code here ties a collection's kind to the parts it
 * carries or evaluates a rule. The macros at the end declare codecs and shapes for the described
 * types, and the two matching source files define them, so a type added here needs its struct, its
 * description, its declaration and a definition there.
 */
#pragma once
// Library collections: smart ones defined by a rule tree, manual ones by a
// list of items, hybrid ones by both; their previews and request bodies.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bindings/describe.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "json/codec.hpp"
#include "records/owned_game.hpp"

namespace pq::records {

enum class CollectionKind { Smart, Manual, Hybrid };
enum class CollectionItemRole { Include, Exclude };

// RuleGroup and RuleNode contain each other. The cycle compiles because a std::vector member may
// name a type that is still incomplete, while the variant in RuleNode needs RuleGroup complete;
// hence this order: declaration, group, condition, node.
struct RuleNode;

// A group of nodes combined by `logic` ("and" or "or" from the web
// interface; any text is carried).
struct RuleGroup {
  std::string logic;
  // Children are held by value, so copying a group copies the whole tree beneath it. Depth has no
  // limit here, and the list may be empty.
  std::vector<RuleNode> conditions;
};

// One condition; the key "type" inside its object names the variant. The
// launcher carries conditions without interpreting them.
struct RuleCondition {
  // Each kind of condition is a struct of its own even where the members are identical, as in
  // Installed, Favorite and HasUpdate: the variant tells them apart by type alone, so merging two
  // of them would lose which condition was meant.
  struct Tag {
    std::string match;
    std::vector<std::string> names;
  };
  struct Publisher {
    std::string match;
    std::vector<std::string> publisher_ids;
  };
  struct Installed {
    bool value = false;
  };
  struct Favorite {
    bool value = false;
  };
  struct Hours {
    std::string op;
    std::int32_t min = 0;
    // Unset means the key was missing, which stays distinct from an upper bound of 0. Nothing here
    // compares it with min.
    std::optional<std::int32_t> max;
  };
  struct LastPlayed {
    std::string op;
    // Independent of date: op, days and date are carried as they come, so code that uses them must
    // cope with both, one or neither being set.
    std::optional<std::int32_t> days;
    std::optional<std::string> date;
  };
  struct Friend {
    std::string match;
    std::vector<std::string> friend_ids;
    std::string status;
  };
  struct HasUpdate {
    bool value = false;
  };
  struct PurchaseType {
    std::string match;
    std::vector<std::string> values;
  };
  struct Title {
    std::string op;
    std::string value;
  };
  struct Source {
    std::vector<std::string> values;
    std::optional<std::string> value;
  };
  struct SyncState {
    std::vector<std::string> values;
  };
  struct HasCloudSave {
    bool value = false;
  };
  struct CloudExcluded {
    bool value = false;
  };
  struct Portability {
    std::vector<std::string> values;
  };
  struct StoreCloud {
    bool value = false;
  };
  struct EmulatorKind {
    std::vector<std::string> values;
  };
  struct Rating {
    std::string op;
    std::int32_t value = 0;
  };
  // The order of the alternatives is part of the JSON format: the description of RuleCondition
  // lists the tag names by position, so Tag at index 0 goes with "tag", Hours at index 4 with
  // "hours" and Rating at index 17 with "rating". Insert, move or remove an alternative only
  // together with its name there. A default-built condition is a Tag with empty members.
  std::variant<Tag, Publisher, Installed, Favorite, Hours, LastPlayed, Friend, HasUpdate, PurchaseType, Title, Source,
               SyncState, HasCloudSave, CloudExcluded, Portability, StoreCloud, EmulatorKind, Rating>
      value;
};

// A nested group or a condition, without a tag of its own: whatever reads
// as a group is a group.
struct RuleNode {
  // RuleGroup stands first, so a default-built node is an empty group rather than a condition.
  std::variant<RuleGroup, RuleCondition> value;
};

// Ids are not checked: one, both or neither may be present.
struct CollectionManualItem {
  std::optional<Uuid> owned_game_id;
  std::optional<Uuid> external_game_id;
  // The default serves items built in code; when read from JSON, the key has to be there.
  CollectionItemRole role = CollectionItemRole::Include;
};

// A manual collection may still carry rules and a smart one manual items, since kind restricts
// neither; code that reads a collection should look at kind before it relies on either part.
struct LibraryCollection {
  Uuid id;
  std::string name;
  CollectionKind kind = CollectionKind::Smart;
  std::int32_t sort_order = 0;
  std::optional<RuleGroup> rules;
  std::vector<CollectionManualItem> manual_items;
  // A number carried beside the contents, not computed from them: it need not equal the size of
  // manual_items.
  std::int32_t game_count = 0;
  UtcTime created_at;
  UtcTime updated_at;
};

struct CollectionPreview {
  // Kept apart from sample, whose length may differ from it.
  std::int32_t count = 0;
  std::vector<OwnedGameShort> sample;
};

// Request bodies; only ever built as values.
struct CreateCollectionBody {
  std::string name;
  CollectionKind kind = CollectionKind::Smart;
  std::optional<RuleGroup> rules;  // the key is left out without a group
  std::vector<CollectionManualItem> manual_items;
  // Unset is not the same as 0, which is a position given on purpose.
  std::optional<std::int32_t> sort_order;
};

// Every member is optional, so a caller fills in only what it means to change. The outer optional
// of rules says whether the field was set at all and the inner one whether there is a group, but
// that difference exists only in memory.
struct UpdateCollectionBody {
  std::optional<std::string> name;
  std::optional<CollectionKind> kind;
  // Left unset and explicitly cleared both go out as null.
  std::optional<std::optional<RuleGroup>> rules;
  std::optional<std::int32_t> sort_order;
};

struct PreviewCollectionBody {
  CollectionKind kind = CollectionKind::Smart;
  std::optional<RuleGroup> rules;  // the key is left out without a group
  std::vector<CollectionManualItem> manual_items;
};

struct SetCollectionItemsBody {
  // An empty list is still written under its key, so it is distinct from a body without the key.
  std::vector<CollectionManualItem> manual_items;
};

// `id` is the owned game's id exactly as the web interface gave it.
struct SetFavoriteForm {
  bool is_favorite = false;
  std::string id;
};

constexpr auto json_describe(json::Of<CollectionKind>) {
  using K = CollectionKind;
  // These texts are the JSON form, independent of the enumerators' names and numeric values. A new
  // enumerator needs its pair here, and changing a text changes what stored or exchanged data must
  // say.
  return json::unit_enum<K>("CollectionKind", {{K::Smart, "smart"}, {K::Manual, "manual"}, {K::Hybrid, "hybrid"}});
}

constexpr auto json_describe(json::Of<CollectionItemRole>) {
  using K = CollectionItemRole;
  return json::unit_enum<K>("CollectionItemRole", {{K::Include, "include"}, {K::Exclude, "exclude"}});
}

constexpr auto json_describe(json::Of<RuleGroup>) {
  using R = RuleGroup;
  return json::record<R>("RuleGroup", json::required("logic", &R::logic), json::required("conditions", &R::conditions));
}

// With no tag to go by, the keys decide: {"logic": "and", "conditions": []} reads as a group,
// while {"type": "installed", "value": true} lacks both required keys of a group and so reads as a
// condition.
constexpr auto json_describe(json::Of<RuleNode>) { return json::untagged<RuleNode>("RuleNode", &RuleNode::value); }

// Lists of the four list-only variants default to empty; an optional
// integer or text reads a missing key as absent.
constexpr auto json_describe(json::Of<RuleCondition::Tag>) {
  using R = RuleCondition::Tag;
  // Only the variant's own fields are listed; the "type" key comes from the description of
  // RuleCondition, which wraps these records.
  return json::variant_record<R>("RuleCondition::Tag", json::required("match", &R::match),
                                 json::required("names", &R::names));
}
constexpr auto json_describe(json::Of<RuleCondition::Publisher>) {
  using R = RuleCondition::Publisher;
  return json::variant_record<R>("RuleCondition::Publisher", json::required("match", &R::match),
                                 json::required("publisher_ids", &R::publisher_ids));
}
constexpr auto json_describe(json::Of<RuleCondition::Installed>) {
  using R = RuleCondition::Installed;
  return json::variant_record<R>("RuleCondition::Installed", json::required("value", &R::value));
}
constexpr auto json_describe(json::Of<RuleCondition::Favorite>) {
  using R = RuleCondition::Favorite;
  return json::variant_record<R>("RuleCondition::Favorite", json::required("value", &R::value));
}
constexpr auto json_describe(json::Of<RuleCondition::Hours>) {
  using R = RuleCondition::Hours;
  // For example, an object with "min" 5 and no "max" gives min = 5 and an unset max, while one
  // without "min" does not fit the record, whatever the member's default of 0.
  return json::variant_record<R>("RuleCondition::Hours", json::required("op", &R::op), json::required("min", &R::min),
                                 json::optional("max", &R::max));
}
constexpr auto json_describe(json::Of<RuleCondition::LastPlayed>) {
  using R = RuleCondition::LastPlayed;
  return json::variant_record<R>("RuleCondition::LastPlayed", json::required("op", &R::op),
                                 json::optional("days", &R::days), json::optional("date", &R::date));
}
constexpr auto json_describe(json::Of<RuleCondition::Friend>) {
  using R = RuleCondition::Friend;
  return json::variant_record<R>("RuleCondition::Friend", json::required("match", &R::match),
                                 json::required("friend_ids", &R::friend_ids), json::required("status", &R::status));
}
constexpr auto json_describe(json::Of<RuleCondition::HasUpdate>) {
  using R = RuleCondition::HasUpdate;
  return json::variant_record<R>("RuleCondition::HasUpdate", json::required("value", &R::value));
}
constexpr auto json_describe(json::Of<RuleCondition::PurchaseType>) {
  using R = RuleCondition::PurchaseType;
  return json::variant_record<R>("RuleCondition::PurchaseType", json::required("match", &R::match),
                                 json::required("values", &R::values));
}
constexpr auto json_describe(json::Of<RuleCondition::Title>) {
  using R = RuleCondition::Title;
  return json::variant_record<R>("RuleCondition::Title", json::required("op", &R::op),
                                 json::required("value", &R::value));
}
constexpr auto json_describe(json::Of<RuleCondition::Source>) {
  using R = RuleCondition::Source;
  // Both keys may be missing: {"type": "source"} alone reads as an empty list and no single value.
  // The two members are not merged, so a reader of this condition has to consider both.
  return json::variant_record<R>("RuleCondition::Source", json::defaulted("values", &R::values),
                                 json::optional("value", &R::value));
}
constexpr auto json_describe(json::Of<RuleCondition::SyncState>) {
  using R = RuleCondition::SyncState;
  return json::variant_record<R>("RuleCondition::SyncState", json::defaulted("values", &R::values));
}
constexpr auto json_describe(json::Of<RuleCondition::HasCloudSave>) {
  using R = RuleCondition::HasCloudSave;
  return json::variant_record<R>("RuleCondition::HasCloudSave", json::required("value", &R::value));
}
constexpr auto json_describe(json::Of<RuleCondition::CloudExcluded>) {
  using R = RuleCondition::CloudExcluded;
  return json::variant_record<R>("RuleCondition::CloudExcluded", json::required("value", &R::value));
}
constexpr auto json_describe(json::Of<RuleCondition::Portability>) {
  using R = RuleCondition::Portability;
  return json::variant_record<R>("RuleCondition::Portability", json::defaulted("values", &R::values));
}
constexpr auto json_describe(json::Of<RuleCondition::StoreCloud>) {
  using R = RuleCondition::StoreCloud;
  return json::variant_record<R>("RuleCondition::StoreCloud", json::required("value", &R::value));
}
constexpr auto json_describe(json::Of<RuleCondition::EmulatorKind>) {
  using R = RuleCondition::EmulatorKind;
  return json::variant_record<R>("RuleCondition::EmulatorKind", json::defaulted("values", &R::values));
}
constexpr auto json_describe(json::Of<RuleCondition::Rating>) {
  using R = RuleCondition::Rating;
  // The value is an integer here but text in Title, although both records use the same two keys;
  // the "type" key settles which one applies.
  return json::variant_record<R>("RuleCondition::Rating", json::required("op", &R::op),
                                 json::required("value", &R::value));
}

constexpr auto json_describe(json::Of<RuleCondition>) {
  // Names pair with the variant's alternatives by position, as nothing else in this call links
  // them. Swapping two names whose records have the same fields, such as "installed" and
  // "favorite", would still compile and read, but as the wrong condition.
  return json::tagged<RuleCondition>("RuleCondition", "type", &RuleCondition::value,
                                     {"tag", "publisher", "installed", "favorite", "hours", "last_played", "friend",
                                      "has_update", "purchase_type", "title", "source", "sync_state", "has_cloud_save",
                                      "cloud_excluded", "portability", "store_cloud", "emulator_kind", "rating"});
}

constexpr auto json_describe(json::Of<CollectionManualItem>) {
  using R = CollectionManualItem;
  // Either id may be missing on reading, but role may not: an item without it is not taken as an
  // include.
  return json::record<R>("CollectionManualItem", json::defaulted("owned_game_id", &R::owned_game_id),
                         json::defaulted("external_game_id", &R::external_game_id), json::required("role", &R::role));
}

constexpr auto json_describe(json::Of<LibraryCollection>) {
  using R = LibraryCollection;
  // Rules and manual items may be missing, giving no group and an empty list; the other keys are
  // required, even those whose members have defaults.
  return json::record<R>("LibraryCollection", json::required("id", &R::id), json::required("name", &R::name),
                         json::required("kind", &R::kind), json::required("sort_order", &R::sort_order),
                         json::defaulted("rules", &R::rules), json::defaulted("manual_items", &R::manual_items),
                         json::required("game_count", &R::game_count), json::required("created_at", &R::created_at),
                         json::required("updated_at", &R::updated_at));
}

constexpr auto json_describe(json::Of<CollectionPreview>) {
  using R = CollectionPreview;
  return json::record<R>("CollectionPreview", json::required("count", &R::count), json::required("sample", &R::sample));
}

constexpr auto json_describe(json::Of<CreateCollectionBody>) {
  using R = CreateCollectionBody;
  // Only rules is dropped from the output when unset. An unset sort_order keeps its key, and so
  // does an empty manual_items.
  return json::record<R>("CreateCollectionBody", json::required("name", &R::name), json::required("kind", &R::kind),
                         json::defaulted("rules", &R::rules).omit_if_absent(),
                         json::defaulted("manual_items", &R::manual_items),
                         json::defaulted("sort_order", &R::sort_order));
}

constexpr auto json_describe(json::Of<UpdateCollectionBody>) {
  using R = UpdateCollectionBody;
  // Without omit_if_absent, the keys of unset members are still written: a body with only a name
  // set also carries null for kind, rules and sort_order.
  return json::record<R>("UpdateCollectionBody", json::defaulted("name", &R::name), json::defaulted("kind", &R::kind),
                         json::defaulted("rules", &R::rules), json::defaulted("sort_order", &R::sort_order));
}

constexpr auto json_describe(json::Of<PreviewCollectionBody>) {
  using R = PreviewCollectionBody;
  // Treats rules and manual_items just as the creation body does, so the same choices give the
  // same JSON in both.
  return json::record<R>("PreviewCollectionBody", json::required("kind", &R::kind),
                         json::defaulted("rules", &R::rules).omit_if_absent(),
                         json::defaulted("manual_items", &R::manual_items));
}

constexpr auto json_describe(json::Of<SetCollectionItemsBody>) {
  using R = SetCollectionItemsBody;
  return json::record<R>("SetCollectionItemsBody", json::required("manual_items", &R::manual_items));
}

constexpr auto json_describe(json::Of<SetFavoriteForm>) {
  using R = SetFavoriteForm;
  return json::record<R>("SetFavoriteForm", json::required("is_favorite", &R::is_favorite),
                         json::required("id", &R::id));
}

}  // namespace pq::records

// These stand outside the namespace and name their types in full. They cover RuleCondition but not
// its nested structs, which are described only as parts of it.
PQ_JSON_DECLARE_CODEC(pq::records::CollectionKind);
PQ_JSON_DECLARE_CODEC(pq::records::CollectionItemRole);
PQ_JSON_DECLARE_CODEC(pq::records::RuleGroup);
PQ_JSON_DECLARE_CODEC(pq::records::RuleNode);
PQ_JSON_DECLARE_CODEC(pq::records::RuleCondition);
PQ_JSON_DECLARE_CODEC(pq::records::CollectionManualItem);
PQ_JSON_DECLARE_CODEC(pq::records::LibraryCollection);
PQ_JSON_DECLARE_CODEC(pq::records::CollectionPreview);
PQ_JSON_DECLARE_CODEC(pq::records::CreateCollectionBody);
PQ_JSON_DECLARE_CODEC(pq::records::UpdateCollectionBody);
PQ_JSON_DECLARE_CODEC(pq::records::PreviewCollectionBody);
PQ_JSON_DECLARE_CODEC(pq::records::SetCollectionItemsBody);
PQ_JSON_DECLARE_CODEC(pq::records::SetFavoriteForm);
// The bodies for creating, updating, previewing and setting items have codecs but no shape here;
// SetFavoriteForm has both.
PQ_BINDINGS_DECLARE_SHAPE(pq::records::CollectionKind);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::CollectionItemRole);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::RuleGroup);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::RuleNode);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::RuleCondition);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::CollectionManualItem);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::LibraryCollection);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::CollectionPreview);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::SetFavoriteForm);
