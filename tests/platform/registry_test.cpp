#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace pq::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The units of a literal, embedded NULs included, and a terminating NUL.
template <std::size_t N>
Bytes utf16z(const char16_t (&s)[N]) {
  Bytes b;
  for (char16_t u : std::u16string_view(s, N - 1)) b.push_back(u & 0xFF), b.push_back(u >> 8);
  b.push_back(0), b.push_back(0);
  return b;
}

std::shared_ptr<MemoryRegistry> wine(std::string_view body, RegistryRoot root = RegistryRoot::LocalMachine) {
  auto reg = MemoryRegistry::empty();
  reg->load_text("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n" + std::string(body),
                 root);
  return reg;
}

const RegistryValue* find(const MemoryRegistry& reg, std::string_view key, std::string_view name) {
  static std::optional<RegistryKey> held;
  held = reg.open(RegistryRoot::LocalMachine, key);
  return held ? held->value(name) : nullptr;
}

struct ValueCase {
  const char* what;
  const char* line;  // one value line (or lines) in key [K]
  std::uint32_t type;
  Bytes data;
};

TEST(RegistryReader, EachValueFormOfWinesFile) {
  const std::vector<ValueCase> cases = {
      {"plain text", R"("v"="C:\\Games\\A")", reg_type::sz, utf16z(u"C:\\Games\\A")},
      {"str:", R"("v"=str:"x")", reg_type::sz, utf16z(u"x")},
      {"str(2): keeps the variable", R"("v"=str(2):"%ProgramData%\\x")", reg_type::expand_sz,
       utf16z(u"%ProgramData%\\x")},
      {"str(7): with NUL separators", R"("v"=str(7):"a\0b\0")", reg_type::multi_sz, utf16z(u"a\0b\0")},
      {"dword", R"("v"=dword:0000002a)", reg_type::dword, Bytes{0x2a, 0, 0, 0}},
      {"short dword", R"("v"=dword:ff)", reg_type::dword, Bytes{0xff, 0, 0, 0}},
      {"hex", R"("v"=hex:01,02,ff)", reg_type::binary, Bytes{1, 2, 0xff}},
      {"empty hex", R"("v"=hex:)", reg_type::binary, Bytes{}},
      {"hex(b) qword", R"("v"=hex(b):08,07,06,05,04,03,02,01)", reg_type::qword, Bytes{8, 7, 6, 5, 4, 3, 2, 1}},
      {"hex(2) text bytes", R"("v"=hex(2):41,00,00,00)", reg_type::expand_sz, Bytes{0x41, 0, 0, 0}},
      {"continuation lines", "\"v\"=hex:01,02,\\\n  03,04,\\\n  05", reg_type::binary, Bytes{1, 2, 3, 4, 5}},
      {"CRLF continuation", "\"v\"=hex:01,\\\r\n  02\r", reg_type::binary, Bytes{1, 2}},
      {"\\x escape", R"("v"="caf\x00e9")", reg_type::sz, utf16z(u"caf\u00e9")},
      {"\\x{} escape", R"("v"="\x{263a}!")", reg_type::sz, utf16z(u"\u263a!")},
      {"escaped quote and backslash", R"("v"="a\"b\\")", reg_type::sz, utf16z(u"a\"b\\")},
      {"UTF-8 text", "\"v\"=\"Jörð 🎮\"", reg_type::sz, utf16z(u"Jörð 🎮")},
      {"unpaired surrogate kept as stored", R"("v"="a\xd800")", reg_type::sz, utf16z(u"a\xd800")},
      {"default value", R"(@="dflt")", reg_type::sz, utf16z(u"dflt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reg = wine("[K] 1700000000\n#time=1d9a\n" + std::string(c.line) + "\n");
    const bool is_default = std::string_view(c.line).starts_with("@");
    const RegistryValue* v = find(*reg, "K", is_default ? "" : "v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->data, c.data);
  }
}

// Texts are read in runs of plain characters: a special one must be seen
// wherever it falls in a run, in names and data alike.
TEST(RegistryReader, SpecialCharactersAnywhereInALongText) {
  struct Special {
    const char* what;
    std::string written;
    std::u16string read;
    std::string read_utf8;
  };
  const std::vector<Special> specials = {
      {"escaped quote", "\\\"", u"\"", "\""},
      {"escaped backslash", "\\\\", u"\\", "\\"},
      {"\\x escape", "\\x00e9", u"\u00e9", "\u00e9"},
      {"UTF-8", "\xC3\xA9", u"\u00e9", "\u00e9"},
      {"four-byte UTF-8", "\xF0\x9F\x8E\xAE", u"\U0001F3AE", "\U0001F3AE"},
  };
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= 40; ++at) {
      SCOPED_TRACE(std::string(special.what) + " at " + std::to_string(at));
      const std::string before(at, 'a');
      const std::string after(40 - at, 'b');
      auto reg =
          wine("[K]\n\"n" + before + special.written + after + "\"=\"" + before + special.written + after + "\"\n");
      auto key = reg->open(RegistryRoot::LocalMachine, "K");
      ASSERT_TRUE(key);
      ASSERT_EQ(key->values().size(), 1u);
      const std::u16string expected =
          std::u16string(at, u'a') + special.read + std::u16string(40 - at, u'b') + std::u16string(1, u'\0');
      Bytes data;
      for (char16_t u : expected) data.push_back(u & 0xFF), data.push_back(u >> 8);
      EXPECT_EQ(key->values()[0].data, data);
      EXPECT_EQ(key->values()[0].name, "n" + before + special.read_utf8 + after);
    }
  }
}

// A text value is scanned in windows of many bytes: every escape and
// character that ends a plain run reads the same wherever it falls, the
// first or last byte of a window or across two, and the line's end stops the
// text wherever it falls too.
TEST(RegistryReader, TextValuesReadAlikeWhereverTheirSpecialCharactersFall) {
  struct Special {
    const char* what;
    std::string written;
    std::u16string read;
  };
  const std::vector<Special> specials = {
      {"line feed", "\\n", u"\n"},
      {"carriage return", "\\r", u"\r"},
      {"tab", "\\t", u"\t"},
      {"bell", "\\a", u"\a"},
      {"backspace", "\\b", u"\b"},
      {"escape", "\\e", u"\x1b"},
      {"form feed", "\\f", u"\f"},
      {"vertical tab", "\\v", u"\v"},
      {"any other character stands for itself", "\\q", u"q"},
      {"a digit that is not octal", "\\9", u"9"},
      {"one octal digit", "\\0", std::u16string(1, u'\0')},
      {"a NUL before a digit that is not octal", "\\08", std::u16string(1, u'\0') + u"8"},
      {"two octal digits", "\\07", u"\a"},
      {"three octal digits", "\\101", u"A"},
      {"at most three octal digits", "\\1011", u"A1"},
      {"\\x with four digits", "\\x00e9", u"\u00e9"},
      {"\\x with four digits and a fifth", "\\x00e9a", u"\u00e9a"},
      {"\\x with four digits in capitals", "\\x263A", u"\u263a"},
      {"\\x with fewer digits", "\\x41z", u"Az"},
      {"\\x{}", "\\x{263a}", u"\u263a"},
      {"escaped quote", "\\\"", u"\""},
      {"escaped backslash", "\\\\", u"\\"},
      {"two escapes in a row", "\\\\\\\"", u"\\\""},
      {"escaped UTF-8", "\\\xC3\xA9", u"\u00e9"},
      {"two-byte UTF-8", "\xC3\xA9", u"\u00e9"},
      {"three-byte UTF-8", "\xE2\x98\xBA", u"\u263a"},
      {"four-byte UTF-8", "\xF0\x9F\x8E\xAE", u"\U0001F3AE"},
      {"a lone lead byte", "\xC3z", u"\uFFFDz"},
  };
  constexpr std::size_t width = 150;
  for (const auto& special : specials) {
    std::string body;
    for (std::size_t at = 0; at <= width; ++at) {
      // "p" and "z" are neither hex nor octal digits: they end any escape.
      body += "[K" + std::to_string(at) + "]\n\"v\"=\"" + std::string(at, 'p') + special.written +
              std::string(width - at, 'z') + "\"\n";
    }
    auto reg = wine(body);
    for (std::size_t at = 0; at <= width; ++at) {
      SCOPED_TRACE(std::string(special.what) + " at " + std::to_string(at));
      auto key = reg->open(RegistryRoot::LocalMachine, "K" + std::to_string(at));
      ASSERT_TRUE(key);
      ASSERT_EQ(key->values().size(), 1u);
      const std::u16string expected =
          std::u16string(at, u'p') + special.read + std::u16string(width - at, u'z') + std::u16string(1, u'\0');
      Bytes data;
      for (char16_t u : expected) data.push_back(u & 0xFF), data.push_back(u >> 8);
      EXPECT_EQ(key->values()[0].data, data);
    }
  }

  // Unterminated texts, one ending in a backslash, and texts followed by
  // more on their line, at every length: the line after each is read whole
  // and none of it goes into the text.
  testing::TempDir dir;
  for (const char* ending : {"", "\\", "\\x", "\\\"", "\" junk", "\"\r", "\" \t\r"}) {
    const bool good = std::string_view(ending).starts_with("\"") && !std::string_view(ending).ends_with("junk");
    std::string body = "WINE REGISTRY Version 2\n";
    for (std::size_t n = 0; n <= width; ++n)
      body += "[K" + std::to_string(n) + "]\n\"v\"=\"" + std::string(n, 'p') + ending + "\n\"w\"=\"\\\\\\\"" +
              std::string(n % 70, 'q') + "\"\n";
    const auto file = dir / "ends.reg";
    std::ofstream(file, std::ios::binary) << body;
    auto from_file = MemoryRegistry::empty();
    ASSERT_TRUE(from_file->load_file(file, RegistryRoot::LocalMachine).ok());
    auto from_text = MemoryRegistry::empty();
    from_text->load_text(body, RegistryRoot::LocalMachine);
    for (const auto& reg : {from_file, from_text})
      for (std::size_t n = 0; n <= width; ++n) {
        SCOPED_TRACE(std::string("ending \"") + ending + "\" after " + std::to_string(n));
        auto key = reg->open(RegistryRoot::LocalMachine, "K" + std::to_string(n));
        ASSERT_TRUE(key);
        if (good)
          EXPECT_EQ(key->text("v"), std::string(n, 'p'));
        else
          EXPECT_EQ(key->value("v"), nullptr);
        EXPECT_EQ(key->text("w"), "\\\"" + std::string(n % 70, 'q'));
      }
  }
}

TEST(RegistryReader, KeysOfAKindKeepTheirOwnValueNames) {
  auto reg = wine(
      "[A]\n\"Name\"=\"1\"\n\"Size\"=\"2\"\n"
      "[B]\n\"Name\"=\"3\"\n\"SIZE\"=\"4\"\n\"Extra\"=\"5\"\n"
      "[C]\n\"Size\"=\"6\"\n\"Name\"=\"7\"\n\"Extra\"=\"8\"\n"
      "[A]\n\"Other\"=\"9\"\n");
  const std::vector<std::pair<const char*, std::vector<std::string>>> expected = {
      {"A", {"Name", "Size", "Other"}}, {"B", {"Name", "SIZE", "Extra"}}, {"C", {"Size", "Name", "Extra"}}};
  for (const auto& [key_name, names] : expected) {
    SCOPED_TRACE(key_name);
    auto key = reg->open(RegistryRoot::LocalMachine, key_name);
    ASSERT_TRUE(key);
    std::vector<std::string> got;
    for (const auto& v : key->values()) got.emplace_back(v.name);
    EXPECT_EQ(got, names);
  }
  EXPECT_EQ(reg->open(RegistryRoot::LocalMachine, "C")->text("name"), "7");
}

