// The store's records read from backend answers and written back for the
// page, and the query pieces the store commands build.
#include <gtest/gtest.h>

#include <string>

#include "store/records.hpp"
#include "store/request.hpp"

namespace pq::store {
namespace {

// A game page with only its nineteen required keys.
const std::string kRequiredPage =
    R"({"id":"g1","title":"T","description":"D","base_us_price":1999,"main_image":"m.png","media_path":["a"],)"
    R"("markdown_zip_path":"z","release_date":"2024-01-01","is_anticipated":false,"positive_count":12,)"
    R"("negative_count":-5,"publisher":{"id":"p","name":"P"},"developer":{"id":"p","name":"P"},)"
    R"("game_requirements":[],"achievements":[],"reviews":[],"dlcs":[],"editions":[],"tags":["rpg"]})";

// The same page with one key's value replaced (or the key added).
std::string page_with(const std::string& key, const std::string& value) {
  // Works on a copy, since the tests share kRequiredPage.
  std::string page = kRequiredPage;
  // The quotes and the colon are part of the search, so `id` cannot match inside a longer key. The
  // first match in the text wins: `id` finds the page's own id, which stands before the
  // publisher's.
  const std::string needle = "\"" + key + "\":";
  const auto at = page.find(needle);
  // For an absent key, the final brace is cut off and the pair is appended, so
  // page_with("currency", "null") ends in ,"currency":null}.
  if (at == std::string::npos) return page.substr(0, page.size() - 1) + "," + needle + value + "}";
  auto end = at + needle.size();
  // Counts the brackets opened inside the value, so that commas within a nested list or object do
  // not end it.
  int depth = 0;
  // Brackets and commas inside a string are ignored. A quote is taken as the end of the string
  // without looking for a backslash, so the values in kRequiredPage must hold no escaped quotes.
  bool in_text = false;
  for (; end < page.size(); ++end) {
    const char c = page[end];
    if (in_text) {
      if (c == '"') in_text = false;
      continue;
    }
    if (c == '"') in_text = true;
    if (c == '[' || c == '{') ++depth;
    // A closing bracket at depth 0 belongs to the object around the value, so the value ends
    // before it. For tags, the "]" brings the depth from 1 to 0 and the scan goes on; the "}" then
    // meets depth 0 and stops it.
    if ((c == ']' || c == '}') && depth-- == 0) break;
    // At depth 0 a comma separates this value from the next key, and it stays in the text after
    // the cut.
    if (c == ',' && depth == 0) break;
  }
  // Joins the text up to and including the colon, the new value, and the rest from the comma or
  // brace that ended the old one.
  return page.substr(0, at + needle.size()) + value + page.substr(end);
}

// The page with one key taken out. page_with does the work of finding where the value ends; this
// function then removes the marked pair and repairs the commas.
std::string without(const std::string& key) {
  std::string page = kRequiredPage;
  // "@@" stands nowhere else in the page and is not valid JSON, so it marks the pair without
  // ambiguity.
  const std::string marked = page_with(key, "@@");
  const auto at = marked.find("\"" + key + "\":@@");
  // The 5 covers two quotes, the colon and the two marker characters: for `id` the removed text
  // "id":@@ is 7 long, 2 + 5.
  std::string out = marked.substr(0, at) + marked.substr(at + key.size() + 5);
  // A comma is left where the key stood.
  if (auto pos = out.find(",,"); pos != std::string::npos) out.erase(pos, 1);
  // Case of the first key: without("id") leaves {,"title" and the comma after the brace goes.
  if (auto pos = out.find("{,"); pos != std::string::npos) out.erase(pos + 1, 1);
  // Case of the last key: without("tags") leaves ,} and the comma before the brace goes.
  if (auto pos = out.find(",}"); pos != std::string::npos) out.erase(pos, 1);
  return out;
}

// Shows the value that stands in for each absent key: null for optional ones, "usd" for currency,
// false for is_early_access, an empty object for early_access_answers and empty lists for
// languages and the like. The price is read from a whole number and written as 1999.0.
TEST(StoreRecords, AGamePageWithOnlyItsRequiredKeysIsWrittenBackWithEveryKey) {
  auto page = json::from_text<GameDetailsResponse>(kRequiredPage);
  // ASSERT, because the next statement dereferences the result.
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(json::to_text(*page),
            R"({"id":"g1","title":"T","description":"D","tagline":null,"short_title":null,"base_us_price":1999.0,)"
            R"("promo":null,"currency":"usd","marketplace_price":null,"main_image":"m.png","media_path":["a"],)"
            R"("preview_video_url":null,"preview_poster_url":null,"markdown_zip_path":"z",)"
            R"("release_date":"2024-01-01","is_anticipated":false,"is_early_access":false,)"
            R"("early_access_answers":{},"positive_count":12,"negative_count":-5,"approval_rate":null,)"
            R"("publisher":{"id":"p","name":"P"},"developer":{"id":"p","name":"P"},"game_requirements":[],)"
            R"("languages":[],"achievements":[],"reviews":[],"dlcs":[],"editions":[],"tags":["rpg"],"my_tags":[],)"
            R"("tag_votes":[],"features":[],"game_updates":[],"display_currency":null,"soft_currency":null,)"
            R"("similar_titles":[]})");
}

// Each row changes one key of a page that is otherwise valid, so a failure can be traced to that
// key alone.
TEST(StoreRecords, GamePageReadingRules) {
  struct Case {
    std::string text;
    std::string failure;  // empty: reads
  };
  // Leaving a key out and giving it null are separate matters. currency and languages have a
  // default when absent but refuse null, whereas promo and display_currency accept it.
  // positive_count may be negative yet must be written as an integer: 12.0 and 1e3 are refused as
  // floating point, and 2147483648 is one past the 32-bit limit. The camel-case shortTitle counts
  // as an unknown key and is skipped with its nested content.
  const Case cases[] = {
      {without("tags"), "missing field `tags`"},
      {without("id"), "missing field `id`"},
      {without("is_anticipated"), "missing field `is_anticipated`"},
      {page_with("currency", "null"), "invalid type: null"},
      {page_with("languages", "null"), "invalid type: null"},
      {page_with("promo", "null"), ""},
      {page_with("display_currency", "null"), ""},
      {page_with("positive_count", "-5"), ""},
      {page_with("positive_count", "12.0"), "invalid type: floating point"},
      {page_with("positive_count", "1e3"), "invalid type: floating point"},
      {page_with("positive_count", "2147483648"), "invalid value: integer `2147483648`"},
      {page_with("shortTitle", R"({"x":[1,{"y":null}]})"), ""},
      {page_with("publisher", R"({"id":"p"})"), "missing field `name`"},
      {page_with("reviews", R"([{"id":"r"}])"), "missing field `is_positive`"},
      {page_with("media_path", R"("a")"), "invalid type: string"},
  };
  for (const Case& c : cases) {
    auto page = json::from_text<GameDetailsResponse>(c.text);
    if (c.failure.empty()) {
      EXPECT_TRUE(page.ok()) << c.text << "\n" << page.error();
    } else {
      // ASSERT stops the test here, since the next line asks for an error that a successful read
      // does not have.
      ASSERT_FALSE(page.ok()) << c.text;
      // Searches for the text anywhere in the message, so details around it, such as a position,
      // do not matter.
      EXPECT_NE(page.error().find(c.failure), std::string::npos) << page.error();
    }
  }
  // Both missing: the first in declaration order is named.
  auto both =
      json::from_text<GameDetailsResponse>(without("tags").replace(without("tags").find(R"("id":"g1",)"), 10, ""));
  // The text lacks two keys: without() took out tags, and the replace above erased the 10
  // characters of "id":"g1", from the front.
  ASSERT_FALSE(both.ok());
  EXPECT_NE(both.error().find("missing field `id`"), std::string::npos) << both.error();

  // A key given twice fails even when the first value was null.
  auto dup = json::from_text<GameDetailsResponse>(page_with("promo", "null").replace(0, 1, R"({"promo":0.5,)"));
  // The page holds promo twice: page_with appended it at the end as null, and the replace of the
  // opening brace put 0.5 at the front.
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find("duplicate field `promo`"), std::string::npos) << dup.error();

