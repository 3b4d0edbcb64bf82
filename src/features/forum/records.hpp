/*
 * Ties plain data records to the JSON of the forum's requests and answers. Each struct holds the
 * values, and its json_describe overload maps JSON keys to the members; the macros at the end then
 * declare the codecs and the binding shapes by type. The functions in forum_commands.cpp name
 * these records as answer types and fill the body records by position before posting them. A new
 * field has to be added to the struct and to its descriptor, and a new nested record needs a
 * descriptor and declarations of its own.
 */
#pragma once
// A game's forum as the backend sends it: the cards of followed and found
// forums, the overview with its categories, thread lists and threads with
// their posts, the official and community tabs, the gallery of creations,
// and the bodies of the requests that write to the forum. Every answer goes
// to the page as it came, unknown keys dropped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::forum {

using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Overview, threads and posts

struct ForumGameSummary {
  // The value that the commands about one game take as their game_id argument.
  std::string game_id;
  std::string title;
  std::string cover_image;
  std::int32_t member_count = 0;
  std::int32_t posts_today = 0;
  std::int32_t online_count = 0;
  // The one count here that its descriptor calls defaulted and not required, so a 0 can mean no
  // threads or a number that was not sent.
  std::int32_t thread_count = 0;
  // Optional here, while ForumThreadSummary requires its own last_activity_at: a listed forum may
  // come without a time.
  OptText last_activity_at;
  bool is_following = false;
  bool is_owned = false;
};

// `id` and `slug` are two separate handles. A thread is created with a category_id, while a
// ForumThreadSummary names its category by category_slug, so both are needed to get from a listed
// thread to the id used for creating one.
struct ForumCategory {
  std::string id;
  std::string slug;
  std::string label;
  // Passed on as text and not parsed; the same goes for the other colour fields in this header.
  std::string color;
  std::int32_t thread_count = 0;
};

// Repeats most of ForumGameSummary without thread_count and last_activity_at, and adds can_post
// and the categories. The two are separate records with separate descriptors, so a change to a
// shared field has to be made in both.
struct ForumOverview {
  std::string game_id;
  std::string title;
  std::string cover_image;
  std::int32_t member_count = 0;
  std::int32_t posts_today = 0;
  std::int32_t online_count = 0;
  bool is_following = false;
  bool is_owned = false;
  // Decided by the backend and only carried here: create_thread and create_post do not look at it
  // before they send.
  bool can_post = false;
  std::vector<ForumCategory> categories;
};

// A row of a thread list. It has an excerpt in place of the posts, which come with
// ForumThreadDetail.
struct ForumThreadSummary {
  std::string id;
  std::string title;
  std::string excerpt;
  Texts tags;
  bool pinned = false;
  // ForumThreadDetail calls its number reply_count. Each descriptor uses its own spelling as the
  // key, so the two cannot be given one name without a matching change in the backend's answer.
  std::int32_t replies = 0;
  // A text beside the number view_count. Neither is worked out from the other here. Sorting has to
  // use view_count, because as texts "9" comes after "10".
  std::string views;
  std::int32_t view_count = 0;
  std::string last_activity_at;
  // A finished text beside the time in last_activity_at. Nothing here works it out again, so it
  // stays as it was when the answer was made.
  std::string last_activity_label;
  std::string author;
  std::string author_id;
  // An author may come without an avatar or a role; test both for a value before use.
  OptText author_avatar;
  OptText author_role;
  std::string category_slug;
  std::string category_label;
  std::string category_color;
};

struct ForumPost {
  std::string id;
  // Sent with the post and not derived from its place in ForumThreadDetail::posts, nor compared
  // with it. Use this number and not the index when a post is referred to.
  std::int32_t post_number = 0;
  std::string body;
  std::string created_at;
  std::string time_label;
  bool is_op = false;
  std::string author_id;
  std::string author_pseudo;
  OptText author_avatar;
  OptText author_role;
  std::int32_t post_count = 0;
  std::string post_count_label;
  // toggle_like answers with `liked` alone, so this count is out of date after a toggle until the
  // thread is read again or the page adjusts it: 4 likes with liked_by_me false become 5 by
  // reckoning when the answer says liked.
  std::int32_t like_count = 0;
  bool liked_by_me = false;
};

