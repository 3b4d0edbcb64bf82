#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.hpp"

namespace pq::json {
namespace {

using namespace std::string_literals;

TEST(JsonWriter, FloatLayout) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {3.0, "3.0"},
      {-3.0, "-3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {250.0, "250.0"},
      {1e15, "1000000000000000.0"},
      {1e14, "100000000000000.0"},
      {999999999999999.0, "999999999999999.0"},
      {-999999999999999.0, "-999999999999999.0"},
      {-1999.0, "-1999.0"},
      {4503599627370497.0, "4503599627370497.0"},
      {1e16, "1e+16"},
      {1.5e20, "1.5e+20"},
      {123456789012345.6, "123456789012345.6"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_f64(out, c.value);
    EXPECT_EQ(out, c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parse(out)->as_number().as_f64(), c.value) << out;
    }
  }
}

TEST(JsonWriter, SinglePrecisionUsesItsOwnShortestDigits) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{19.99f, "19.99"},
                        {20.0f, "20.0"},
                        {0.1f, "0.1"},
                        {1e16f, "1e+16"},
                        {std::numeric_limits<float>::quiet_NaN(), "null"}};
  for (const auto& c : cases) {
    std::string out;
    append_f32(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  // Widened to double, the same value shows its double expansion.
  std::string widened;
  append_f64(widened, static_cast<double>(19.99f));
  EXPECT_EQ(widened, "19.989999771118164");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControls) {
  std::string out;
  append_quoted(out, "q\" b\\ /\x7f\xc3\xa9 \b\t\n\f\r \x01\x1f"s);
  EXPECT_EQ(out, "\"q\\\" b\\\\ /\x7f\xc3\xa9 \\b\\t\\n\\f\\r \\u0001\\u001f\"");
}

// Long texts are scanned in runs: a character to escape must be found
// wherever it falls, and the bytes either side of a run's edge are kept.
TEST(JsonWriter, EscapesAnywhereInALongText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\0"s, "\\u0000"},
      {" ", " "},
      {"\x7f", "\x7f"},
      {"\x80", "\x80"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xff"},
      // The bytes next to those to escape are kept, also right after one.
      {"!", "!"},
      {"#", "#"},
      {"[", "["},
      {"]", "]"},
      {"\"#", "\\\"#"},
      {"\\]", "\\\\]"},
      {"\x1f ", "\\u001f "},
      {"\x01!", "\\u0001!"},
  };
  // Texts short and long, the byte to escape at every place.
  for (const auto& [raw, escaped] : cases) {
    for (std::size_t size = 0; size <= 40; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        const std::string before(at, 'a'), after(size - at, 'b');
        std::string out = "x";
        append_quoted(out, before + raw + after + raw);
        EXPECT_EQ(out, "x\"" + before + escaped + after + escaped + "\"") << "at " << at << " of " << size;
        // The same through a writer that has its text to itself, handed
        // the text as a view and as a string.
        const auto direct = [](const std::string& text, bool as_string) {
          std::string written = "x";
          Writer w(written, Writer::Style::Compact, Writer::Access::Direct);
          if (as_string) {
            w.string_of(text);
          } else {
            w.string(text);
          }
          w.flush();
          return written;
        };
        EXPECT_EQ(direct(before + raw + after + raw, false), out) << "at " << at << " of " << size;
        EXPECT_EQ(direct(before + raw + after + raw, true), out) << "at " << at << " of " << size;
        out = "x";
        append_quoted(out, before + raw + after);
        EXPECT_EQ(out, "x\"" + before + escaped + after + "\"") << "at " << at << " of " << size;
        EXPECT_EQ(direct(before + raw + after, false), out) << "at " << at << " of " << size;
        EXPECT_EQ(direct(before + raw + after, true), out) << "at " << at << " of " << size;
      }
    }
  }
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  auto v = parse(R"({"b":[1,{"c":null},[]],"a":{},"d":-2,"e":"x"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_compact(*v), R"({"a":{},"b":[1,{"c":null},[]],"d":-2,"e":"x"})");
  EXPECT_EQ(to_pretty(*v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": null\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"d\": -2,\n"
            "  \"e\": \"x\"\n"
            "}");
  EXPECT_EQ(to_pretty(Value(Array{})), "[]");
  EXPECT_EQ(to_pretty(Value("s")), "\"s\"");
}

// A writer that has the text to itself writes into its storage directly,
// grown in steps as it goes: the bytes must be those of one that appends,
// after what the text held already, whatever the pieces and however long.
TEST(JsonWriter, DirectAccessWritesTheSameBytes) {
  Object members;
  members["plain"] = Value("x");
  members["esc\"aped\n key"] = Value("q\" b\\ \x01 \xc3\xa9");
  members["numbers"] = Value(Array{Value(-2), Value(std::numeric_limits<std::uint64_t>::max()), Value(0.25),
                                   Value(1e300), Value(std::nan("")), Value(true), Value(nullptr)});
  members["empty"] = Value(Object{});
  // Texts across the storage's growth steps, escapes on either side of them.
  for (const std::size_t size : {std::size_t{4000}, std::size_t{4095}, std::size_t{9000}, std::size_t{70000}}) {
    std::string text(size, 'a');
    text[size / 2] = '"';
    text[size - 1] = '\n';
    members["long " + std::to_string(size)] = Value(text);
  }
  Array list;
  for (int i = 0; i < 3000; ++i) list.push_back(Value(Object{{"k\t" + std::to_string(i), Value(i * 0.5)}}));
  members["list"] = Value(std::move(list));
  const Value doc(std::move(members));

  for (const Writer::Style style : {Writer::Style::Compact, Writer::Style::Pretty}) {
    std::string shared = "before";
    {
      Writer w(shared, style);
      w.value(doc);
    }
    std::string direct = "before";
    {
      Writer w(direct, style, Writer::Access::Direct);
      w.value(doc);
    }
    EXPECT_EQ(direct, shared);
    EXPECT_EQ(shared.substr(0, 6), "before");
    // out() hands the text back as written so far, and writing goes on.
    std::string handed;
    Writer w(handed, style, Writer::Access::Direct);
    w.begin_array();
    w.string("a\"");
    const bool compact = style == Writer::Style::Compact;
    EXPECT_EQ(w.out(), compact ? "[\"a\\\"\"" : "[\n  \"a\\\"\"");
    w.i64(-1);
    w.end_array();
    w.flush();
    EXPECT_EQ(handed, compact ? "[\"a\\\"\",-1]" : "[\n  \"a\\\"\",\n  -1\n]");
  }
}

TEST(JsonWriter, IntegersAtTheEdges) {
  EXPECT_EQ(to_compact(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(to_compact(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

}  // namespace
}  // namespace pq::json