  // Repeated early-access answers keep the last one.
  auto answers =
      json::from_text<GameDetailsResponse>(page_with("early_access_answers", R"({"duration":"a","duration":"b"})"));
  // Unlike the fields of a record, a repeated key inside this map is no error; the read must
  // succeed before the map can be inspected.
  ASSERT_TRUE(answers.ok()) << answers.error();
  EXPECT_EQ(answers->early_access_answers.at("duration"), "b");
}

// Checks the smaller records one by one. The array forms differ by record: EditionDLC reads with
// two of its five elements and fills the rest with null, while StoreDLC insists on ten.
TEST(StoreRecords, NestedRecordsKeepTheirDefaultsNullsAndArrayForms) {
  struct Case {
    std::string record, text, written;  // written: the expected text, or the failure's start
    // Defaults to false, so only rows that expect a failure need a fourth value.
    bool fails = false;
  };
  // Turns a record's name into its type, so that rows for different types fit in one table. A new
  // record needs its own line in the chain below before a row can use it.
  auto read_write = [](const std::string& record, const std::string& text) -> Result<std::string> {
    // The argument is passed for its type alone; its value is not used.
    auto go = [&](auto tag) -> Result<std::string> {
      using T = decltype(tag);
      // A failed read leaves the lambda here with its error, which the rows marked as failing then
      // compare.
      PQ_TRY(auto v, json::from_text<T>(text));
      return json::to_text(v);
    };
    if (record == "StoreEdition") return go(StoreEdition{});
    if (record == "StoreDLC") return go(StoreDLC{});
    if (record == "EditionDLC") return go(EditionDLC{});
    if (record == "StoreDeveloper") return go(StoreDeveloper{});
    if (record == "StoreBrowseGame") return go(StoreBrowseGame{});
    if (record == "StoreHomeEditorial") return go(StoreHomeEditorial{});
    if (record == "BrowseResponse") return go(BrowseResponse{});
    if (record == "CartEntry") return go(CartEntry{});
    if (record == "StoreReview") return go(StoreReview{});
    if (record == "MyReviewResponse") return go(MyReviewResponse{});
    if (record == "StoreHomeEntry") return go(StoreHomeEntry{});
    // A misspelt name in a row ends here. The text matches no expected failure, so such a row
    // cannot pass by accident.
    return err("no such record");
  };
  // A browse card with two unknown keys, `x` inside the publisher and future_key at the end.
  // Neither appears in card_out, which shows that unknown keys are skipped at both levels.
  const std::string card_in =
      R"({"id":"g","title":"T","description":"","base_us_price":20,"promo":null,"main_image":"m","media_path":[],)"
      R"("release_date":"r","is_anticipated":true,"positive_count":1,"negative_count":0,)"
      R"("publisher":{"id":"p","name":"P","x":1},"future_key":[]})";
  // The same card as written, with defaults filled in. It must keep ending in "developer":null}
  // because a row below cuts the last 5 characters, null}, to put a developer in their place.
  const std::string card_out =
      R"({"id":"g","title":"T","description":"","base_us_price":20.0,"promo":null,"promo_ends_at":null,)"
      R"("currency":"usd","main_image":"m","media_path":[],"preview_video_url":null,"preview_poster_url":null,)"
      R"("release_date":"r","is_anticipated":true,"is_early_access":false,"allows_preorder":false,)"
      R"("positive_count":1,"negative_count":0,"publisher":{"id":"p","name":"P"},"tags":[],"tagline":null,)"
      R"("developer":null})";
  // Rows that extend card_in drop its closing brace and append a key. The number 5000000000 for
  // players_24h is there because it does not fit in 32 bits. totalPages is spelt in camel case on
  // both sides, and the snake-case total_pages counts as a missing key.
  const Case cases[] = {
      // An offer without `is_edition` is an edition; `popular` defaults to false.
      {"StoreEdition", R"({"id":"e","body":null,"base_us_price":4999.5,"promo":0.25,"release_date":null,"dlc":[]})",
       R"({"id":"e","body":null,"base_us_price":4999.5,"promo":0.25,"currency":"usd","release_date":null,)"
       R"("is_edition":true,"popular":false,"image_url":null,"feature_lines":null,"dlc":[]})"},
      {"StoreEdition", R"({"id":"e","base_us_price":1,"promo":null,"release_date":null,"dlc":[],"is_edition":null})",
       "invalid type: null", true},
      // `body` is optional but has no default: the key may be left out.
      {"StoreEdition", R"({"id":"e","base_us_price":1,"promo":null,"release_date":null,"dlc":[]})",
       R"({"id":"e","body":null,"base_us_price":1.0,"promo":null,"currency":"usd","release_date":null,)"
       R"("is_edition":true,"popular":false,"image_url":null,"feature_lines":null,"dlc":[]})"},
      {"StoreDeveloper", R"([])", "invalid length 0, expected struct StoreDeveloper with 1 element", true},
      {"StoreDeveloper", R"(["Studio"])", R"({"name":"Studio"})"},
      {"StoreDeveloper", R"(["Studio",1])", "trailing", true},
      {"EditionDLC", R"(["d","D"])", R"({"id":"d","title":"D","main_image":null,"description":null,"dlc_type":null})"},
      {"StoreDLC", R"(["d","D",1,null])", "invalid length 5, expected struct StoreDLC with 10 elements", true},
      {"StoreDLC", R"(["d","D",1,null,"eur",null,"x","m","pack",true])",
       R"({"id":"d","title":"D","base_us_price":1.0,"promo":null,"currency":"eur","marketplace_price":null,)"
       R"("description":"x","main_image":"m","dlc_type":"pack","is_buyable":true})"},
      {"StoreBrowseGame", card_in, card_out},
      {"StoreBrowseGame", card_in.substr(0, card_in.size() - 1) + R"(,"developer":{"name":"Dev"}})",
       card_out.substr(0, card_out.size() - 5) + R"({"name":"Dev"}})"},
      {"StoreBrowseGame", card_in.substr(0, card_in.size() - 1) + R"(,"developer":{}})", "missing field `name`", true},
      {"StoreHomeEditorial", "{}",
       R"({"event":null,"happenings":[],"spotlight":null,"daily_deal":null,)"
       R"("collections":{"moods":[],"genres":[]},"creator_shelves":[]})"},
      {"StoreHomeEditorial", R"({"happenings":[{"id":"h"}]})", "missing field `kind`", true},
      {"BrowseResponse", R"({"games":[],"total":3,"page":9,"totalPages":1})",
       R"({"games":[],"total":3,"page":9,"totalPages":1})"},
      {"BrowseResponse", R"({"games":[],"total":3,"page":9,"total_pages":1})", "missing field `totalPages`", true},
      {"CartEntry", R"({"id":"c","added_at":null,"listing":null,"extra":{}})",
       R"({"id":"c","added_at":null,"listing":null,"asset":null,"in_game_pack":null})"},
      {"CartEntry",
       R"({"id":"c","added_at":"t","listing":{"id":"l","reserved_until":"u"},)"
       R"("in_game_pack":{"id":"p","game_id":"g","game_title":"G","amount":500,"price_cents":499}})",
       R"({"id":"c","added_at":"t","listing":{"id":"l","reserved_until":"u"},"asset":null,)"
       R"("in_game_pack":{"id":"p","game_id":"g","game_title":"G","amount":500,"price_cents":499,)"
       R"("bonus_str":null,"currency":"usd","spend_category":null}})"},
      {"MyReviewResponse", R"({"owned":false,"review":null})", R"({"owned":false,"review":null})"},
      {"MyReviewResponse", R"({"owned":true})", R"({"owned":true,"review":null})"},
      {"StoreHomeEntry",
       R"({"store_section":"FEATURED","position":null,"expires_at":"x","game":)" + card_in +
           R"(,"tags":[{"tag":{"id":"t","name":"RPG"}}],"chart_stats":{"players_24h":5000000000,)"
           R"("players_7d":1,"wishlists_7d":2,"wishlists_total":3}})",
       R"({"store_section":"FEATURED","position":null,"expires_at":"x","game":)" + card_out +
           R"(,"tags":[{"tag":{"id":"t","name":"RPG"}}],"friends":[],"chart_stats":{"players_24h":5000000000,)"
           R"("players_7d":1,"wishlists_7d":2,"wishlists_total":3}})"},
  };
  for (const Case& c : cases) {
    auto r = read_write(c.record, c.text);
    if (c.fails) {
      // The streamed *r is evaluated only when the assertion fails, which is when the result does
      // hold a value.
      ASSERT_FALSE(r.ok()) << c.record << " " << c.text << " -> " << *r;
      // The expected text may stand anywhere in the error, so a short piece such as "trailing" is
      // enough.
      EXPECT_NE(r.error().find(c.written), std::string::npos) << c.record << ": " << r.error();
    } else {
      ASSERT_TRUE(r.ok()) << c.record << " " << c.text << "\n" << r.error();
      // An exact comparison, so a change in key order or number format fails the row too.
      EXPECT_EQ(*r, c.written) << c.record;
    }
  }
}

// In the array form every field holds its place, the optional ones too (as
// null): an array that stops early fails naming how many elements it gave.
TEST(StoreRecords, EventHappeningAndCollectionArraysNeedEveryElement) {
  // There is no failure flag here: a row that expects a failure says so with the "error: " prefix
  // in its expected text.
  struct Case {
    std::string record, text, expected;  // the written text, or the whole failure
  };
  // Same dispatch by name as in the test above, but failures come back as prefixed text, so both
  // outcomes go through a single comparison.
  auto read_write = [](const std::string& record, const std::string& text) -> std::string {
    auto go = [&](auto tag) -> std::string {
      auto v = json::from_text<decltype(tag)>(text);
      return v.ok() ? json::to_text(*v) : "error: " + v.error();
    };
    if (record == "StoreHomeEvent") return go(StoreHomeEvent{});
    if (record == "StoreHappening") return go(StoreHappening{});
    if (record == "StoreCollectionCard") return go(StoreCollectionCard{});
    if (record == "StoreCollectionPage") return go(StoreCollectionPage{});
    // Equal to no expected text, so a row with an unknown name fails.
    return "no such record";
  };
  // Fourteen of the fifteen event elements, left open on purpose: a row closes it with "]" for the
  // short form or adds the last null for the full one.
  const std::string event14 = R"(["e","s","T","H",null,null,"live",null,"a","b",1,3,20,75)";
  // Nine of the ten happening elements, open in the same way.
  const std::string happening9 = R"(["h","demo","T",null,null,null,null,null,"a")";
  // The last row nests a short card inside a page array. The error names StoreCollectionCard, not
  // the page, because the inner array is read first and fails at five of six elements.
  const Case cases[] = {
      {"StoreHomeEvent", event14 + "]", "error: invalid length 14, expected struct StoreHomeEvent with 15 elements"},
      {"StoreHomeEvent", event14 + R"(,null])",
       R"({"id":"e","slug":"s","title":"T","headline":"H","body":null,"banner_url":null,"phase":"live",)"
       R"("teaser_starts_at":null,"starts_at":"a","ends_at":"b","day":1,"days":3,"games_on_sale":20,)"
       R"("max_discount_percent":75,"cta_collection_slug":null})"},
      {"StoreHomeEvent", R"(["e","s","T","H"])",
       "error: invalid length 4, expected struct StoreHomeEvent with 15 elements"},
      {"StoreHappening", happening9 + "]", "error: invalid length 9, expected struct StoreHappening with 10 elements"},
      {"StoreHappening", R"(["h","demo","T"])",
       "error: invalid length 3, expected struct StoreHappening with 10 elements"},
      {"StoreHappening", happening9 + R"(,"b"])",
       R"({"id":"h","kind":"demo","title":"T","subtitle":null,"game":null,"link_kind":null,"link_id":null,)"
       R"("cta_label":null,"starts_at":"a","ends_at":"b"})"},
      {"StoreCollectionCard", R"(["m","mood","Cosy"])",
       "error: invalid length 3, expected struct StoreCollectionCard with 6 elements"},
      {"StoreCollectionCard", R"(["m","mood","Cosy",null])",
       "error: invalid length 4, expected struct StoreCollectionCard with 6 elements"},
      {"StoreCollectionCard", R"(["m","mood","Cosy",null,"c.png"])",
       "error: invalid length 5, expected struct StoreCollectionCard with 6 elements"},
      {"StoreCollectionCard", R"(["m","mood","Cosy",null,"c.png",12])",
       R"({"slug":"m","kind":"mood","title":"Cosy","subtitle":null,"cover_url":"c.png","game_count":12})"},
      {"StoreCollectionPage", R"([["m","mood","Cosy",null,null]])",
       "error: invalid length 5, expected struct StoreCollectionCard with 6 elements"},
  };
  for (const Case& c : cases) {
    const std::string got = read_write(c.record, c.text);
    // Cuts the position that follows " at line" and compares the rest in full. When that text is
    // absent, find gives npos, and min turns it into the whole length, so written records are
    // compared uncut.
    EXPECT_EQ(got.substr(0, std::min(got.find(" at line"), got.size())), c.expected) << c.record << " " << c.text;
  }
}

// The input gives some keys, one unknown key and the nested requirements. The output has the
// unknown key removed and the absent optional ones, from os_name to game_id, written as null in
// their declared places.
TEST(StoreRecords, RequestBodiesWriteEveryMemberInDeclaredOrder) {
  auto body = json::from_text<CompatibilityCheckBody>(
      R"({"cpu_model":"c","gpu_model":"g","ram_gb":16,"unknown":1,"requirements":{"storage_type":"SSD",)"
      R"("min_storage_size":50,"min_ram":8,"min_cpu":"a","min_gpu":"b","reco_storage_size":60,"reco_ram":16,)"
      R"("reco_cpu":"c","reco_gpu":"d","os":"Windows 10"}})");
  // Guards the dereference in the comparison that follows.
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(json::to_text(*body),
            R"({"cpu_model":"c","gpu_model":"g","ram_gb":16,"os_name":null,"user_storage_type":null,)"
            R"("user_free_space_gb":null,"is_laptop":null,"game_id":null,"requirements":{"storage_type":"SSD",)"
            R"("min_storage_size":50,"min_ram":8,"min_cpu":"a","min_gpu":"b","reco_storage_size":60,"reco_ram":16,)"
            R"("reco_cpu":"c","reco_gpu":"d","os":"Windows 10"}})");
  // ram_gb is 16 in the body above and reads; with 15.5 the body must be refused. The check covers
  // the failure alone, not its message.
  EXPECT_FALSE(json::from_text<CompatibilityCheckBody>(R"({"cpu_model":"c","gpu_model":"g","ram_gb":15.5})").ok());
}

// Numbers in a query string must be plain digits without an exponent, and must still name exactly
// the same double.
TEST(StoreQueries, PlainDecimals) {
  // The sum 0.1 + 0.2 needs 17 significant digits to be told apart from 0.3, hence the long text.
  // A null text, as for 1.5e-300, means the digits are too many to spell out, and that row relies
  // on the two general checks.
  const std::pair<double, const char*> cases[] = {
      {10.0, "10"},
      {9.99, "9.99"},
      {0.5, "0.5"},
      {1e-7, "0.0000001"},
      {59.99, "59.99"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {1e21, "1000000000000000000000"},
      {123456.789, "123456.789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {4.5, "4.5"},
      {1.5e-300, nullptr},
  };
  for (const auto& [value, text] : cases) {
    const std::string written = plain_decimal(value);
    EXPECT_EQ(written.find('e'), std::string::npos) << written;
    // The null test must come first, because comparing a std::string with a null pointer is
    // undefined behaviour.
    if (text) {
      EXPECT_EQ(written, text) << value;
    }
    // The comparison is exact, with no tolerance: the written digits must parse back to the
    // identical value.
    EXPECT_EQ(std::stod(written), value) << written;
  }
}

// Covers how paths are built: which filters are left out, how text is percent-encoded, and which
// numbers are clamped.
TEST(StoreQueries, BrowseAndSearchPaths) {
  // Sets the filters so that one row can pin the order of the query parameters, their camel-case
  // names and the number format, where 10.0 becomes 10.
  BrowseStoreFilters all;
  all.tags = "rpg,indie";
  all.price_min = 10.0;
  all.price_max = 59.99;
  all.min_rating = 4.5;
  all.sort_by = "price_asc";
  all.only_discounted = true;
  all.only_anticipated = true;
  // The spaces around the word are trimmed in the browse path, giving q=zelda. search_path, by
  // contrast, keeps them: " x " becomes %20x%20.
  all.search = "  zelda ";
  // Present but empty values. Empty tags and sort_by are still sent, as &tags=&sortBy=, whereas
  // flags set to false and a blank search disappear from the path.
  BrowseStoreFilters empty_texts;
  empty_texts.tags = "";
  empty_texts.sort_by = "";
  empty_texts.only_discounted = false;
  empty_texts.only_anticipated = false;
  // U+3000 is the ideographic space, so trimming has to know Unicode white space and not just
  // ASCII for this search to count as blank.
  empty_texts.search = " \t\u3000";
  struct Case {
    std::string path, expected;
  };
  // Page and limit pass through unchanged in these two builders, even -1, 0 and -5. The comma is
  // treated in two ways: encoded as %2C within tags, but kept between the ids of
  // games_friends_path, where "&", "=" and the space are still encoded so that an id cannot add a
  // parameter.
  const Case cases[] = {
      {browse_path(1, 20, std::nullopt), "/store/browse?page=1&limit=20"},
      {browse_path(1, 20, BrowseStoreFilters{}), "/store/browse?page=1&limit=20"},
      {browse_path(1, 20, all),
       "/store/browse?page=1&limit=20&tags=rpg%2Cindie&priceMin=10&priceMax=59.99&minRating=4.5&sortBy=price_asc"
       "&onlyDiscounted=true&onlyAnticipated=true&q=zelda"},
      {browse_path(-1, 0, empty_texts), "/store/browse?page=-1&limit=0&tags=&sortBy="},
      {search_path("half life 2", 20), "/store/search?q=half%20life%202&limit=20"},
      {search_path(" x ", -5), "/store/search?q=%20x%20&limit=-5"},
      {search_path("", 20), "/store/search?q=&limit=20"},
      {search_path("a&b=c/d+e~f_g.h-i\xC3\xA9", 1), "/store/search?q=a%26b%3Dc%2Fd%2Be~f_g.h-i%C3%A9&limit=1"},
      {games_friends_path("g1,g2"), "/store/games/friends?gameIds=g1,g2"},
      {games_friends_path("g1&x=y,a b"), "/store/games/friends?gameIds=g1%26x%3Dy,a%20b"},
      {games_friends_path(""), "/store/games/friends?gameIds="},
  };
  for (const Case& c : cases) EXPECT_EQ(c.path, c.expected);

  // Unlike the browse path, the collection path limits its numbers, so the rows give optional
  // inputs and the text they lead to.
  struct Collection {
    std::optional<std::int32_t> limit, offset;
    const char* expected;
  };
  // The limit is held between 1 and 48: 0 becomes 1 and 100 becomes 48, and an absent one becomes
  // 24. A negative offset such as -5 becomes 0, which is also the value when none is given.
  const Collection pages[] = {
      {0, std::nullopt, "/store/collections/summer%20sale%2F2?limit=1&offset=0"},
      {100, -5, "/store/collections/summer%20sale%2F2?limit=48&offset=0"},
      {std::nullopt, 7, "/store/collections/summer%20sale%2F2?limit=24&offset=7"},
  };
  for (const Collection& c : pages) {
    // The space and the slash in the id are encoded as %20 and %2F, so the id stays a single path
    // segment.
    auto path = collection_path("summer sale/2", c.limit, c.offset);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, c.expected);
  }
  // An empty id is refused with an error instead of producing a path that ends at the parent
  // address.
  EXPECT_EQ(collection_path("", 1, 1).error(), "Invalid identifier for the request path");
  // The word "all" is refused as a cart item id, with the same message as an empty one, although
  // it has no character that would need encoding.
  EXPECT_EQ(cart_item_path("all").error(), "Invalid identifier for the request path");
  EXPECT_EQ(cart_item_path("").error(), "Invalid identifier for the request path");
  EXPECT_EQ(*cart_item_path("42"), "/store/cart/42");
  // Ordinary ids with special characters are accepted and encoded, not refused.
  EXPECT_EQ(*cart_item_path("a b/c"), "/store/cart/a%20b%2Fc");
}

}  // namespace
}  // namespace pq::store
