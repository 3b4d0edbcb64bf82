#include "json/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "instance_record.hpp"

namespace pq::json::codec_test {

struct RankedCandidate {
  std::string candidate_id;
  std::optional<std::string> root_option_id;
};
constexpr auto json_describe(Of<RankedCandidate>) {
  using R = RankedCandidate;
  return record<R>("RankedCandidate", required("candidate_id", &R::candidate_id).doc("The candidate's id."),
                   defaulted("root_option_id", &R::root_option_id));
}

// A field read under a second spelling too.
struct Listing {
  std::string listing_id;
};
constexpr auto json_describe(Of<Listing>) {
  return record<Listing>("Listing", required("listing_id", &Listing::listing_id).alias("listingId"));
}

struct InviteOk {
  bool ok = false;
};
constexpr auto json_describe(Of<InviteOk>) { return record<InviteOk>("InviteOk", required("ok", &InviteOk::ok)); }

struct Numbers {
  std::uint32_t count = 0;
  std::int32_t delta = 0;
  std::uint64_t big = 0;
  std::uint8_t small = 0;
  double ratio = 0;
  float price = 0;
};
constexpr auto json_describe(Of<Numbers>) {
  using R = Numbers;
  return record<R>("Numbers", defaulted("count", &R::count), defaulted("delta", &R::delta), defaulted("big", &R::big),
                   defaulted("small", &R::small), defaulted("ratio", &R::ratio), defaulted("price", &R::price));
}

enum class StorageType { Ssd, Hdd };
constexpr auto json_describe(Of<StorageType>) {
  return unit_enum<StorageType>("StorageType", {{StorageType::Ssd, "SSD"}, {StorageType::Hdd, "HDD"}});
}
enum class VersionStatus { Stable, Beta, Alpha };
constexpr auto json_describe(Of<VersionStatus>) {
  return unit_enum<VersionStatus>(
      "VersionStatus",
      {{VersionStatus::Stable, "stable"}, {VersionStatus::Beta, "beta"}, {VersionStatus::Alpha, "alpha"}});
}
enum class Lone { Only };
constexpr auto json_describe(Of<Lone>) { return unit_enum<Lone>("Lone", {{Lone::Only, "only"}}); }

struct Drive {
  StorageType storage = StorageType::Ssd;
  std::optional<VersionStatus> status;
};
constexpr auto json_describe(Of<Drive>) {
  return record<Drive>("Drive", required("storage", &Drive::storage), optional("status", &Drive::status));
}

struct Stamped {
  Uuid id;
  UtcTime at;
  std::vector<std::string> tags;
  std::optional<std::vector<std::string>> maybe_tags;
};
constexpr auto json_describe(Of<Stamped>) {
  using R = Stamped;
  return record<R>("Stamped", required("id", &R::id), required("at", &R::at), defaulted("tags", &R::tags),
                   optional("maybe_tags", &R::maybe_tags));
}

struct Body {
  std::string code;
  bool accept_no_resale = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::optional<double> score;
  std::string greeting;
};
constexpr auto json_describe(Of<Body>) {
  using R = Body;
  return record<R>(
      "Body", required("code", &R::code), defaulted("accept_no_resale", &R::accept_no_resale).omit_if_false(),
      optional("note", &R::note).omit_if_absent(), defaulted("tags", &R::tags).omit_if_empty(),
      optional("score", &R::score), defaulted("greeting", &R::greeting, [] { return std::string("hello"); }));
}

struct Sparse {
  std::optional<std::string> first;
  std::string middle;
  std::optional<std::string> last;
};
constexpr auto json_describe(Of<Sparse>) {
  using R = Sparse;
  return record<R>("Sparse", optional("first", &R::first).omit_if_absent(),
                   defaulted("middle", &R::middle).omit_if_empty(), optional("last", &R::last).omit_if_absent());
}

// Keeps the keys it does not know.
struct SaveVersion {
  std::string id;
  std::optional<std::int64_t> size;
  Object extra;
};
constexpr auto json_describe(Of<SaveVersion>) {
  using R = SaveVersion;
  return record<R>("SaveVersion", required("id", &R::id), optional("size", &R::size), extra(&R::extra));
}

// Keeps the keys it does not know, and so do the records it holds.
struct Shelf {
  std::string name;
  std::optional<SaveVersion> top;
  std::vector<SaveVersion> versions;
  Object extra;
};
constexpr auto json_describe(Of<Shelf>) {
  using R = Shelf;
  return record<R>("Shelf", required("name", &R::name), optional("top", &R::top), defaulted("versions", &R::versions),
                   extra(&R::extra));
}

// A queue entry flattens its tagged operation.
struct Op {
  struct Upload {
    std::string path;
    std::uint32_t attempts;  // no initialiser: the variant needs it default-constructible here
  };
  struct Forget {};
  std::variant<Upload, Forget> value;
};
constexpr auto json_describe(Of<Op::Upload>) {
  using R = Op::Upload;
  return variant_record<R>("Op::Upload", required("path", &R::path), defaulted("attempts", &R::attempts));
}
constexpr auto json_describe(Of<Op::Forget>) { return variant_record<Op::Forget>("Op::Forget"); }
constexpr auto json_describe(Of<Op>) { return tagged<Op>("Op", "kind", &Op::value, {"upload", "forget"}); }

struct QueueEntry {
  std::string user_id;
  Op op;
};
constexpr auto json_describe(Of<QueueEntry>) {
  using R = QueueEntry;
  return record<R>("QueueEntry", required("user_id", &R::user_id), flatten(&R::op));
}

// A text or a record: each kind of value fits one form at most.
struct Piece {
  std::variant<std::string, RankedCandidate> value;
};
constexpr auto json_describe(Of<Piece>) { return untagged<Piece>("Piece", &Piece::value); }
struct Pieces {
  std::vector<Piece> pieces;
};
constexpr auto json_describe(Of<Pieces>) { return record<Pieces>("Pieces", required("pieces", &Pieces::pieces)); }

namespace {

// The outcome of one read: the re-written compact text, or the failure.
template <class T>
std::string outcome(const Result<T>& r) {
  return r.ok() ? to_text(*r) : "error: " + r.error();
}
template <class T>
std::string via_text(std::string_view text) {
  return outcome(from_text<T>(text));
}
template <class T>
std::string via_value(std::string_view text) {
  auto v = parse(text);
  if (!v.ok()) return "parse error: " + v.error();
  return outcome(from_value<T>(*v));
}
template <class T>
std::string via_content(std::string_view text) {
  auto c = parse_content(text);
  if (!c.ok()) return "parse error: " + c.error();
  return outcome(from_content<T>(*c));
}

struct Case {
  const char* input;
  const char* text;     // outcome read from JSON text
  const char* value;    // from a parsed Value (nullptr: same as text without position)
  const char* content;  // from a buffered Content (nullptr: same as value)
};

std::string strip_position(std::string s) {
  auto at = s.rfind(" at line ");
  return at == std::string::npos ? s : s.substr(0, at);
}

template <class T>
void check(const Case& c) {
  SCOPED_TRACE(c.input);
  EXPECT_EQ(via_text<T>(c.input), c.text);
  std::string value = c.value ? c.value : strip_position(c.text);
  EXPECT_EQ(via_value<T>(c.input), value);
  EXPECT_EQ(via_content<T>(c.input), c.content ? c.content : value);
}

std::string nest(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(RecordReader, ObjectForm) {
  const Case cases[] = {
      {R"({"candidate_id":"a","root_option_id":"r"})", R"({"candidate_id":"a","root_option_id":"r"})"},
      {R"({"root_option_id":null,"candidate_id":"a"})", R"({"candidate_id":"a","root_option_id":null})"},
      {R"({"candidate_id":"a"})", R"({"candidate_id":"a","root_option_id":null})"},
      {R"({"candidate_id":"a","candidate_id":"b"})", "error: duplicate field `candidate_id` at line 1 column 34",
       R"({"candidate_id":"b","root_option_id":null})", "error: duplicate field `candidate_id`"},
      // The key that would come next in declared order is the one given twice: named where it ends.
      {R"({"root_option_id":"r","candidate_id":"a","root_option_id":"s"})",
       "error: duplicate field `root_option_id` at line 1 column 57", R"({"candidate_id":"a","root_option_id":"s"})",
       "error: duplicate field `root_option_id`"},
      {R"({"candidate_id" :"a" , "root_option_id":"r"})", R"({"candidate_id":"a","root_option_id":"r"})"},
      {R"({"candidate_id":"a","root_option_id":7})",
       "error: invalid type: integer `7`, expected a string at line 1 column 38"},
      {"{\n  \"root_option_id\": null\n}", "error: missing field `candidate_id` at line 3 column 1"},
      {R"({"candidate_id":null})", "error: invalid type: null, expected a string at line 1 column 20"},
      {R"({"candidate_id":7})", "error: invalid type: integer `7`, expected a string at line 1 column 17"},
      // A container of the wrong kind is not read: the place is the last byte before it.
      {R"({"candidate_id":["a"]})", "error: invalid type: sequence, expected a string at line 1 column 16"},
      {R"({"candidate_id": {}})", "error: invalid type: map, expected a string at line 1 column 17"},
      {R"({"Candidate_id":"a"})", "error: missing field `candidate_id` at line 1 column 20"},
      {R"({"candidate\u005fid":"a"})", R"({"candidate_id":"a","root_option_id":null})"},
      {R"({"x":{"y":[1,{"z":[true,null,"\u00e9"]}]},"candidate_id":"a"})",
       R"({"candidate_id":"a","root_option_id":null})"},
      // An ignored value is checked by the grammar only: lone surrogate escapes pass there,
      // while a parsed value (which keeps the text) refuses them.
      {R"({"x":"\ud800","candidate_id":"a"})", R"({"candidate_id":"a","root_option_id":null})",
       "parse error: unexpected end of hex escape at line 1 column 13",
       "parse error: unexpected end of hex escape at line 1 column 13"},
      {R"({"x":{"\udc00":["\ud83d\u0041"]},"candidate_id":"a"})", R"({"candidate_id":"a","root_option_id":null})",
       "parse error: lone leading surrogate in hex escape at line 1 column 13",
       "parse error: lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"x":"\ud8zz","candidate_id":"a"})", "error: invalid escape at line 1 column 12",
       "parse error: invalid escape at line 1 column 12", "parse error: invalid escape at line 1 column 12"},
      {R"("a")", "error: invalid type: string \"a\", expected struct RankedCandidate at line 1 column 3"},
      {R"({"candidate_id":"a"} x)", "error: trailing characters at line 1 column 22",
       "parse error: trailing characters at line 1 column 22", "parse error: trailing characters at line 1 column 22"},
      {R"({"x":tru,"candidate_id":"a"})", "error: expected ident at line 1 column 9",
       "parse error: expected ident at line 1 column 9", "parse error: expected ident at line 1 column 9"},
  };
  for (const Case& c : cases) check<RankedCandidate>(c);
}

// A field given under both its spellings is named as declared, whichever
// spelling came second, in every source.
TEST(RecordReader, AFieldGivenUnderBothSpellingsIsNamedAsDeclared) {
  const Case cases[] = {
      {R"({"listingId":"a"})", R"({"listing_id":"a"})"},
      {R"({"listing_id":"a","listingId":"b"})", "error: duplicate field `listing_id` at line 1 column 29"},
      {R"({"listingId":"b","listing_id":"a"})", "error: duplicate field `listing_id` at line 1 column 29"},
      {R"({"listingId":"b","listingId":"a"})", "error: duplicate field `listing_id` at line 1 column 28",
       R"({"listing_id":"a"})", "error: duplicate field `listing_id`"},
  };
  for (const Case& c : cases) check<Listing>(c);
}

TEST(RecordReader, ArrayForm) {
  const Case cases[] = {
      {R"(["a"])", R"({"candidate_id":"a","root_option_id":null})"},
      {R"(["a","r"])", R"({"candidate_id":"a","root_option_id":"r"})"},
      {R"([])", "error: invalid length 0, expected struct RankedCandidate with 2 elements at line 1 column 2"},
      {R"(["a","r","x"])", "error: trailing characters at line 1 column 10",
       "error: invalid length 3, expected fewer elements in array",
       "error: invalid length 3, expected 2 elements in sequence"},
      {R"(["a","r",])", "error: trailing comma at line 1 column 10", "parse error: trailing comma at line 1 column 10",
       "parse error: trailing comma at line 1 column 10"},
  };
  for (const Case& c : cases) check<RankedCandidate>(c);
  check<InviteOk>(
      {"[]", "error: invalid length 0, expected struct InviteOk with 1 element at line 1 column 2", nullptr, nullptr});
  check<InviteOk>({"[true,1]", "error: trailing characters at line 1 column 7",
                   "error: invalid length 2, expected fewer elements in array",
                   "error: invalid length 2, expected 1 element in sequence"});
}

// An array that ends early: the fields left take their defaults (a
// default of its own included) until one without a default, which fails
// where the array ends.
TEST(RecordReader, ArrayFormEndingEarly) {
  const Case cases[] = {
      {R"(["c",true,"n",["t"],1.5])",
       R"({"code":"c","accept_no_resale":true,"note":"n","tags":["t"],"score":1.5,"greeting":"hello"})"},
      {R"(["c",true,"n",["t"],1.5,"hi"])",
       R"({"code":"c","accept_no_resale":true,"note":"n","tags":["t"],"score":1.5,"greeting":"hi"})"},
      {R"(["c",true])", "error: invalid length 2, expected struct Body with 6 elements at line 1 column 10"},
      {R"(["c",true,null,[],null])", R"({"code":"c","accept_no_resale":true,"score":null,"greeting":"hello"})"},
  };
  for (const Case& c : cases) check<Body>(c);
  check<Sparse>(
      {"[]", "error: invalid length 0, expected struct Sparse with 3 elements at line 1 column 2", nullptr, nullptr});
  check<Sparse>({R"(["a"])", "error: invalid length 2, expected struct Sparse with 3 elements at line 1 column 5",
                 nullptr, nullptr});
}

TEST(RecordReader, NestingLimitCountsIgnoredValues) {
  auto wrap = [](int levels) { return R"({"candidate_id":"a","deep":)" + nest(levels) + "}"; };
  EXPECT_TRUE(from_text<RankedCandidate>(wrap(126)).ok());
  auto r = from_text<RankedCandidate>(wrap(127));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 154");
}

TEST(RecordReader, ValueMembersAreReadInKeyOrder) {
  // Of two bad members the one whose key sorts first is reported.
  auto v = parse(R"({"delta":"x","count":"y"})");
  EXPECT_EQ(from_value<Numbers>(*v).error(), "invalid type: string \"y\", expected u32");
  EXPECT_EQ(from_text<Numbers>(R"({"delta":"x","count":"y"})").error(),
            "invalid type: string \"x\", expected i32 at line 1 column 12");
}

TEST(RecordReader, NumberRanges) {
  const Case cases[] = {
      {R"({"count":4294967295,"delta":-2147483648,"big":18446744073709551615,"small":255})",
       R"({"count":4294967295,"delta":-2147483648,"big":18446744073709551615,"small":255,"ratio":0.0,"price":0.0})"},
      {R"({"count":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"count":4294967296})", "error: invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"count":3.0})", "error: invalid type: floating point `3.0`, expected u32 at line 1 column 12"},
      {R"({"delta":2147483648})", "error: invalid value: integer `2147483648`, expected i32 at line 1 column 19"},
      {R"({"small":256})", "error: invalid value: integer `256`, expected u8 at line 1 column 12"},
      {R"({"big":1e3})", "error: invalid type: floating point `1000.0`, expected u64 at line 1 column 10"},
      {R"({"ratio":3,"price":19.99})", R"({"count":0,"delta":0,"big":0,"small":0,"ratio":3.0,"price":19.99})"},
      {R"({"ratio":"3"})", "error: invalid type: string \"3\", expected f64 at line 1 column 12"},
      {R"({"price":true})", "error: invalid type: boolean `true`, expected f32 at line 1 column 13"},
  };
  for (const Case& c : cases) check<Numbers>(c);
}

// Whole numbers are mostly plain digits: those are read where they stand,
// everything else as before. Each outcome, the failures' texts and
// positions included, matches the parsed value's.
TEST(RecordReader, PlainWholeNumbersAndTheirNeighbours) {
  const Case cases[] = {
      {R"({"count":0,"delta":7,"big":9999999999999999999,"small":9})",
       R"({"count":0,"delta":7,"big":9999999999999999999,"small":9,"ratio":0.0,"price":0.0})"},
      {R"({"big":10000000000000000000})",
       R"({"count":0,"delta":0,"big":10000000000000000000,"small":0,"ratio":0.0,"price":0.0})"},
      {R"({"big":18446744073709551616})",
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 27"},
      {R"({"count":4294967295 ,"small":255})",
       R"({"count":4294967295,"delta":0,"big":0,"small":255,"ratio":0.0,"price":0.0})"},
      {R"({"count":12.5})", "error: invalid type: floating point `12.5`, expected u32 at line 1 column 13"},
      {R"({"count":12e1})", "error: invalid type: floating point `120.0`, expected u32 at line 1 column 13"},
      {R"({"count":12E1})", "error: invalid type: floating point `120.0`, expected u32 at line 1 column 13"},
      {R"({"count":-0})", "error: invalid type: floating point `-0.0`, expected u32 at line 1 column 11"},
      {R"({"delta":-12})", R"({"count":0,"delta":-12,"big":0,"small":0,"ratio":0.0,"price":0.0})"},
      {R"({"delta":2147483647,"small":0})",
       R"({"count":0,"delta":2147483647,"big":0,"small":0,"ratio":0.0,"price":0.0})"},
      {R"({"small":00})", "error: invalid number at line 1 column 11",
       "parse error: invalid number at line 1 column 11", "parse error: invalid number at line 1 column 11"},
      {R"({"small":012})", "error: invalid number at line 1 column 11",
       "parse error: invalid number at line 1 column 11", "parse error: invalid number at line 1 column 11"},
  };
  for (const Case& c : cases) check<Numbers>(c);
  // A document that is the number alone ends with its last digit.
  EXPECT_EQ(*from_text<std::uint64_t>("12345"), 12345u);
  EXPECT_EQ(*from_text<std::uint64_t>("0"), 0u);
  EXPECT_EQ(from_text<std::uint8_t>("256").error(), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(from_text<std::uint64_t>("1.").error(), "EOF while parsing a value at line 1 column 2");
}

// Strings without anything to resolve are viewed where they stand up to 64
// bytes long; an escape, a non-ASCII or control byte anywhere, or a string
// running past the text's end, is read as before.
TEST(RecordReader, StringsOfEveryLengthAroundTheInPlaceRead) {
  for (const std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 66, 80, 130}) {
    for (const char* odd : {"", "\\n", "\\u00e9", "\xc3\xa9", "\\\"", "\x01"}) {
      for (const std::size_t at : {std::size_t{0}, length / 2, length}) {
        std::string text(length, 'x');
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
        text.insert(at, odd);
        const std::string record = R"({"candidate_id":")" + text + R"(","root_option_id":")" + text + "\"}";
        SCOPED_TRACE(record);
        auto parsed = parse(record);
        auto read = from_text<RankedCandidate>(record);
        ASSERT_EQ(parsed.ok(), read.ok());
        if (read.ok()) {
          EXPECT_EQ(read->candidate_id, parsed->as_object().at("candidate_id").as_string());
          EXPECT_EQ(*read->root_option_id, parsed->as_object().at("root_option_id").as_string());
        } else {
          EXPECT_EQ(read.error(), parsed.error());
        }
        // The string as the whole document: its closing quote is the text's last byte.
        const std::string alone = "\"" + text + "\"";
        auto alone_parsed = parse(alone);
        auto alone_read = from_text<std::string>(alone);
        ASSERT_EQ(alone_parsed.ok(), alone_read.ok());
        if (alone_read.ok())
          EXPECT_EQ(*alone_read, alone_parsed->as_string());
        else
          EXPECT_EQ(alone_read.error(), alone_parsed.error());
      }
    }
  }
}

TEST(RecordWriter, FloatsInBothWritersAndTheValueForm) {
  Numbers n;
  n.price = 19.99f;
  n.ratio = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(to_text(n), R"({"count":0,"delta":0,"big":0,"small":0,"ratio":null,"price":19.99})");
  n.ratio = 0;
  EXPECT_EQ(to_pretty_text(n),
            "{\n  \"count\": 0,\n  \"delta\": 0,\n  \"big\": 0,\n  \"small\": 0,\n  \"ratio\": 0.0,\n"
            "  \"price\": 19.99\n}");
  Value v = build_value(n);
  EXPECT_EQ(to_compact(v), R"({"big":0,"count":0,"delta":0,"price":19.989999771118164,"ratio":0.0,"small":0})");
  // The expansion reads back to the same single-precision value.
  EXPECT_EQ(from_value<Numbers>(v)->price, 19.99f);
  EXPECT_EQ(from_text<Numbers>(to_compact(v))->price, 19.99f);
}

TEST(UnitEnum, NamesObjectsAndUnknownVariants) {
  const Case cases[] = {
      {R"({"storage":"HDD"})", R"({"storage":"HDD","status":null})"},
      {R"({"storage":{"SSD":null},"status":{"beta":null}})", R"({"storage":"SSD","status":"beta"})"},
      {R"({"storage":"ssd"})", "error: unknown variant `ssd`, expected `SSD` or `HDD` at line 1 column 16"},
      {R"({"storage":"SSD","status":"gamma"})",
       "error: unknown variant `gamma`, expected one of `stable`, `beta`, `alpha` at line 1 column 33"},
      {R"({"storage":1})", "error: expected value at line 1 column 12",
       "error: invalid type: integer `1`, expected string or map"},
      // In text, reading stops at the byte that cannot follow; a parsed value counts its keys.
      {R"({"storage":{"SSD":null,"HDD":null}})", "error: expected value at line 1 column 22",
       "error: invalid value: map, expected map with a single key"},
      {R"({"storage":{"SSD":null }})", R"({"storage":"SSD","status":null})"},
      {R"({"storage":{"SSD":null , "HDD":null}})", "error: expected value at line 1 column 23",
       "error: invalid value: map, expected map with a single key"},
      {R"({"storage":{}})", "error: expected value at line 1 column 13",
       "error: invalid value: map, expected map with a single key"},
      {R"({"storage":{"SSD":null)", "error: EOF while parsing an object at line 1 column 22",
       "parse error: EOF while parsing an object at line 1 column 22",
       "parse error: EOF while parsing an object at line 1 column 22"},
      {R"({"storage":{"SSD":1}})", "error: invalid type: integer `1`, expected unit at line 1 column 19"},
      {R"({"storage":{"SSD":{}}})", "error: invalid type: map, expected unit at line 1 column 18",
       "error: invalid type: map, expected unit", R"({"storage":"SSD","status":null})"},
  };
  for (const Case& c : cases) check<Drive>(c);
  EXPECT_EQ(from_text<Lone>(R"("other")").error(), "unknown variant `other`, expected `only` at line 1 column 7");
  EXPECT_EQ(to_text(std::vector<VersionStatus>{VersionStatus::Alpha, VersionStatus::Stable}), R"(["alpha","stable"])");
}

TEST(Untagged, EachValueIsReadAsTheFirstFormItFits) {
  constexpr const char* kNoMatch = "error: data did not match any variant of untagged enum Piece";
  const Case cases[] = {
      {R"({"pieces":["a",{"candidate_id":"b"},["c","r"]]})",
       R"({"pieces":["a",{"candidate_id":"b","root_option_id":null},{"candidate_id":"c","root_option_id":"r"}]})"},
      {R"({"pieces":["a\u0041"]})", R"({"pieces":["aA"]})"},
      // A value no form takes is named where it ends, whether its kind fits a form or not.
      {R"({"pieces":[{"candidate_id":7}]})",
       "error: data did not match any variant of untagged enum Piece at line 1 column 29"},
      {R"({"pieces":["a",7]})", "error: data did not match any variant of untagged enum Piece at line 1 column 16"},
      {R"({"pieces":[["c","r","s"]]})",
       "error: data did not match any variant of untagged enum Piece at line 1 column 24"},
      {R"({"pieces":[{"candidate_id":"a","candidate_id":"b"}]})",
       "error: data did not match any variant of untagged enum Piece at line 1 column 50",
       R"({"pieces":[{"candidate_id":"b","root_option_id":null}]})", kNoMatch},
      {R"({"pieces":[{"candidate_id":"a"},"b"]})", R"({"pieces":[{"candidate_id":"a","root_option_id":null},"b"]})"},
      // A fault of the text stays that fault.
      {R"({"pieces":[{"candidate_id":"a"]})", "error: expected `,` or `}` at line 1 column 31",
       "parse error: expected `,` or `}` at line 1 column 31", "parse error: expected `,` or `}` at line 1 column 31"},
      {R"({"pieces":["a)", "error: EOF while parsing a string at line 1 column 13",
       "parse error: EOF while parsing a string at line 1 column 13",
       "parse error: EOF while parsing a string at line 1 column 13"},
  };
  for (const Case& c : cases) check<Pieces>(c);
  EXPECT_EQ(via_text<Piece>(R"({"candidate_id":7})"), kNoMatch);
  EXPECT_EQ(via_text<Piece>("7"), kNoMatch);
}

TEST(RecordReader, UuidsTimestampsAndLists) {
  const Case cases[] = {
      {R"({"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","at":"2024-02-29 23:30:00.5-01:00"})",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","at":"2024-03-01T00:30:00.500Z","tags":[],"maybe_tags":null})"},
      {R"({"id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8","at":"2024-01-01T00:00:00Z","tags":["a"],"maybe_tags":[]})",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","at":"2024-01-01T00:00:00Z","tags":["a"],"maybe_tags":[]})"},
      {R"({"id":5})", "error: invalid type: integer `5`, expected a UUID string at line 1 column 7"},
      {R"({"id":{"a":1}})", "error: invalid type: map, expected a UUID string at line 1 column 6"},
      // A leap second is kept and written back as read.
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","at":"2016-12-31T23:59:60Z"})",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","at":"2016-12-31T23:59:60Z","tags":[],"maybe_tags":null})"},
      {R"({"at":7})",
       "error: invalid type: integer `7`, expected an RFC 3339 formatted date and time string at line 1 column 7"},
      {R"({"at":"2024-01-01T00:00:00Zjunk"})", "error: trailing input at line 1 column 32"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","at":"2024-01-01T00:00:00Z","tags":null})",
       "error: invalid type: null, expected a sequence at line 1 column 84"},
      {R"({"tags":["a",1]})", "error: invalid type: integer `1`, expected a string at line 1 column 14"},
  };
  for (const Case& c : cases) check<Stamped>(c);
  auto bad = from_text<Stamped>(R"({"id":"not-a-uuid"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("UUID parsing failed: ", 0), 0u) << bad.error();
}

// Strings of every length up to past two blocks of sixteen bytes, plain or
// with one byte at each place that the reading must resolve or check: an
// escape, a character beyond ASCII (written as such or escaped), a control
// byte, a byte that is no UTF-8. Each read alone, as the whole text, and as
// the first of two in a list (the reading goes on right after it).
TEST(RecordReader, StringsWithAnEscapeOrCheckAtEachPlace) {
  struct Kind {
    const char* written;  // in the JSON text
    const char* read;     // the text it stands for (nullptr: fails)
  };
  const Kind kinds[] = {
      {"\\n", "\n"},     {"\\\"", "\""},    {"\\\\", "\\"}, {"\\u00e9", "\xc3\xa9"}, {"\xc3\xa9", "\xc3\xa9"},
      {"\x01", nullptr}, {"\xff", nullptr},
  };
  auto letters = [](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
    return t;
  };
  for (std::size_t len = 0; len <= 34; ++len) {
    const std::string plain = letters(len);
    EXPECT_EQ(via_text<std::string>("\"" + plain + "\""), "\"" + plain + "\"");
    EXPECT_EQ(via_text<std::vector<std::string>>("[\"" + plain + "\",\"z\"]"), "[\"" + plain + "\",\"z\"]");
    for (std::size_t at = 0; at < len; ++at) {
      for (const Kind& k : kinds) {
        const std::string written = "\"" + plain.substr(0, at) + k.written + plain.substr(at + 1) + "\"";
        SCOPED_TRACE(written);
        if (k.read != nullptr) {
          const std::string want = to_text(plain.substr(0, at) + k.read + plain.substr(at + 1));
          EXPECT_EQ(via_text<std::string>(written), want);
          EXPECT_EQ(via_text<std::vector<std::string>>("[" + written + ",\"z\"]"), "[" + want + ",\"z\"]");
        } else if (k.written[0] == '\x01') {
          EXPECT_EQ(via_text<std::string>(written),
                    "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                        std::to_string(at + 2));
        } else {
          EXPECT_EQ(via_text<std::string>(written),
                    "error: invalid unicode code point at line 1 column " + std::to_string(written.size()));
          EXPECT_EQ(via_text<std::vector<std::string>>("[" + written + ",\"z\"]"),
                    "error: invalid unicode code point at line 1 column " + std::to_string(written.size() + 1));
        }
      }
    }
    // Cut before its closing quote.
    EXPECT_EQ(via_text<std::string>("\"" + plain),
              "error: EOF while parsing a string at line 1 column " + std::to_string(len + 1));
  }
}

// true, false and null read as whole words, cut short at each letter, or
// with a wrong byte at each letter after the first: cut, the failure is at
// the end of the text; wrong, at that byte.
TEST(RecordReader, LiteralsWholeCutOrWrongAtEachLetter) {
  for (const std::string word : {"true", "false", "null"}) {
    SCOPED_TRACE(word);
    auto read = [&](const std::string& text) {
      return word == "null" ? via_text<std::optional<bool>>(text) : via_text<bool>(text);
    };
    EXPECT_EQ(read(word), word);
    EXPECT_EQ(read(" " + word + " "), word);
    EXPECT_EQ(read(word + "e"), "error: trailing characters at line 1 column " + std::to_string(word.size() + 1));
    EXPECT_EQ(via_text<std::vector<std::optional<bool>>>("[" + word + "," + word + "]"), "[" + word + "," + word + "]");
    for (std::size_t cut = 1; cut < word.size(); ++cut) {
      EXPECT_EQ(read(word.substr(0, cut)), "error: EOF while parsing a value at line 1 column " + std::to_string(cut));
    }
    for (std::size_t at = 1; at < word.size(); ++at) {
      for (const char wrong : {'x', '\0', static_cast<char>(word[at] ^ 0x20)}) {
        std::string text = word + "]";
        text[at] = wrong;
        EXPECT_EQ(read(text), "error: expected ident at line 1 column " + std::to_string(at + 1)) << at;
      }
    }
  }
}

// A UUID read straight from the text where it stands in its usual form,
// and every string near that form that must take the string's own reading:
// escapes, other lengths, a text ending inside it. The outcomes are what the
// string's text means as a UUID, the failures those of that reading.
TEST(RecordReader, UuidsNearTheHyphenatedForm) {
  constexpr const char* kRest = R"(,"at":"2024-01-01T00:00:00Z"})";
  constexpr const char* kRead =
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","at":"2024-01-01T00:00:00Z","tags":[],"maybe_tags":null})";
  struct UuidCase {
    std::string id;    // the value's text as it stands after "id":
    std::string text;  // outcome read from JSON text (from a tree: the same without position)
  };
  const UuidCase cases[] = {
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c8")", kRead},
      {R"("67E55044-10B1-426F-9247-BB680E5FE0C8")", kRead},
      {R"( "67e55044-10B1-426f-9247-Bb680e5fE0c8")", kRead},
      // An escape at the first place, a hyphen's place, the last place.
      {R"("\u00367e55044-10b1-426f-9247-bb680e5fe0c8")", kRead},
      {R"("67e55044\u002d10b1-426f-9247-bb680e5fe0c8")", kRead},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c\u0038")", kRead},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0\/8")",
       "error: UUID parsing failed: invalid character `/` at position 35: expected a hex digit at line 1 column 45"},
      // The other forms, one byte more or fewer.
      {R"("{67e55044-10b1-426f-9247-bb680e5fe0c8}")", kRead},
      {R"("67e5504410b1426f9247bb680e5fe0c8")", kRead},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c8a")",
       "error: UUID parsing failed: invalid length 37: expected 32 hex digits or the 36-character hyphenated form "
       "at line 1 column 45"},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c")",
       "error: UUID parsing failed: invalid length 35: expected 32 hex digits or the 36-character hyphenated form "
       "at line 1 column 43"},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0cg")",
       "error: UUID parsing failed: invalid character `g` at position 36: expected a hex digit at line 1 column 44"},
      {R"("67e55044_10b1-426f-9247-bb680e5fe0c8")",
       "error: UUID parsing failed: expected `-` at position 9, found `_` at line 1 column 44"},
  };
  for (const UuidCase& c : cases) {
    const std::string input = R"({"id":)" + c.id + kRest;
    SCOPED_TRACE(input);
    EXPECT_EQ(via_text<Stamped>(input), c.text);
    const std::string value = strip_position(c.text);
    EXPECT_EQ(via_value<Stamped>(input), value);
    EXPECT_EQ(via_content<Stamped>(input), value);
  }
  // The text ending inside the value, at each byte of it: the failure is the
  // string's, at the end of the text.
  const std::string whole = R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8")";
  for (std::size_t cut = 7; cut < whole.size(); ++cut) {
    const std::string input = whole.substr(0, cut);
    EXPECT_EQ(via_text<Stamped>(input), "error: EOF while parsing a string at line 1 column " + std::to_string(cut))
        << input;
  }
  EXPECT_EQ(via_text<Stamped>(whole), "error: EOF while parsing an object at line 1 column 44");
  EXPECT_EQ(
      via_text<std::vector<Uuid>>(R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","00000000-0000-0000-0000-00000000000A"])"),
      R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","00000000-0000-0000-0000-00000000000a"])");
}

