/*
 * Pairs each plain struct with a `json_describe` overload that ties JSON keys to members and says
 * which may be missing. The macros at the end declare a codec per record and a catalogue shape for
 * most, all defined once in records.cpp. Records nest from `Guide` or `GuideDetail` through
 * sections and blocks down to images and key bindings, so a change to a block reaches every
 * request that carries sections. Keys are spelled out as strings, so renaming a member alone does
 * not change the JSON.
 */
#pragma once
// Guides as the backend sends them: a guide's header and body (sections of
// blocks), the popular guides across games, one guide's detail body, the
// user's saved and helpful state, view counts, uploads and deletions; the
// editor's create and update inputs and the bodies of the requests.
//
// A block is one record for every kind: `t` names the kind and the kind fills
// some of the other fields. The page receives a block with only the fields it
// has: a none is left out, not written as null (so are an image's caption).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::guides {

using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;

// `caption` may be missing; `src` must be there.
struct GuideImage {
  std::string src;
  OptText caption;
};

// One action with the keys that trigger it, kept in the order received.
struct GuideKeybind {
  Texts keys;
  std::string action;
};

// Only `t` is required. The struct does not check that the filled fields suit the kind, so a
// reader of a block has to test each optional before using it.
struct GuideBlock {
  std::string t;
  OptText text;
  OptText title;
  // None and an empty list differ: none leaves the key out, an empty list is written as one.
  std::optional<Texts> items;
  std::optional<Texts> head;
  // A list of rows, each a list of cell texts. Nothing here makes the rows as long as `head`.
  std::optional<std::vector<Texts>> rows;
  OptText seed;
  OptText caption;
  std::optional<std::vector<GuideImage>> images;
  std::optional<std::vector<GuideKeybind>> binds;
  OptText provider;
  OptText videoId;
};

// Blocks are shown in list order; the order is part of the content and has no field of its own.
struct GuideSection {
  std::string id;
  std::string title;
  std::vector<GuideBlock> blocks;
};

// The full record, answered by the game's list and by create, edit, update, publish and unpublish.
// It mixes the guide's own data with the current user's view of it (`isMine`, `saved`, `helpful`).
struct Guide {
  std::string id;
  bool featured = false;
  std::string category;
  std::string difficulty;
  std::string title;
  std::string author;
  OptText avatar;
  std::string cover;
  float rating = 0;
  std::int32_t votes = 0;
  std::int32_t views = 0;
  std::int32_t readTime = 0;
  // Kept as the text received; it is neither parsed nor checked here.
  std::string updated;
  // The create and update inputs carry this value as `version_label`.
  std::string writingVersion;
  std::string summary;
  // Required by the description below, so the key has to be present even where a guide has no
  // sections to show.
  std::vector<GuideSection> sections;
  std::string status;
  bool isMine = false;
  bool authorIsDev = false;
  bool saved = false;
  // None means not voted, which is not the same as false, a vote of not helpful.
  std::optional<bool> helpful;
};

// Answers both the saved and the helpful request. It carries both states, so the page can refresh
// the two from either answer.
struct GuideUserState {
  std::string id;
  bool saved = false;
  std::optional<bool> helpful;
};

// The count after the view was registered, for the guide named by `id`.
struct GuideViewResult {
  std::string id;
  std::int32_t views = 0;
};

// Carries its game's id and title because the popular list spans games. `views_7d` is a separate
// number from the `views` of a `Guide`.
struct PopularGuide {
  std::string id;
  std::string title;
  std::string author;
  std::int32_t views_7d = 0;
  std::string game_id;
  std::string game_title;
};

// The popular-guides answer; the page receives its list alone.
struct PopularGuidesResponse {
  std::vector<PopularGuide> guides;
};

// Has no header fields; `id` ties the sections to a guide the page already holds.
struct GuideDetail {
  std::string id;
  std::vector<GuideSection> sections;
};

// The answer to an upload, which sends the image itself as `GuideImageBody`.
struct GuideImageUpload {
  std::string key;
  std::string url;
};

struct GuideDeleted {
  std::string id;
};

// The editor's inputs. A field not given is left out of the request body,
// never sent as null.
struct CreateGuideInput {
  std::string game_id;
  std::string title;
  std::string category;
  std::string difficulty;
  OptText summary;
  OptText version_label;
};

// Every field is optional, so any subset can be saved. None means "not given" and cannot express
// clearing a field; an empty string is a given value and is sent.
struct UpdateGuideInput {
  OptText title;
  OptText category;
  OptText difficulty;
  OptText summary;
  OptText version_label;
  // Named differently from the `cover` that `Guide` answers with.
  OptText cover_image;
  // When given, the whole list is sent; there is no way to name a single changed section.
  std::optional<std::vector<GuideSection>> sections;
};

struct SavedBody {
  bool saved = false;
};

// A cleared vote goes out as {"helpful": null}; the key is always written.
struct HelpfulBody {
  std::optional<bool> helpful;
};