// Holds the thread and its posts in one answer. Unlike ForumThreadSummary it has no category_slug
// and no author_id of its own; an author's id is found in the posts.
struct ForumThreadDetail {
  std::string id;
  std::string game_id;
  std::string title;
  bool pinned = false;
  std::int32_t reply_count = 0;
  std::int32_t view_count = 0;
  std::string category_label;
  std::string category_color;
  std::string author_pseudo;
  OptText author_avatar;
  std::vector<ForumPost> posts;
};

// Only the id comes back. The thread itself is read with get_forum_thread, which takes this value
// as its thread_id.
struct ForumCreateThreadResult {
  std::string thread_id;
};

// Brings neither the post's number nor its time label; those are there once the thread is read
// again.
struct ForumCreatePostResult {
  std::string post_id;
};

// The state after the toggle and not a sign of success: false is a normal answer, while a failed
// call arrives as the error of the ApiResult around this record.
struct ForumLikeResult {
  bool liked = false;
};

struct ForumFollowResult {
  bool is_following = false;
};

// `tags` not given goes out as null, an empty list as [].
struct CreateThreadBody {
  std::string title;
  std::string category_id;
  std::string body;
  std::optional<Texts> tags;
};

// Holds the text alone; the thread it belongs to is named in the request path.
struct CreatePostBody {
  std::string body;
};

// ---------------------------------------------------------------------------
// The official tab

struct ForumPatchNote {
  std::string id;
  std::string version;
  std::string title;
  std::string date;
  std::string changelog;
  // Described as defaulted, so an answer may leave it out. The list is then empty, which cannot be
  // told from a [] that was sent.
  Texts highlights;
};

struct ForumPollOption {
  std::string id;
  std::string label;
  std::int32_t vote_count = 0;
  // A whole number taken from the backend and not worked out from vote_count and total_votes. One
  // vote of three is 33.33 percent, which an int32 cannot hold, so the shares need not add up to
  // 100: three options with one vote each, cut to 33, give 99.
  std::int32_t pct = 0;
};

struct ForumPoll {
  std::string id;
  std::string question;
  std::int32_t total_votes = 0;
  // Has no value when the answer names no option for the user. When set, it is to be matched with
  // the `id` of an entry in `options`; nothing here checks that such an entry exists.
  OptText user_option_id;
  std::vector<ForumPollOption> options;
};

// The descriptor requires all three lists, so a stage without entries is sent as [] and not left
// out.
struct ForumRoadmap {
  Texts done;
  Texts in_progress;
  Texts planned;
};

struct ForumKnownIssue {
  std::string id;
  std::string label;
  // status and status_key are two texts that both come from the backend. No set of allowed values
  // is enforced for either, so code that chooses by one of them needs a fallback for a value it
  // does not know.
  std::string status;
  std::string status_key;
  std::string color;
};

// patch and poll may each be absent without making the tab unreadable, whereas roadmap and issues
// have to be there, if only with empty lists.
struct ForumOfficialTab {
  std::optional<ForumPatchNote> patch;
  std::optional<ForumPoll> poll;
  ForumRoadmap roadmap;
  std::vector<ForumKnownIssue> issues;
};

// Takes the `id` of a ForumPollOption. The game stands in the request path, and the `id` of the
// ForumPoll is not sent at all.
struct PollVoteBody {
  std::string option_id;
};

// Names the option and brings no counts, so the vote_count, pct and total_votes read before the
// vote are out of date until the official tab is read again.
struct ForumPollVoteResult {
  std::string option_id;
};

// ---------------------------------------------------------------------------
// The community tab

// A figure of the community tab's header; no answer carries one yet.
struct ForumStatCard {
  std::string label;
  std::string value;
  std::string accent;
};

struct ForumStaffMember {
  std::string name;
  OptText avatar;
  std::string role;
  std::string role_label;
  std::string title;
  std::string status_color;
};