// A list that is the whole document, its first element short and the rest
// long (the reader sizes its storage from the first), or failing further on.
TEST(RecordReader, AListThatIsTheDocumentKeepsEveryElement) {
  std::string input = R"( [ {"candidate_id":"a"})";
  std::string expected = R"([{"candidate_id":"a","root_option_id":null})";
  for (int i = 0; i < 300; ++i) {
    const std::string id = std::to_string(i) + std::string(200, 'x');
    input += R"( , {"candidate_id":")" + id + R"(","root_option_id":"r"})";
    expected += R"(,{"candidate_id":")" + id + R"(","root_option_id":"r"})";
  }
  expected += "]";
  const std::string whole = input + " ] ";
  const Case cases[] = {
      {"[]", "[]"},
      {R"([{"candidate_id":"a"}])", R"([{"candidate_id":"a","root_option_id":null}])"},
      {whole.c_str(), expected.c_str()},
      {R"([{"candidate_id":"a"},{"candidate_id":"b"},{"candidate_id":3}])",
       "error: invalid type: integer `3`, expected a string at line 1 column 60"},
      {R"([{"candidate_id":"a"},])", "error: trailing comma at line 1 column 23",
       "parse error: trailing comma at line 1 column 23", "parse error: trailing comma at line 1 column 23"},
      {R"([{"candidate_id":"a"}] [])", "error: trailing characters at line 1 column 24",
       "parse error: trailing characters at line 1 column 24", "parse error: trailing characters at line 1 column 24"},
  };
  for (const Case& c : cases) check<std::vector<RankedCandidate>>(c);
}

