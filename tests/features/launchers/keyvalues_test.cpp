/*
 * Drives the text and binary KeyValues parsers with small in-memory documents, plus one sample
 * manifest read from disk. Text documents go through parse_text_kv and are checked either by
 * lookups with kv_text and kv_objects or by flattening the whole tree with shown(). Binary
 * documents are built byte by byte with KvBytes, handed to parse_body and read back through
 * child() and vdf_value_text. Both halves pin the same nesting limit, 64 levels accepted and 65
 * refused, and expect broken input to be refused as a whole.
 */
#include "launchers/keyvalues.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "appinfo_builder.hpp"
#include "support/test_paths.hpp"

namespace pq::launchers {
namespace {

// Returns an empty string when the file can't be opened, which the caller takes as a reason to
// skip. Binary mode keeps the line endings as they are on disk.
std::string steam_testdata(const std::string& name) {
  const auto path = testing::steam_samples() / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(TextKeyValues, ReadsASteamManifestWithNestedSectionsAndAnEmptyValue) {
  const std::string text = steam_testdata("appmanifest_202970.acf");
  if (text.empty()) GTEST_SKIP() << "shared Steam test material is absent";
  auto doc = parse_text_kv(text);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc->key, "AppState");
  auto user = kv_objects(doc->root, "userconfig");
  ASSERT_EQ(user.size(), 1u);
  // A blank value must come back as an empty string, distinct from the nullopt that a missing key
  // gives.
  EXPECT_EQ(kv_text(*user[0], "hasBlankValue"), "");
  EXPECT_EQ(kv_text(*user[0], "APPID"), "202970");
  auto dlc = kv_objects(doc->root, "DlcDownloads");
  ASSERT_EQ(dlc.size(), 1u);
  auto one = kv_objects(*dlc[0], "202988");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(kv_text(*one[0], "BytesDownloaded"), "1577721792");
  // The app's id and name sit in sections here, not at the top.
  EXPECT_EQ(kv_text(doc->root, "appid"), std::nullopt);
  EXPECT_EQ(kv_text(doc->root, "name"), std::nullopt);
}

TEST(TextKeyValues, TokensCommentsEscapesAndRepeatedKeys) {
  auto doc = parse_text_kv(
      "// leading comment\n"
      "root {\n"
      "  bare value // trailing comment\n"
      "  \"quoted\" \"a\\\"b\\\\c\\nd\\te\"\n"
      "  key { inner 1 }\n"
      "  key \"second\"\n"
      "  KEY { inner 2 }\n"
      "}\n");
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc->key, "root");
  EXPECT_EQ(kv_text(doc->root, "bare"), "value");
  // After C++ unescaping the document holds backslash escapes of its own; the parser must turn
  // them into a quote, a backslash, a newline and a tab.
  EXPECT_EQ(kv_text(doc->root, "quoted"), "a\"b\\c\nd\te");
  // "KEY" comes first in byte order; its only value is an object.
  EXPECT_EQ(kv_text(doc->root, "key"), std::nullopt);
  // Lookup ignores case but walks the keys in byte order, so "KEY" with inner 2 precedes "key"
  // with inner 1 although it is written last.
  auto objects = kv_objects(doc->root, "key");
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(kv_text(*objects[0], "inner"), "2");
  EXPECT_EQ(kv_text(*objects[1], "inner"), "1");
  // at() matches the exact spelling: "KEY" is stored apart, and the two values of "key" keep their
  // document order, object first and text second.
  const auto& values = doc->root.object()->at("key");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NE(values[0].object(), nullptr);
  EXPECT_EQ(*values[1].text(), "second");
}

// Each level is one pair of braces: nested(2) gives "top { k { k v } }".
std::string nested(std::size_t depth) {
  std::string text = "top ";
  for (std::size_t i = 0; i < depth; ++i) text += "{ k ";
  text += "v";
  for (std::size_t i = 0; i < depth; ++i) text += " }";
  return text;
}

TEST(TextKeyValues, RefusesBrokenDocumentsAndOurLimits) {
  EXPECT_TRUE(parse_text_kv(nested(64)).ok());
  EXPECT_FALSE(parse_text_kv(nested(65)).ok());
  // In order: no key, a key with no value, an unclosed object, a key with no value inside braces,
  // an unclosed quote, a root without a key, and an object where a key belongs.
  for (std::string_view broken : {"", "top", "top { a b", "top { a }", "top \"unterminated", "{ a b }", "top { { } }"})
    EXPECT_FALSE(parse_text_kv(broken).ok()) << broken;
  // The key, space and quotes add six bytes to the x's, so the document is just over the size
  // limit.
  std::string huge = "top \"" + std::string(kMaxKvTextBytes, 'x') + "\"";
  EXPECT_FALSE(parse_text_kv(huge).ok());
}

// A document as one line: key, then each value as "=text" or "{...}".
std::string shown(const KvValue& value) {
  // A value that is not text must be an object, because object() is dereferenced below without a
  // check. Keys come out in map order, and a repeated key is written once for each value.
  if (const std::string* t = value.text()) return "=" + *t;
  std::string out = "{";
  for (const auto& [key, values] : *value.object())
    for (const KvValue& v : values) out += (out.size() > 1 ? " " : "") + key + shown(v);
  return out + "}";
}

TEST(TextKeyValues, ByteOrderMarksCommentsAndTextAfterTheRoot) {
  struct Case {
    std::string text;
    std::string tree;  // key and value as shown(), or "" for a refusal
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      // A leading byte-order mark is skipped; one anywhere else is text.
      {bom + "\"AppState\"\n{\n\t\"appid\"\t\"10\"\n}\n", "AppState{appid=10}"},
      {bom + "// note\nroot { a b }", "root{a=b}"},
      {"root { a " + bom + " }", "root{a=" + bom + "}"},
      {bom + "\"AppState\"\n{\n\t\"appid\"\t\"10\"\n", ""},
      {bom, ""},
      // Only blanks and comments may follow the root value.
      {"root { a b }\n\n// end\n", "root{a=b}"},
      {"root { a b }\nsecond { c d }", ""},
      {"root { a b }\n}", ""},
      {"root { a b } junk", ""},
      {"root value extra", ""},
      {"root { a b }{", ""},
      // A single "/" where a key would begin starts a comment to the end of
      // the line; where a value begins it starts the value.
      {"root {\n / comment\n a b\n}", "root{a=b}"},
      {"root { a b } /", "root{a=b}"},
      {"root { path /usr/bin }", "root{path=/usr/bin}"},
      {"root { path // none\n /x }", "root{path=/x}"},
      // "//" ends a bare token; a single "/" inside one is part of it.
      {"root { a b//c\n d e }", "root{a=b d=e}"},
      {"root { path a/b }", "root{path=a/b}"},
      {"root { \"a//b\" c }", "root{a//b=c}"},
  };
  for (const Case& c : cases) {
    auto doc = parse_text_kv(c.text);
    if (c.tree.empty()) {
      // The message may read doc because gtest evaluates it only when the expectation fails, which
      // is when doc holds a document.
      EXPECT_FALSE(doc.ok()) << c.text << " gave " << doc->key << shown(doc->root);
    } else {
      // ASSERT rather than EXPECT, since the next line dereferences doc.
      ASSERT_TRUE(doc.ok()) << c.text << ": " << doc.error();
      EXPECT_EQ(doc->key + shown(doc->root), c.tree) << c.text;
    }
  }
}

// The cursor only points into bytes, so the string must outlive the call. With a table, keys are
// read as indexes into it; with null they are spelled out in the bytes. Nesting is counted from 0
// at the root.
std::optional<VdfValue> parse_body(const std::string& bytes, const std::vector<std::string>* table = nullptr) {
  ByteCursor cursor{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0};
  return parse_binary_kv_object(cursor, table, 0);
}

TEST(BinaryKeyValues, ValueTypesBecomeTextOrIntegers) {
  testing::KvBytes b;
  b.text("t", "caf\xC3\xA9").int32("neg", -5);
  // Writes type byte, zero-terminated name, then the value's raw bytes. The C++ type of value sets
  // how many bytes are written, so it must fit the type byte: a plain int for type 7 would be too
  // short.
  auto typed = [&](std::uint8_t type, std::string_view name, auto value) {
    b.byte(type);
    for (char c : name) b.byte(static_cast<std::uint8_t>(c));
    b.byte(0);
    b.raw(value);
  };
  typed(3, "f", -2.75f);
  typed(3, "nan", std::numeric_limits<float>::quiet_NaN());
  typed(3, "big", 1e30f);
  typed(4, "u", std::uint32_t{4000000000u});
  typed(6, "p", std::uint32_t{7});
  typed(7, "q", std::uint64_t{0xFFFFFFFFFFFFFFFFull});
  typed(10, "i", std::int64_t{-9});
  b.byte(5).byte('w').byte(0);
  // 0xD800 is half of a surrogate pair with no partner, so it must become U+FFFD, the bytes EF BF
  // BD; the final zero unit ends the string.
  for (std::uint16_t u : {std::uint16_t{'h'}, std::uint16_t{0xD800}, std::uint16_t{'i'}, std::uint16_t{0}}) b.raw(u);
  // 0xFF can't occur in UTF-8, so this value too must become U+FFFD.
  b.byte(1).byte('b').byte('a').byte('d').byte(0).byte(0xFF).byte(0);
  b.close();
  auto v = parse_body(b.bytes());
  ASSERT_TRUE(v);
  auto text_of = [&](std::string_view name) { return vdf_value_text(*v->child(name)); };
  EXPECT_EQ(text_of("T"), "caf\xC3\xA9");
  EXPECT_EQ(text_of("neg"), "-5");
  // Floats drop their fraction toward zero, so -2.75 gives -2 and not -3; NaN gives 0, and 1e30 is
  // held at the largest 64-bit integer.
  EXPECT_EQ(text_of("f"), "-2");
  EXPECT_EQ(text_of("nan"), "0");
  EXPECT_EQ(text_of("big"), std::to_string(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(text_of("u"), "4000000000");
  EXPECT_EQ(text_of("p"), "7");
  // All 64 bits set read as signed give -1, while the 32-bit 4000000000 above stays positive.
  EXPECT_EQ(text_of("q"), "-1");
  EXPECT_EQ(text_of("i"), "-9");
  EXPECT_EQ(text_of("w"), "h\xEF\xBF\xBDi");
  EXPECT_EQ(text_of("bad"), "\xEF\xBF\xBD");
}

TEST(BinaryKeyValues, KeepsOrderAndDuplicatesAndEndsAtEitherEndByte) {
  testing::KvBytes b;
  // Byte 11 ends "o" just as close() would, so "z" belongs to the root. The close() after it ends
  // the root, and "after" is never read.
  b.text("a", "1").text("A", "2").open("o").text("x", "y").byte(11).text("z", "3").close().text("after", "no");
  auto v = parse_body(b.bytes());
  ASSERT_TRUE(v);
  ASSERT_EQ(v->children.size(), 4u);
  EXPECT_EQ(v->children[0].name, "a");
  EXPECT_EQ(v->children[1].name, "A");
  // Both "a" and "A" match, and the first one in document order wins.
  EXPECT_EQ(*vdf_value_text(*v->child("A")), "1");
  EXPECT_EQ(vdf_value_text(*v->child("o")), std::nullopt);
  EXPECT_EQ(v->child("o")->children.size(), 1u);
  EXPECT_EQ(v->children[3].name, "z");
}

TEST(BinaryKeyValues, FaultsFailTheWholeObject) {
  auto deep = [](std::size_t levels) {
    testing::KvBytes b;
    for (std::size_t i = 0; i < levels; ++i) b.open("n");
    b.text("leaf", "x");
    for (std::size_t i = 0; i < levels; ++i) b.close();
    // One more close than there are opens, for the root object itself.
    return b.close().bytes();
  };
  EXPECT_TRUE(parse_body(deep(64)));
  EXPECT_FALSE(parse_body(deep(65)));

  std::vector<std::string> table{"only"};
  testing::KvBytes indexed(&table);
  indexed.text("only", "v");
  EXPECT_TRUE(parse_body(indexed.bytes(), &table));
  // Byte 0 is the type, so byte 1 is the low byte of the key's index.
  std::string bad_index = indexed.bytes();
  bad_index[1] = 1;  // index 1 of a one-string table
  EXPECT_FALSE(parse_body(bad_index, &table));

  // The valid "ok" entry must not survive the unknown type after it.
  testing::KvBytes type9;
  type9.text("ok", "1").byte(9).byte('x').byte(0);
  EXPECT_FALSE(parse_body(type9.bytes()));
  // Lengths are given because the bytes contain zeros. The cuts fall in a name, in a text value,
  // after two bytes of an integer, and before the zero unit of a wide string.
  for (std::string cut : {std::string("\x01name", 5), std::string("\x01n\0val", 6), std::string("\x02n\0\x01\x02", 5),
                          std::string("\x05n\0h\0", 5)})
    EXPECT_FALSE(parse_body(cut)) << cut.size();
}

}  // namespace
}  // namespace pq::launchers