struct ForumCommunityChallenge {
  std::string title;
  std::string reward;
  // Sent beside the two progress numbers and not computed from them, so a target of 0 leads to no
  // division here. A progress of 30 out of 40 corresponds to 75, but an answer that says otherwise
  // is passed on unchanged.
  std::int32_t pct = 0;
  std::int32_t progress_current = 0;
  std::int32_t progress_target = 0;
  std::string progress_label;
  // A text fixed when the answer was made. No end time comes with it, so a running countdown
  // cannot be built from this record.
  std::string time_left;
};

struct ForumCommunityEvent {
  std::string id;
  // day and month are texts and no year comes with them, so the events cannot be reliably put in
  // date order from these fields; keep the order of the list.
  std::string day;
  std::string month;
  std::string title;
  std::string meta;
  std::int32_t signup_count = 0;
  bool joined = false;
};

// Has the same two fields as ForumCommunityEvent, so the event shown can be updated in place from
// the answer, without reading the community tab again.
struct ForumEventSignupResult {
  bool joined = false;
  std::int32_t signup_count = 0;
};

// Carries no ids: a feed entry can be shown, but its author or target cannot be looked up by id
// from it.
struct ForumActivityItem {
  std::string author;
  OptText author_avatar;
  std::string action;
  std::string target;
  std::string target_color;
  std::string time_label;
};

struct ForumCommunityProfile {
  std::string name;
  OptText avatar;
  std::int32_t level = 0;
  std::int32_t xp_current = 0;
  std::int32_t xp_target = 0;
  std::string xp_label;
  // Carried beside xp_current and xp_target without being checked against them or held between 0
  // and 100; a progress bar drawn from it has to limit the value itself.
  std::int32_t level_progress_pct = 0;
  Texts badges;
};

// The slots come as a text alone. The number of filled ones is found only in ForumLfgJoinResult.
struct ForumLfgPost {
  std::string id;
  std::string title;
  std::string meta;
  std::string slots_label;
  bool joined = false;
};

// slots_label and `joined` can replace the same fields of the ForumLfgPost that was toggled;
// slots_filled has no counterpart there.
struct ForumLfgJoinResult {
  bool joined = false;
  std::int32_t slots_filled = 0;
  std::string slots_label;
};

struct ForumLeaderboardMember {
  std::string name;
  OptText avatar;
  std::int32_t rep = 0;
  std::string rep_label;
  // Sent with the member, so ties and gaps in the ranking are the backend's decision. Do not
  // replace it by the position in the list.
  std::int32_t rank = 0;
  std::string status_color;
};

// challenge and profile are optional; the lists are required, and one without entries comes as [].
// members_week and members_all are two separate lists of the same record, so a member may be in
// both with a different rank and rep.
struct ForumCommunityTab {
  std::optional<ForumCommunityChallenge> challenge;
  std::vector<ForumCommunityEvent> events;
  std::vector<ForumActivityItem> feed;
  std::optional<ForumCommunityProfile> profile;
  std::vector<ForumLfgPost> lfg;
  std::vector<ForumLeaderboardMember> members_week;
  std::vector<ForumLeaderboardMember> members_all;
  std::vector<ForumStaffMember> staff;
  bool is_owned = false;
};

// ---------------------------------------------------------------------------
// Creations

struct ForumCreationSummary {
  std::string id;
  std::string title;
  std::string image_url;
  std::string category;
  std::string category_label;
  std::string category_color;
  std::string author;
  OptText author_avatar;
  std::int32_t like_count = 0;
  std::int32_t fire_count = 0;
  std::int32_t star_count = 0;
  // Taken as sent: 3 likes, 2 fires and 1 star would make 6, but nothing here compares the sum.
  // ForumCreationDetail has no such field, so a total for it has to be added up from its three
  // counts.
  std::int32_t total_reactions = 0;
  std::int32_t comment_count = 0;
};