// `data` is Base64 text, and `upload_image` checks its length before this body is built.
struct GuideImageBody {
  std::string content_type;
  std::string data;
};

// The `json::Of` tag only selects the overload for a type; no `GuideImage` object is needed to
// describe it.
constexpr auto json_describe(json::Of<GuideImage>) {
  using R = GuideImage;
  return json::record<R>("GuideImage", json::required("src", &R::src),
                         json::defaulted("caption", &R::caption).omit_if_absent());
}

constexpr auto json_describe(json::Of<GuideKeybind>) {
  using R = GuideKeybind;
  return json::record<R>("GuideKeybind", json::required("keys", &R::keys), json::required("action", &R::action));
}

// Every key but `t` is both defaulted and omitted when absent, so reading and writing back a block
// adds no nulls. A block with only `t` and `text` set is written with two keys. A new optional
// field needs the same pair, or blocks that lack it would change shape.
constexpr auto json_describe(json::Of<GuideBlock>) {
  using R = GuideBlock;
  return json::record<R>(
             "GuideBlock", json::required("t", &R::t), json::defaulted("text", &R::text).omit_if_absent(),
             json::defaulted("title", &R::title).omit_if_absent(), json::defaulted("items", &R::items).omit_if_absent(),
             json::defaulted("head", &R::head).omit_if_absent(), json::defaulted("rows", &R::rows).omit_if_absent(),
             json::defaulted("seed", &R::seed).omit_if_absent(),
             json::defaulted("caption", &R::caption).omit_if_absent(),
             json::defaulted("images", &R::images).omit_if_absent(),
             json::defaulted("binds", &R::binds).omit_if_absent(),
             json::defaulted("provider", &R::provider).omit_if_absent(),
             json::defaulted("videoId", &R::videoId).omit_if_absent())
      .doc(
          " A single content block inside a guide section. Shape is intentionally loose\n"
          " (most fields optional) so it round-trips the variety of block kinds the\n"
          " reader renders: paragraph, heading, callouts, steps, list, table, figure.");
}

constexpr auto json_describe(json::Of<GuideSection>) {
  using R = GuideSection;
  return json::record<R>("GuideSection", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("blocks", &R::blocks));
}

// Fields that may be missing from the answer are marked defaulted and keep the initial values of
// the struct: false for the flags, empty for `writingVersion`, none for `helpful`. `avatar` and
// `helpful` lack the `omit_if_absent` that block fields have.
constexpr auto json_describe(json::Of<Guide>) {
  using R = Guide;
  return json::record<R>(
      "Guide", json::required("id", &R::id), json::defaulted("featured", &R::featured),
      json::required("category", &R::category), json::required("difficulty", &R::difficulty),
      json::required("title", &R::title), json::required("author", &R::author), json::optional("avatar", &R::avatar),
      json::required("cover", &R::cover), json::required("rating", &R::rating), json::required("votes", &R::votes),
      json::required("views", &R::views), json::required("readTime", &R::readTime),
      json::required("updated", &R::updated),
      json::defaulted("writingVersion", &R::writingVersion)
          .doc(" Patch / season the guide body was written for (stored as `version_label` in the API DB)."),
      json::required("summary", &R::summary), json::required("sections", &R::sections),
      json::required("status", &R::status), json::defaulted("isMine", &R::isMine),
      json::defaulted("authorIsDev", &R::authorIsDev), json::defaulted("saved", &R::saved),
      json::defaulted("helpful", &R::helpful)
          .doc(" Current user's \"was this helpful?\" vote: true, false, or none when not voted."));
}

// `saved` is required here though it is only defaulted in `Guide`, since this record exists to
// report that state.
constexpr auto json_describe(json::Of<GuideUserState>) {
  using R = GuideUserState;
  return json::record<R>("GuideUserState", json::required("id", &R::id), json::required("saved", &R::saved),
                         json::defaulted("helpful", &R::helpful))
      .doc(" Compact per-user state returned by save / helpful mutations.");
}

constexpr auto json_describe(json::Of<GuideViewResult>) {
  using R = GuideViewResult;
  return json::record<R>("GuideViewResult", json::required("id", &R::id), json::required("views", &R::views))
      .doc(" Returned by registering a view: the (possibly incremented) view count.");
}

// Keys are in snake case here, unlike the camel case ones of `Guide`, such as `readTime`; both
// follow the backend's spelling.
constexpr auto json_describe(json::Of<PopularGuide>) {
  using R = PopularGuide;
  return json::record<R>("PopularGuide", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("author", &R::author), json::required("views_7d", &R::views_7d),
                         json::required("game_id", &R::game_id), json::required("game_title", &R::game_title));
}

// The list is required, so an answer without `guides` does not pass as an empty list.
constexpr auto json_describe(json::Of<PopularGuidesResponse>) {
  using R = PopularGuidesResponse;
  return json::record<R>("PopularGuidesResponse", json::required("guides", &R::guides));
}