// Names are compared a word at a time: names of every short length that
// differ in any one byte are told apart, as values of keys of a kind and as
// keys following their siblings.
TEST(RegistryReader, NamesDifferingInOneByteAreTwo) {
  for (std::size_t n = 1; n <= 17; ++n) {
    const std::string name = std::string("abcdefghijklmnopq").substr(0, n);
    for (std::size_t k = 0; k < n; ++k) {
      SCOPED_TRACE(name + " changed at " + std::to_string(k));
      std::string other = name;
      other[k] = 'z';
      auto reg = wine("[A]\n\"" + name + "\"=dword:1\n[B]\n\"" + other + "\"=dword:2\n[P\\\\" + name + "]\n[P\\\\" +
                      other + "]\n\"v\"=dword:3\n");
      auto b = reg->open(RegistryRoot::LocalMachine, "B");
      ASSERT_TRUE(b);
      ASSERT_EQ(b->values().size(), 1u);
      EXPECT_EQ(b->values()[0].name, other);
      EXPECT_EQ(b->dword(name), std::nullopt);
      auto p = reg->open(RegistryRoot::LocalMachine, "P");
      ASSERT_TRUE(p);
      EXPECT_EQ(p->subkey_names(), (std::vector<std::string>{name, other}));
      EXPECT_EQ(p->open(other)->dword("v"), 3u);
      EXPECT_EQ(p->open(name)->dword("v"), std::nullopt);
    }
  }
}

// A value line whose name starts as the key before's value at its place did
// is read as it would be after any other key: the name as written, escapes,
// other bytes and all; what follows it decides.
TEST(RegistryReader, ValueNamesReadTheSameAfterAnyKey) {
  struct Case {
    const char* before;  // the key before's value line
    const char* line;    // the value line read after it
  };
  const std::vector<Case> cases = {
      {R"("Name"=dword:1)", R"("Name"=dword:2)"},
      {R"("Name"=dword:1)", R"("Names"=dword:2)"},
      {R"("Name"=dword:1)", R"("Nam"=dword:2)"},
      {R"("Name"=dword:1)", R"("NAME"=dword:2)"},
      {R"("Name"=dword:1)", R"("Name" = dword:2)"},
      {R"("Name"=dword:1)", R"("Name"x=dword:2)"},
      {R"("Name"=dword:1)", R"("Name")"},
      {R"("Name"=dword:1)", R"("Name\"=dword:2)"},
      {R"("Name"=dword:1)", R"("Name\x41"=dword:2)"},
      {R"("a\"b"=dword:1)", R"("a"b"=dword:2)"},
      {R"("a\"b"=dword:1)", R"("a\"b"=dword:2)"},
      {R"("a\\b"=dword:1)", R"("a\b"=dword:2)"},
      {R"("a\\b"=dword:1)", R"("a\\b"=dword:2)"},
      {"\"caf\xC3\xA9\"=dword:1", "\"caf\xC3\xA9\"=dword:2"},
      {"\"caf\xE9\"=dword:1", "\"caf\xE9\"=dword:2"},
      {R"("abcdefghijklmno"=dword:1)", R"("abcdefghijklmno"=dword:2)"},
      {R"("abcdefghijklmnop"=dword:1)", R"("abcdefghijklmnop"=dword:2)"},
      {R"("abcdefghijklmnop"=dword:1)", R"("abcdefghijklmnopq"=dword:2)"},
      {R"(@=dword:1)", R"(@=dword:2)"},
      {R"(@=dword:1)", R"(""=dword:2)"},
      {R"(""=dword:1)", R"(""=dword:2)"},
      {R"(""=dword:1)", R"(@=dword:2)"},
  };
  const auto values = [](const std::shared_ptr<MemoryRegistry>& reg) {
    std::vector<std::pair<std::string, Bytes>> got;
    if (auto key = reg->open(RegistryRoot::LocalMachine, "B"))
      for (const auto& v : key->values()) got.emplace_back(std::string(v.name), v.data.to_vector());
    return got;
  };
  for (const auto& [before, line] : cases) {
    SCOPED_TRACE(std::string(before) + " then " + line);
    // As the first value of its key and as the second, the first named as
    // the key before's first; at the end of the text with and without a
    // line feed.
    for (const std::string tail : {"\n", ""}) {
      const auto alone = values(wine("[B]\n" + std::string(line) + tail));
      EXPECT_EQ(values(wine("[A]\n" + std::string(before) + "\n[B]\n" + line + tail)), alone);
      const auto second = values(wine("[B]\n\"First\"=dword:0\n" + std::string(line) + tail));
      EXPECT_EQ(
          values(wine("[A]\n\"First\"=dword:0\n" + std::string(before) + "\n[B]\n\"First\"=dword:0\n" + line + tail)),
          second);
      // A name met again in its key replaces the value it names.
      EXPECT_EQ(values(wine("[A]\n" + std::string(before) + "\n[B]\n" + line + "\n" + line + tail)),
                values(wine("[B]\n" + std::string(line) + "\n" + line + tail)));
    }
  }
}

TEST(RegistryReader, MalformedAndTruncatedLinesAreSkipped) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"unterminated text", R"("v"="abc)"},
      {"text followed by junk", R"("v"="abc" junk)"},
      {"no equals sign", R"("v" "abc")"},
      {"nine-digit dword", R"("v"=dword:000000001)"},
      {"dword without digits", R"("v"=dword:)"},
      {"dword with a letter", R"("v"=dword:0000zz00)"},
      {"odd hex digit", R"("v"=hex:01,0)"},
      {"hex without comma", R"("v"=hex:0102)"},
      {"unknown type word", R"("v"=float:1.0)"},
      {"broken type number", R"("v"=hex(:01)"},
      {"broken \\x escape", R"("v"="\x")"},
      {"lone quote name", R"(")"},
      {"deletion", R"("v"=-)"},
  };
  for (const auto& [what, line] : cases) {
    SCOPED_TRACE(what);
    auto reg = wine(std::string("[K]\n") + line + "\n\"after\"=dword:00000001\n");
    auto key = reg->open(RegistryRoot::LocalMachine, "K");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->value("v"), nullptr);
    EXPECT_EQ(key->dword("after"), 1u) << "the line after a bad one is read";
  }
  for (const char* cut : {"[K]\n\"v\"=hex:01,\\", "[K]\n\"v\"=hex:01,\\\n", "[K]\n\"v\"=\"abc"}) {
    SCOPED_TRACE(cut);
    auto key = wine(cut)->open(RegistryRoot::LocalMachine, "K");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->value("v"), nullptr) << "a value cut off at the end of the file";
  }
}

// A byte list over many lines is one list however long it grows, whatever
// came before it, and wherever the text ends.
TEST(RegistryReader, ByteListsOverManyLines) {
  const auto lines_of = [](int lines, int per_line, const std::string& join) {
    std::string text;
    Bytes bytes;
    for (int l = 0; l < lines; ++l) {
      for (int k = 0; k < per_line; ++k) {
        const int b = (l * per_line + k) * 7 & 0xFF;
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
        bytes.push_back(static_cast<std::uint8_t>(b));
        if (k + 1 < per_line || l + 1 < lines) text += ",";
      }
      if (l + 1 < lines) text += join;
    }
    return std::pair{text, bytes};
  };
  struct Case {
    const char* what;
    int lines, per_line;
    std::string join;
  };
  const std::vector<Case> cases = {
      {"two short lines", 2, 3, "\\\n  "},      {"many lines", 40, 25, "\\\n  "},
      {"many lines, CRLF", 40, 25, "\\\r\n  "}, {"a longer line each time", 6, 120, "\\\n"},
      {"a byte a line", 300, 1, "\\\n "},       {"tabs and blanks", 7, 17, " \t\\\n\t "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [list, bytes] = lines_of(c.lines, c.per_line, c.join);
    for (const std::string tail : {"\n\"w\"=dword:2\n", "\n", ""}) {
      // After a list over lines, after a short one, and alone.
      for (const std::string before : {"", "\"u\"=hex:01,\\\n  02\n", "\"u\"=hex:01\n"}) {
        auto key = wine("[K]\n" + before + "\"v\"=hex:" + list + tail)->open(RegistryRoot::LocalMachine, "K");
        ASSERT_TRUE(key);
        EXPECT_EQ(key->binary("v"), bytes);
        EXPECT_EQ(key->dword("w"), tail.size() > 1 ? std::optional<std::uint32_t>(2) : std::nullopt);
      }
    }
    // Cut off on a line that goes on: no value.
    auto cut = wine("[K]\n\"v\"=hex:" + list + ",\\")->open(RegistryRoot::LocalMachine, "K");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->value("v"), nullptr);
  }
}

// Byte lists are decoded many bytes at a time: every byte value in either
// case, and a fault or a blank wherever it falls, read as one byte at a time.
TEST(RegistryReader, LongByteListsReadLikeShortOnes) {
  std::string all;
  Bytes every;
  for (int b = 0; b < 256; ++b) {
    char pair[4];
    std::snprintf(pair, sizeof pair, b % 2 ? "%02X" : "%02x", b);
    all += (b ? "," : "") + std::string(pair);
    every.push_back(static_cast<std::uint8_t>(b));
  }
  EXPECT_EQ(find(*wine("[K]\n\"v\"=hex:" + all + "\n"), "K", "v")->data, every);

  const int count = 40;  // "5a,5a,...,5a": 119 characters
  const std::string list = [] {
    std::string l;
    for (int k = 0; k < count; ++k) l += k ? ",5a" : "5a";
    return l;
  }();
  for (std::size_t at = 0; at < list.size(); ++at) {
    SCOPED_TRACE("at " + std::to_string(at));
    std::string bad = list;
    bad[at] = list[at] == ',' ? ';' : 'g';
    EXPECT_EQ(find(*wine("[K]\n\"v\"=hex:" + bad + "\n"), "K", "v"), nullptr);
    if (list[at] != ',') continue;
    std::string spaced = list;
    spaced.insert(at + 1, " \t");
    spaced.insert(at, " ");
    const RegistryValue* v = find(*wine("[K]\n\"v\"=hex:" + spaced + "\n"), "K", "v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data, Bytes(count, 0x5a)) << "blanks beside a comma";
  }
}

// Numbers are read eight digits at a time: each form of up to eight digits,
// and what follows them, reads as the digits one at a time do.
TEST(RegistryReader, NumbersReadAsTheirDigitsSay) {
  const std::vector<std::pair<const char*, std::optional<std::uint32_t>>> cases = {
      {"0000002a", 0x2au},
      {"12345678", 0x12345678u},
      {"89abcdef", 0x89abcdefu},
      {"89ABCDEF", 0x89abcdefu},
      {"fFfFfFfF", 0xffffffffu},
      {"00000000", 0u},
      {"a0b0c0d0  \t", 0xa0b0c0d0u},
      {"2a", 0x2au},
      {"1234567", 0x1234567u},
      {"123456789", std::nullopt},
      {"0000000g", std::nullopt},
      {"g0000000", std::nullopt},
      {"0000:000", std::nullopt},
      {"0000@000", std::nullopt},
      {"0000`000", std::nullopt},
      {"0000/000", std::nullopt},
      {"0000G000", std::nullopt},
      {"00000000x", std::nullopt},
      {"00000000 x", std::nullopt},
      {"0000 0000", std::nullopt},
      {"\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8", std::nullopt},
  };
  for (const auto& [digits, expected] : cases) {
    SCOPED_TRACE(digits);
    auto key = wine("[K]\n\"v\"=dword:" + std::string(digits) + "\n\"after\"=dword:00000001\n")
                   ->open(RegistryRoot::LocalMachine, "K");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->dword("v"), expected);
    EXPECT_EQ(key->dword("after"), 1u);
  }
}