// Used in two places, as an entry of ForumCreationDetail::comments and as the answer to
// comment_creation. A field made required here must therefore be present in both answers.
struct ForumCreationComment {
  std::string id;
  std::string author;
  OptText author_avatar;
  std::string content;
  std::string time_label;
};

// Adds game_id, my_reaction and the comments to what ForumCreationSummary holds, and lacks its
// total_reactions and comment_count. The number of comments received is the size of `comments`.
struct ForumCreationDetail {
  std::string id;
  std::string game_id;
  std::string title;
  std::string image_url;
  std::string category;
  std::string category_label;
  std::string category_color;
  std::string author;
  OptText author_avatar;
  std::int32_t like_count = 0;
  std::int32_t fire_count = 0;
  std::int32_t star_count = 0;
  // After a call of react_creation, the answer's `reaction`, which is optional too, is the value
  // to put here. The three counts are not part of that answer.
  OptText my_reaction;
  std::vector<ForumCreationComment> comments;
};

// The value that get_forum_creation takes as creation_id to read the new entry.
struct ForumCreateCreationResult {
  std::string id;
};

// An answer without a reaction is valid and must not be taken for a failed call; failures arrive
// through the ApiResult.
struct ForumReactCreationResult {
  OptText reaction;
};

// create_creation fills this record by position and all three members are strings, so reordering
// them would compile and still send, for example, the image's address as the category. Change both
// places together.
struct CreateCreationBody {
  std::string title;
  std::string image_url;
  std::string category;
};

struct CreationReactBody {
  std::string type;
};

// POST "/forum/creations/{}/comments": {"content": ...}.
struct CreationCommentBody {
  std::string content;
};

// ---------------------------------------------------------------------------
// Descriptors

constexpr auto json_describe(json::Of<ForumGameSummary>) {
  using R = ForumGameSummary;
  // The overload is chosen by its json::Of tag, and argument-dependent lookup finds it because the
  // record lies in this namespace; moved out of pq::forum, it would no longer be found that way.
  // The first text names the type, and each entry ties a JSON key to a member pointer. The
  // compiler therefore notices a member that does not exist, but not a mistyped key.
  return json::record<R>(
      "ForumGameSummary", json::required("game_id", &R::game_id), json::required("title", &R::title),
      json::required("cover_image", &R::cover_image), json::required("member_count", &R::member_count),
      json::required("posts_today", &R::posts_today), json::required("online_count", &R::online_count),
      json::defaulted("thread_count", &R::thread_count), json::optional("last_activity_at", &R::last_activity_at),
      json::required("is_following", &R::is_following), json::required("is_owned", &R::is_owned));
}

// The entries give keys and members with no ranges or lengths, so a thread_count of -1 or an empty
// label is not ruled out here. The same is true of the other descriptors.
constexpr auto json_describe(json::Of<ForumCategory>) {
  using R = ForumCategory;
  return json::record<R>("ForumCategory", json::required("id", &R::id), json::required("slug", &R::slug),
                         json::required("label", &R::label), json::required("color", &R::color),
                         json::required("thread_count", &R::thread_count));
}

constexpr auto json_describe(json::Of<ForumOverview>) {
  using R = ForumOverview;
  return json::record<R>(
      "ForumOverview", json::required("game_id", &R::game_id), json::required("title", &R::title),
      json::required("cover_image", &R::cover_image), json::required("member_count", &R::member_count),
      json::required("posts_today", &R::posts_today), json::required("online_count", &R::online_count),
      json::required("is_following", &R::is_following), json::required("is_owned", &R::is_owned),
      json::required("can_post", &R::can_post), json::required("categories", &R::categories));
}

