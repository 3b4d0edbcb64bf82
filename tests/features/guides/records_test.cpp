// The guide records as the backend sends them and as the page receives them,
// and the editor's inputs as the page sends them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guides/records.hpp"
#include "json/reader.hpp"

namespace pq::guides {
namespace {

// Reads the text as T and writes the record back, so one string comparison covers both the reader
// and the writer. A failed read returns "error: " plus the reader's text in place of JSON. The
// records here are written as objects, which start with a brace, so an error can't be mistaken for
// an answer.
template <class T>
std::string round_trip(const std::string& text) {
  auto r = json::from_text<T>(text);
  // The result holds either a record or an error, so this test has to come before the dereference
  // below.
  if (!r.ok()) return "error: " + r.error();
  return json::to_text(*r);
}

struct Case {
  std::string text, written;  // written: the answer, or "error: " and the start of the reader's text
};

// T can't be deduced from the cases, so the caller names it and passes the rows as a braced list.
// The EXPECT checks let the remaining rows run after a mismatch, and the printed input text tells
// which row failed.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string out = round_trip<T>(c.text);
    // rfind with position 0 tries only the start of the string, which makes it a prefix test.
    // Errors are compared by prefix: "error: invalid type" accepts whatever type the reader names
    // after it. Written records must match to the byte, key order included.
    if (c.written.rfind("error: ", 0) == 0)
      EXPECT_EQ(out.rfind(c.written, 0), 0u) << c.text << " -> " << out;
    else
      EXPECT_EQ(out, c.written) << c.text;
  }
}

TEST(GuideRecords, EveryBlockKindKeepsOnlyItsFields) {
  // Keys may arrive in any order but leave in the record's own: the tip row goes in as items,
  // text, title, t and comes out as t, text, title, items. An optional field that is null or
  // absent is left out, while an empty list stays. An array fills the fields by position, so
  // ["p","x"] sets t and text; only t is required, which is why [] fails with length 0.
  check<GuideBlock>({
      {R"({"t":"p","text":"Hi","items":null})", R"({"t":"p","text":"Hi"})"},
      {R"({"t":"h3","text":"Sub"})", R"({"t":"h3","text":"Sub"})"},
      {R"({"t":"steps","items":["a","b"]})", R"({"t":"steps","items":["a","b"]})"},
      {R"({"t":"list","items":[]})", R"({"t":"list","items":[]})"},
      {R"({"items":["x"],"text":"T","title":"Tip","t":"tip"})",
       R"({"t":"tip","text":"T","title":"Tip","items":["x"]})"},
      {R"({"t":"spoiler","title":"S","text":"hidden"})", R"({"t":"spoiler","text":"hidden","title":"S"})"},
      {R"({"t":"gallery","images":[{"src":"x"},{"src":"y","caption":"c"}],"caption":"G"})",
       R"({"t":"gallery","caption":"G","images":[{"src":"x"},{"src":"y","caption":"c"}]})"},
      {R"({"t":"video","provider":"youtube","videoId":"abc_-1","caption":null})",
       R"({"t":"video","provider":"youtube","videoId":"abc_-1"})"},
      {R"({"t":"table","head":["A"],"rows":[["a","b"],[]]})", R"({"t":"table","head":["A"],"rows":[["a","b"],[]]})"},
      {R"({"t":"keys","title":"K","binds":[{"keys":[],"action":"jump"}]})",
       R"({"t":"keys","title":"K","binds":[{"keys":[],"action":"jump"}]})"},
      {R"({"t":"checklist","title":"C","items":["one"]})", R"({"t":"checklist","title":"C","items":["one"]})"},
      {R"({"t":"figure","seed":"s","caption":"F"})", R"({"t":"figure","seed":"s","caption":"F"})"},
      // A kind the page does not render is carried unchanged.
      {R"({"t":"quote","text":"q"})", R"({"t":"quote","text":"q"})"},
      {R"(["p","x"])", R"({"t":"p","text":"x"})"},
      {R"({"text":"x"})", "error: missing field `t`"},
      {"[]", "error: invalid length 0, expected struct GuideBlock with 12 elements"},
      {R"({"t":"list","items":["a",null]})", "error: invalid type: null, expected a string"},
      {R"({"t":"table","rows":[null]})", "error: invalid type: null, expected a sequence"},
      {R"({"t":"keys","binds":[{"keys":["A"]}]})", "error: missing field `action`"},
      {R"({"t":"gallery","images":[{"caption":"c"}]})", "error: missing field `src`"},
  });
  // The update body's keys come out sorted, nested blocks included.
  GuideBlock table{"table"};
  table.head = std::vector<std::string>{"A"};
  // Cells are strings, so the row holds "1" and not the number 1; the reader case with a null row
  // shows that rows can't be null either.
  table.rows = std::vector<std::vector<std::string>>{{"1"}};
  EXPECT_EQ(json::to_text(table), R"({"t":"table","head":["A"],"rows":[["1"]]})");
  // The same record gives different bytes on the two paths: to_text alone keeps field order with t
  // first, while going through build_value puts head and rows before t. An expected string for one
  // path therefore can't be reused for the other.
  EXPECT_EQ(json::to_text(json::build_value(table)), R"({"head":["A"],"rows":[["1"]],"t":"table"})");
}

