/*
 * Runs the JSON reader over a directory of suite files and over inline texts, checking the values,
 * number kinds, exact error strings and nesting limit that result. Most tests go through parse,
 * which yields a Value or an error text; some use parse_content or drive a Reader directly, so
 * that the paths agree. Results are often compared through to_compact, so a change in the writer
 * can fail tests here too. The tests share no mutable state and may run in any order.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "json/writer.hpp"
#include "support/test_paths.hpp"

namespace pq::json {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

fs::path suite_dir() { return fs::path(PQ_TESTDATA_DIR) / "json-test-suite"; }

// Binary mode hands the parser the exact bytes, including line ends and malformed UTF-8, which the
// reported columns depend on. A file that cannot be opened gives an empty string, not a failure.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Outcome {
  bool ok;
  std::string text;  // compact JSON or the error text
};

// reference-outcomes.tsv: file, OK|ERR, compact JSON or error text.
std::map<std::string, Outcome> reference_outcomes() {
  std::map<std::string, Outcome> out;
  std::ifstream in(suite_dir() / "reference-outcomes.tsv");
  std::string line;
  // If the file cannot be opened the loop never runs and the map stays empty; the suite test then
  // stops at its first lookup.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto t1 = line.find('\t');
    auto t2 = line.find('\t', t1 + 1);
    // For a line "a.json\tOK\t[1]" the tabs are at 6 and 9, so the fields are "a.json", the two
    // characters from 7, and everything from 10 on. Further tabs stay in the text, and a repeated
    // file name keeps its last line.
    out[line.substr(0, t1)] = Outcome{line.substr(t1 + 1, t2 - t1 - 1) == "OK", line.substr(t2 + 1)};
  }
  return out;
}

// Where our outcome deliberately differs from the reference outcomes: large
// integers beyond 64 bits are rounded correctly to the nearest double.
const std::map<std::string, std::string> kOurOutcome = {
    {"i_number_very_big_negative_int.json", "[-2.374623746732769e+47]"},
};

TEST(JsonSuite, EveryFileHasItsDecidedOutcome) {
  if (!fs::exists(suite_dir())) GTEST_SKIP() << "test suite not found at " << suite_dir();
  auto reference = reference_outcomes();
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(suite_dir())) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    ++seen;
    SCOPED_TRACE(name);
    auto parsed = parse(slurp(entry.path()));
    // The first letter fixes the verdict: y must be read, n must be refused. Files with another
    // first letter are judged only by the tables below.
    if (name[0] == 'y') {
      EXPECT_TRUE(parsed.ok()) << parsed.error();
    } else if (name[0] == 'n') {
      EXPECT_FALSE(parsed.ok());
    }
    // Our own table is consulted first, and the continue keeps the reference, which differs for
    // these files, from being compared.
    if (auto ours = kOurOutcome.find(name); ours != kOurOutcome.end()) {
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(to_compact(*parsed), ours->second);
      continue;
    }
    auto ref = reference.find(name);
    ASSERT_NE(ref, reference.end());
    ASSERT_EQ(parsed.ok(), ref->second.ok) << (parsed.ok() ? to_compact(*parsed) : parsed.error());
    if (parsed.ok()) {
      // The reference text is parsed and written again, so differences in spacing, key order or
      // number spelling do not count. Error texts get no such leniency: wording, line and column
      // must match exactly.
      auto expected = parse(ref->second.text);
      ASSERT_TRUE(expected.ok()) << expected.error();
      EXPECT_EQ(to_compact(*parsed), to_compact(*expected));
    } else {
      EXPECT_EQ(parsed.error(), ref->second.text);
    }
  }
  // Without this a nearly empty directory would pass, since the loop checks only what it finds.
  EXPECT_GT(seen, 300);
}

// The text reaches parse as a C string, so a case cannot contain a NUL byte.
struct ErrorCase {
  const char* text;
  const char* error;
};

TEST(JsonReader, SyntaxErrorsNameWhatWentWrongAndWhere) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

std::string nested(int levels, const char* open, const char* close) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

// Builds from the inside out, because every object level needs a key and a value: two levels give
// {"k":{"k":1}}, and zero give a bare 1.
std::string nested_objects(int levels) {
  std::string s = "1";
  for (int i = 0; i < levels; ++i) s = "{\"k\":" + s + "}";
  return s;
}

// 127 levels are the most accepted, for arrays and objects alike. The opening bracket of level 128
// is itself refused, which is why the column is 128 before any closing bracket is reached.
TEST(JsonReader, NestingStopsAtTheHundredTwentyEighthLevel) {
  EXPECT_TRUE(parse(nested(127, "[", "]")).ok());
  EXPECT_TRUE(parse(nested_objects(127)).ok());
  EXPECT_FALSE(parse(nested_objects(128)).ok());
  auto deep = parse(nested(128, "[", "]"));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
  EXPECT_FALSE(parse_content(nested(128, "[", "]")).ok());
  // Skipping counts levels as well as keeping them.
  const std::string text = nested(128, "[", "]");
  // skip_value reports failure by returning false; the message is then taken from the reader, not
  // from a result object.
  Reader r(text);
  EXPECT_FALSE(r.skip_value());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Number::Type type;
    double as_double;
  };
  // Whole numbers without a fraction or exponent are U64 when non-negative and I64 when negative,
  // as long as they fit in 64 bits; all others are F64, including 1.0 and 1e2. Minus zero is F64
  // because an integer cannot hold its sign. Underflow gives zero rather than an error, and a zero
  // mantissa stays zero under a huge exponent, whereas 1e400 is an error.
  const Case cases[] = {
      {"0", Number::Type::U64, 0},
      {"18446744073709551615", Number::Type::U64, 18446744073709551615.0},
      {"18446744073709551616", Number::Type::F64, 18446744073709551616.0},
      {"-1", Number::Type::I64, -1},
      {"-9223372036854775808", Number::Type::I64, -9223372036854775808.0},
      {"-9223372036854775809", Number::Type::F64, -9223372036854775809.0},
      {"1.0", Number::Type::F64, 1.0},
      {"1e2", Number::Type::F64, 100.0},
      {"-0", Number::Type::F64, -0.0},
      {"1e-400", Number::Type::F64, 0.0},
      {"0e999999999999", Number::Type::F64, 0.0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->as_number().type, c.type) << c.text;
    // This comparison treats 0.0 and -0.0 as equal; the bitwise one in the next test tells them
    // apart.
    EXPECT_EQ(v->as_number().as_f64(), c.as_double) << c.text;
  }
  // The limits are checked as integers as well, because as doubles they blur: 18446744073709551615
  // rounds to 2^64, the same double as the row after it.
  EXPECT_EQ(parse("-9223372036854775808")->as_number().i, INT64_MIN);
  EXPECT_EQ(parse("18446744073709551615")->as_number().u, UINT64_MAX);
}

// A decimal reads as the double nearest to it, to the last bit and sign,
// however few or many its digits and whatever its exponent: short ones,
// those at the edges of what a double holds exactly (2^53, 10^22), and
// those just past them.
TEST(JsonReader, DecimalsReadAsTheNearestDouble) {
  // Each text has a point or an exponent, so F64 is required even for whole values. Some lie
  // exactly halfway between two doubles and must go to the even one: 9007199254740993.0 is 2^53 +
  // 1 and reads as 2^53.
  const char* const texts[] = {"0.25",
                               "12.5",
                               "-0.0",
                               "0.0",
                               "-0.5",
                               "0.1",
                               "0.3",
                               "1.7976931348623157e308",
                               "2.2250738585072014e-308",
                               "4.9e-324",
                               "1e22",
                               "1e23",
                               "1.0e22",
                               "10e21",
                               "1e-22",
                               "1e-23",
                               "123456789012345.6",
                               "9007199254740992.0",
                               "9007199254740993.0",
                               "9007199254740991.5",
                               "900719925474099.25",
                               "0.9007199254740993",
                               "3.14159265358979323846",
                               "1.00000000000000011102230246251565404236316680908203125",
                               "2.5e-5",
                               "-7.25E+3",
                               "1e+22",
                               "9.999999999999999e22",
                               "0.000000000000000000000000001",
                               "123.456e-20",
                               "123.456e20",
                               "4503599627370497.5",
                               "1e0",
                               "-1E-0",
                               "0.1e1",
                               "5e-1",
                               "17.5e44",
                               "1.5e-44"};
  for (const char* text : texts) {
    const std::string_view s(text);
    double want = 0;
    // The standard library's correctly rounded conversion supplies the expected value.
    ASSERT_EQ(std::from_chars(s.data(), s.data() + s.size(), want).ec, std::errc()) << text;
    auto v = parse(s);
    ASSERT_TRUE(v.ok()) << text << ": " << v.error();
    ASSERT_EQ(v->as_number().type, Number::Type::F64) << text;
    const double got = v->as_number().f;
    // Comparing bytes catches a wrong sign on zero, which == would let through.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << " read as " << got << ", nearest " << want;
  }
}

TEST(JsonReader, StringsResolveEscapesAndSurrogatePairs) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud834\udd1e\u0000z")");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9d\x84\x9e\0z"s);
  EXPECT_EQ(parse("\"\xf0\x9f\x98\x80\"")->as_string(), "\xf0\x9f\x98\x80");
}

TEST(JsonReader, SpecialBytesAreFoundAtEveryOffsetOfLongStrings) {
  // Twenty successive offsets put the special byte at every position within a block of 8 or 16
  // bytes, should the scan work in blocks; the tail keeps it away from the closing quote.
  for (std::size_t offset = 0; offset < 20; ++offset) {
    SCOPED_TRACE(offset);
    const std::string before(offset, 'a'), after(11, 'b');
    auto quoted = [&](const std::string& middle) { return "\"" + before + middle + after + "\""; };
    EXPECT_EQ(parse(quoted("\\n"))->as_string(), before + "\n" + after);
    EXPECT_EQ(parse(quoted("\xc3\xa9"))->as_string(), before + "\xc3\xa9" + after);
    EXPECT_EQ(parse(quoted("\\\""))->as_string(), before + "\"" + after);
    EXPECT_EQ(parse(quoted("")).value().as_string(), before + after);
    // The opening quote and the offset letters come first, so at offset 5 the control byte is at
    // column 7.
    const std::string column = std::to_string(offset + 2);
    EXPECT_EQ(parse(quoted("\x01")).error(),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
    EXPECT_EQ(parse(quoted("\x7f")).value().as_string(), before + "\x7f" + after);
    // Counted to the closing quote: two quotes, the bad byte and eleven letters make 14, plus the
    // offset.
    EXPECT_EQ(parse(quoted("\xff")).error(),
              "invalid unicode code point at line 1 column " + std::to_string(offset + 14));
    // With no closing quote, the last byte is the opening quote plus the offset plus eleven
    // letters.
    EXPECT_EQ(parse("\"" + before + after).error(),
              "EOF while parsing a string at line 1 column " + std::to_string(offset + 12));
  }
}

TEST(JsonReader, ValueObjectsKeepTheLastDuplicateInByteOrder) {
  auto v = parse(R"({"b":1,"a":2,"B":3,"\u00e9":4,"b":5})");
  ASSERT_TRUE(v.ok());
  // Upper case sorts before lower case and é, whose first byte is 0xC3, comes last; it is written
  // as raw UTF-8, not as an escape.
  EXPECT_EQ(to_compact(*v), R"({"B":3,"a":2,"b":5,"é":4})");
}

TEST(JsonReader, ContentKeepsOrderAndDuplicates) {
  auto c = parse_content(R"({"b":1,"a":[true,null],"b":"x"})");
  ASSERT_TRUE(c.ok());
  // Fatal, because the lines below index up to the third member.
  ASSERT_EQ(c->members.size(), 3u);
  EXPECT_EQ(c->members[0].first, "b");
  EXPECT_EQ(c->members[1].first, "a");
  EXPECT_EQ(c->members[2].second, Content::string("x"));
  std::string out;
  Writer w(out);
  w.value(*c);
  EXPECT_EQ(out, R"({"b":1,"a":[true,null],"b":"x"})");
  // Turning the content into a Value is what drops the first b and sorts the keys.
  EXPECT_EQ(to_compact(to_value(*c)), R"({"a":[true,null],"b":"x"})");
}

}  // namespace
}  // namespace pq::json