// The two optional entries belong to the two std::optional members. Entry and member have to
// change together, since a plain std::string has no separate state for a missing value.
constexpr auto json_describe(json::Of<ForumThreadSummary>) {
  using R = ForumThreadSummary;
  return json::record<R>(
      "ForumThreadSummary", json::required("id", &R::id), json::required("title", &R::title),
      json::required("excerpt", &R::excerpt), json::required("tags", &R::tags), json::required("pinned", &R::pinned),
      json::required("replies", &R::replies), json::required("views", &R::views),
      json::required("view_count", &R::view_count), json::required("last_activity_at", &R::last_activity_at),
      json::required("last_activity_label", &R::last_activity_label), json::required("author", &R::author),
      json::required("author_id", &R::author_id), json::optional("author_avatar", &R::author_avatar),
      json::optional("author_role", &R::author_role), json::required("category_slug", &R::category_slug),
      json::required("category_label", &R::category_label), json::required("category_color", &R::category_color));
}

// A post's author is under the keys author_id and author_pseudo, where ForumThreadSummary has
// author_id and author. The keys follow the answers and are not uniform across the records.
constexpr auto json_describe(json::Of<ForumPost>) {
  using R = ForumPost;
  return json::record<R>("ForumPost", json::required("id", &R::id), json::required("post_number", &R::post_number),
                         json::required("body", &R::body), json::required("created_at", &R::created_at),
                         json::required("time_label", &R::time_label), json::required("is_op", &R::is_op),
                         json::required("author_id", &R::author_id), json::required("author_pseudo", &R::author_pseudo),
                         json::optional("author_avatar", &R::author_avatar),
                         json::optional("author_role", &R::author_role), json::required("post_count", &R::post_count),
                         json::required("post_count_label", &R::post_count_label),
                         json::required("like_count", &R::like_count), json::required("liked_by_me", &R::liked_by_me));
}

// `posts` is required, so a thread without posts has to come with [] and not without the key.
constexpr auto json_describe(json::Of<ForumThreadDetail>) {
  using R = ForumThreadDetail;
  return json::record<R>("ForumThreadDetail", json::required("id", &R::id), json::required("game_id", &R::game_id),
                         json::required("title", &R::title), json::required("pinned", &R::pinned),
                         json::required("reply_count", &R::reply_count), json::required("view_count", &R::view_count),
                         json::required("category_label", &R::category_label),
                         json::required("category_color", &R::category_color),
                         json::required("author_pseudo", &R::author_pseudo),
                         json::optional("author_avatar", &R::author_avatar), json::required("posts", &R::posts));
}

constexpr auto json_describe(json::Of<ForumCreateThreadResult>) {
  using R = ForumCreateThreadResult;
  return json::record<R>("ForumCreateThreadResult", json::required("thread_id", &R::thread_id));
}

constexpr auto json_describe(json::Of<ForumCreatePostResult>) {
  using R = ForumCreatePostResult;
  return json::record<R>("ForumCreatePostResult", json::required("post_id", &R::post_id));
}

constexpr auto json_describe(json::Of<ForumLikeResult>) {
  using R = ForumLikeResult;
  return json::record<R>("ForumLikeResult", json::required("liked", &R::liked));
}

constexpr auto json_describe(json::Of<ForumFollowResult>) {
  using R = ForumFollowResult;
  return json::record<R>("ForumFollowResult", json::required("is_following", &R::is_following));
}

// `tags` is the only entry in this header marked optional_in_catalogue. The other optional entries
// belong to answers and carry no such mark, so keep it when the field is edited.
constexpr auto json_describe(json::Of<CreateThreadBody>) {
  using R = CreateThreadBody;
  return json::record<R>("CreateThreadBody", json::required("title", &R::title),
                         json::required("category_id", &R::category_id), json::required("body", &R::body),
                         json::optional("tags", &R::tags).optional_in_catalogue());
}

constexpr auto json_describe(json::Of<CreatePostBody>) {
  using R = CreatePostBody;
  return json::record<R>("CreatePostBody", json::required("body", &R::body));
}

constexpr auto json_describe(json::Of<ForumPatchNote>) {
  using R = ForumPatchNote;
  return json::record<R>("ForumPatchNote", json::required("id", &R::id), json::required("version", &R::version),
                         json::required("title", &R::title), json::required("date", &R::date),
                         json::required("changelog", &R::changelog), json::defaulted("highlights", &R::highlights));
}