// Ends in a comma so that a body can follow directly. It leaves out featured and avatar, which the
// expected text then shows as false and null.
const std::string kHead = R"("id":"g1","category":"Walkthrough","difficulty":"Easy","title":"T","author":"A",)";
// Has no trailing comma, so whatever is appended must bring its own. It holds the required fields
// that the head lacks and leaves out writingVersion, isMine, authorIsDev, saved and helpful, so
// that their defaults show.
const std::string kBody = R"("cover":"c","rating":4,"votes":-3,"views":10,"readTime":5,"updated":"today",)"
                          R"("summary":"S","sections":[],"status":"draft")";
// The full record written for the head and body above, all 21 fields in order. Unlike a block, a
// guide writes its empty optionals as null instead of dropping them, and the integer rating 4
// comes back as 4.0.
const std::string kWritten = R"({"id":"g1","featured":false,"category":"Walkthrough","difficulty":"Easy",)"
                             R"("title":"T","author":"A","avatar":null,"cover":"c","rating":4.0,"votes":-3,)"
                             R"("views":10,"readTime":5,"updated":"today","writingVersion":"","summary":"S",)"
                             R"("sections":[],"status":"draft","isMine":false,"authorIsDev":false,"saved":false,)"
                             R"("helpful":null})";

// Joins the head, a body and optional extra members into one object. The extra text starts with a
// comma, as in ,"helpful":true, and a test that needs one bad field passes a whole body of its
// own, because a second copy of a key would be a duplicate error.
std::string guide(const std::string& extra, const std::string& body = kBody) {
  return "{" + kHead + body + extra + "}";
}

TEST(GuideRecords, GuideDefaultsNumbersAndNulls) {
  // Gives the expected text with one member changed, so a row shows only its difference from the
  // default record.
  auto written_with = [](const std::string& from, const std::string& to) {
    std::string w = kWritten;
    // The searched text must occur in kWritten exactly as written: find would otherwise return
    // npos and replace would throw std::out_of_range.
    w.replace(w.find(from), from.size(), to);
    return w;
  };
  // A default covers an absent key, not a null one, so isMine and writingVersion reject null while
  // avatar and helpful accept it. An unknown read_time is ignored beside readTime but does not
  // stand in for it. Votes are 32-bit: 2147483648 is one too many, and 12.0 is refused although it
  // is whole. In array form 17 elements reach status, the last required field, and the other four
  // take defaults; 16 elements stop short of it.
  check<Guide>({
      {guide(""), kWritten},
      {guide(R"(,"helpful":null,"avatar":null,"read_time":9)"), kWritten},
      {guide(R"(,"helpful":true)"), written_with(R"("helpful":null)", R"("helpful":true)")},
      {guide(R"(,"isMine":null)"), "error: invalid type: null, expected a boolean"},
      {guide(R"(,"writingVersion":null)"), "error: invalid type: null, expected a string"},
      {guide("", R"("cover":"c","rating":3.7,"votes":-3,"views":10,"readTime":5,"updated":"today",)"
                 R"("summary":"S","sections":[],"status":"draft")"),
       written_with(R"("rating":4.0)", R"("rating":3.7)")},
      {guide("", R"("cover":"c","rating":4,"votes":12.0,"views":10,"readTime":5,"updated":"today","summary":"S",)"
                 R"("sections":[],"status":"draft")"),
       "error: invalid type: floating point `12.0`, expected i32"},
      {guide("", R"("cover":"c","rating":4,"votes":2147483648,"views":10,"readTime":5,"updated":"today",)"
                 R"("summary":"S","sections":[],"status":"draft")"),
       "error: invalid value: integer `2147483648`, expected i32"},
      {guide("", R"("cover":"c","rating":4,"votes":1,"views":10,"read_time":5,"updated":"today","summary":"S",)"
                 R"("sections":[],"status":"draft")"),
       "error: missing field `readTime`"},
      {R"({"title":"a","title":"b"})", "error: duplicate field `title`"},
      {R"(["g1",true,"Walkthrough","Easy","T","A",null,"c",4.5,3,10,5,"today","1.7","S",[],"draft"])",
       R"({"id":"g1","featured":true,"category":"Walkthrough","difficulty":"Easy","title":"T","author":"A",)"
       R"("avatar":null,"cover":"c","rating":4.5,"votes":3,"views":10,"readTime":5,"updated":"today",)"
       R"("writingVersion":"1.7","summary":"S","sections":[],"status":"draft","isMine":false,"authorIsDev":false,)"
       R"("saved":false,"helpful":null})"},
      {R"(["g1",true,"Walkthrough","Easy","T","A",null,"c",4.5,3,10,5,"today","1.7","S",[]])",
       "error: invalid length 16, expected struct Guide with 21 elements"},
  });
  // 1e39 lies above the largest 32-bit float, about 3.4e38. The read still succeeds, and since
  // JSON has no way to write infinity, the rating goes out as null.
  auto infinite = json::from_text<Guide>(
      guide("", R"("cover":"c","rating":1e39,"votes":0,"views":0,"readTime":1,"updated":"u","summary":"S",)"
                R"("sections":[],"status":"draft")"));
  // An ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(infinite.ok()) << infinite.error();
  EXPECT_NE(json::to_text(*infinite).find(R"("rating":null)"), std::string::npos);
}