// Lists inside a record, of every length around the room the reader takes
// with a list's first element and the steps it grows by after, the text
// read from each kept whole when a longer one reuses the same record.
TEST(RecordReader, ListsInsideARecordKeepEveryElementAsTheyGrow) {
  const std::string head = R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","at":"2024-01-01T00:00:00Z","tags":)";
  for (int n = 0; n <= 18; ++n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i) list += (i ? ",\"" : "\"") + std::to_string(i) + std::string(i % 3 * 10, 'x') + "\"";
    list += "]";
    const std::string text = head + list + R"(,"maybe_tags":)" + list + "}";
    auto read = from_text<Stamped>(text);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->tags.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(to_text(*read), text);
  }
}

TEST(RecordWriter, OmissionRulesDefaultsAndValueOrder) {
  auto b = from_text<Body>(R"({"code":"X1"})");
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->greeting, "hello");
  EXPECT_EQ(to_text(*b), R"({"code":"X1","score":null,"greeting":"hello"})");
  b->accept_no_resale = true;
  b->note = "n";
  b->tags = {"t"};
  b->score = 2.5;
  EXPECT_EQ(to_text(*b),
            R"({"code":"X1","accept_no_resale":true,"note":"n","tags":["t"],"score":2.5,"greeting":"hello"})");
  EXPECT_EQ(to_compact(build_value(*b)),
            R"({"accept_no_resale":true,"code":"X1","greeting":"hello","note":"n","score":2.5,"tags":["t"]})");
  // Omitted members leave no key and no comma behind, wherever they stand.
  EXPECT_EQ(to_text(Sparse{std::nullopt, "m", std::nullopt}), R"({"middle":"m"})");
  EXPECT_EQ(to_text(Sparse{"f", "", "l"}), R"({"first":"f","last":"l"})");
  EXPECT_EQ(to_text(Sparse{}), "{}");
  EXPECT_EQ(to_pretty_text(Sparse{}), "{}");
  EXPECT_EQ(to_compact(build_value(Sparse{})), "{}");
  EXPECT_EQ(to_text(std::vector<Body>{}), "[]");
  EXPECT_EQ(to_text(std::vector<InviteOk>{{true}}), R"([{"ok":true}])");
  EXPECT_EQ(to_text(std::vector<InviteOk>{{true}, {false}}), R"([{"ok":true},{"ok":false}])");
}

