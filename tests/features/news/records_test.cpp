// The news records as the backend sends them and as the page receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "news/records.hpp"

namespace pq::news {
namespace {

// Reads the text as a T and writes it back. A reader failure comes back as "error: " plus its
// text, so both outcomes are one string that check() can compare with Case::written.
template <class T>
std::string round_trip(const std::string& text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) return "error: " + r.error();
  return json::to_text(*r);
}

// An ordinary case is compared with the whole written text, so key order and explicit nulls count
// as well as values.
struct Case {
  std::string text, written;  // written: the answer, or "error: " and a piece of the reader's text
};

template <class T>
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string out = round_trip<T>(c.text);
    // The prefix picks the comparison: substr(7) cuts off the seven characters of "error: " and
    // the rest is looked for anywhere in the output, so a case needs to name only part of the
    // reader's message.
    if (c.written.rfind("error: ", 0) == 0)
      EXPECT_NE(out.find(c.written.substr(7)), std::string::npos) << c.text << " -> " << out;
    else
      EXPECT_EQ(out, c.written) << c.text;
  }
}

const std::string kGame = R"({"id":"g1","title":"G","main_image":"m.png"})";
const std::string kGameDetail = R"({"id":"g1","title":"G","main_image":"m.png","publisher":{"id":"p","name":"P"}})";

// The tail lands between the game and the closing brace, so it must be empty or begin with a
// comma. The counts are chosen for their range: -1 needs a signed type and 3000000000 does not fit
// a signed 32-bit one, yet both must come back unchanged.
std::string summary(const std::string& tail) {
  return R"({"id":"n1","title":"T","excerpt":"E","cover_image":"","published_at":"2024-01-01T00:00:00Z",)"
         R"("like_count":-1,"dislike_count":2,"comment_count":3000000000,"game":)" +
         kGame + tail + "}";
}

TEST(NewsRecords, SummariesKeepTheirTypeAsGiven) {
  // A missing news_type is written as null, while a missing is_owner is an error. The unknown key
  // publisher is dropped. The array form is read by position, so 1,2,3 become like, dislike and
  // comment counts, and the news_type left off its end becomes null.
  check<GameNewsSummary>({
      {summary(R"(,"is_owner":true)"), summary(R"(,"is_owner":true,"news_type":null)")},
      {summary(R"(,"is_owner":false,"news_type":"patch","publisher":{"id":"p"})"),
       summary(R"(,"is_owner":false,"news_type":"patch")")},
      {summary(""), "error: missing field `is_owner`"},
      {R"({"id":"n","title":"T","excerpt":"E","cover_image":"","published_at":"p","like_count":3.5,)"
       R"("dislike_count":0,"comment_count":0,"game":)" +
           kGame + R"(,"is_owner":true})",
       "error: "},
      {R"(["n","T","E","","p",1,2,3,)" + kGame + ",true]",
       R"({"id":"n","title":"T","excerpt":"E","cover_image":"","published_at":"p","like_count":1,)"
       R"("dislike_count":2,"comment_count":3,"game":)" +
           kGame + R"(,"is_owner":true,"news_type":null})"},
  });
}

TEST(NewsRecords, DetailCommentsAndReactions) {
  const std::string comment = R"({"id":"c1","content":"hi","created_at":"t","user":{"id":"u1","pseudo":"Ann"}})";
  // The tail follows the game here too, with the same comma rule. The game carries a publisher,
  // which has to survive the round trip.
  const auto detail = [&](const std::string& tail) {
    return R"({"id":"n1","title":"T","excerpt":"E","body":"B","cover_image":"c","published_at":"p","like_count":1,)"
           R"("dislike_count":0,"comment_count":1,"game":)" +
           kGameDetail + tail + "}";
  };
  // An absent my_reaction is written as null in its fixed place before is_owner, but comments has
  // no such default and its absence is an error. In the array form only the last element,
  // news_type, is left out of the case that reads.
  check<GameNewsDetail>({
      {detail(R"(,"comments":[],"is_owner":true)"),
       detail(R"(,"comments":[],"my_reaction":null,"is_owner":true,"news_type":null)")},
      {detail(R"(,"comments":[)" + comment + R"(],"my_reaction":null,"is_owner":false,"news_type":"event")"),
       detail(R"(,"comments":[)" + comment + R"(],"my_reaction":null,"is_owner":false,"news_type":"event")")},
      {detail(R"(,"is_owner":true)"), "error: missing field `comments`"},
      {detail(R"(,"comments":null,"is_owner":true)"), "error: "},
      {detail(R"(,"comments":[],"is_owner":null)"), "error: "},
      {R"(["n","T","E","B","c","p",1,0,1,)" + kGameDetail + R"(,[],null,true])",
       R"({"id":"n","title":"T","excerpt":"E","body":"B","cover_image":"c","published_at":"p","like_count":1,)"
       R"("dislike_count":0,"comment_count":1,"game":)" +
           kGameDetail + R"(,"comments":[],"my_reaction":null,"is_owner":true,"news_type":null})"},
      {R"(["n","T","E","B","c","p",1,0,1,)" + kGameDetail + R"(,[],null])", "error: "},
  });
  // The nested comment may be an object or an array by position. Three elements leave out the
  // user, and the error names the four that NewsComment wants.
  check<AddNewsCommentResponse>({
      {R"({"comment":)" + comment + R"(,"x":1})", R"({"comment":)" + comment + "}"},
      {R"({"comment":["c1","hi","t",{"id":"u1","pseudo":"Ann"}]})", R"({"comment":)" + comment + "}"},
      {R"({"comment":["c1","hi","t"]})", "error: struct NewsComment with 4 elements"},
      {R"({"comment":{"id":"c1","content":"hi","created_at":"t","user":{"id":"u1","pseudo":null}}})", "error: "},
  });
  check<DeleteNewsCommentResponse>({
      {R"({"success":false})", R"({"success":false})"},
      {R"({"success":"true"})", "error: "},
      {"null", "error: "},
  });
  // The extra key likes is read past and not written back.
  check<ToggleReactionResponse>({
      {R"({"toggled":false,"likes":3})", R"({"toggled":false})"},
      {R"({})", "error: missing field `toggled`"},
      {R"({"toggled":1})", "error: "},
  });
  // The news inside keeps only its id; the title given with it is dropped.
  check<NewsReactionItem>({
      {R"({"reaction_type":"WOW","news":{"id":"n1","title":"t"}})", R"({"reaction_type":"WOW","news":{"id":"n1"}})"},
      {R"({"reaction_type":null,"news":{"id":"n1"}})", "error: "},
  });
}

}  // namespace
}  // namespace pq::news