// Byte lists over lines are read as one list, wherever their lines break:
// between two bytes, inside one, after as many bytes as a block of the
// decoding takes or one fewer or more, with blanks and CRLF around the break.
TEST(RegistryReader, ByteListsBreakAnywhere) {
  Bytes every;
  std::string list;
  for (int b = 0; b < 70; ++b) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", (b * 37 + 11) & 0xFF);
    list += (b ? "," : "") + std::string(pair);
    every.push_back(static_cast<std::uint8_t>((b * 37 + 11) & 0xFF));
  }
  struct Join {
    const char* text;
    bool keeps_blanks;  // blanks before the backslash stay in the list
  };
  for (const Join join : {Join{"\\\n", false}, Join{"\\\n  ", false}, Join{"  \\\r\n\t", true}}) {
    for (std::size_t at = 1; at < list.size(); ++at) {
      SCOPED_TRACE("break after " + std::to_string(at) + " with \"" + join.text + "\"");
      const std::string broken = list.substr(0, at) + join.text + list.substr(at);
      auto key = wine("[K]\n\"v\"=hex:" + broken + "\n\"w\"=dword:2\n")->open(RegistryRoot::LocalMachine, "K");
      ASSERT_TRUE(key);
      EXPECT_EQ(key->dword("w"), 2u);
      const bool inside_a_byte = list[at - 1] != ',' && list[at] != ',';
      if (join.keeps_blanks && inside_a_byte) {
        EXPECT_EQ(key->value("v"), nullptr) << "blanks inside a byte";
        continue;
      }
      EXPECT_EQ(key->binary("v"), every);
    }
  }
}

// A line's text is scanned past the line's end where its buffer goes on:
// what follows must not end a text, be taken into it, or be read as its name.
TEST(RegistryReader, ALineEndsWhereItsLineFeedIs) {
  testing::TempDir dir;
  for (int n = 0; n <= 34; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const std::string a(n, 'a');
    const std::string body = "WINE REGISTRY Version 2\n[K]\n\"open" + a + "\"=\"" + a + "\n\"" + a + "\"=\"x\"\n" +
                             "\"cut" + a + "\n\"=\"y\"\n" + "\"whole\"=\"" + a + "\"\n\"next\"=\"\\\\\"\n";
    const auto file = dir / ("k" + std::to_string(n) + ".reg");
    std::ofstream(file, std::ios::binary) << body;
    auto from_file = MemoryRegistry::empty();
    ASSERT_TRUE(from_file->load_file(file, RegistryRoot::LocalMachine).ok());
    auto from_text = MemoryRegistry::empty();
    from_text->load_text(body, RegistryRoot::LocalMachine);
    for (const auto& reg : {from_file, from_text}) {
      auto key = reg->open(RegistryRoot::LocalMachine, "K");
      ASSERT_TRUE(key);
      std::vector<std::string> names;
      for (const auto& v : key->values()) names.emplace_back(v.name);
      EXPECT_EQ(names, (std::vector<std::string>{a, "whole", "next"})) << "the unterminated lines are skipped";
      EXPECT_EQ(key->text(a), "x");
      EXPECT_EQ(key->text("whole"), a);
      EXPECT_EQ(key->text("next"), "\\");
    }
  }
}

TEST(RegistryReader, TextDecodingFollowsTheTextRules) {
  struct Case {
    const char* what;
    std::uint32_t type;
    Bytes data;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"REG_SZ, trailing NULs removed", reg_type::sz, utf16z(u"abc\0\0"), "abc"},
      {"REG_EXPAND_SZ not expanded", reg_type::expand_sz, utf16z(u"%ProgramData%"), "%ProgramData%"},
      {"REG_MULTI_SZ separators to line feeds", reg_type::multi_sz, utf16z(u"a\0b\0\0"), "a\nb"},
      {"unpaired high surrogate", reg_type::sz, utf16z(u"a\xd800z"), "a\uFFFDz"},
      {"unpaired low surrogate", reg_type::sz, utf16z(u"\xdc00"), "\uFFFD"},
      {"a pair", reg_type::sz, utf16z(u"\xd83c\xdfae"), "\U0001F3AE"},
      {"odd byte count", reg_type::sz, Bytes{0x41, 0, 0x42}, "A"},
      {"no data", reg_type::sz, Bytes{}, ""},
      {"DWORD is not text", reg_type::dword, Bytes{1, 0, 0, 0}, std::nullopt},
      {"binary is not text", reg_type::binary, utf16z(u"abc"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(registry_text(RegistryValue{"v", c.type, c.data}), c.text);
  }
}

TEST(RegistryReader, TypedReadsRefuseOtherTypes) {
  auto reg = wine(
      "[K]\n\"d\"=dword:12345678\n\"q\"=hex(b):01,00,00,00,00,00,00,80\n\"b\"=hex:de,ad\n"
      "\"s\"=\"1\"\n\"short\"=hex(4):01,02\n");
  auto key = reg->open(RegistryRoot::LocalMachine, "k");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->dword("d"), 0x12345678u);
  EXPECT_EQ(key->qword("q"), 0x8000000000000001ull);
  EXPECT_EQ(key->binary("b"), (Bytes{0xde, 0xad}));
  EXPECT_EQ(key->dword("s"), std::nullopt);
  EXPECT_EQ(key->text("d"), std::nullopt);
  EXPECT_EQ(key->qword("d"), std::nullopt);
  EXPECT_EQ(key->binary("s"), std::nullopt);
  EXPECT_EQ(key->dword("short"), std::nullopt);
  EXPECT_EQ(key->text("missing"), std::nullopt);
}

TEST(RegistryReader, KeysAndValuesKeepFileOrderAndIgnoreCase) {
  auto reg = wine(
      "[Software\\\\Zeta] 1\n\"b\"=\"1\"\n\"A\"=\"2\"\n"
      "[Software\\\\alpha\\\\Inner] 2\n"
      "[Software\\\\Mid]\n"
      "[SOFTWARE\\\\ZETA]\n\"b\"=\"3\"\n\"c\"=\"4\"\n");
  auto software = reg->open(RegistryRoot::LocalMachine, "software");
  ASSERT_TRUE(software);
  EXPECT_EQ(software->subkey_names(), (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
  auto zeta = reg->open(RegistryRoot::LocalMachine, "SOFTWARE\\zeta");
  ASSERT_TRUE(zeta);
  std::vector<std::string> names;
  for (const auto& v : zeta->values()) names.emplace_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "A", "c"}));
  EXPECT_EQ(zeta->text("B"), "3") << "a later line replaces the value in place";
  EXPECT_TRUE(reg->open(RegistryRoot::LocalMachine, "Software\\Alpha\\inner"));
  EXPECT_TRUE(software->open("ALPHA\\Inner"));
  EXPECT_FALSE(reg->open(RegistryRoot::LocalMachine, "Software\\Nope"));
  EXPECT_FALSE(reg->open(RegistryRoot::CurrentUser, "Software\\Zeta")) << "system.reg is HKEY_LOCAL_MACHINE";
}

// Key lines are mostly plain names between "\\" and are taken as they stand;
// any other escape, or a broken one, reads as it always does.
TEST(RegistryReader, KeyLinesWithEscapes) {
  struct Case {
    const char* what;
    const char* line;
    std::vector<std::string> path;  // empty: the line is malformed
  };
  const std::vector<Case> cases = {
      {"plain", R"([Software\\Vendor\\Game] 1700000000)", {"Software", "Vendor", "Game"}},
      {"escaped quotes", R"([Software\\Say \"Hi\"\\Game])", {"Software", "Say \"Hi\"", "Game"}},
      {"\\x escape", R"([Software\\Caf\x00e9\\Game])", {"Software", "Caf\u00e9", "Game"}},
      {"escaped backslash as \\x", R"([Software\x5cVendor])", {"Software", "Vendor"}},
      {"empty components", R"([\\Software\\\\Vendor\\])", {"Software", "Vendor"}},
      {"a ']' inside", R"([Software\\A]B] 1)", {"Software", "A]B"}},
      {"UTF-8", "[Software\\\\J\xC3\xB6r\xC3\xB0]", {"Software", "J\xC3\xB6r\xC3\xB0"}},
      {"lone backslash at the end", R"([Software\\Vendor\])", {}},
      {"broken \\x escape", R"([Software\\Vendor\x])", {}},
      {"no closing bracket", R"([Software\\Vendor)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The key before keeps its own values; those under a malformed line go
    // nowhere.
    auto reg = wine("[Before]\n\"b\"=\"0\"\n" + std::string(c.line) + "\n\"v\"=\"1\"\n");
    auto before = reg->open(RegistryRoot::LocalMachine, "Before");
    ASSERT_TRUE(before);
    ASSERT_EQ(before->values().size(), 1u);
    auto root = reg->open(RegistryRoot::LocalMachine, "");
    ASSERT_TRUE(root);
    if (c.path.empty()) {
      EXPECT_EQ(root->subkey_names(), std::vector<std::string>{"Before"});
      continue;
    }
    EXPECT_EQ(root->subkey_names(), (std::vector<std::string>{"Before", c.path[0]}));
    std::optional<RegistryKey> key = root->open(c.path[0]);
    for (std::size_t k = 1; k < c.path.size(); ++k) {
      ASSERT_TRUE(key);
      EXPECT_EQ(key->subkey_names(), std::vector<std::string>{c.path[k]}) << "under " << key->name();
      key = key->open(c.path[k]);
    }
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text("v"), "1");
  }
}

TEST(RegistryReader, ManySubkeysKeepOrderAndIgnoreCase) {
  std::string body;
  std::vector<std::string> names;
  for (int i = 40; i > 0; --i) {
    names.push_back("Game" + std::to_string(i));
    body += "[Installs\\\\" + names.back() + "]\n\"id\"=dword:" + std::to_string(i) + "\n";
  }
  body += "[INSTALLS\\\\game7]\n\"late\"=\"x\"\n";
  auto reg = wine(body);
  auto installs = reg->open(RegistryRoot::LocalMachine, "installs");
  ASSERT_TRUE(installs);
  EXPECT_EQ(installs->subkey_names(), names);
  for (int i : {1, 7, 16, 17, 40}) {
    auto key = installs->open("GAME" + std::to_string(i));
    ASSERT_TRUE(key) << i;
    EXPECT_EQ(key->dword("ID"), static_cast<std::uint32_t>(std::stoi(std::to_string(i), nullptr, 16)));
  }
  EXPECT_EQ(installs->open("Game7")->text("late"), "x");
  EXPECT_FALSE(installs->open("Game41"));
}