TEST(GuideRecords, SmallAnswersPopularAndDetail) {
  // Only helpful may be missing, in both forms: an array of two elements is enough, and the answer
  // still carries "helpful":null. One element fails because saved has no default.
  check<GuideUserState>({
      {R"({"id":"g","saved":true})", R"({"id":"g","saved":true,"helpful":null})"},
      {R"(["g",false])", R"({"id":"g","saved":false,"helpful":null})"},
      {R"(["g"])", "error: invalid length 1, expected struct GuideUserState with 3 elements"},
      {R"({"id":"g","helpful":true})", "error: missing field `saved`"},
  });
  // Views may be negative but must be a whole 32-bit number. The two refusals differ in kind: 3.0
  // has the wrong type, while 2147483648 has the right type and a value out of range.
  check<GuideViewResult>({
      {R"({"id":"g","views":-1})", R"({"id":"g","views":-1})"},
      {R"({"id":"g","views":3.0})", "error: invalid type"},
      {R"({"id":"g","views":2147483648})", "error: invalid value"},
  });
  check<GuideImageUpload>({
      {R"({"key":"k","url":"u","size":3})", R"({"key":"k","url":"u"})"},
      {R"(["k","u"])", R"({"key":"k","url":"u"})"},
      {R"(["k"])", "error: invalid length 1, expected struct GuideImageUpload with 2 elements"},
  });
  // An id is not converted from a number, so 3 is refused as a type error.
  check<GuideDeleted>({{"{}", "error: missing field `id`"}, {R"({"id":3})", "error: invalid type"}});
  // The entry is already in written order, so the same text serves as input and as expected
  // output. Its views_7d is the largest 32-bit value, which has to pass unchanged.
  const std::string entry =
      R"({"id":"p","title":"T","author":"A","views_7d":2147483647,"game_id":"g","game_title":"G"})";
  // A fault in a nested entry fails the whole response, with the entry's own message. The entry
  // with two ids also lacks a title, yet the duplicate is named, because it is met while the keys
  // are still being read. A null list is an error and is not taken as an empty one.
  check<PopularGuidesResponse>({
      {R"({"guides":[],"page":1})", R"({"guides":[]})"},
      {R"({"guides":[)" + entry + "]}", R"({"guides":[)" + entry + "]}"},
      {R"({"guides":[["p","T","A",-1,"g","G"]]})",
       R"({"guides":[{"id":"p","title":"T","author":"A","views_7d":-1,"game_id":"g","game_title":"G"}]})"},
      {"{}", "error: missing field `guides`"},
      {R"({"guides":null})", "error: invalid type: null"},
      {R"({"guides":[{"id":"p","title":"T","author":"A","views_7d":1,"game_id":"g"}]})",
       "error: missing field `game_title`"},
      {R"({"guides":[["p","T","A",1,"g"]]})", "error: invalid length 5, expected struct PopularGuide with 6 elements"},
      {R"({"guides":[{"id":"p","id":"q"}]})", "error: duplicate field `id`"},
      {R"({"guides":[{"id":"p","title":"T","author":"A","views_7d":"12","game_id":"g","game_title":"G"}]})",
       "error: invalid type"},
  });
  // The forms can be mixed: here the outer record comes as an array and its section as an object,
  // and both are written back as objects.
  check<GuideDetail>({
      {R"(["g",[{"id":"s","title":"S","blocks":[]}]])",
       R"({"id":"g","sections":[{"id":"s","title":"S","blocks":[]}]})"},
      {R"(["g"])", "error: invalid length 1, expected struct GuideDetail with 2 elements"},
      {R"({"id":"g"})", "error: missing field `sections`"},
  });
}

