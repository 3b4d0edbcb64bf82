#include "json/transcode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pq::json::transcode_test {

enum class Mood { Calm, Loud };
constexpr auto json_describe(Of<Mood>) { return unit_enum<Mood>("Mood", {{Mood::Calm, "calm"}, {Mood::Loud, "loud"}}); }

struct Tag {
  Uuid id;
  std::string name;
  std::optional<std::string> icon;
};
constexpr auto json_describe(Of<Tag>) {
  using R = Tag;
  return record<R>("Tag", required("id", &R::id), required("name", &R::name), optional("icon", &R::icon));
}

struct Item {
  Uuid id;
  std::string title;
  std::string description;
  std::optional<std::string> icon;
  std::optional<float> price;
  double ratio = 0;
  std::int32_t hours = 0;
  std::uint8_t rank = 0;
  bool installed = false;
  std::optional<bool> favorite;
  Mood mood = Mood::Calm;
  std::optional<UtcTime> seen_at;
  std::vector<std::string> paths;
  std::optional<std::vector<Tag>> tags;
  std::optional<Tag> main_tag;
  std::string note;
};
constexpr auto json_describe(Of<Item>) {
  using R = Item;
  return record<R>("Item", required("id", &R::id), required("title", &R::title),
                   defaulted("description", &R::description), optional("icon", &R::icon), defaulted("price", &R::price),
                   defaulted("ratio", &R::ratio), defaulted("hours", &R::hours), defaulted("rank", &R::rank),
                   required("installed", &R::installed), optional("favorite", &R::favorite),
                   defaulted("mood", &R::mood), defaulted("seen_at", &R::seen_at), defaulted("paths", &R::paths),
                   defaulted("tags", &R::tags), defaulted("main_tag", &R::main_tag),
                   defaulted("note", &R::note, [] { return std::string("none"); }).alias("remark"));
}

// A record whose array form the codec reads too.
struct Pair {
  std::string a;
  std::int32_t b = 0;
};
constexpr auto json_describe(Of<Pair>) {
  using R = Pair;
  return record<R>("Pair", required("a", &R::a), defaulted("b", &R::b));
}

// What decoding and writing the text gives, or nothing when it does not decode.
template <class T>
std::optional<std::string> decoded_and_written(std::string_view text) {
  auto v = from_text<T>(text);
  if (!v.ok()) return std::nullopt;
  return to_text(*v);
}

constexpr std::string_view kId = "\"0195f3a2-7c1e-4b8a-9d2f-3e4a5b6c7d8e\"";

std::string item(std::string_view members) {
  return "{\"id\":" + std::string(kId) + ",\"title\":\"T\",\"installed\":true" + std::string(members) + "}";
}