TEST(RegistryReader, TheThirtyTwoBitViewIsWow6432Node) {
  const std::string body =
      "[Software\\\\GOG.com\\\\Games\\\\64]\n\"v\"=\"native\"\n"
      "[Software\\\\Wow6432Node\\\\GOG.com\\\\Games\\\\32]\n\"v\"=\"wow\"\n";
  auto reg = wine(body);
  auto k32 = reg->open(RegistryRoot::LocalMachine, "SOFTWARE\\GOG.com\\Games", RegistryBitness::View32);
  auto k64 = reg->open(RegistryRoot::LocalMachine, "SOFTWARE\\GOG.com\\Games", RegistryBitness::View64);
  ASSERT_TRUE(k32 && k64);
  EXPECT_EQ(k32->subkey_names(), std::vector<std::string>{"32"});
  EXPECT_EQ(k64->subkey_names(), std::vector<std::string>{"64"});
  EXPECT_EQ(k32->open("32")->text("v"), "wow") << "a subkey stays in its key's view";

  auto user = wine("[Software\\\\Valve\\\\Steam]\n\"SteamPath\"=\"c:/steam\"\n", RegistryRoot::CurrentUser);
  EXPECT_TRUE(user->open(RegistryRoot::CurrentUser, "Software\\Valve\\Steam", RegistryBitness::View32))
      << "HKEY_CURRENT_USER\\Software is shared";

  auto reg32 = MemoryRegistry::empty();
  reg32->load_text("WINE REGISTRY Version 2\n#arch=win32\n" + body, RegistryRoot::LocalMachine);
  auto only = reg32->open(RegistryRoot::LocalMachine, "Software\\GOG.com\\Games", RegistryBitness::View32);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->subkey_names(), std::vector<std::string>{"64"}) << "a 32-bit prefix has one view";
}

TEST(RegistryReader, ExportTextInBothVersions) {
  const std::string body =
      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ubisoft\\Launcher\\Installs\\635]\n"
      "\"InstallDir\"=\"D:/Games/Far Cry/\"\n"
      "@=\"default\"\n"
      "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
      "\n[HKEY_CURRENT_USER\\Software\\Epic]\n\"n\"=dword:00000002\n"
      "[HKEY_CLASSES_ROOT\\.txt]\n\"skipped\"=\"x\"\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone]\n";
  for (const char* header : {"Windows Registry Editor Version 5.00", "REGEDIT4"}) {
    SCOPED_TRACE(header);
    auto reg = MemoryRegistry::from_export_text(header + body);
    auto key = reg->open(RegistryRoot::LocalMachine, "Software\\Ubisoft\\Launcher\\Installs\\635");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text("InstallDir"), "D:/Games/Far Cry/");
    EXPECT_EQ(key->text(""), "default");
    EXPECT_FALSE(reg->open(RegistryRoot::LocalMachine, "Software\\Gone"));
    auto epic = reg->open(RegistryRoot::CurrentUser, "Software\\Epic");
    ASSERT_TRUE(epic);
    EXPECT_EQ(epic->dword("n"), 2u);
    EXPECT_EQ(key->text("Multi"), std::string(header) == "REGEDIT4" ? std::optional<std::string>("a\n\n\nb")
                                                                    : std::optional<std::string>("a\nb"))
        << "REGEDIT4 writes one byte per character";
  }
}

TEST(RegistryReader, Utf16ExportFileAndStrangeInput) {
  std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n\"n\"=\"é\"\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t u : text) bytes.push_back(static_cast<char>(u & 0xFF)), bytes.push_back(static_cast<char>(u >> 8));
  auto reg = MemoryRegistry::from_export_text(bytes);
  auto key = reg->open(RegistryRoot::LocalMachine, "Software\\X");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->text("n"), "é");

  // None of these may crash; none adds a key.
  for (std::string junk :
       {std::string(), std::string("\0\0\0", 3), std::string("[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\""),
        std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n\"a"), std::string("WINE REGISTRY Version 2\n[\n]\n\"\\"),
        std::string("WINE REGISTRY Version 2\n[A\\x]\n\"a\"=\"b\"\n")}) {
    auto r = MemoryRegistry::from_export_text(junk);
    EXPECT_FALSE(r->open(RegistryRoot::LocalMachine, "A\\\"a")) << junk;
    EXPECT_FALSE(r->open(RegistryRoot::LocalMachine, "A")) << junk;
  }
}

TEST(RegistryReader, FilesOverTheCapAreNotRead) {
  testing::TempDir dir;
  const auto file = dir / "system.reg";
  std::ofstream(file) << "WINE REGISTRY Version 2\n[K]\n\"v\"=\"" << std::string(4000, 'x') << "\"\n";
  auto small = MemoryRegistry::empty();
  EXPECT_FALSE(small->load_file(file, RegistryRoot::LocalMachine, 1024).ok());
  EXPECT_FALSE(small->open(RegistryRoot::LocalMachine, "K"));
  auto fits = MemoryRegistry::empty();
  EXPECT_TRUE(fits->load_file(file, RegistryRoot::LocalMachine).ok());
  EXPECT_TRUE(fits->open(RegistryRoot::LocalMachine, "K"));
  EXPECT_FALSE(fits->load_file(dir / "missing.reg", RegistryRoot::LocalMachine).ok());
  EXPECT_FALSE(fits->load_file(dir.path(), RegistryRoot::LocalMachine).ok()) << "a folder is not a file";
}

// Calls `each(key, path)` for `key` and every key below it, in the tree's
// order; a subkey that cannot be opened is noted in `out` instead.
template <class Each>
void walk(const RegistryKey& key, const std::string& path, std::string& out, Each&& each) {
  each(key, path);
  for (const auto& name : key.subkey_names()) {
    auto sub = key.open(name);
    if (!sub) {
      out += path + "\\" + name + " cannot be opened\n";
      continue;
    }
    walk(*sub, path + "\\" + name, out, each);
  }
}

// Every key below `key` with its values, one line each, in file order.
void dump(const RegistryKey& key, const std::string& path, std::string& out) {
  walk(key, path, out, [&](const RegistryKey& k, const std::string& p) {
    for (const auto& v : k.values()) {
      out += p + " | " + std::string(v.name) + " | " + std::to_string(v.type) + " |";
      for (auto b : v.data) out += " " + std::to_string(b);
      out += "\n";
    }
  });
}

std::string dump(const MemoryRegistry& reg, RegistryRoot root = RegistryRoot::LocalMachine) {
  std::string out;
  if (auto key = reg.open(root, "")) dump(*key, "", out);
  return out;
}

TEST(RegistryReader, ValuesOutliveTheTextAndTheRegistryObject) {
  std::optional<RegistryKey> key;
  {
    auto text = std::make_unique<std::string>(
        "WINE REGISTRY Version 2\n[Software\\\\Caf\\x00e9\\\\Game] 1\n\"Name\"=\"Jörð\"\n"
        "\"Blob\"=hex:01,02,\\\n  03\n@=dword:00000007\n\"caf\\x00e9\"=\"x\"\n");
    auto reg = MemoryRegistry::empty();
    reg->load_text(*text, RegistryRoot::LocalMachine);
    key = reg->open(RegistryRoot::LocalMachine, "software\\CAFé");
    text.reset();  // the registry keeps nothing of the text it was given
  }                // nor needs its own object: the key holds what it needs
  ASSERT_TRUE(key);
  EXPECT_EQ(key->name(), "Café");
  EXPECT_EQ(key->subkey_names(), std::vector<std::string>{"Game"});
  auto game = key->open("game");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->text("name"), "Jörð");
  EXPECT_EQ(game->binary("Blob"), (Bytes{1, 2, 3}));
  EXPECT_EQ(game->dword(""), 7u);
  EXPECT_EQ(game->text("café"), "x");
  std::vector<std::string> names;
  for (const auto& v : game->values()) names.emplace_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Blob", "", "café"}));
}

TEST(RegistryReader, AFileReadsAsItsTextDoes) {
  // Large enough to be read in several pieces, with lines across the pieces'
  // edges, a line longer than any piece, and keys named again after others.
  std::string body = "\xEF\xBB\xBFWINE REGISTRY Version 2\r\n#arch=win64\r\n";
  for (int i = 0; i < 6000; ++i) {
    body += "\r\n[Software\\\\Vendor" + std::to_string(i % 13) + "\\\\Product " + std::to_string(i) + "] 17\r\n";
    body +=
        "\"DisplayName\"=\"Product " + std::to_string(i) + " \\x00e9\"\r\n\"Blob\"=hex:00,01,02,03,\\\r\n  04,05\r\n";
    body += "[Software\\\\Shared]\r\n\"v" + std::to_string(i) + "\"=dword:" + std::to_string(i % 100000) + "\r\n";
  }
  body += "[Software\\\\Long]\r\n\"Text\"=\"" + std::string(3'000'000, 'a') + "\"\r\n\"Bytes\"=hex:";
  for (int i = 0; i < 100'000; ++i) body += "7f,\\\r\n  ";
  body += "7f\r\n\"After\"=\"end\"";  // no line feed at the very end

  testing::TempDir dir;
  const auto file = dir / "system.reg";
  std::ofstream(file, std::ios::binary) << body;
  auto from_file = MemoryRegistry::empty();
  ASSERT_TRUE(from_file->load_file(file, RegistryRoot::LocalMachine).ok());
  auto from_text = MemoryRegistry::empty();
  from_text->load_text(body, RegistryRoot::LocalMachine);
  EXPECT_TRUE(dump(*from_file) == dump(*from_text)) << "the file and its text give the same tree";

  auto shared = from_file->open(RegistryRoot::LocalMachine, "Software\\Shared");
  ASSERT_TRUE(shared);
  ASSERT_EQ(shared->values().size(), 6000u);
  for (std::size_t i = 0; i < 6000; i += 997) EXPECT_EQ(shared->values()[i].name, "v" + std::to_string(i));
  EXPECT_EQ(shared->dword("v5999"), 0x5999u);
  auto long_key = from_file->open(RegistryRoot::LocalMachine, "Software\\Long");
  ASSERT_TRUE(long_key);
  EXPECT_EQ(long_key->text("Text"), std::string(3'000'000, 'a'));
  EXPECT_EQ(long_key->binary("Bytes"), Bytes(100'001, 0x7f));
  EXPECT_EQ(long_key->text("After"), "end");
  auto last = from_file->open(RegistryRoot::LocalMachine, "Software\\Vendor6\\Product 5999");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->text("DisplayName"), "Product 5999 \u00e9");

  // UTF-16 export text from a file.
  std::u16string wide = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n\"n\"=\"é\"";
  std::string bytes = "\xFF\xFE";
  for (char16_t u : wide) bytes.push_back(static_cast<char>(u & 0xFF)), bytes.push_back(static_cast<char>(u >> 8));
  std::ofstream(dir / "export.reg", std::ios::binary) << bytes;
  auto exported = MemoryRegistry::empty();
  ASSERT_TRUE(exported->load_file(dir / "export.reg", RegistryRoot::LocalMachine).ok());
  auto x = exported->open(RegistryRoot::CurrentUser, "Software\\X");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->text("n"), "é");
}

// A text with what cutting it into ranges could break: blank lines and CRLF
// before the first line, values before any key, keys and values named again
// further on (in other case too), a family growing past four subkeys (from
// which on a key's subkeys are in the subkey table), byte
// lists over lines (one taking in the key line after it, one going on past a
// blank line into another), malformed key and value lines, a key line after
// blanks, values of the root, a late "#arch=win32", a family of more than
// four subkeys under a key first named late, and no line feed at the end.
std::string text_to_cut() {
  std::string t = "\n  \r\nWINE REGISTRY Version 2\r\n;; All keys relative to \\\\Machine\r\n\r\n";
  t += "\"stray\"=\"before any key\"\n";
  t += "[Software\\\\Zeta] 1\r\n#time=1d9a\r\n\"a\"=\"1\"\r\n\"b\"=hex:01,02,\\\r\n  03\r\n\r\n";
  t += "[Installs\\\\Game1]\n\"id\"=dword:1\n";
  t += "[Installs\\\\Game2]\n\"list\"=hex:0a,\\\n[Eaten]\n\"after\"=\"x\"\n";
  t += "[Installs\\\\Game3]\n\"list\"=hex(7):41,00,\\\\\n\n[Eaten Too]\n\"too\"=\"y\"\n";
  t += "[Installs\\\\Game4]\n\"id\"=dword:4\n\"id\"=dword:44\n";
  t += "[Software\\\\Zeta]\n\"A\"=\"again\"\n\"c\"=str(2):\"%x%\"\n";
  for (int i = 5; i <= 12; ++i)
    t += "\n[Installs\\\\Game" + std::to_string(i) + "] 17\n\"id\"=dword:" + std::to_string(i) +
         "\n\"blob\"=hex:" + std::to_string(i % 10) + "0,\\\n  ff\n";
  t += "[INSTALLS\\\\game2]\n\"late\"=\"x\"\n\"after\"=\"replaced\"\n";
  t += "[Bad\\\\Key\\x]\n\"lost\"=\"1\"\n";
  t += "[Installs\\\\Game1]\n\"v\"=\"abc\n\"w\"=dword:zz\n\"kept\"=\"k\"\n";
  t += " \t[Indented\\\\Key]\n\"i\"=\"1\"\n";
  t += "#arch=win32\n";
  t += "[]\n\"root\"=\"r\"\n";
  t += "[Software\\\\Caf\\x00e9] 5\n\"n\"=\"\xC3\xA9\"\n";
  for (int i = 1; i <= 9; ++i)
    t += "[Tail\\\\Family\\\\K" + std::to_string(i) + "]\n\"k\"=dword:" + std::to_string(i) + "\n";
  t += "[Last]\n\"end\"=\"no line feed\"";
  return t;
}

// Where each line of `text` starts.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  return starts;
}