TEST(CatchAll, KeepsUnknownKeysAndWritesThemBackInKeyOrder) {
  const Case cases[] = {
      {R"({"zeta":[1],"id":"v1","alpha":{"b":2},"zeta":3})", R"({"id":"v1","size":null,"alpha":{"b":2},"zeta":3})"},
      // At the top of the document a buffered failure has no position.
      {R"({"id":"v1","id":"v2"})", "error: duplicate field `id`", R"({"id":"v2","size":null})",
       "error: duplicate field `id`"},
      {R"(["v1"])", "error: invalid type: sequence, expected struct SaveVersion"},
      {R"({"size":1})", "error: missing field `id`"},
  };
  for (const Case& c : cases) check<SaveVersion>(c);
  // Held inside one another, read from text without buffering the whole
  // when it reads (escaped keys, members of every kind kept), and failing
  // as the buffered reading fails where it does not, wherever the fault is.
  const Case nested[] = {
      {R"({"n\u0061me":"s","top":{"id":"a","\u007a":[1,{"q":null}],"size":2},"o\"k":"x\"y",)"
       R"("versions":[{"id":"b","w":1.5},{"id":"c"}],"again":true})",
       R"({"name":"s","top":{"id":"a","size":2,"z":[1,{"q":null}]},"versions":[{"id":"b","size":null,"w":1.5},)"
       R"({"id":"c","size":null}],"again":true,"o\"k":"x\"y"})"},
      {R"({"name":"s","top":{"id":1}})", "error: invalid type: integer `1`, expected a string"},
      {R"({"name":"s","versions":[{"id":"b"},{"size":1}],"k":1})", "error: missing field `id`"},
      {R"({"name":"s","top":{"id":"a","id":"b"}})", "error: duplicate field `id`",
       R"({"name":"s","top":{"id":"b","size":null},"versions":[]})", "error: duplicate field `id`"},
      {R"({"name":"s","top":{"id":"a"},"name":"t"})", "error: duplicate field `name`",
       R"({"name":"t","top":{"id":"a","size":null},"versions":[]})", "error: duplicate field `name`"},
      {R"({"k":[1,2,{"deep":"x"}],"name":"s","top":{"id":"a","u":[}})", "error: expected value at line 1 column 57",
       "parse error: expected value at line 1 column 57"},
  };
  for (const Case& c : nested) check<Shelf>(c);
  // A large object is kept whole.
  std::string many = R"({"id":"v")";
  for (int i = 0; i < 20000; ++i) many += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  many += "}";
  auto big = from_text<SaveVersion>(many);
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big->extra.size(), 20000u);
  EXPECT_EQ(big->extra.at("k19999"), Value(19999));
  // Inside a container the failure carries the place where the value ended.
  EXPECT_EQ(from_text<std::vector<SaveVersion>>("[{\"size\":1}\n]").error(), "missing field `id` at line 1 column 11");
}

