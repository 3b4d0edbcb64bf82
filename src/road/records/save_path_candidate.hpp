/*
 * Holds a plain record and the description its JSON form follows. json_describe ties each member
 * to a wire key and marks it required, optional or defaulted. ExtensionCount stays outside that
 * scheme and has its own codec, since it travels as an array and not as an object.
 */
#pragma once
// One folder that may hold an item's saves, as found on this device.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "core/time.hpp"
#include "json/codec.hpp"

namespace pq::records {

// One [tag, count] pair of a candidate's file extensions.
struct ExtensionCount {
  std::string tag;
  std::uint32_t count = 0;
  bool operator==(const ExtensionCount&) const = default;
};

struct SavePathCandidate {
  std::filesystem::path path;  // a path that is not UTF-8 cannot be written
  std::uint32_t files = 0;
  std::optional<UtcTime> newest_at;  // "Z" and 0, 3, 6 or 9 fraction digits
  std::string reason;
  std::optional<std::uint8_t> level;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint8_t> signal;  // 0 to 2
  std::optional<std::string> match_kind;
  bool autocloud = false;
  std::vector<ExtensionCount> extensions;
  bool active_during_session = false;
  std::optional<bool> restore_safe;
  // Compares the extension lists in order, so the same pairs in another order make two candidates
  // unequal.
  bool operator==(const SavePathCandidate&) const = default;
};

// The unnamed json::Of parameter only selects the overload. A member added to the record also
// needs an entry here, or the description does not know it.
constexpr auto json_describe(json::Of<SavePathCandidate>) {
  using R = SavePathCandidate;
  return json::record<R>("SavePathCandidate", json::required("path", &R::path), json::required("files", &R::files),
                         json::optional("newest_at", &R::newest_at), json::required("reason", &R::reason),
                         json::defaulted("level", &R::level), json::defaulted("bytes", &R::bytes),
                         json::defaulted("signal", &R::signal), json::defaulted("match_kind", &R::match_kind),
                         json::defaulted("autocloud", &R::autocloud), json::defaulted("extensions", &R::extensions),
                         json::defaulted("active_during_session", &R::active_during_session),
                         json::defaulted("restore_safe", &R::restore_safe));
}

}  // namespace pq::records

namespace pq::json {

// A pair travels as the two-element array [tag, count].
template <>
struct Codec<records::ExtensionCount> {
  // Reads element by element: ["sav",3] gives tag "sav" and count 3, while [] and ["sav"] fail
  // with the length they reached. A failure at the count can leave out.tag already changed.
  template <class Src>
  static bool read(Src& src, records::ExtensionCount& out) {
    Kind k;
    if (!src.peek(k)) return false;
    // Checked before the array is opened, so that another kind of value gets an error naming the
    // expected tuple.
    if (k != Kind::Array) return src.invalid_type("a tuple of size 2");
    if (!src.seq_begin()) return false;
    bool has = false;
    if (!src.seq_next(has, true)) return false;
    if (!has) return src.fail("invalid length 0, expected a tuple of size 2");
    if (!Codec<std::string>::read(src, out.tag)) return false;
    if (!src.seq_next(has, false)) return false;
    if (!has) return src.fail("invalid length 1, expected a tuple of size 2");
    if (!Codec<std::uint32_t>::read(src, out.count)) return false;
    return src.seq_end_exact(2);
  }
  static void write(Writer& w, const records::ExtensionCount& v) {
    w.begin_array();
    w.string(v.tag);
    w.u64(v.count);
    w.end_array();
  }
  // Makes the same array as write, but as a Value tree; the order and types of the two elements
  // must stay equal in both.
  static Value build(const records::ExtensionCount& v) {
    Array a;
    a.push_back(Value(v.tag));
    a.push_back(Value(Number::from_u64(v.count)));
    return Value(std::move(a));
  }
};

}  // namespace pq::json

PQ_JSON_DECLARE_CODEC(pq::records::SavePathCandidate);

namespace pq::bindings {

// A pair travels as [tag, count].
template <>
struct ShapeOf<records::ExtensionCount> : ShapeOf<std::tuple<std::string, std::uint32_t>> {};

}  // namespace pq::bindings