std::string dump_all(const MemoryRegistry& reg) {
  return dump(reg) + "user:\n" + dump(reg, RegistryRoot::CurrentUser) + (reg.is_32_bit_only() ? "32-bit\n" : "");
}

TEST(RegistryReader, ATextCutIntoRangesGivesTheTreeOfOneRange) {
  const std::string text = text_to_cut();
  auto whole = MemoryRegistry::empty();
  ASSERT_EQ(whole->load_text_in_ranges(text, RegistryRoot::LocalMachine, {}), 1u);
  const std::string expected = dump_all(*whole);
  ASSERT_NE(expected.find("Game12"), std::string::npos);
  ASSERT_EQ(expected.find("Eaten"), std::string::npos) << "the key lines taken into byte lists";

  std::size_t cut = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE("cut near " + std::to_string(at));
    auto reg = MemoryRegistry::empty();
    const std::size_t near[] = {at};
    if (reg->load_text_in_ranges(text, RegistryRoot::LocalMachine, near) > 1) ++cut;
    EXPECT_EQ(dump_all(*reg), expected);
  }
  EXPECT_GT(cut, text.size() / 2) << "most offsets have a key line after them where the text can be cut";

  // Two and three cuts, at every pair of lines and at lines three apart.
  const auto lines = line_starts(text);
  for (std::size_t a = 0; a < lines.size(); ++a)
    for (std::size_t b = a + 1; b < lines.size(); ++b) {
      SCOPED_TRACE("cuts near lines " + std::to_string(a) + " and " + std::to_string(b));
      const std::size_t near[] = {lines[b], lines[a], lines[(a + b) / 2 + 1 < lines.size() ? (a + b) / 2 + 1 : b]};
      auto reg = MemoryRegistry::empty();
      reg->load_text_in_ranges(text, RegistryRoot::LocalMachine, near);
      EXPECT_EQ(dump_all(*reg), expected);
    }

  // The later keys and values are those of the text, wherever it was cut.
  auto reg = MemoryRegistry::empty();
  const std::size_t three[] = {text.size() / 4, text.size() / 2, text.find("[Tail")};
  EXPECT_EQ(reg->load_text_in_ranges(text, RegistryRoot::LocalMachine, three), 4u);
  auto installs = reg->open(RegistryRoot::LocalMachine, "installs");
  ASSERT_TRUE(installs);
  std::vector<std::string> games;
  for (int i = 1; i <= 12; ++i) games.push_back("Game" + std::to_string(i));
  EXPECT_EQ(installs->subkey_names(), games);
  for (int i = 1; i <= 12; ++i) EXPECT_TRUE(installs->open("GAME" + std::to_string(i))) << i;
  auto game2 = installs->open("game2");
  ASSERT_TRUE(game2);
  EXPECT_EQ(game2->text("after"), "replaced");
  EXPECT_EQ(game2->value("list"), nullptr);
  EXPECT_EQ(installs->open("Game4")->dword("id"), 0x44u);
  auto zeta = reg->open(RegistryRoot::LocalMachine, "Software\\Zeta");
  ASSERT_TRUE(zeta);
  std::vector<std::string> names;
  for (const auto& v : zeta->values()) names.emplace_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(zeta->text("a"), "again");
  EXPECT_EQ(installs->open("Game1")->text("kept"), "k");
  EXPECT_EQ(installs->open("Game1")->value("v"), nullptr);
  EXPECT_FALSE(reg->open(RegistryRoot::LocalMachine, "Bad"));
  EXPECT_EQ(reg->open(RegistryRoot::LocalMachine, "")->text("root"), "r");
  EXPECT_TRUE(reg->is_32_bit_only());
  // A family that came over whole from a later range takes more keys.
  reg->load_text("WINE REGISTRY Version 2\n[Tail\\\\Family\\\\K3]\n\"x\"=\"1\"\n[Tail\\\\Family\\\\K10]\n",
                 RegistryRoot::LocalMachine);
  auto family = reg->open(RegistryRoot::LocalMachine, "tail\\family");
  ASSERT_TRUE(family);
  EXPECT_EQ(family->subkey_names().size(), 10u);
  auto k3 = family->open("k3");
  auto k9 = family->open("K9");
  ASSERT_TRUE(k3 && k9);
  EXPECT_EQ(k3->values().size(), 2u);
  EXPECT_EQ(k9->dword("k"), 9u);
}

TEST(RegistryReader, SmallTextsCutAnywhere) {
  for (std::string text :
       {std::string(), std::string("WINE REGISTRY Version 2"), std::string("WINE REGISTRY Version 2\n"),
        std::string("WINE REGISTRY Version 2\n[K]"), std::string("WINE REGISTRY Version 2\n[K]\n[L]\n\"v\"=\"1\""),
        std::string("\n[K]\n[L]\n\"v\"=\"1\"\n"), std::string("[K]\n[L]\n\"v\"=\"1\"\n"),
        std::string("REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"1\"\n[-HKEY_CURRENT_USER\\A]\n[HKEY_CURRENT_USER\\A]\n"
                    "\"b\"=\"2\"\n"),
        std::string("\xEF\xBB\xBFWINE REGISTRY Version 2\r\n[K]\r\n[L]\r\n\"v\"=\"1\"\r\n")}) {
    auto whole = MemoryRegistry::empty();
    whole->load_text(text, RegistryRoot::LocalMachine);
    const std::string expected = dump_all(*whole);
    for (std::size_t a = 0; a <= text.size(); ++a)
      for (std::size_t b = a; b <= text.size() + 1; ++b) {
        SCOPED_TRACE(text + " cut near " + std::to_string(a) + " and " + std::to_string(b));
        auto reg = MemoryRegistry::empty();
        const std::size_t near[] = {a, b};
        reg->load_text_in_ranges(text, RegistryRoot::LocalMachine, near);
        EXPECT_EQ(dump_all(*reg), expected);
      }
  }
}

// Every key, by its path as first named, with its values (numbers all), in
// the tree's order.
void outline(const RegistryKey& key, const std::string& path, std::string& out) {
  walk(key, path, out, [&](const RegistryKey& k, const std::string& p) {
    out += p.empty() ? "(root)" : p;
    for (const auto& v : k.values()) {
      const auto n = k.dword(v.name);
      out += " " + std::string(v.name) + "=" + (n ? std::to_string(*n) : "?");
    }
    out += "\n";
  });
}