TEST(Flatten, TaggedMemberReadsTheUndeclaredKeys) {
  const Case cases[] = {
      {R"({"path":"/a","user_id":"u","kind":"upload"})", R"({"user_id":"u","kind":"upload","path":"/a","attempts":0})"},
      {R"({"kind":"forget","user_id":"u","extra":1})", R"({"user_id":"u","kind":"forget"})"},
      {R"({"user_id":"u","path":"/a"})", "error: missing field `kind`"},
      {R"({"user_id":"u","kind":"Upload"})", "error: unknown variant `Upload`, expected `upload` or `forget`"},
      {R"({"user_id":"u","kind":3})", "error: invalid type: integer `3`, expected variant identifier"},
      {R"({"user_id":"u","kind":"upload","kind":"upload","path":"p"})", "error: duplicate field `kind`",
       R"({"user_id":"u","kind":"upload","path":"p","attempts":0})", "error: duplicate field `kind`"},
      {R"({"user_id":"u","kind":"upload"})", "error: missing field `path`"},
  };
  for (const Case& c : cases) check<QueueEntry>(c);
  QueueEntry e{"u", Op{Op::Upload{"/p", 2}}};
  EXPECT_EQ(to_compact(build_value(e)), R"({"attempts":2,"kind":"upload","path":"/p","user_id":"u"})");
}