constexpr auto json_describe(json::Of<ForumPollOption>) {
  using R = ForumPollOption;
  return json::record<R>("ForumPollOption", json::required("id", &R::id), json::required("label", &R::label),
                         json::required("vote_count", &R::vote_count), json::required("pct", &R::pct));
}

// `options` is required while user_option_id is not: a poll without a choice by the user is
// ordinary, one without its list of options is not accepted.
constexpr auto json_describe(json::Of<ForumPoll>) {
  using R = ForumPoll;
  return json::record<R>("ForumPoll", json::required("id", &R::id), json::required("question", &R::question),
                         json::required("total_votes", &R::total_votes),
                         json::optional("user_option_id", &R::user_option_id), json::required("options", &R::options));
}

constexpr auto json_describe(json::Of<ForumRoadmap>) {
  using R = ForumRoadmap;
  return json::record<R>("ForumRoadmap", json::required("done", &R::done),
                         json::required("in_progress", &R::in_progress), json::required("planned", &R::planned));
}

constexpr auto json_describe(json::Of<ForumKnownIssue>) {
  using R = ForumKnownIssue;
  return json::record<R>("ForumKnownIssue", json::required("id", &R::id), json::required("label", &R::label),
                         json::required("status", &R::status), json::required("status_key", &R::status_key),
                         json::required("color", &R::color));
}

// patch and poll are records of their own. Optional covers the absence of the whole object; once
// one is present, the required keys of its own descriptor apply.
constexpr auto json_describe(json::Of<ForumOfficialTab>) {
  using R = ForumOfficialTab;
  return json::record<R>("ForumOfficialTab", json::optional("patch", &R::patch), json::optional("poll", &R::poll),
                         json::required("roadmap", &R::roadmap), json::required("issues", &R::issues));
}

constexpr auto json_describe(json::Of<PollVoteBody>) {
  using R = PollVoteBody;
  return json::record<R>("PollVoteBody", json::required("option_id", &R::option_id));
}

constexpr auto json_describe(json::Of<ForumPollVoteResult>) {
  using R = ForumPollVoteResult;
  return json::record<R>("ForumPollVoteResult", json::required("option_id", &R::option_id));
}

// No other descriptor here refers to this record. It gets into the command table by being named in
// add_types, and it stands in neither list of declarations at the end.
constexpr auto json_describe(json::Of<ForumStatCard>) {
  using R = ForumStatCard;
  return json::record<R>("ForumStatCard", json::required("label", &R::label), json::required("value", &R::value),
                         json::required("accent", &R::accent));
}

constexpr auto json_describe(json::Of<ForumStaffMember>) {
  using R = ForumStaffMember;
  return json::record<R>("ForumStaffMember", json::required("name", &R::name), json::optional("avatar", &R::avatar),
                         json::required("role", &R::role), json::required("role_label", &R::role_label),
                         json::required("title", &R::title), json::required("status_color", &R::status_color));
}

constexpr auto json_describe(json::Of<ForumCommunityChallenge>) {
  using R = ForumCommunityChallenge;
  return json::record<R>(
      "ForumCommunityChallenge", json::required("title", &R::title), json::required("reward", &R::reward),
      json::required("pct", &R::pct), json::required("progress_current", &R::progress_current),
      json::required("progress_target", &R::progress_target), json::required("progress_label", &R::progress_label),
      json::required("time_left", &R::time_left));
}

constexpr auto json_describe(json::Of<ForumCommunityEvent>) {
  using R = ForumCommunityEvent;
  return json::record<R>("ForumCommunityEvent", json::required("id", &R::id), json::required("day", &R::day),
                         json::required("month", &R::month), json::required("title", &R::title),
                         json::required("meta", &R::meta), json::required("signup_count", &R::signup_count),
                         json::required("joined", &R::joined));
}

constexpr auto json_describe(json::Of<ForumEventSignupResult>) {
  using R = ForumEventSignupResult;
  return json::record<R>("ForumEventSignupResult", json::required("joined", &R::joined),
                         json::required("signup_count", &R::signup_count));
}

