#pragma once
// Steam's KeyValues formats: the text form of its manifests and settings
// ("appmanifest_*.acf", "libraryfolders.vdf", "localconfig.vdf") and the
// binary form of the app information cache.
//
//   auto doc = parse_text_kv(text);                 // Result<KvDocument>
//   auto id = kv_text(doc->root, "appid");          // ASCII case ignored
//   for (const KvObject* apps : kv_objects(doc->root, "apps")) ...
//
// Both readers stop at our own limits: 64 nested objects, and text documents
// of at most 64 MiB.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace pq::launchers {

// ---------------------------------------------------------------------------
// Text form

struct KvValue;
// Each distinct key with its values in file order; keys in byte order.
using KvObject = std::map<std::string, std::vector<KvValue>>;

struct KvValue {
  std::variant<std::string, KvObject> value;
  const std::string* text() const { return std::get_if<std::string>(&value); }
  const KvObject* object() const { return std::get_if<KvObject>(&value); }
};

struct KvDocument {
  std::string key;  // the top-level key, never checked
  KvValue root;
};

inline constexpr std::size_t kMaxKvDepth = 64;
inline constexpr std::size_t kMaxKvTextBytes = 64u << 20;

// Quoted tokens with \n, \t, \\ and \" escapes, bare tokens (ended by a
// blank, a quote, a brace or "//"), comments from "//", or from a single "/"
// where a key would begin, to the end of the line; a leading UTF-8
// byte-order mark is skipped.
// Fails on a document over the size cap, nesting over the depth cap, a
// missing value, an unclosed object, or anything but blanks and comments
// after the top-level value.
Result<KvDocument> parse_text_kv(std::string_view text);

// The text of the first key equal to NAME (ASCII case ignored) whose first
// value is text.
std::optional<std::string> kv_text(const KvValue& value, std::string_view name);
// Every object value of every key equal to NAME, in key order then file order.
std::vector<const KvObject*> kv_objects(const KvValue& value, std::string_view name);
std::vector<const KvObject*> kv_objects(const KvObject& object, std::string_view name);
std::optional<std::string> kv_text(const KvObject& object, std::string_view name);

// ---------------------------------------------------------------------------
// Binary form

struct VdfChild;

// One node: text, a signed 64-bit integer, or an object whose children keep
// their file order, duplicate names included.
struct VdfValue {
  enum class Kind { Text, Int, Object };
  Kind kind = Kind::Object;
  std::string text;
  std::int64_t number = 0;
  std::vector<VdfChild> children;

  // The first child whose name equals NAME, ASCII case ignored.
  const VdfValue* child(std::string_view name) const;
  bool is_object() const { return kind == Kind::Object; }
};

struct VdfChild {
  std::string name;
  VdfValue value;
};

// A text node as it is, an integer as its decimal text, nothing for an object.
std::optional<std::string> vdf_value_text(const VdfValue& value);

// A position in a byte buffer.
struct ByteCursor {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  std::size_t left() const { return size - pos; }
};

// The text up to the next NUL (invalid UTF-8 replaced), moving past the NUL;
// none when no NUL follows.
std::optional<std::string> read_kv_cstring(ByteCursor& cursor);

inline constexpr std::size_t kMaxVdfDepth = 64;

// The children of one object up to its end byte (8 or 11) or the end of the
// data. Names are inline text, or indexes into `strings` when given. None on
// any fault: an unknown type, data ending inside a name or value, a bad
// string index, or an object deeper than kMaxVdfDepth.
std::optional<VdfValue> parse_binary_kv_object(ByteCursor& cursor, const std::vector<std::string>* strings,
                                               std::size_t depth);

}  // namespace pq::launchers