TEST(MapOfText, LastDuplicateWinsAndKeysComeOutInOrder) {
  using Counts = std::map<std::string, std::int32_t>;
  auto m = from_text<Counts>(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(to_text(*m), R"({"a":2,"b":3})");
  EXPECT_EQ(from_text<Counts>("[]").error(), "invalid type: sequence, expected a map at line 1 column 0");
}

// Lists side by side in a map, each longer or shorter than the one before
// (or empty, or given twice), keep their own elements and no others.
TEST(MapOfLists, EachListKeepsItsOwnElements) {
  using Sections = std::map<std::string, std::vector<std::string>>;
  const std::vector<std::vector<int>> layouts = {{3, 3, 3}, {1, 8, 2}, {8, 0, 5, 17}, {0, 0, 4}, {5, 1, 1, 9}};
  for (const auto& sizes : layouts) {
    std::string text = "{";
    Sections want;
    for (std::size_t s = 0; s < sizes.size(); ++s) {
      const std::string key = "s" + std::to_string(s);
      text += (s ? ",\"" : "\"") + key + "\":[";
      for (int i = 0; i < sizes[s]; ++i) {
        const std::string item = key + "-" + std::to_string(i) + std::string(i % 2 * 20, 'x');
        text += (i ? ",\"" : "\"") + item + "\"";
        want[key].push_back(item);
      }
      text += "]";
      want.try_emplace(key);
    }
    // The first key again, with one element: the last one given stands.
    text += R"(,"s0":["again"]})";
    want["s0"] = {"again"};
    auto read = from_text<Sections>(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, want) << text;
  }
}

TEST(PathField, ReadsTextAndRefusesToWriteBytesThatAreNotUtf8) {
  auto p = from_text<std::filesystem::path>(R"("/games/\u00e9")");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->native(), "/games/\xc3\xa9");
  EXPECT_EQ(from_text<std::filesystem::path>("1").error(),
            "invalid type: integer `1`, expected path string at line 1 column 1");
  EXPECT_EQ(try_to_text(*p).value(), "\"/games/\xc3\xa9\"");
  auto bad = try_to_text(std::vector<std::filesystem::path>{"/ok", std::filesystem::path("/bad\xff")});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

TEST(Instances, ARecordCompiledElsewhereIsUsedThroughItsDeclaration) {
  using instance_test::Shelf;
  auto s = from_text<Shelf>(R"({"title":"t"})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(to_text(*s), R"({"title":"t","items":[]})");
  EXPECT_EQ(from_value<Shelf>(build_value(*s))->title, "t");
  EXPECT_EQ(from_text<std::vector<Shelf>>(R"([{"items":[]}])").error(), "missing field `title` at line 1 column 13");
}

TEST(Catalogue, FieldsKeepTheirDeclaration) {
  auto fields = field_infos<RankedCandidate>();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].key, "candidate_id");
  EXPECT_EQ(fields[0].absence, Absence::Required);
  EXPECT_EQ(fields[0].doc, "The candidate's id.");
  EXPECT_FALSE(fields[0].nullable);
  EXPECT_EQ(fields[1].absence, Absence::Defaulted);
  EXPECT_TRUE(fields[1].nullable);
  EXPECT_NE(std::string_view(fields[1].where.file_name()).find("codec_test.cpp"), std::string_view::npos);
  EXPECT_EQ(field_infos<SaveVersion>()[2].role, FieldRole::Extra);
  EXPECT_NE(std::string_view(descriptor<RankedCandidate>.where.file_name()).find("codec_test.cpp"),
            std::string_view::npos);
  EXPECT_GT(descriptor<RankedCandidate>.where.line, 0u);
  EXPECT_EQ(expecting_text<RankedCandidate>(), "struct RankedCandidate");
  EXPECT_EQ(expecting_text<Op::Upload>(), "struct variant Op::Upload");
}