constexpr auto json_describe(json::Of<GuideDetail>) {
  using R = GuideDetail;
  return json::record<R>("GuideDetail", json::required("id", &R::id), json::required("sections", &R::sections))
      .doc(" Heavy guide body (sections), loaded lazily when the reader opens a guide.");
}

constexpr auto json_describe(json::Of<GuideImageUpload>) {
  using R = GuideImageUpload;
  return json::record<R>("GuideImageUpload", json::required("key", &R::key), json::required("url", &R::url));
}

constexpr auto json_describe(json::Of<GuideDeleted>) {
  using R = GuideDeleted;
  return json::record<R>("GuideDeleted", json::required("id", &R::id));
}

// The four required fields are the least a new guide needs; the two others vanish from the body
// when not given.
constexpr auto json_describe(json::Of<CreateGuideInput>) {
  using R = CreateGuideInput;
  return json::record<R>("CreateGuideInput", json::required("game_id", &R::game_id), json::required("title", &R::title),
                         json::required("category", &R::category), json::required("difficulty", &R::difficulty),
                         json::defaulted("summary", &R::summary).omit_if_absent(),
                         json::defaulted("version_label", &R::version_label).omit_if_absent());
}

// With nothing given the body is an empty object. A field added without `omit_if_absent` would
// break the rule that an update names only what was given.
constexpr auto json_describe(json::Of<UpdateGuideInput>) {
  using R = UpdateGuideInput;
  return json::record<R>("UpdateGuideInput", json::defaulted("title", &R::title).omit_if_absent(),
                         json::defaulted("category", &R::category).omit_if_absent(),
                         json::defaulted("difficulty", &R::difficulty).omit_if_absent(),
                         json::defaulted("summary", &R::summary).omit_if_absent(),
                         json::defaulted("version_label", &R::version_label).omit_if_absent(),
                         json::defaulted("cover_image", &R::cover_image).omit_if_absent(),
                         json::defaulted("sections", &R::sections).omit_if_absent());
}

constexpr auto json_describe(json::Of<SavedBody>) {
  using R = SavedBody;
  return json::record<R>("SavedBody", json::required("saved", &R::saved));
}

// Deliberately without `omit_if_absent`: dropping the key would turn a cleared vote into an empty
// object that says nothing about the vote.
constexpr auto json_describe(json::Of<HelpfulBody>) {
  using R = HelpfulBody;
  return json::record<R>("HelpfulBody", json::optional("helpful", &R::helpful));
}
// The mod review vote's body has the plain name in the web interface's types.
constexpr std::string_view exported_type_name(json::Of<HelpfulBody>) { return "GuidesHelpfulBody"; }

constexpr auto json_describe(json::Of<GuideImageBody>) {
  using R = GuideImageBody;
  return json::record<R>("GuideImageBody", json::required("content_type", &R::content_type),
                         json::required("data", &R::data));
}

}  // namespace pq::guides

// These lines come after the namespace closes and name the types in full. They follow the
// descriptions, which the codecs are built from.
PQ_JSON_DECLARE_CODEC(pq::guides::GuideImage);
PQ_JSON_DECLARE_CODEC(pq::guides::GuideKeybind);
PQ_JSON_DECLARE_CODEC(pq::guides::GuideBlock);
PQ_JSON_DECLARE_CODEC(pq::guides::GuideSection);
PQ_JSON_DECLARE_CODEC(pq::guides::Guide);
PQ_JSON_DECLARE_CODEC(pq::guides::GuideUserState);
PQ_JSON_DECLARE_CODEC(pq::guides::GuideViewResult);
PQ_JSON_DECLARE_CODEC(pq::guides::PopularGuide);
PQ_JSON_DECLARE_CODEC(pq::guides::PopularGuidesResponse);
PQ_JSON_DECLARE_CODEC(pq::guides::GuideDetail);
PQ_JSON_DECLARE_CODEC(pq::guides::GuideImageUpload);
PQ_JSON_DECLARE_CODEC(pq::guides::GuideDeleted);
PQ_JSON_DECLARE_CODEC(pq::guides::CreateGuideInput);
PQ_JSON_DECLARE_CODEC(pq::guides::UpdateGuideInput);
PQ_JSON_DECLARE_CODEC(pq::guides::SavedBody);
PQ_JSON_DECLARE_CODEC(pq::guides::HelpfulBody);
PQ_JSON_DECLARE_CODEC(pq::guides::GuideImageBody);
// Thirteen of the seventeen records get a shape; the list response and the three request bodies
// have a codec only.
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::GuideImage);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::GuideKeybind);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::GuideBlock);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::GuideSection);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::Guide);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::GuideUserState);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::GuideViewResult);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::PopularGuide);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::GuideDetail);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::GuideImageUpload);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::GuideDeleted);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::CreateGuideInput);
PQ_BINDINGS_DECLARE_SHAPE(pq::guides::UpdateGuideInput);