// Every text the codec takes is carried over to the same bytes, and every
// text it refuses is declined.
TEST(Transcode, GivesTheBytesOfDecodingAndWriting) {
  const std::vector<std::string> texts = {
      item(""),
      // Keys in byte order, as a value tree writes them.
      "{\"description\":\"d\",\"favorite\":null,\"hours\":3,\"icon\":null,\"id\":" + std::string(kId) +
          ",\"installed\":false,\"main_tag\":null,\"mood\":\"loud\",\"note\":\"n\",\"paths\":[],\"price\":"
          "0.9900000095367432,\"rank\":1,\"ratio\":0.1,\"seen_at\":null,\"tags\":null,\"title\":\"x\"}",
      // White space everywhere it may stand.
      " { \"id\" : " + std::string(kId) +
          " , \"title\" : \"T\" ,\n\t\"installed\" : true , \"paths\" : [ \"a\" , \"b\" ] } ",
      // Strings: escapes the writer writes, escapes it does not, raw UTF-8.
      item(",\"description\":\"a \\\"quoted\\\" line\\nbreak\\\\ tab\\t\\r\\b\\f \\u0001\\u001f\""),
      item(",\"description\":\"\\u00e9\\u00E9 \\/ \\ud83d\\ude00 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""),
      item(",\"icon\":\"\",\"note\":\"\\u0000\""),
      // Numbers: the float's double expansion, integers in range, exponents.
      item(",\"price\":1e2,\"ratio\":-0.0,\"hours\":-2147483648,\"rank\":255"),
      item(",\"price\":-0,\"ratio\":1.5e-7,\"hours\":2147483647"),
      item(",\"price\":3.4028235e38,\"ratio\":123456789012345678901234567890"),
      item(",\"price\":1e-50,\"ratio\":1e-400"),
      // Absent members take their rule; null where one is allowed.
      item(",\"favorite\":false,\"icon\":null,\"price\":null,\"tags\":null,\"main_tag\":null,\"seen_at\":null"),
      // Nested records in any key order, with unknown keys to skip.
      item(",\"tags\":[{\"name\":\"a\",\"id\":" + std::string(kId) + "},{\"icon\":\"i\",\"id\":" + std::string(kId) +
           ",\"name\":\"b\",\"extra\":[1,{\"x\":\"\\ud800\"}]}]"),
      item(",\"main_tag\":{\"id\":" + std::string(kId) + ",\"name\":\"m\",\"icon\":null},\"unknown\":{\"deep\":[[]]}"),
      // Keys near the ones a byte-ordered text makes expected: longer,
      // shorter, escaped, with white space before their colon or after.
      "{\"description\":\"d\",\"favoritex\":1,\"favorit\":2,\"hours\" : 3,\"\\u0069d\":" + std::string(kId) +
          ", \n \"installed\":true,\"title\":\"x\"}",
      // Other spellings the parsers take: a UUID in capitals, times with
      // offsets and fractions, an alias key.
      item(",\"main_tag\":{\"id\":\"0195F3A2-7C1E-4B8A-9D2F-3E4A5B6C7D8E\",\"name\":\"m\"}"),
      item(",\"seen_at\":\"2024-05-01T12:00:00+02:00\",\"remark\":\"r\""),
      item(",\"seen_at\":\"2024-05-01T12:00:00.250Z\""),
      // Members in declared order, as the record's writer puts them: escaped
      // and plain strings, null, whole numbers plain and signed, floats, failures.
      "{\"id\":" + std::string(kId) +
          ",\"title\":\"a\\\"b\",\"description\":\"caf\\u00e9\",\"icon\":null,\"price\":1,\"ratio\":2,"
          "\"hours\":-3,\"rank\":4,\"installed\":true,\"favorite\":null,\"mood\":\"calm\"}",
      "{\"id\":" + std::string(kId) + ",\"title\":\"t\",\"description\":null}",
      "{\"id\":" + std::string(kId) + ",\"title\":\"t\",\"description\":\"d\",\"icon\":7}",
      "{\"id\":" + std::string(kId) +
          ",\"title\":\"t\",\"description\":\"d\",\"icon\":\"i\",\"price\":2,"
          "\"ratio\":3,\"hours\":05}",
      "{\"id\":" + std::string(kId) +
          ",\"title\":\"t\",\"description\":\"d\",\"icon\":\"i\",\"price\":2,"
          "\"ratio\":3,\"hours\":2147483648,\"installed\":true}",
      // Texts the codec refuses.
      item(",\"installed\":true"),
      "{\"id\":" + std::string(kId) + ",\"installed\":true}",
      item(",\"title\":null"),
      item(",\"hours\":1.0"),
      item(",\"hours\":2147483648"),
      item(",\"rank\":-1"),
      item(",\"mood\":\"angry\""),
      item(",\"main_tag\":{\"id\":\"not-a-uuid\",\"name\":\"m\"}"),
      item(",\"seen_at\":\"yesterday\""),
      item(",\"description\":\"\\ud800\""),
      item(",\"description\":\"bad \xff byte\""),
      item(",\"description\":\"raw \x01 control\""),
      item(",\"description\":\"\\x\""),
      item(",\"paths\":[\"a\",]"),
      item(",\"paths\":[1]"),
      item("") + " trailing",
      item(",\"note\":\"n\",\"remark\":\"r\""),
      "[]",
      "null",
      "",
  };
  Transcoder transcoder;
  for (const std::string& text : texts) {
    const std::optional<std::string> expected = decoded_and_written<Item>(text);
    std::string out = "[";
    const bool carried = transcoder.transcode<Item>(text, out);
    if (!expected) {
      EXPECT_FALSE(carried) << text;
      EXPECT_EQ(out, "[") << "a declined text leaves the output as it was: " << text;
      continue;
    }
    ASSERT_TRUE(carried) << text;
    EXPECT_EQ(out, "[" + *expected) << text;
  }
}

TEST(Transcode, NestingBeyondTheReadersLimitIsDeclined) {
  // Items in tags' places would be records; arrays of arrays reach the limit.
  std::string deep = item(",\"unknown\":" + std::string(200, '[') + std::string(200, ']'));
  Transcoder transcoder;
  std::string out;
  EXPECT_FALSE(decoded_and_written<Item>(deep));
  EXPECT_FALSE(transcoder.transcode<Item>(deep, out));
}

TEST(Transcode, DeclinesFormsThatTheCallerDecodesInstead) {
  Transcoder transcoder;
  std::string out;
  EXPECT_TRUE(decoded_and_written<Pair>("[\"a\",2]"));
  EXPECT_FALSE(transcoder.transcode<Pair>("[\"a\",2]", out));
  const std::string enum_object = item(",\"mood\":{\"calm\":null}");
  EXPECT_TRUE(decoded_and_written<Item>(enum_object));
  EXPECT_FALSE(transcoder.transcode<Item>(enum_object, out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(transcoder.transcode<std::vector<Pair>>("[{\"b\":2,\"a\":\"x\"},{\"a\":\"\\u0041\"}]", out));
  EXPECT_EQ(out, "[{\"a\":\"x\",\"b\":2},{\"a\":\"A\",\"b\":0}]");
}

// Records keeping their undeclared members, one inside the other.
struct Kept {
  std::string name;
  std::int64_t size = 0;
  std::optional<std::string> note;
  Object extra;
};
constexpr auto json_describe(Of<Kept>) {
  using R = Kept;
  return record<R>("Kept", required("name", &R::name), defaulted("size", &R::size), optional("note", &R::note),
                   extra(&R::extra));
}
struct KeptList {
  std::string id;
  std::vector<Kept> items;
  std::optional<Kept> head;
  Object extra;
};
constexpr auto json_describe(Of<KeptList>) {
  using R = KeptList;
  return record<R>("KeptList", required("id", &R::id), defaulted("items", &R::items), defaulted("head", &R::head),
                   extra(&R::extra));
}
// Its catch-all declared before a member: written in its place, not carried.
struct KeptFirst {
  Object extra;
  std::string name;
};
constexpr auto json_describe(Of<KeptFirst>) {
  using R = KeptFirst;
  return record<R>("KeptFirst", extra(&R::extra), required("name", &R::name));
}

TEST(Transcode, UndeclaredMembersKeptAsTheRecordKeepsThem) {
  const std::vector<std::string> texts = {
      R"({"id":"a"})",
      R"({"id":"a","items":[{"name":"n","size":1,"note":null}],"head":null})",
      // Undeclared members anywhere, of every kind, written in key order.
      R"({"zeta":1,"id":"a","alpha":{"y":[1,2.50,"\u00e9"],"x":null},"items":[{"name":"n","b":true,"a":-0}]})",
      R"({"id":"a","items":[{"name":"n","w":1e2,"v":18446744073709551616,"size":-3}],"":"empty key"})",
      // A key given twice keeps its last value; keys with escapes, non-ASCII
      // and one differing from a declared key only in case.
      R"({"id":"a","k":1,"k":{"n":2},"Id":"x","q\"uote":"\\","caf\u00e9":"\ud83d\ude00","\n":0})",
      R"({"id":"a","items":[{"name":"n","dup":1,"dup":2,"dup":3},{"name":"m","obj":{"b":1,"a":2,"b":3}}]})",
      // White space and keys out of order.
      " { \"head\" : { \"note\" : \"t\" , \"x\" : [ ] , \"name\" : \"h\" } , \"id\" : \"a\" , \"y\" : { } } ",
      // Texts the codec refuses.
      R"({"id":"a","id":"b"})",
      R"({"id":"a","x":[1,]})",
      R"({"id":"a","x":"\ud800"})",
      R"({"id":"a","items":[{"size":1}]})",
      R"({"id":"a","items":[["n",1,null]]})",
      R"({"id":"a","x":)" + std::string(200, '[') + std::string(200, ']') + "}",
      R"(["a"])",
  };
  Transcoder transcoder;
  for (const std::string& text : texts) {
    const std::optional<std::string> expected = decoded_and_written<KeptList>(text);
    std::string out = "[";
    const bool carried = transcoder.transcode<KeptList>(text, out);
    if (!expected) {
      EXPECT_FALSE(carried) << text;
      EXPECT_EQ(out, "[") << text;
      continue;
    }
    ASSERT_TRUE(carried) << text;
    EXPECT_EQ(out, "[" + *expected) << text;
  }
  std::string out;
  EXPECT_TRUE(decoded_and_written<KeptFirst>(R"({"name":"n","x":1})"));
  EXPECT_FALSE(transcoder.transcode<KeptFirst>(R"({"name":"n","x":1})", out));
}

// Rewrites the icon of the document's own record and of its tags.
struct IconRewrite {
  std::vector<std::pair<int, std::string>> seen;
  bool rewrite(std::optional<std::string> Item::*member, int level, std::string_view text, std::string& out) {
    if (member != &Item::icon) return false;
    seen.emplace_back(level, std::string(text));
    append_quoted(out, "local:" + std::string(text));
    return true;
  }
  bool rewrite(std::optional<std::string> Tag::*member, int level, std::string_view text, std::string&) {
    if (member == &Tag::icon) seen.emplace_back(level, "tag " + std::string(text));
    return false;
  }
  template <class C, class M>
  bool rewrite(M C::*, int, std::string_view, std::string&) {
    return false;
  }
};

TEST(Transcode, AHookSeesEachStringMemberWithItsLevel) {
  const std::string text =
      item(",\"icon\":\"a\\\"b\",\"tags\":[{\"id\":" + std::string(kId) +
           ",\"name\":\"n\",\"icon\":\"t\"},{\"id\":" + std::string(kId) + ",\"name\":\"n\",\"icon\":null}]");
  IconRewrite hook;
  Transcoder transcoder;
  std::string out;
  ASSERT_TRUE(transcoder.transcode<Item>(text, out, hook));
  Item expected = from_text<Item>(text).value();
  expected.icon = "local:a\"b";
  EXPECT_EQ(out, to_text(expected));
  const std::vector<std::pair<int, std::string>> seen = {{0, "a\"b"}, {1, "tag t"}};
  EXPECT_EQ(hook.seen, seen);
}

}  // namespace pq::json::transcode_test