// A record carried as the text of another one: writing it writes a text of
// its own while the outer text is being written.
struct Wrapped {
  RankedCandidate inner;
};

}  // namespace
}  // namespace pq::json::codec_test

namespace pq::json {
template <>
struct Codec<codec_test::Wrapped> {
  static void write(Writer& w, const codec_test::Wrapped& v) { w.string(to_text(v.inner)); }
};
}  // namespace pq::json

namespace pq::json::codec_test {
namespace {

TEST(RecordWriter, TextsWrittenWithinATextAndLargeTextsComeOutWhole) {
  const std::vector<Wrapped> wrapped{{{"a", "r"}}, {{"b", std::nullopt}}};
  EXPECT_EQ(
      to_text(wrapped),
      R"(["{\"candidate_id\":\"a\",\"root_option_id\":\"r\"}","{\"candidate_id\":\"b\",\"root_option_id\":null}"])");

  // Past a megabyte, then a short text again.
  std::vector<RankedCandidate> many;
  std::string expected = "[";
  for (int i = 0; i < 5000; ++i) {
    many.push_back({std::to_string(i) + std::string(300, 'x'), std::nullopt});
    if (i > 0) expected += ',';
    expected += R"({"candidate_id":")" + many.back().candidate_id + R"(","root_option_id":null})";
  }
  expected += ']';
  ASSERT_GT(expected.size(), std::size_t{1} << 20);
  EXPECT_EQ(to_text(many), expected);
  EXPECT_EQ(to_text(many), expected);
  EXPECT_EQ(to_text(RankedCandidate{"c", "d"}), R"({"candidate_id":"c","root_option_id":"d"})");
}

// Texts of tens of kilobytes leave the writer's buffer as they are, which
// then takes fresh storage: a text handed out is not changed by the texts
// written after it, large or small.
TEST(RecordWriter, LargeTextsHandedOutStayAsWrittenWhileOthersFollow) {
  auto list_of = [](int n, char fill) {
    std::vector<RankedCandidate> list;
    std::string text = "[";
    for (int i = 0; i < n; ++i) {
      list.push_back({std::string(100, fill), std::nullopt});
      if (i > 0) text += ',';
      text += R"({"candidate_id":")" + list.back().candidate_id + R"(","root_option_id":null})";
    }
    return std::pair{list, text + "]"};
  };
  const auto [big, big_text] = list_of(800, 'a');      // some 100 kB
  const auto [other, other_text] = list_of(700, 'b');  // nearly as large
  const auto [small, small_text] = list_of(200, 'c');  // under half of it
  ASSERT_GT(small_text.size(), std::size_t{16} << 10);
  const std::string first = to_text(big);
  const std::string second = to_text(other);
  const std::string third = to_text(small);
  const std::string fourth = to_text(big);
  const std::string tiny = to_text(RankedCandidate{"c", "d"});
  EXPECT_EQ(first, big_text);
  EXPECT_EQ(second, other_text);
  EXPECT_EQ(third, small_text);
  EXPECT_EQ(fourth, big_text);
  EXPECT_EQ(tiny, R"({"candidate_id":"c","root_option_id":"d"})");
}

}  // namespace
}  // namespace pq::json::codec_test
