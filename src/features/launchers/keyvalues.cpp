/*
 * Reads KeyValues data in text or binary form into trees and looks names up in them. Text goes
 * through one recursive parser: each step takes the next token from a shared position, and each
 * "{" starts a deeper call. Binary data is read through the caller's cursor, which the small
 * readers move forward as they succeed. Text failures carry a message, binary failures are just an
 * empty optional, and neither hands back a partial tree. Look-ups compare names without ASCII
 * case, although the text form's maps keep differently cased keys apart.
 */
#include "launchers/keyvalues.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/text.hpp"
#include "core/try.hpp"

namespace pq::launchers {

namespace {

// ---- text form ----

class TextKvParser {
 public:
  // Holds only a view, so the text must outlive the parser; the finished document owns copies of
  // its strings.
  explicit TextKvParser(std::string_view text) : text_(text) {}

  // One top-level key and its value; a leading UTF-8 byte-order mark is
  // skipped, and only blanks and comments may follow.
  Result<KvDocument> document() {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    KvDocument doc;
    PQ_TRY(auto key, token(kKey));
    if (!key || key->open_brace || key->close_brace) return err(std::string("KeyValues: missing top-level key"));
    doc.key = std::move(key->text);
    PQ_TRY(auto value, read_value(0));
    doc.root = std::move(value);
    // Read as a key position, so a single "/" opens a trailing comment too. A stray "}" left here
    // is an error.
    skip_space_and_comments(kKey);
    if (pos_ < text_.size()) return err(std::string("KeyValues: text after the top-level value"));
    return doc;
  }

 private:
  // Braces are flagged rather than stored as text, so a quoted "{" stays an ordinary key or value.
  struct Token {
    std::string text;
    bool open_brace = false;
    bool close_brace = false;
  };

  // Where a key may begin, a single "/" starts a comment as "//" does;
  // where a value begins, it starts the value ("/usr/bin").
  static constexpr bool kKey = true, kValue = false;

  // A comment is skipped up to its newline, which the next round takes as a blank.
  void skip_space_and_comments(bool key) {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && (key || (pos_ + 1 < text_.size() && text_[pos_ + 1] == '/'))) {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // None at the end of the text.
  Result<std::optional<Token>> token(bool key) {
    // An empty quoted token is still a token with empty text; only the end of the text gives an
    // empty optional.
    skip_space_and_comments(key);
    if (pos_ >= text_.size()) return std::optional<Token>{};
    Token t;
    char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      t.open_brace = true;
      return std::optional<Token>{std::move(t)};
    }
    if (c == '}') {
      ++pos_;
      t.close_brace = true;
      return std::optional<Token>{std::move(t)};
    }
    if (c == '"') {
      ++pos_;
      while (true) {
        if (pos_ >= text_.size()) return err(std::string("KeyValues: unterminated quoted text"));
        char d = text_[pos_++];
        if (d == '"') break;
        // A backslash that is the last character has nothing to escape: it is kept, and the next
        // round reports the unterminated quote.
        if (d == '\\' && pos_ < text_.size()) {
          char e = text_[pos_++];
          switch (e) {
            case 'n':
              t.text += '\n';
              break;
            case 't':
              t.text += '\t';
              break;
            case '\\':
              t.text += '\\';
              break;
            case '"':
              t.text += '"';
              break;
            // An unknown escape keeps both characters, so "\G" in a Windows path stays "\G".
            default:
              t.text += '\\';
              t.text += e;
          }
          continue;
        }
        t.text += d;
      }
      return std::optional<Token>{std::move(t)};
    }
    while (pos_ < text_.size()) {
      char d = text_[pos_];
      if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '"' || d == '{' || d == '}') break;
      if (d == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') break;  // a comment follows
      t.text += d;
      ++pos_;
    }
    return std::optional<Token>{std::move(t)};
  }

