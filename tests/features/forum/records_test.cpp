// The forum records as the backend sends them and as the page receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forum/records.hpp"
#include "news/records.hpp"

namespace pq::forum {
namespace {

// Parsing and writing back in one step lets a single string show which input was accepted and how
// defaults, nulls and key order come out. A failed read is folded into the same string as "error:
// " plus the reader's message, so check() needs only one kind of comparison.
template <class T>
std::string round_trip(const std::string& text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) return "error: " + r.error();
  return json::to_text(*r);
}

struct Case {
  std::string text, written;  // written: the answer, or "error: " and the start of the reader's text
};

// An expectation that starts with "error: " is compared as a prefix, so "error: invalid type"
// accepts whatever detail follows it. Any other expectation must equal the output to the last
// character, key order included.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string out = round_trip<T>(c.text);
    // With start position 0, rfind can match only at index 0, which makes it a starts-with test:
    // it returns 0 or npos.
    if (c.written.rfind("error: ", 0) == 0)
      EXPECT_EQ(out.rfind(c.written, 0), 0u) << c.text << " -> " << out;
    else
      EXPECT_EQ(out, c.written) << c.text;
  }
}

// Ends in a comma, so a further key has to follow it.
const std::string kCard =
    R"("image_url":"i","category":"build","category_label":"Build","category_color":"#abcdef","author":"A",)";
const std::string kCounts = R"("like_count":1,"fire_count":2,"star_count":3,"total_reactions":6,"comment_count":4)";
// The pieces are joined without separators: head has to end in a comma and tail must not. The
// default tail completes a valid card.
std::string card(const std::string& head, const std::string& tail = kCounts) { return "{" + head + kCard + tail + "}"; }
// card() reads kCard and kCounts while this constant is being initialised, so it must stay below
// both. The null avatar sits between author and the counts because that is where the writer puts
// it.
const std::string kWrittenCard = card(R"("id":"c","title":"T",)", R"("author_avatar":null,)" + kCounts);

// Counts are not converted: "1" and 3.0 are type errors, while 2147483648, one above the i32
// maximum of 2147483647, is a value error. The card without a title also lacks comment_count, yet
// the error names title. In the last case the null image_url is reported although later required
// keys are absent too.
TEST(ForumRecords, CreationCards) {
  check<ForumCreationSummary>({
      // No avatar and a null one read alike; an unknown key is dropped.
      {card(R"("id":"c","title":"T",)"), kWrittenCard},
      {card(R"("id":"c","title":"T","game_id":"g","author_avatar":null,)"), kWrittenCard},
      {card(R"("id":"c",)", R"("like_count":1,"fire_count":2,"star_count":3,"total_reactions":6)"),
       "error: missing field `title`"},
      {card(R"("id":"c","title":"T",)",
            R"("like_count":"1","fire_count":2,"star_count":3,"total_reactions":6,"comment_count":4)"),
       "error: invalid type: string \"1\", expected i32"},
      {card(R"("id":"c","title":"T",)",
            R"("like_count":2147483648,"fire_count":2,"star_count":3,"total_reactions":6,"comment_count":4)"),
       "error: invalid value: integer `2147483648`, expected i32"},
      {card(R"("id":"c","title":"T",)",
            R"("like_count":3.0,"fire_count":2,"star_count":3,"total_reactions":6,"comment_count":4)"),
       "error: invalid type: floating point `3.0`, expected i32"},
      {R"({"id":"c","title":"T","image_url":null})", "error: invalid type: null, expected a string"},
  });
  // An empty array is a valid list, but null is not taken as an empty one.
  check<std::vector<ForumCreationSummary>>({{"[]", "[]"}, {"null", "error: invalid type: null, expected a sequence"}});
}