// Ranges taken into the tree of those before them: what each range's keys
// become. A text's '|' marks (taken out) are where it is cut; each is at a
// key line, so that each starts a range.
TEST(RegistryReader, RangesJoinAsTheTextReads) {
  struct Case {
    const char* what;
    std::string text;
    const char* tree;
  };
  std::string family, family_again;  // nine subkeys in one range, then more
  for (int i = 1; i <= 9; ++i) family += "[N\\\\K" + std::to_string(i) + "]\n";
  for (int i = 9; i >= 1; --i) family_again += "[f\\\\k" + std::to_string(i) + "]\n";
  const Case cases[] = {
      {"a key named again: a value named again keeps its place, new ones follow",
       "[A]\n\"x\"=dword:1\n\"y\"=dword:2\n|[a]\n\"Y\"=dword:3\n\"z\"=dword:4\n", "(root)\n\\A x=1 y=3 z=4\n"},
      {"a key named in three ranges takes its subkeys in the order first named",
       "[A\\\\B]\n|[A\\\\C]\n\"c\"=dword:1\n|[A\\\\B\\\\D]\n\"d\"=dword:2\n[A]\n\"a\"=dword:3\n",
       "(root)\n\\A a=3\n\\A\\B\n\\A\\B\\D d=2\n\\A\\C c=1\n"},
      {"a path named in other case in later ranges is the same key",
       "[Soft\\\\Vendor]\n\"a\"=dword:1\n|[SOFT\\\\vendor\\\\X]\n|[soft\\\\VENDOR]\n\"A\"=dword:2\n\"b\"=dword:3\n",
       "(root)\n\\Soft\n\\Soft\\Vendor a=2 b=3\n\\Soft\\Vendor\\X\n"},
      {"a first range with the header only", "\n#arch=win64\n|[A]\n\"a\"=dword:1\n|[B]\n", "(root)\n\\A a=1\n\\B\n"},
      {"ranges with no key but one skipped, or with a key line alone",
       "[A]\n\"a\"=dword:1\n|[Bad\\\\Key\\x]\n\"lost\"=dword:2\n|[B]\n|[A]\n\"b\"=dword:3\n",
       "(root)\n\\A a=1 b=3\n\\B\n"},
      {"root values in two ranges", "[]\n\"r\"=dword:1\n|[K]\n[]\n\"R\"=dword:2\n\"s\"=dword:3\n",
       "(root) r=2 s=3\n\\K\n"},
      // A key with few subkeys takes a range's many (its own among them,
      // named otherwise), and a family that came over whole from one range
      // takes the next range's keys.
      {"families growing past four subkeys in the joins",
       "[F\\\\K3]\n\"v\"=dword:3\n[F\\\\K1]\n|" + family_again + "[F\\\\K10]\n|" + family +
           "|[n\\\\k3]\n\"v\"=dword:33\n[n\\\\K10]\n[N\\\\k1\\\\Sub]\n[F\\\\k2\\\\Sub]\n",
       "(root)\n\\F\n\\F\\K3 "
       "v=3\n\\F\\K1\n\\F\\k9\n\\F\\k8\n\\F\\k7\n\\F\\k6\n\\F\\k5\n\\F\\k4\n\\F\\k2\n\\F\\k2\\Sub\n"
       "\\F\\K10\n\\N\n\\N\\K1\n\\N\\K1\\Sub\n\\N\\K2\n\\N\\K3 v=51\n\\N\\K4\n\\N\\K5\n\\N\\K6\n\\N\\K7\n\\N\\K8\n"
       "\\N\\K9\n\\N\\K10\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "WINE REGISTRY Version 2\n";
    std::vector<std::size_t> near;
    for (char ch : c.text) {
      if (ch == '|')
        near.push_back(text.size());
      else
        text += ch;
    }
    auto whole = MemoryRegistry::empty();
    whole->load_text_in_ranges(text, RegistryRoot::LocalMachine, {});
    auto cut = MemoryRegistry::empty();
    EXPECT_EQ(cut->load_text_in_ranges(text, RegistryRoot::LocalMachine, near), near.size() + 1);
    for (const auto* reg : {whole.get(), cut.get()}) {
      std::string tree;
      outline(*reg->open(RegistryRoot::LocalMachine, ""), "", tree);
      EXPECT_EQ(tree, c.tree) << (reg == cut.get() ? "cut" : "whole");
    }
    // Every key is found by its path in any case, the joined families' too.
    for (const char* path : {"f\\K9", "F\\k10\\", "n\\k10", "N\\K1\\SUB", "soft\\vendor\\x", "a\\b\\d"}) {
      const bool there = whole->open(RegistryRoot::LocalMachine, path).has_value();
      EXPECT_EQ(cut->open(RegistryRoot::LocalMachine, path).has_value(), there) << path;
    }
  }
}

// Key lines one after another, sharing the start of their paths or not, in
// any order: each finds or makes the keys its path names, read whole and
// cut into ranges at every key line.
TEST(RegistryReader, KeyLinesInAnyOrderFindTheirKeys) {
  struct Case {
    const char* what;
    std::string body;
    const char* tree;
  };
  std::string many;  // a key with many subkeys, one of them named again
  for (int i = 1; i <= 6; ++i) many += "[M\\\\K" + std::to_string(i) + "\\\\S]\n";
  const Case cases[] = {
      {"up the path and down again",
       "[A\\\\B\\\\C]\n\"v\"=dword:1\n[A\\\\D]\n\"v\"=dword:2\n[A\\\\B\\\\E]\n\"v\"=dword:3\n[a\\\\b\\\\c]\n\"v\"="
       "dword:4\n",
       "(root)\n\\A\n\\A\\B\n\\A\\B\\C v=4\n\\A\\B\\E v=3\n\\A\\D v=2\n"},
      {"a longer path, then those above it",
       "[A\\\\B\\\\C\\\\D]\n\"d\"=dword:1\n[A\\\\B]\n\"b\"=dword:2\n[A\\\\B\\\\C]\n\"c\"=dword:3\n",
       "(root)\n\\A\n\\A\\B b=2\n\\A\\B\\C c=3\n\\A\\B\\C\\D d=1\n"},
      {"a name that starts another",
       "[A\\\\Vendor]\n\"v\"=dword:1\n[A\\\\Vendor2\\\\X]\n\"v\"=dword:2\n[A\\\\Vendor\\\\X]\n\"v\"=dword:3\n"
       "[A\\\\Vendo]\n",
       "(root)\n\\A\n\\A\\Vendor v=1\n\\A\\Vendor\\X v=3\n\\A\\Vendor2\n\\A\\Vendor2\\X v=2\n\\A\\Vendo\n"},
      {"the same bytes split otherwise",
       "[A\\\\\\\\B]\n\"v\"=dword:1\n[A\\\\B\\\\C]\n\"v\"=dword:2\n[A\\\\\\\\B\\\\\\\\C]\n\"w\"=dword:3\n[AB\\\\C]\n",
       "(root)\n\\A\n\\A\\B v=1\n\\A\\B\\C v=2 w=3\n\\AB\n\\AB\\C\n"},
      {"an escape where the key before has a separator", "[A\\\\B]\n[A\\x42\\\\C]\n[A\\\\C]\n",
       "(root)\n\\A\n\\A\\B\n\\A\\C\n\\AB\n\\AB\\C\n"},
      {"names that differ in other bytes than a letter's case",
       "[K\\\\a@b]\n\"v\"=dword:1\n[K\\\\A`B]\n\"v\"=dword:2\n[K\\\\c^d]\n\"v\"=dword:3\n[K\\\\C~D]\n\"v\"=dword:4\n"
       "[K\\\\A`b]\n\"w\"=dword:5\n[K\\\\e_f]\n[K\\\\A@B]\n\"w\"=dword:6\n[K\\\\c~d]\n\"w\"=dword:7\n"
       "[K\\\\\xC3\xA9]\n\"v\"=dword:8\n[K\\\\\xC3\x89]\n\"v\"=dword:9\n",
       "(root)\n\\K\n\\K\\a@b v=1 w=6\n\\K\\A`B v=2 w=5\n\\K\\c^d v=3\n\\K\\C~D v=4 w=7\n\\K\\e_f\n"
       "\\K\\\xC3\xA9 v=8\n\\K\\\xC3\x89 v=9\n"},
      {"a key named twice in a row, and in other case",
       "[A\\\\B]\n\"v\"=dword:1\n[A\\\\B]\n\"w\"=dword:2\n[A\\\\b]\n\"V\"=dword:3\n", "(root)\n\\A\n\\A\\B v=3 w=2\n"},
      {"escaped names between plain ones",
       "[A\\\\Caf\\x00e9\\\\B]\n\"v\"=dword:1\n[A\\\\Caf\\x00e9\\\\C]\n[A\\\\Caf\xC3\xA9\\\\B]\n\"w\"=dword:2\n"
       "[A\\\\CAF\xC3\xA9\\\\D]\n",
       "(root)\n\\A\n\\A\\Caf\xC3\xA9\n\\A\\Caf\xC3\xA9\\B v=1 w=2\n\\A\\Caf\xC3\xA9\\C\n\\A\\Caf\xC3\xA9\\D\n"},
      {"after a malformed line",
       "[A\\\\B\\\\C]\n\"v\"=dword:1\n[A\\\\B\\\\C\n\"lost\"=dword:2\n[A\\\\B\\\\D]\n[A\\\\B\\\\C]\n\"w\"=dword:3\n",
       "(root)\n\\A\n\\A\\B\n\\A\\B\\C v=1 w=3\n\\A\\B\\D\n"},
      {"paths taking turns", "[X\\\\Y\\\\Z]\n[A\\\\B]\n[X\\\\Y\\\\W]\n[x\\\\y\\\\z]\n\"v\"=dword:4\n[A\\\\B\\\\C]\n",
       "(root)\n\\X\n\\X\\Y\n\\X\\Y\\Z v=4\n\\X\\Y\\W\n\\A\n\\A\\B\n\\A\\B\\C\n"},
      {"under a key with many subkeys", many + "[m\\\\k2\\\\s]\n\"v\"=dword:2\n[M\\\\K7]\n[M\\\\k4\\\\T]\n",
       "(root)\n\\M\n\\M\\K1\n\\M\\K1\\S\n\\M\\K2\n\\M\\K2\\S v=2\n\\M\\K3\n\\M\\K3\\S\n\\M\\K4\n\\M\\K4\\S\n"
       "\\M\\K4\\T\n\\M\\K5\n\\M\\K5\\S\n\\M\\K6\n\\M\\K6\\S\n\\M\\K7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = "WINE REGISTRY Version 2\n" + c.body;
    std::vector<std::size_t> near;
    for (std::size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1))
      near.push_back(at + 1);
    auto whole = MemoryRegistry::empty();
    whole->load_text_in_ranges(text, RegistryRoot::LocalMachine, {});
    auto cut = MemoryRegistry::empty();
    cut->load_text_in_ranges(text, RegistryRoot::LocalMachine, near);
    for (const auto* reg : {whole.get(), cut.get()}) {
      std::string tree;
      outline(*reg->open(RegistryRoot::LocalMachine, ""), "", tree);
      EXPECT_EQ(tree, c.tree) << (reg == cut.get() ? "cut" : "whole");
    }
  }
}

// A registry that has keys already takes a text read in ranges as it takes
// one read whole: its families grow past four subkeys in the ranges' joins.
TEST(RegistryReader, RangesJoinTheKeysLoadedBefore) {
  std::string first = "WINE REGISTRY Version 2\n";
  for (int i = 1; i <= 3; ++i) first += "[Installs\\\\Game" + std::to_string(i) + "]\n\"id\"=dword:1\n";
  std::string second = "WINE REGISTRY Version 2\n";
  for (int i = 20; i >= 3; --i)
    second += "[Installs\\\\game" + std::to_string(i) + "\\\\Sub]\n\"n\"=dword:" + std::to_string(i) + "\n";
  auto whole = MemoryRegistry::empty();
  whole->load_text(first, RegistryRoot::LocalMachine);
  whole->load_text_in_ranges(second, RegistryRoot::LocalMachine, {});
  const std::string expected = dump_all(*whole);
  const auto lines = line_starts(second);
  for (std::size_t a = 1; a < lines.size(); ++a)
    for (std::size_t b = a; b < lines.size(); b += 3) {
      SCOPED_TRACE("cuts near lines " + std::to_string(a) + " and " + std::to_string(b));
      auto reg = MemoryRegistry::empty();
      reg->load_text(first, RegistryRoot::LocalMachine);
      const std::size_t near[] = {lines[a], lines[b]};
      reg->load_text_in_ranges(second, RegistryRoot::LocalMachine, near);
      EXPECT_EQ(dump_all(*reg), expected);
      for (int i = 1; i <= 20; ++i)
        EXPECT_TRUE(reg->open(RegistryRoot::LocalMachine, "installs\\GAME" + std::to_string(i)));
      // and a later load finds the joined families' keys
      reg->load_text("WINE REGISTRY Version 2\n[Installs\\\\Game7\\\\Sub]\n\"late\"=\"x\"\n",
                     RegistryRoot::LocalMachine);
      auto sub = reg->open(RegistryRoot::LocalMachine, "Installs\\Game7\\Sub");
      ASSERT_TRUE(sub);
      EXPECT_EQ(sub->values().size(), 2u);
      EXPECT_EQ(reg->open(RegistryRoot::LocalMachine, "Installs")->subkey_names().size(), 20u);
    }
}

// A family of thousands of keys that come in ranges taking turns, each named
// again in the next range: the tree's subkey table grows while the joins look
// keys up and add them, and each key is found again by name in any case (the
// one added as the table grew among them), none made twice, the names alike
// but for bytes other than a letter's case (which hash alike) kept apart.
TEST(RegistryReader, AFamilyGrowingInTheJoinsFindsEveryKeyOnce) {
  std::string text = "WINE REGISTRY Version 2\n";
  std::vector<std::size_t> near;
  constexpr int keys = 3000;
  for (int i = 0; i < keys; ++i) {
    if (i && i % 250 == 0) near.push_back(text.size());
    const std::string n = std::to_string(i);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", i);
    text += "[Vendors\\\\V" + std::to_string(i % 7) + "\\\\K" + n + "]\n\"v\"=dword:" + hex + "\n";
    if (i >= 250)  // named again in another case, in a later range
      text +=
          "[vendors\\\\v" + std::to_string((i - 250) % 7) + "\\\\k" + std::to_string(i - 250) + "]\n\"w\"=dword:1\n";
    if (i % 500 == 1) text += "[Vendors\\\\V1\\\\a@b" + n + "]\n[Vendors\\\\V1\\\\A`B" + n + "]\n";
    if (i % 500 == 251) {
      const std::string before = std::to_string(i - 250);
      text += "[VENDORS\\\\V1\\\\A@B" + before + "]\n[vendors\\\\v1\\\\a`b" + before + "]\n";
    }
  }
  auto whole = MemoryRegistry::empty();
  whole->load_text_in_ranges(text, RegistryRoot::LocalMachine, {});
  auto cut = MemoryRegistry::empty();
  ASSERT_EQ(cut->load_text_in_ranges(text, RegistryRoot::LocalMachine, near), near.size() + 1);
  EXPECT_EQ(dump_all(*cut), dump_all(*whole));
  std::size_t subkeys = 0;
  for (int v = 0; v < 7; ++v)
    subkeys += cut->open(RegistryRoot::LocalMachine, "VENDORS\\v" + std::to_string(v))->subkey_names().size();
  EXPECT_EQ(subkeys, keys + 2u * 6);
  std::string wrong;
  for (int i = 0; i < keys; ++i) {
    auto key = cut->open(RegistryRoot::LocalMachine, "vendors\\V" + std::to_string(i % 7) + "\\k" + std::to_string(i));
    const bool again = i + 250 < keys;
    if (!key || key->dword("v") != static_cast<std::uint32_t>(i) || key->values().size() != (again ? 2u : 1u))
      wrong += std::to_string(i) + " ";
  }
  EXPECT_EQ(wrong, "");
  for (int i = 1; i < keys; i += 500) {
    EXPECT_TRUE(cut->open(RegistryRoot::LocalMachine, "Vendors\\V1\\A@B" + std::to_string(i)));
    EXPECT_TRUE(cut->open(RegistryRoot::LocalMachine, "Vendors\\V1\\a`b" + std::to_string(i)));
  }
}

TEST(RegistryReader, AFileCutIntoRangesGivesTheTreeOfOneRange) {
  testing::TempDir dir;
  const std::string text = text_to_cut();
  const auto file = dir / "system.reg";
  std::ofstream(file, std::ios::binary) << text;
  auto whole = MemoryRegistry::empty();
  ASSERT_TRUE(whole->load_file_in_ranges(file, RegistryRoot::LocalMachine, {}).ok());
  const std::string expected = dump_all(*whole);
  for (std::size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE("cut near " + std::to_string(at));
    auto reg = MemoryRegistry::empty();
    const std::size_t near[] = {at, text.size() - at};
    ASSERT_TRUE(reg->load_file_in_ranges(file, RegistryRoot::LocalMachine, near).ok());
    EXPECT_EQ(dump_all(*reg), expected);
  }

  // Lines longer than the windows the cuts are looked for in, before a key
  // line and inside a byte list running on over many lines.
  std::string body = "WINE REGISTRY Version 2\n[A]\n\"long\"=\"" + std::string(150'000, 'x') + "\"\n[B]\n\"v\"=\"1\"\n";
  body += "[C]\n\"list\"=hex:01,\\\n";
  for (int i = 0; i < 30'000; ++i) body += "  [0" + std::to_string(i % 10) + "],\\\n";
  body += "  02\n[D]\n\"d\"=\"" + std::string(100'000, 'y') + "\\\\\n[E]\n\"e\"=\"2\"\n[F]\n";
  const auto long_file = dir / "long.reg";
  std::ofstream(long_file, std::ios::binary) << body;
  auto one = MemoryRegistry::empty();
  ASSERT_TRUE(one->load_file_in_ranges(long_file, RegistryRoot::LocalMachine, {}).ok());
  const std::string long_expected = dump_all(*one);
  for (std::size_t at = 0; at < body.size(); at += 20'011) {
    SCOPED_TRACE("cut near " + std::to_string(at));
    auto reg = MemoryRegistry::empty();
    const std::size_t near[] = {at, at + 70'000};
    ASSERT_TRUE(reg->load_file_in_ranges(long_file, RegistryRoot::LocalMachine, near).ok());
    EXPECT_EQ(dump_all(*reg), long_expected);
  }
  auto cut_at_b = MemoryRegistry::empty();
  const std::size_t near_b[] = {1000};
  EXPECT_EQ(*cut_at_b->load_file_in_ranges(long_file, RegistryRoot::LocalMachine, near_b), 2u)
      << "a key line after a line longer than a window";

  // UTF-16 export text is read whole.
  std::u16string wide = u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n[HKEY_CURRENT_USER\\B]\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t u : wide) bytes.push_back(static_cast<char>(u & 0xFF)), bytes.push_back(static_cast<char>(u >> 8));
  std::ofstream(dir / "export.reg", std::ios::binary) << bytes;
  auto exported = MemoryRegistry::empty();
  const std::size_t near_half[] = {bytes.size() / 2};
  EXPECT_EQ(*exported->load_file_in_ranges(dir / "export.reg", RegistryRoot::LocalMachine, near_half), 1u);
  EXPECT_TRUE(exported->open(RegistryRoot::CurrentUser, "B"));
}

// A text large enough to be cut by its size reads as it does in one range.
TEST(RegistryReader, ALargeTextReadsAsInOneRange) {
  std::string text = "WINE REGISTRY Version 2\n";
  for (int i = 0; text.size() < (5u << 20); ++i) {
    text += "\n[Software\\\\Vendor" + std::to_string(i % 13) + "\\\\Product " + std::to_string(i % 20'000) + "] 17\n";
    text += "\"Name\"=\"Product " + std::to_string(i) + "\"\n\"Blob\"=hex:00,01,02,03,\\\n  04,05\n";
    text += "\"n" + std::to_string(i % 7) + "\"=dword:" + std::to_string(i % 100'000) + "\n";
  }
  auto one = MemoryRegistry::empty();
  ASSERT_EQ(one->load_text_in_ranges(text, RegistryRoot::LocalMachine, {}), 1u);
  auto by_size = MemoryRegistry::empty();
  by_size->load_text(text, RegistryRoot::LocalMachine);
  testing::TempDir dir;
  std::ofstream(dir / "system.reg", std::ios::binary) << text;
  auto file = MemoryRegistry::empty();
  ASSERT_TRUE(file->load_file(dir / "system.reg", RegistryRoot::LocalMachine).ok());
  const std::string expected = dump_all(*one);
  EXPECT_TRUE(dump_all(*by_size) == expected);
  EXPECT_TRUE(dump_all(*file) == expected);

  // Keys alone take many times the room of their text.
  std::string keys = "WINE REGISTRY Version 2\n";
  for (int i = 0; keys.size() < (5u << 19); ++i) keys += "[K" + std::to_string(i) + "]\n";
  auto keys_one = MemoryRegistry::empty();
  ASSERT_EQ(keys_one->load_text_in_ranges(keys, RegistryRoot::LocalMachine, {}), 1u);
  auto keys_by_size = MemoryRegistry::empty();
  keys_by_size->load_text(keys, RegistryRoot::LocalMachine);
  EXPECT_TRUE(dump_all(*keys_by_size) == dump_all(*keys_one));
}

// A large tree goes into the room a freed one leaves: what the new text gives,
// and nothing of the old one.
TEST(RegistryReader, ATreeInTheRoomOfAFreedOneHoldsOnlyItsOwnKeys) {
  // Families of many subkeys (those are in the subkey table) and values, about
  // 5 MB, named after `vendor` and numbered from `first`.
  auto hex8 = [](int i) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(i));
    return std::string(digits);
  };
  auto text = [&](const std::string& vendor, int first) {
    std::string t = "WINE REGISTRY Version 2\n";
    for (int i = first; t.size() < (5u << 20); ++i)
      t += "[Software\\\\" + vendor + std::to_string(i % 97) + "\\\\Title " + std::to_string(i) +
           "]\n\"id\"=dword:" + hex8(i) + "\n\"Name\"=\"" + vendor + " " + std::to_string(i) + "\"\n";
    return t;
  };
  const std::string first_text = text("OldVendor", 0);
  const std::string second_text = text("NewVendor", 500'000);
  for (int round = 0; round < 2; ++round) {
    auto old_tree = MemoryRegistry::empty();
    old_tree->load_text(first_text, RegistryRoot::LocalMachine);
    ASSERT_TRUE(old_tree->open(RegistryRoot::LocalMachine, "Software\\OldVendor5\\Title 5"));
  }
  auto tree = MemoryRegistry::empty();
  tree->load_text(second_text, RegistryRoot::LocalMachine);
  EXPECT_FALSE(tree->open(RegistryRoot::LocalMachine, "Software\\OldVendor5"));
  auto software = tree->open(RegistryRoot::LocalMachine, "Software");
  ASSERT_TRUE(software);
  EXPECT_EQ(software->subkey_names().size(), 97u);
  std::size_t titles = 0;
  for (int v = 0; v < 97; ++v) titles += software->open("NewVendor" + std::to_string(v)).value().subkey_names().size();
  const int last = 500'000 + static_cast<int>(titles) - 1;
  for (int i = 500'000; i <= last; i += 1'009) {
    SCOPED_TRACE(i);
    auto title = software->open("newvendor" + std::to_string(i % 97) + "\\TITLE " + std::to_string(i));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->dword("id"), static_cast<std::uint32_t>(i));
    EXPECT_EQ(title->text("Name"), "NewVendor " + std::to_string(i));
    EXPECT_EQ(title->values().size(), 2u);
  }
  EXPECT_TRUE(software->open("NewVendor" + std::to_string(last % 97) + "\\Title " + std::to_string(last)));
  EXPECT_FALSE(software->open("NewVendor" + std::to_string((last + 1) % 97) + "\\Title " + std::to_string(last + 1)));
}

// A load finds the keys, and which lines a byte list running on over lines
// takes in (those are no keys, nor "#arch" lines), without reading the
// values; the keys are those the values' reading would have found.
// A Wine registry text of BODY under HKEY_LOCAL_MACHINE, loaded from a file
// or from the text itself.
std::shared_ptr<MemoryRegistry> wine_registry_of(std::string_view body, bool from_file) {
  auto reg = MemoryRegistry::empty();
  const std::string text = "WINE REGISTRY Version 2\n" + std::string(body);
  if (from_file) {
    testing::TempDir dir;
    std::ofstream(dir / "system.reg", std::ios::binary) << text;
    EXPECT_TRUE(reg->load_file(dir / "system.reg", RegistryRoot::LocalMachine).ok());
  } else {
    reg->load_text(text, RegistryRoot::LocalMachine);
  }
  return reg;
}

// BODY's registry loaded each way, with its root's subkeys and whether it is
// 32-bit only checked; CHECK then looks at the root key.
template <class Check>
void expect_each_load(std::string_view body, const std::vector<std::string>& keys, bool arch32, Check check) {
  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "a file" : "a text");
    auto reg = wine_registry_of(body, file);
    auto root = reg->open(RegistryRoot::LocalMachine, "");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->subkey_names(), keys);
    EXPECT_EQ(reg->is_32_bit_only(), arch32);
    check(*root);
  }
}

TEST(RegistryReader, TheKeysAreThoseTheLinesGive) {
  struct Case {
    const char* what;
    const char* body;
    std::vector<std::string> keys;  // under the root, in order
    bool arch32;
  };
  const std::vector<Case> cases = {
      {"a list takes in a key line", "[A]\n\"v\"=hex:01,\\\n[B]\n[C]\n", {"A", "C"}, false},
      {"and the #arch line", "[A]\n\"v\"=hex:01,\\\n#arch=win32\n[C]\n", {"A", "C"}, false},
      {"a CRLF list", "[A]\r\n\"v\"=hex:01,\\\r\n  [B]\r\n[C]\r\n", {"A", "C"}, false},
      {"blanks after the backslash", "[A]\n\"v\"=hex:01,\\ \t\n[B]\n[C]\n", {"A", "C"}, false},
      {"a list ended by a blank line", "[A]\n\"v\"=hex:01,\\\n\n[B]\n", {"A", "B"}, false},
      {"two backslashes go on past a blank line", "[A]\n\"v\"=hex:01,\\\\\n\n[B]\n[C]\n", {"A", "C"}, false},
      {"and past two", "[A]\n\"v\"=hex:01,\\\\\\\n\n\n[B]\n[C]\n", {"A", "C"}, false},
      {"over several lines", "[A]\n\"v\"=hex:01,\\\n 02,\\\n [B]\\\n[C]\n[D]\n", {"A", "D"}, false},
      {"text ending in a backslash goes on to nothing", "[A]\n\"v\"=\"a\\\\\n[B]\n", {"A", "B"}, false},
      {"nor a number", "[A]\n\"v\"=dword:1\\\n[B]\n", {"A", "B"}, false},
      {"but any line naming hex does", "[A]\n\"hex\"=\"a\"\\\n[B]\n[C]\n", {"A", "C"}, false},
      {"a comment ending in a backslash does not", "[A]\n;hex\\\n[B]\n", {"A", "B"}, false},
      {"an indented value line does", "[A]\n  @=hex:01,\\\n[B]\n[C]\n", {"A", "C"}, false},
      {"an indented key line", "[A]\n \t[B]\n\"v\"=\"1\"\n", {"A", "B"}, false},
      {"a list cut off at the end", "[A]\n\"v\"=hex:01,\\", {"A"}, false},
      {"#arch anywhere else", "[A]\n\"v\"=\"1\"\n#arch=win32\n[B]\n", {"A", "B"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_each_load(c.body, c.keys, c.arch32, [](const RegistryKey& root) {
      // The values of the key before are as its lines say, a list taking in
      // other lines or not.
      auto a = root.open("A");
      ASSERT_TRUE(a);
      for (const auto& v : a->values()) EXPECT_TRUE(v.name == "v" || v.name == "hex") << v.name;
    });
  }
}

// The lines between two key lines: comments, blank lines and brackets in
// values neither hide a key's values nor make keys, whatever comes first.
TEST(RegistryReader, TheLinesBetweenKeyLinesGiveTheirKeysValues) {
  struct Case {
    const char* what;
    const char* body;
    // Each key under the root, in order, with its values' names.
    std::vector<std::pair<std::string, std::vector<std::string>>> keys;
    bool arch32;
  };
  using Names = std::vector<std::string>;
  const std::vector<Case> cases = {
      {"values after a comment and a blank line",
       "[A] 17\n#time=1d\n\n  @=\"x\"\n\"v\"=\"y\"\n\n[B]\n\"w\"=\"z\"\n",
       {{"A", Names{"", "v"}}, {"B", Names{"w"}}},
       false},
      {"a comment alone is no value",
       "[A]\n#time=1d\n\n[B]\n\"w\"=\"1\"\n",
       {{"A", Names{}}, {"B", Names{"w"}}},
       false},
      {"nor a blank line", "[A]\n\n\n[B]\n@=\"1\"", {{"A", Names{}}, {"B", Names{""}}}, false},
      {"brackets inside lines",
       "[A]\n\"v\"=\"[B]\"\n;[C]\n#x [D]\n[E]\n\"w\"=\"1\"\n",
       {{"A", Names{"v"}}, {"E", Names{"w"}}},
       false},
      {"an indented #arch line after values",
       "[A]\n#time=1\n\"v\"=\"1\"\n \t#arch=win32\n[B]\n",
       {{"A", Names{"v"}}, {"B", Names{}}},
       true},
      {"a list takes in a comment's line, and is no list then",
       "[A]\n\"v\"=hex:01,\\\n#time=1\n[B]\n\"w\"=\"1\"\n",
       {{"A", Names{}}, {"B", Names{"w"}}},
       false},
      {"a list ended by a blank line, then a comment",
       "[A]\n\"v\"=hex:01,\\\n\n#c\n[B]\n",
       {{"A", Names{"v"}}, {"B", Names{}}},
       false},
      {"a list going on past a blank line and a comment",
       "[A]\n\"v\"=hex:01,\\\\\n\n02,\\\n[B]\n[C]\n",
       {{"A", Names{}}, {"C", Names{}}},
       false},
      {"CRLF lines", "[A]\r\n\"v\"=\"1\"\r\n\r\n[B]\r\n\"w\"=\"2\"\r\n", {{"A", Names{"v"}}, {"B", Names{"w"}}}, false},
      {"a blank line of blanks before a key line",
       "[A]\n\"v\"=\"1\"\n  \t\n[B]\n\"w\"=\"2\"\n",
       {{"A", Names{"v"}}, {"B", Names{"w"}}},
       false},
      {"a text value ending in blanks",
       "[A]\n\"v\"=\"1\"  \n[B]\n\"w\"=\"2\"\n",
       {{"A", Names{"v"}}, {"B", Names{"w"}}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names;
    for (const auto& [name, values] : c.keys) names.push_back(name);
    expect_each_load(c.body, names, c.arch32, [&](const RegistryKey& root) {
      for (const auto& [name, values] : c.keys) {
        auto key = root.open(name);
        ASSERT_TRUE(key) << name;
        std::vector<std::string> got;
        for (const auto& v : key->values()) got.emplace_back(v.name);
        EXPECT_EQ(got, values) << name;
      }
    });
  }
}

// A key's values are read the first time they are asked for: what they are
// does not depend on when that is, on which thread, or on how many texts
// were loaded meanwhile.
TEST(RegistryReader, ValuesReadWhenFirstAskedForAreThoseOfTheText) {
  const std::string first =
      "WINE REGISTRY Version 2\n[K]\n\"a\"=\"1\"\n\"b\"=dword:2\n[L]\n\"x\"=hex:01,\\\n  02\n"
      "[K]\n\"c\"=\"3\"\n\"A\"=\"again\"\n";
  const std::string second = "WINE REGISTRY Version 2\n[k]\n\"b\"=dword:20\n\"d\"=\"4\"\n[M]\n@=\"m\"\n";
  const auto values = [](const MemoryRegistry& reg, std::string_view path) {
    std::string out;
    if (auto key = reg.open(RegistryRoot::LocalMachine, path))
      for (const auto& v : key->values()) {
        const auto n = key->dword(v.name);
        const auto t = key->text(v.name);
        const auto b = key->binary(v.name);
        out += std::string(v.name) + "=" +
               (n   ? std::to_string(*n)
                : t ? *t
                : b ? std::to_string(b->size())
                    : "?") +
               " ";
      }
    return out;
  };
  // Read after each load, or only once both are in.
  auto early = MemoryRegistry::empty();
  early->load_text(first, RegistryRoot::LocalMachine);
  EXPECT_EQ(values(*early, "K"), "a=again b=2 c=3 ");
  EXPECT_EQ(values(*early, "L"), "x=2 ");
  early->load_text(second, RegistryRoot::LocalMachine);
  auto late = MemoryRegistry::empty();
  late->load_text(first, RegistryRoot::LocalMachine);
  late->load_text(second, RegistryRoot::LocalMachine);
  for (const auto* reg : {early.get(), late.get()}) {
    EXPECT_EQ(values(*reg, "K"), "a=again b=32 c=3 d=4 ");  // the digits are hex
    EXPECT_EQ(values(*reg, "M"), "=m ");
    EXPECT_EQ(values(*reg, "L"), "x=2 ");
  }
  // A key held open across a load reads the values loaded since.
  auto held = MemoryRegistry::empty();
  held->load_text(first, RegistryRoot::LocalMachine);
  auto k = held->open(RegistryRoot::LocalMachine, "K");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->dword("b"), 2u);
  held->load_text(second, RegistryRoot::LocalMachine);
  EXPECT_EQ(k->dword("b"), 0x20u);
  EXPECT_EQ(k->text("d"), "4");

  // Many threads asking at once for the values of a large file's keys, none
  // read yet, each in its own order.
  std::string text = "WINE REGISTRY Version 2\n";
  for (int i = 0; i < 4000; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%08x", i);
    text += "[Games\\\\G" + std::to_string(i) + "]\n\"id\"=dword:" + id + "\n\"name\"=\"N\\x00e9" + std::to_string(i) +
            "\"\n\"blob\"=hex:01,\\\n  02,03\n";
  }
  testing::TempDir dir;
  std::ofstream(dir / "system.reg", std::ios::binary) << text;
  auto reg = MemoryRegistry::empty();
  ASSERT_TRUE(reg->load_file(dir / "system.reg", RegistryRoot::LocalMachine).ok());
  std::vector<std::string> seen(6);
  {
    std::vector<std::jthread> readers;
    for (std::size_t t = 0; t < seen.size(); ++t)
      readers.emplace_back([&, t] {
        for (int n = 0; n < 4000; ++n) {
          const int i = static_cast<int>((n * (2 * t + 1) + t * 613) % 4000);
          auto key = reg->open(RegistryRoot::LocalMachine, "Games\\G" + std::to_string(i));
          if ((!key || key->dword("id") != static_cast<std::uint32_t>(i) ||
               key->text("name") != "N\u00e9" + std::to_string(i) || key->binary("blob") != Bytes{1, 2, 3} ||
               key->values().size() != 3) &&
              seen[t].size() < 100)
            seen[t] += "G" + std::to_string(i) + " ";
        }
      });
  }
  for (const auto& wrong : seen) EXPECT_EQ(wrong, "");
}

// A value far larger than the pieces a file is read in, and a cut near any
// point of it, of the key line before it, or of the line after it.
TEST(RegistryReader, AHugeValueReadsWholeWhereverTheTextIsCut) {
  std::string text = "WINE REGISTRY Version 2\n[Before]\n\"v\"=\"b\"\n[Huge]\n\"text\"=\"";
  for (int i = 0; i < 400'000; ++i) text += i % 1000 ? "ab" : "\\x00e9";
  text += "\"\n\"bytes\"=hex:";
  for (int i = 0; i < 300'000; ++i) text += i % 40 == 39 ? "7f,\\\n  " : "7f,";
  text += "7f\n[After]\n\"v\"=\"a\"\n";
  testing::TempDir dir;
  std::ofstream(dir / "system.reg", std::ios::binary) << text;
  const auto check = [](const MemoryRegistry& reg) {
    auto huge = reg.open(RegistryRoot::LocalMachine, "Huge");
    ASSERT_TRUE(huge);
    const auto t = huge->text("text");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 2 * 400'000 - 2 * 400 + 2 * 400);  // "é" is two bytes in UTF-8
    EXPECT_EQ(t->substr(0, 4), "\u00e9ab");
    EXPECT_EQ(huge->binary("bytes"), Bytes(300'001, 0x7f));
    EXPECT_EQ(reg.open(RegistryRoot::LocalMachine, "After")->text("v"), "a");
    EXPECT_EQ(reg.open(RegistryRoot::LocalMachine, "Before")->text("v"), "b");
  };
  auto whole = MemoryRegistry::empty();
  ASSERT_TRUE(whole->load_file(dir / "system.reg", RegistryRoot::LocalMachine).ok());
  check(*whole);
  const std::size_t huge_at = text.find("[Huge]");
  for (const std::size_t at :
       {huge_at - 3, huge_at + 2, huge_at + 100, text.size() / 2, text.find("[After]") - 1, text.find("[After]") + 3}) {
    SCOPED_TRACE(at);
    auto reg = MemoryRegistry::empty();
    const std::size_t near[] = {at};
    ASSERT_TRUE(reg->load_file_in_ranges(dir / "system.reg", RegistryRoot::LocalMachine, near).ok());
    check(*reg);
    EXPECT_EQ(dump(*reg), dump(*whole));
    auto text_reg = MemoryRegistry::empty();
    text_reg->load_text_in_ranges(text, RegistryRoot::LocalMachine, near);
    EXPECT_EQ(dump(*text_reg), dump(*whole));
  }
}

}  // namespace
}  // namespace pq::platform