  // The value after a key: text, or an object opened by "{" (depth counts
  // the objects around it).
  Result<KvValue> read_value(std::size_t depth) {
    PQ_TRY(auto t, token(kValue));
    if (!t || t->close_brace) return err(std::string("KeyValues: missing value"));
    if (!t->open_brace) return KvValue{std::move(t->text)};
    // Bounds the recursion: the top-level object comes in with depth 0 and counts as 1, so the
    // 64th nested object passes and the 65th fails.
    if (depth + 1 > kMaxKvDepth) return err(std::string("KeyValues: nested too deeply"));
    KvObject object;
    while (true) {
      PQ_TRY(auto key, token(kKey));
      if (!key) return err(std::string("KeyValues: unclosed object"));
      if (key->close_brace) break;
      if (key->open_brace) return err(std::string("KeyValues: object without a key"));
      PQ_TRY(auto value, read_value(depth + 1));
      // A repeated key adds to its list instead of replacing the earlier value. "apps" and "Apps"
      // become two entries, since the map compares bytes.
      object[std::move(key->text)].push_back(std::move(value));
    }
    return KvValue{std::move(object)};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// ---- binary form ----

template <class T>
bool read_le(ByteCursor& c, T& out) {
  // On short data neither the cursor nor the output changes. The copy by memcpy matters because a
  // value may start at an address not aligned for its type.
  if (c.left() < sizeof(T)) return false;
  T v{};
  std::memcpy(&v, c.data + c.pos, sizeof(T));  // the host is little-endian
  c.pos += sizeof(T);
  out = v;
  return true;
}

// Reads UTF-16 units up to a zero unit, which is consumed, and converts them to UTF-8; none when
// the data ends first.
std::optional<std::string> read_wide_text(ByteCursor& c) {
  std::u16string units;
  while (true) {
    std::uint16_t u = 0;
    if (!read_le(c, u)) return std::nullopt;
    if (u == 0) break;
    units.push_back(static_cast<char16_t>(u));
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step keeps the low half from being read again.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Half of a pair on its own has no valid UTF-8 form, so the replacement character stands in.
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

// Drops the fraction toward zero (-2.9 gives -2) and clamps to the 64-bit range, because
// converting NaN or an out-of-range value to an integer is undefined.
std::int64_t saturate_float(float f) {
  if (std::isnan(f)) return 0;
  const double d = std::trunc(static_cast<double>(f));
  // The bounds differ on purpose: 2^63 is one past the largest integer, while -2^63 is itself the
  // smallest and still fits.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

Result<KvDocument> parse_text_kv(std::string_view text) {
  if (text.size() > kMaxKvTextBytes) return err(std::string("KeyValues: document too large"));
  return TextKvParser(text).document();
}

// Walks the whole map because its byte order can't serve a search that ignores case. A match whose
// first value is an object is passed over: with "AppID" an object and "appid" the text "440", the
// result is "440".
std::optional<std::string> kv_text(const KvObject& object, std::string_view name) {
  for (const auto& [key, values] : object) {
    if (!equals_ignore_ascii_case(key, name) || values.empty()) continue;
    if (const auto* t = values.front().text()) return *t;
  }
  return std::nullopt;
}

std::optional<std::string> kv_text(const KvValue& value, std::string_view name) {
  const auto* object = value.object();
  return object ? kv_text(*object, name) : std::nullopt;
}

// The pointers lead into the given object and hold only while it lives unchanged.
std::vector<const KvObject*> kv_objects(const KvObject& object, std::string_view name) {
  std::vector<const KvObject*> out;
  for (const auto& [key, values] : object) {
    if (!equals_ignore_ascii_case(key, name)) continue;
    for (const auto& v : values)
      if (const auto* o = v.object()) out.push_back(o);
  }
  return out;
}

std::vector<const KvObject*> kv_objects(const KvValue& value, std::string_view name) {
  const auto* object = value.object();
  return object ? kv_objects(*object, name) : std::vector<const KvObject*>{};
}

// The pointer leads into this node's children. Text and integer nodes from the parser have none,
// so they give null.
const VdfValue* VdfValue::child(std::string_view name) const {
  for (const auto& c : children)
    if (equals_ignore_ascii_case(c.name, name)) return &c.value;
  return nullptr;
}

std::optional<std::string> vdf_value_text(const VdfValue& value) {
  switch (value.kind) {
    case VdfValue::Kind::Text:
      return value.text;
    case VdfValue::Kind::Int:
      return std::to_string(value.number);
    case VdfValue::Kind::Object:
      break;
  }
  return std::nullopt;
}

// With the cursor at 4 and "abc" next, the NUL is at 7 and the cursor ends at 8. Without a NUL it
// stays where it was.
std::optional<std::string> read_kv_cstring(ByteCursor& cursor) {
  const void* nul = std::memchr(cursor.data + cursor.pos, 0, cursor.left());
  if (!nul) return std::nullopt;
  const auto end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - cursor.data);
  std::string_view raw(reinterpret_cast<const char*>(cursor.data + cursor.pos), end - cursor.pos);
  cursor.pos = end + 1;
  return is_valid_utf8(raw) ? std::string(raw) : utf8_lossy(raw);
}

// The cursor must stand on the first child's type byte. Each child is a type byte, a name and a
// value. After a failure the cursor stays wherever reading stopped, so the caller can't resume
// from it.
std::optional<VdfValue> parse_binary_kv_object(ByteCursor& cursor, const std::vector<std::string>* strings,
                                               std::size_t depth) {
  if (depth > kMaxVdfDepth) return std::nullopt;
  VdfValue object;
  while (cursor.left() > 0) {
    const std::uint8_t type = cursor.data[cursor.pos++];
    // An end byte has no name after it, so it must be tested before the name is read.
    if (type == 8 || type == 11) break;
    if (type == 9 || type > 11) return std::nullopt;
    VdfChild child;
    if (strings) {
      std::uint32_t index = 0;
      if (!read_le(cursor, index) || index >= strings->size()) return std::nullopt;
      child.name = (*strings)[index];
    } else {
      auto name = read_kv_cstring(cursor);
      if (!name) return std::nullopt;
      child.name = std::move(*name);
    }
    // Refers into the child, so it must be filled before the child is moved into the list below.
    VdfValue& v = child.value;
    switch (type) {
      case 0: {
        auto nested = parse_binary_kv_object(cursor, strings, depth + 1);
        if (!nested) return std::nullopt;
        v = std::move(*nested);
        break;
      }
      case 1: {
        auto text = read_kv_cstring(cursor);
        if (!text) return std::nullopt;
        v.kind = VdfValue::Kind::Text;
        v.text = std::move(*text);
        break;
      }
      case 5: {
        auto text = read_wide_text(cursor);
        if (!text) return std::nullopt;
        v.kind = VdfValue::Kind::Text;
        v.text = std::move(*text);
        break;
      }
      case 2: {
        std::int32_t n = 0;
        if (!read_le(cursor, n)) return std::nullopt;
        v.kind = VdfValue::Kind::Int;
        v.number = n;
        break;
      }
      case 3: {
        float f = 0;
        if (!read_le(cursor, f)) return std::nullopt;
        v.kind = VdfValue::Kind::Int;
        v.number = saturate_float(f);
        break;
      }
      // Read unsigned, then widened: four FF bytes give 4294967295 here but -1 under type 2.
      case 4:
      case 6: {
        std::uint32_t n = 0;
        if (!read_le(cursor, n)) return std::nullopt;
        v.kind = VdfValue::Kind::Int;
        v.number = n;
        break;
      }
      case 7:
      case 10: {
        std::int64_t n = 0;
        if (!read_le(cursor, n)) return std::nullopt;
        v.kind = VdfValue::Kind::Int;
        v.number = n;
        break;
      }
      default:
        return std::nullopt;
    }
    object.children.push_back(std::move(child));
  }
  return object;
}

}  // namespace pq::launchers