// The editor's inputs come as parsed payload values.
template <class T>
std::string from_payload(const std::string& text) {
  // Reading goes through a parsed value and not straight from text to record, so there are two
  // places to fail: text that isn't JSON stops here, and a payload of the wrong shape stops at
  // from_value.
  auto value = json::parse(text);
  if (!value.ok()) return "error: " + value.error();
  auto out = json::from_value<T>(*value);
  if (!out.ok()) return "error: " + out.error();
  // Writes through build_value, which sorts the keys; the expected bodies below are therefore in
  // alphabetical order.
  return json::to_text(json::build_value(*out));
}

TEST(GuideRecords, EditorInputsAsTheBackendReceivesThem) {
  struct InputCase {
    // True reads the payload as CreateGuideInput, false as UpdateGuideInput.
    bool create;
    std::string payload, body;
  };
  // A new guide needs game_id, title, category and difficulty, so an array of four passes and one
  // of three fails. An update needs nothing, and {} stays {}. In both, null and absent fields are
  // left out of the body while empty strings and empty lists are kept, so an update with
  // "summary":"" still sends the summary. An empty title passes too: the records check types, not
  // content.
  const InputCase cases[] = {
      {true, R"({"game_id":"g","title":"","category":"c","difficulty":"Easy"})",
       R"({"category":"c","difficulty":"Easy","game_id":"g","title":""})"},
      {true, R"({"game_id":"g","title":"T","category":"c","difficulty":"d","summary":null,"x":[1]})",
       R"({"category":"c","difficulty":"d","game_id":"g","title":"T"})"},
      {true, R"({"title":"T","category":"c"})", "error: missing field `game_id`"},
      {true, R"({"title":5})", "error: invalid type: integer `5`, expected a string"},
      {true, R"(["g","T","c"])", "error: invalid length 3, expected struct CreateGuideInput with 6 elements"},
      {true, R"(["g","T","c","d"])", R"({"category":"c","difficulty":"d","game_id":"g","title":"T"})"},
      {false, "{}", "{}"},
      {false, R"({"summary":"","sections":[],"cover_image":null})", R"({"sections":[],"summary":""})"},
      {false, R"({"sections":{}})", "error: invalid type: map, expected a sequence"},
      {false, R"({"cover_image":{}})", "error: invalid type: map, expected a string"},
      {false, R"({"sections":[{"id":"s","title":"S","blocks":[{"t":"gallery","images":[{"caption":"c"}]}]}]})",
       "error: missing field `src`"},
      {false, R"({"sections":[{"id":"s","title":"S","blocks":[{"t":"table","rows":[["a",1]]}]}]})",
       "error: invalid type: integer `1`, expected a string"},
      // Of two wrong values the first in key order is named.
      {false, R"({"title":1,"category":2})", "error: invalid type: integer `2`, expected a string"},
      {false, R"({"sections":[{"id":"s","title":"S","blocks":[{"t":"p","text":"x"}]}]})",
       R"({"sections":[{"blocks":[{"t":"p","text":"x"}],"id":"s","title":"S"}]})"},
  };
  for (const InputCase& c : cases) {
    // The record type is a template argument fixed at compile time, so the flag chooses between
    // two instantiations.
    const std::string out =
        c.create ? from_payload<CreateGuideInput>(c.payload) : from_payload<UpdateGuideInput>(c.payload);
    if (c.body.rfind("error: ", 0) == 0)
      EXPECT_EQ(out.rfind(c.body, 0), 0u) << c.payload << " -> " << out;
    else
      EXPECT_EQ(out, c.body) << c.payload;
  }
  // A default HelpfulBody still writes its key with null, whereas the guide inputs above drop an
  // empty field.
  EXPECT_EQ(json::to_text(json::build_value(HelpfulBody{})), R"({"helpful":null})");
}

}  // namespace
}  // namespace pq::guides