constexpr auto json_describe(json::Of<ForumActivityItem>) {
  using R = ForumActivityItem;
  return json::record<R>("ForumActivityItem", json::required("author", &R::author),
                         json::optional("author_avatar", &R::author_avatar), json::required("action", &R::action),
                         json::required("target", &R::target), json::required("target_color", &R::target_color),
                         json::required("time_label", &R::time_label));
}

constexpr auto json_describe(json::Of<ForumCommunityProfile>) {
  using R = ForumCommunityProfile;
  return json::record<R>(
      "ForumCommunityProfile", json::required("name", &R::name), json::optional("avatar", &R::avatar),
      json::required("level", &R::level), json::required("xp_current", &R::xp_current),
      json::required("xp_target", &R::xp_target), json::required("xp_label", &R::xp_label),
      json::required("level_progress_pct", &R::level_progress_pct), json::required("badges", &R::badges));
}

constexpr auto json_describe(json::Of<ForumLfgPost>) {
  using R = ForumLfgPost;
  return json::record<R>("ForumLfgPost", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("meta", &R::meta), json::required("slots_label", &R::slots_label),
                         json::required("joined", &R::joined));
}

constexpr auto json_describe(json::Of<ForumLfgJoinResult>) {
  using R = ForumLfgJoinResult;
  return json::record<R>("ForumLfgJoinResult", json::required("joined", &R::joined),
                         json::required("slots_filled", &R::slots_filled),
                         json::required("slots_label", &R::slots_label));
}

constexpr auto json_describe(json::Of<ForumLeaderboardMember>) {
  using R = ForumLeaderboardMember;
  return json::record<R>("ForumLeaderboardMember", json::required("name", &R::name),
                         json::optional("avatar", &R::avatar), json::required("rep", &R::rep),
                         json::required("rep_label", &R::rep_label), json::required("rank", &R::rank),
                         json::required("status_color", &R::status_color));
}

// The two leaderboards share the descriptor of ForumLeaderboardMember, so a key changed there
// affects both lists at once.
constexpr auto json_describe(json::Of<ForumCommunityTab>) {
  using R = ForumCommunityTab;
  return json::record<R>(
      "ForumCommunityTab", json::optional("challenge", &R::challenge), json::required("events", &R::events),
      json::required("feed", &R::feed), json::optional("profile", &R::profile), json::required("lfg", &R::lfg),
      json::required("members_week", &R::members_week), json::required("members_all", &R::members_all),
      json::required("staff", &R::staff), json::required("is_owned", &R::is_owned));
}

constexpr auto json_describe(json::Of<ForumCreationSummary>) {
  using R = ForumCreationSummary;
  return json::record<R>(
      "ForumCreationSummary", json::required("id", &R::id), json::required("title", &R::title),
      json::required("image_url", &R::image_url), json::required("category", &R::category),
      json::required("category_label", &R::category_label), json::required("category_color", &R::category_color),
      json::required("author", &R::author), json::optional("author_avatar", &R::author_avatar),
      json::required("like_count", &R::like_count), json::required("fire_count", &R::fire_count),
      json::required("star_count", &R::star_count), json::required("total_reactions", &R::total_reactions),
      json::required("comment_count", &R::comment_count));
}

constexpr auto json_describe(json::Of<ForumCreationComment>) {
  using R = ForumCreationComment;
  return json::record<R>("ForumCreationComment", json::required("id", &R::id), json::required("author", &R::author),
                         json::optional("author_avatar", &R::author_avatar), json::required("content", &R::content),
                         json::required("time_label", &R::time_label));
}

constexpr auto json_describe(json::Of<ForumCreationDetail>) {
  using R = ForumCreationDetail;
  return json::record<R>("ForumCreationDetail", json::required("id", &R::id), json::required("game_id", &R::game_id),
                         json::required("title", &R::title), json::required("image_url", &R::image_url),
                         json::required("category", &R::category), json::required("category_label", &R::category_label),
                         json::required("category_color", &R::category_color), json::required("author", &R::author),
                         json::optional("author_avatar", &R::author_avatar),
                         json::required("like_count", &R::like_count), json::required("fire_count", &R::fire_count),
                         json::required("star_count", &R::star_count), json::optional("my_reaction", &R::my_reaction),
                         json::required("comments", &R::comments));
}