// A record may also arrive as an array of its values in written order. Nothing may be left out
// there, not even a nullable value: the avatar is given as null, and four values instead of five
// are refused.
TEST(ForumRecords, SmallResultsAndComments) {
  check<ForumCreationComment>({
      {R"(["k","A",null,"nice","now"])",
       R"({"id":"k","author":"A","author_avatar":null,"content":"nice","time_label":"now"})"},
      {R"(["k","A",null,"nice"])", "error: invalid length 4, expected struct ForumCreationComment with 5 elements"},
      {R"({"id":"k","author":"A","content":"a","content":"b","time_label":"t"})", "error: duplicate field `content`"},
  });
  // A missing reaction key reads as null, but the array form gets no such default: "[]" fails on
  // its length while "[null]" passes.
  check<ForumReactCreationResult>({
      {"{}", R"({"reaction":null})"},
      {R"({"reaction":"fire"})", R"({"reaction":"fire"})"},
      {"[null]", R"({"reaction":null})"},
      {"[]", "error: invalid length 0, expected struct ForumReactCreationResult with 1 element"},
      {R"({"reaction":5})", "error: invalid type: integer `5`, expected a string"},
      {"null", "error: invalid type: null, expected struct ForumReactCreationResult"},
  });
  check<ForumCreateCreationResult>({{"{}", "error: missing field `id`"}, {R"({"id":7})", "error: invalid type"}});
  // Here option_id is required and must be a string; the extra key x is dropped on the way
  // through.
  check<ForumPollVoteResult>({
      {R"({"option_id":"o","x":1})", R"({"option_id":"o"})"},
      {"[]", "error: invalid length 0, expected struct ForumPollVoteResult with 1 element"},
      {R"({"option_id":7})", "error: invalid type"},
  });
  // The comment body is the one-key content body of news comments.
  EXPECT_EQ(json::to_text(news::AddNewsCommentBody{"hi"}), R"({"content":"hi"})");
}

// Has no braces and no outer commas, so a case can put further keys before or after the lists.
const std::string kLists = R"("events":[],"feed":[],"lfg":[],"members_week":[],"members_all":[],"staff":[])";
// Written order differs from the order in kLists: challenge comes first and profile stands between
// feed and lfg. Inputs with or without those two keys must end in this same text.
const std::string kEmptyTab = R"({"challenge":null,"events":[],"feed":[],"profile":null,"lfg":[],)"
                              R"("members_week":[],"members_all":[],"staff":[],"is_owned":false})";

// Keys match by exact case, so "Events" counts as unknown and events as missing. Where feed and
// staff are both absent, feed is the one named. The array form needs all nine values, including
// the nulls for challenge and profile.
TEST(ForumRecords, CommunityTab) {
  // A complete member, placed first so that the failure comes from the second element. That one
  // lacks avatar and rank, and only rank is an error.
  const std::string member = R"({"name":"M","avatar":null,"rep":1,"rep_label":"1","rank":1,"status_color":"red"})";
  check<ForumCommunityTab>({
      {"{" + kLists + R"(,"is_owned":false,"season":3})", kEmptyTab},
      {R"({"challenge":null,)" + kLists + R"(,"is_owned":false})", kEmptyTab},
      {"{" + kLists + "}", "error: missing field `is_owned`"},
      {R"({"events":[],"lfg":[],"members_week":[],"members_all":[],"is_owned":true})", "error: missing field `feed`"},
      {R"({"events":null})", "error: invalid type: null, expected a sequence"},
      {R"({"Events":[],"feed":[],"lfg":[],"members_week":[],"members_all":[],"staff":[],"is_owned":true})",
       "error: missing field `events`"},
      {R"({"lfg":[],"lfg":[]})", "error: duplicate field `lfg`"},
      {R"({"events":[],"feed":[],"lfg":[],"members_week":[],"members_all":[)" + member +
           R"(,{"name":"N","rep":1,"rep_label":"1","status_color":"red"}],"staff":[],"is_owned":true})",
       "error: missing field `rank`"},
      {"[null,[],[],null,[],[],[],[],false]", kEmptyTab},
      {"[null,[],[],null,[],[],[],[]]", "error: invalid length 8, expected struct ForumCommunityTab with 9 elements"},
  });
  check<ForumLfgJoinResult>(
      {{R"({"joined":true,"slots_filled":3,"slots_label":"3/4"})",
        R"({"joined":true,"slots_filled":3,"slots_label":"3/4"})"},
       {"[true,3]", "error: invalid length 2, expected struct ForumLfgJoinResult with 3 elements"}});
  // A missing avatar is filled in as null, but badges has no default and must be sent even when
  // the list is empty.
  check<ForumCommunityProfile>({
      {R"({"name":"N","level":3,"xp_current":1,"xp_target":2,"xp_label":"1/2","level_progress_pct":50,"badges":[]})",
       R"({"name":"N","avatar":null,"level":3,"xp_current":1,"xp_target":2,"xp_label":"1/2",)"
       R"("level_progress_pct":50,"badges":[]})"},
      {R"({"name":"N","level":3,"xp_current":1,"xp_target":2,"xp_label":"1/2","level_progress_pct":50})",
       "error: missing field `badges`"},
  });
}

