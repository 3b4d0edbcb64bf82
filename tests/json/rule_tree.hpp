/*
 * Models a recursive rule tree and tells the codec how each of its types looks in JSON. A group
 * holds a list of nodes, and a node holds either a further group or one condition, so groups can
 * nest. Each json_describe overload pairs JSON keys with member pointers and is selected by its
 * Of<T> argument. A new condition kind needs a struct, a place in the variant, its own descriptor
 * and a name in the tag list.
 */
#pragma once
// The collection rule tree, declared here as a worked example of tagged and
// untagged records: a group of nodes, each node a nested group or a
// condition whose "type" key names its variant.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/codec.hpp"

namespace pq::json::testing {

// Declared ahead because the two types contain each other. A std::vector member may have an
// incomplete element type, which breaks the circle; RuleNode must still be complete before the
// vector is used.
struct RuleNode;

struct RuleGroup {
  std::string logic;
  std::vector<RuleNode> conditions;
};

struct RuleCondition {
  struct Tag {
    std::string match;
    std::vector<std::string> names;
  };
  struct Publisher {
    std::string match;
    std::vector<std::string> publisher_ids;
  };
  // Has the same shape as Favorite but stays a type of its own, so that the variant's active
  // alternative alone tells which condition is meant.
  struct Installed {
    bool value = false;
  };
  struct Favorite {
    bool value = false;
  };
  struct Hours {
    std::string op;
    std::int32_t min = 0;
    // Empty when the JSON gave no max; writing it back yields "max":null, not a missing key.
    std::optional<std::int32_t> max;
  };
  struct LastPlayed {
    std::string op;
    // days and date are independent: the type allows neither, either or both, so code using the
    // struct has to test each one.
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
  // The order is part of the JSON mapping: Hours has index 4 here and pairs with "hours" at index
  // 4 of the tag list. A default-built condition holds an empty Tag, the first alternative.
  std::variant<Tag, Publisher, Installed, Favorite, Hours, LastPlayed, Friend, HasUpdate, PurchaseType, Title,
               Source, SyncState, HasCloudSave, CloudExcluded, Portability, StoreCloud, EmulatorKind, Rating>
      value;
};

// Comes after both alternatives since std::variant needs them complete. A default-built node is an
// empty group.
struct RuleNode {
  std::variant<RuleGroup, RuleCondition> value;
};

constexpr auto json_describe(Of<RuleGroup>) {
  using R = RuleGroup;
  return record<R>("RuleGroup", required("logic", &R::logic), required("conditions", &R::conditions));
}

// Adds no key of its own: the node's JSON is the group's or condition's object itself. A group
// requires "logic" and "conditions", a condition "type", so the two shapes differ in their keys.
constexpr auto json_describe(Of<RuleNode>) { return untagged<RuleNode>("RuleNode", &RuleNode::value); }

// The variants. Lists of the four list-only variants default to empty; an
// optional integer or text reads a missing key as absent.
constexpr auto json_describe(Of<RuleCondition::Tag>) {
  using R = RuleCondition::Tag;
  // The "type" key is not listed here; the RuleCondition descriptor supplies it.
  return variant_record<R>("RuleCondition::Tag", required("match", &R::match), required("names", &R::names));
}
constexpr auto json_describe(Of<RuleCondition::Publisher>) {
  using R = RuleCondition::Publisher;
  return variant_record<R>("RuleCondition::Publisher", required("match", &R::match),
                           required("publisher_ids", &R::publisher_ids));
}
constexpr auto json_describe(Of<RuleCondition::Installed>) {
  using R = RuleCondition::Installed;
  return variant_record<R>("RuleCondition::Installed", required("value", &R::value));
}
constexpr auto json_describe(Of<RuleCondition::Favorite>) {
  using R = RuleCondition::Favorite;
  return variant_record<R>("RuleCondition::Favorite", required("value", &R::value));
}
constexpr auto json_describe(Of<RuleCondition::Hours>) {
  using R = RuleCondition::Hours;
  // The 0 initializer of min serves values built in C++; the JSON must still carry the key.
  return variant_record<R>("RuleCondition::Hours", required("op", &R::op), required("min", &R::min),
                           optional("max", &R::max));
}
constexpr auto json_describe(Of<RuleCondition::LastPlayed>) {
  using R = RuleCondition::LastPlayed;
  return variant_record<R>("RuleCondition::LastPlayed", required("op", &R::op), optional("days", &R::days),
                           optional("date", &R::date));
}
constexpr auto json_describe(Of<RuleCondition::Friend>) {
  using R = RuleCondition::Friend;
  return variant_record<R>("RuleCondition::Friend", required("match", &R::match),
                           required("friend_ids", &R::friend_ids), required("status", &R::status));
}
constexpr auto json_describe(Of<RuleCondition::HasUpdate>) {
  using R = RuleCondition::HasUpdate;
  return variant_record<R>("RuleCondition::HasUpdate", required("value", &R::value));
}
constexpr auto json_describe(Of<RuleCondition::PurchaseType>) {
  using R = RuleCondition::PurchaseType;
  return variant_record<R>("RuleCondition::PurchaseType", required("match", &R::match),
                           required("values", &R::values));
}
constexpr auto json_describe(Of<RuleCondition::Title>) {
  using R = RuleCondition::Title;
  return variant_record<R>("RuleCondition::Title", required("op", &R::op), required("value", &R::value));
}
constexpr auto json_describe(Of<RuleCondition::Source>) {
  using R = RuleCondition::Source;
  // {"type":"source"} alone is enough: values becomes empty and value stays absent.
  return variant_record<R>("RuleCondition::Source", defaulted("values", &R::values), optional("value", &R::value));
}
constexpr auto json_describe(Of<RuleCondition::SyncState>) {
  using R = RuleCondition::SyncState;
  return variant_record<R>("RuleCondition::SyncState", defaulted("values", &R::values));
}
constexpr auto json_describe(Of<RuleCondition::HasCloudSave>) {
  using R = RuleCondition::HasCloudSave;
  return variant_record<R>("RuleCondition::HasCloudSave", required("value", &R::value));
}
constexpr auto json_describe(Of<RuleCondition::CloudExcluded>) {
  using R = RuleCondition::CloudExcluded;
  return variant_record<R>("RuleCondition::CloudExcluded", required("value", &R::value));
}
constexpr auto json_describe(Of<RuleCondition::Portability>) {
  using R = RuleCondition::Portability;
  return variant_record<R>("RuleCondition::Portability", defaulted("values", &R::values));
}
constexpr auto json_describe(Of<RuleCondition::StoreCloud>) {
  using R = RuleCondition::StoreCloud;
  return variant_record<R>("RuleCondition::StoreCloud", required("value", &R::value));
}
constexpr auto json_describe(Of<RuleCondition::EmulatorKind>) {
  using R = RuleCondition::EmulatorKind;
  return variant_record<R>("RuleCondition::EmulatorKind", defaulted("values", &R::values));
}
constexpr auto json_describe(Of<RuleCondition::Rating>) {
  using R = RuleCondition::Rating;
  return variant_record<R>("RuleCondition::Rating", required("op", &R::op), required("value", &R::value));
}

constexpr auto json_describe(Of<RuleCondition>) {
  // Names pair with the variant's alternatives by position, so adding or moving one means the same
  // change in both lists. Swapping two names keeps the count right but ties each to the other's
  // struct.
  return tagged<RuleCondition>("RuleCondition", "type", &RuleCondition::value,
                               {"tag", "publisher", "installed", "favorite", "hours", "last_played", "friend",
                                "has_update", "purchase_type", "title", "source", "sync_state", "has_cloud_save",
                                "cloud_excluded", "portability", "store_cloud", "emulator_kind", "rating"});
}

}  // namespace pq::json::testing