constexpr auto json_describe(json::Of<ForumCreateCreationResult>) {
  using R = ForumCreateCreationResult;
  return json::record<R>("ForumCreateCreationResult", json::required("id", &R::id));
}

// With its single entry optional, an object without the key reads as an answer that has no
// reaction.
constexpr auto json_describe(json::Of<ForumReactCreationResult>) {
  using R = ForumReactCreationResult;
  return json::record<R>("ForumReactCreationResult", json::optional("reaction", &R::reaction));
}

constexpr auto json_describe(json::Of<CreateCreationBody>) {
  using R = CreateCreationBody;
  return json::record<R>("CreateCreationBody", json::required("title", &R::title),
                         json::required("image_url", &R::image_url), json::required("category", &R::category));
}

// The key sent is the text given here. The command's argument name reaction_type plays no part in
// it, and renaming the member alone would leave the request unchanged.
constexpr auto json_describe(json::Of<CreationReactBody>) {
  using R = CreationReactBody;
  return json::record<R>("CreationReactBody", json::required("type", &R::type));
}

constexpr auto json_describe(json::Of<CreationCommentBody>) {
  using R = CreationCommentBody;
  return json::record<R>("CreationCommentBody", json::required("content", &R::content));
}

}  // namespace pq::forum

// The declarations stand outside pq::forum, hence the full names, and after the structs and
// descriptors they refer to. This first list is about JSON: it holds the answer records, the
// records nested in them and the six request bodies.
PQ_JSON_DECLARE_CODEC(pq::forum::ForumGameSummary);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCategory);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumOverview);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumThreadSummary);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumPost);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumThreadDetail);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCreateThreadResult);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCreatePostResult);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumLikeResult);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumFollowResult);
// Request bodies are in this list because authorized_post has to write them as JSON; they do not
// appear in the list of shapes.
PQ_JSON_DECLARE_CODEC(pq::forum::CreateThreadBody);
PQ_JSON_DECLARE_CODEC(pq::forum::CreatePostBody);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumPatchNote);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumPollOption);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumPoll);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumRoadmap);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumKnownIssue);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumOfficialTab);
PQ_JSON_DECLARE_CODEC(pq::forum::PollVoteBody);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumPollVoteResult);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumStaffMember);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCommunityChallenge);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCommunityEvent);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumEventSignupResult);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumActivityItem);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCommunityProfile);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumLfgPost);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumLfgJoinResult);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumLeaderboardMember);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCommunityTab);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCreationSummary);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCreationComment);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCreationDetail);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumCreateCreationResult);
PQ_JSON_DECLARE_CODEC(pq::forum::ForumReactCreationResult);
PQ_JSON_DECLARE_CODEC(pq::forum::CreateCreationBody);
PQ_JSON_DECLARE_CODEC(pq::forum::CreationReactBody);
PQ_JSON_DECLARE_CODEC(pq::forum::CreationCommentBody);
// The second list is shorter by the six request bodies; ForumStatCard is in neither. Those seven
// are exactly the types that register_forum_commands adds by hand. A new body record thus belongs
// in the list above and in add_types, and a new answer record in both lists here.
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumGameSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCategory);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumOverview);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumThreadSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumPost);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumThreadDetail);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCreateThreadResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCreatePostResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumLikeResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumFollowResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumPatchNote);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumPollOption);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumPoll);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumRoadmap);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumKnownIssue);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumOfficialTab);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumPollVoteResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumStaffMember);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCommunityChallenge);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCommunityEvent);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumEventSignupResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumActivityItem);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCommunityProfile);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumLfgPost);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumLfgJoinResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumLeaderboardMember);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCommunityTab);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCreationSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCreationComment);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCreationDetail);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumCreateCreationResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::forum::ForumReactCreationResult);