TEST(ForumRecords, OfficialTabAndThreads) {
  const std::string roadmap = R"("roadmap":{"done":["a"],"in_progress":[],"planned":[]})";
  // Without patch and poll the tab still reads, and both are written as null. The default for
  // highlights covers only a missing key: an explicit null is a type error. A null roadmap is
  // refused as well.
  check<ForumOfficialTab>({
      {"{" + roadmap + R"(,"issues":[]})", R"({"patch":null,"poll":null,)" + roadmap + R"(,"issues":[]})"},
      // Highlights default to none; the poll's own vote may be absent.
      {R"({"patch":{"id":"u","version":"1.2","title":"T","date":"d","changelog":"C"},"poll":{"id":"p",)"
       R"("question":"Q","total_votes":0,"options":[{"id":"o","label":"L","vote_count":0,"pct":0}]},)" +
           roadmap + R"(,"issues":[]})",
       R"({"patch":{"id":"u","version":"1.2","title":"T","date":"d","changelog":"C","highlights":[]},)"
       R"("poll":{"id":"p","question":"Q","total_votes":0,"user_option_id":null,"options":[{"id":"o","label":"L",)"
       R"("vote_count":0,"pct":0}]},)" +
           roadmap + R"(,"issues":[]})"},
      {R"({"patch":{"id":"u","version":"1","title":"T","date":"d","changelog":"C","highlights":null},)" + roadmap +
           R"(,"issues":[]})",
       "error: invalid type: null, expected a sequence"},
      {R"({"roadmap":null,"issues":[]})", "error: invalid type: null"},
  });
  // Ends in a comma so that the views pair fits between head and tail. The expected text cannot
  // reuse tail, since the writer inserts author_avatar and author_role as nulls after author_id.
  const std::string head = R"("id":"t","title":"T","excerpt":"E","tags":["x"],"pinned":true,"replies":2,)";
  const std::string tail = R"("last_activity_at":"a","last_activity_label":"l","author":"A","author_id":"u",)"
                           R"("category_slug":"s","category_label":"L","category_color":"#010203")";
  check<ForumThreadSummary>({
      // views and view_count are two fields.
      {"{" + head + R"("views":"1.2k","view_count":1200,)" + tail + "}",
       "{" + head +
           R"("views":"1.2k","view_count":1200,"last_activity_at":"a","last_activity_label":"l",)"
           R"("author":"A","author_id":"u","author_avatar":null,"author_role":null,"category_slug":"s",)"
           R"("category_label":"L","category_color":"#010203"})"},
      {"{" + head + R"("views":1200,"view_count":1200,)" + tail + "}", "error: invalid type: integer `1200`"},
  });
  // A missing thread_count becomes 0 and a missing last_activity_at becomes null. An explicit null
  // for thread_count is refused, and that error is reported although title is missing too.
  check<ForumGameSummary>({
      {R"({"game_id":"g","title":"G","cover_image":"c","member_count":1,"posts_today":0,"online_count":0,)"
       R"("is_following":false,"is_owned":true})",
       R"({"game_id":"g","title":"G","cover_image":"c","member_count":1,"posts_today":0,"online_count":0,)"
       R"("thread_count":0,"last_activity_at":null,"is_following":false,"is_owned":true})"},
      {R"({"game_id":"g","thread_count":null})", "error: invalid type: null"},
  });
}

}  // namespace
}  // namespace pq::forum
