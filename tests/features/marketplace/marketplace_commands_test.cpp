// The marketplace commands called the way the web interface calls them, on
// the assembled application, against a fake backend on loopback, with
// scripted confirmation dialogs for the resale listing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account_crypto/key_store.hpp"
#include "account_keys/signing_consent.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/scripted_confirm_dialogs.hpp"
#include "features/account_crypto/payload_builder.hpp"
#include "support/app_fixture.hpp"
#include "support/signing_app.hpp"

namespace pq {
namespace {

using platform::ConfirmAnswer;
using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

// Calls commands by name with JSON text and judges them by the JSON that comes back, by the
// requests the fake server logged, or by both. Browsing and single-listing commands send one
// request, which is compared with a table row. Selling is a chain: prepare, read the game names,
// ask for consent, sign with the PIN, submit. Its tests stop that chain at different steps and
// count the requests to see how far it got. The server's log and answers carry over from call to
// call, so they are reset before the calls that depend on them.
constexpr std::int64_t kNow = testing::kSigningNow;

using testing::resale_payload_hex;

struct MarketplaceCommands : testing::SigningAppTest {
  // A software key under PIN "1234", enrolled as "k-soft".
  void enrolled_software_key(const std::string& account) {
    // Creating the key and binding it are two steps: the fingerprint and public key returned here
    // tie the enrolled id "k-soft" to this very key. A failed assertion ends only this helper, not
    // the test that called it.
    auto made = keys().create_software_key(account, "1234");
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(keys()
                    .bind_enrolled_key(account, "k-soft", "software_es256", "trusted", made->public_key_fpr_hex,
                                       made->public_key_spki_hex)
                    .ok());
  }
};

TEST_F(MarketplaceCommands, BrowsingSendsItsQueryInAFixedOrder) {
  // The query order is page, limit, tags, priceMin, priceMax, search, sortBy, kind, whatever the
  // order in the payload. The second row gives its fields shuffled to show that.
  struct Case {
    // Values pass through almost untouched. Only the exact word "all" drops kind; "All" and " all"
    // are sent. A null field is left out, while an empty one is sent as "tags=". Numbers lose a
    // needless fraction and never use an exponent: 10.0 becomes 10 and 1e-7 becomes 0.0000001.
    // Text is escaped byte by byte in UTF-8, and page 0 or a negative limit is not refused here.
    std::string payload, target;
  } cases[] = {
      {R"({"page":2,"limit":10})", "/api/store/marketplace?page=2&limit=10"},
      {R"({"kind":"dlc","sortBy":"price-asc","search":"half life 2","priceMax":60.5,"priceMin":10,)"
       R"("tags":"RPG,Indie","limit":10,"page":1})",
       "/api/store/marketplace?page=1&limit=10&tags=RPG%2CIndie&priceMin=10&priceMax=60.5&search=half%20life%202"
       "&sortBy=price-asc&kind=dlc"},
      {R"({"page":1,"limit":10,"kind":"all"})", "/api/store/marketplace?page=1&limit=10"},
      {R"({"page":1,"limit":10,"kind":"All"})", "/api/store/marketplace?page=1&limit=10&kind=All"},
      {R"({"page":1,"limit":10,"kind":" all"})", "/api/store/marketplace?page=1&limit=10&kind=%20all"},
      {R"({"page":1,"limit":10,"priceMin":10.0,"priceMax":1e-7})",
       "/api/store/marketplace?page=1&limit=10&priceMin=10&priceMax=0.0000001"},
      {R"({"page":1,"limit":10,"search":"a&b=c","tags":""})",
       "/api/store/marketplace?page=1&limit=10&tags=&search=a%26b%3Dc"},
      {"{\"page\":1,\"limit\":10,\"search\":\"\xC3\xA9\",\"tags\":null}",
       "/api/store/marketplace?page=1&limit=10&search=%C3%A9"},
      {R"({"page":0,"limit":-1,"priceMin":-9.99})", "/api/store/marketplace?page=0&limit=-1&priceMin=-9.99"},
  };
  // Browsing works without an account: the target is the same both times, and only the
  // authorization header comes and goes with the session.
  for (bool signed_in : {true, false}) {
    if (signed_in)
      sign_in("u1");
    else
      sign_out();
    for (const Case& c : cases) {
      server.clear_log();
      call("get_marketplace", c.payload);
      // Stops the test before at(0) would throw on an empty log. The command's own answer is not
      // looked at here, only what it sent.
      ASSERT_EQ(server.request_count(), 1u) << c.payload;
      const RecordedRequest req = server.requests().at(0);
      EXPECT_EQ(req.method, "GET");
      EXPECT_EQ(req.target, c.target) << c.payload;
      EXPECT_EQ(req.has_header("authorization"), signed_in) << c.payload;
    }
    // The tags never carry the token.
    server.clear_log();
    call("get_marketplace_tags_with_counts");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests().at(0).target, "/api/store/marketplace/tags");
    EXPECT_FALSE(server.requests().at(0).has_header("authorization"));
  }
  // Page and limit are required whole numbers.
  server.clear_log();
  // 2.0 is refused although its value is whole, so the JSON number has to be written as an
  // integer. Both refusals come before anything is sent.
  EXPECT_FALSE(call("get_marketplace", R"({"page":2.0,"limit":10})").ok);
  EXPECT_FALSE(call("get_marketplace", R"({"limit":10})").ok);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(MarketplaceCommands, ListingCommandsPutIdsIntoOneSegment) {
  // "answer" is what the backend sends and "page" what the web interface receives. They differ
  // where the answer is read into typed fields and written out again: 4 days become 4.0, and the
  // price moves ahead of its time. Cancelling gives null whatever the body holds. A slash in an id
  // becomes %2F, so "g/../x" stays one segment and cannot lead to another path.
  struct Case {
    std::string command, payload, method, target, answer, page;
  } cases[] = {
      {"get_owner_listings", "{}", "GET", "/api/marketplace/listings/me", "[]", "[]"},
      {"cancel_listing", R"({"listingId":"l/1"})", "DELETE", "/api/marketplace/listings/l%2F1", "", "null"},
      {"cancel_listing", R"({"listingId":"l1"})", "DELETE", "/api/marketplace/listings/l1", R"({"ok":1})", "null"},
      {"get_game_prediction", R"({"gameId":"g/../x"})", "GET", "/api/marketplace/sell/prediction/g%2F..%2Fx",
       R"({"current_price":1,"estimate_low":1,"estimate_high":2,"avg_days_to_fill":4,"last_computed_at":"a",)"
       R"("next_compute_at":"b","queue_depth":0,"estimate_fee_low":3,"estimate_fee_high":4})",
       R"({"current_price":1,"estimate_low":1,"estimate_high":2,"avg_days_to_fill":4.0,"last_computed_at":"a",)"
       R"("next_compute_at":"b","queue_depth":0,"estimate_fee_low":3,"estimate_fee_high":4})"},
      {"get_game_history", R"({"gameId":"g 1"})", "GET", "/api/marketplace/history/g%201",
       R"([{"computed_at":"t","computed_price":5}])", R"([{"computed_price":5,"computed_at":"t"}])"},
  };
  for (const Case& c : cases) {
    server.clear_log();
    // This answer goes out whatever the path is, so a wrong target would still succeed; the
    // comparisons of method and target below are what catch it.
    server.set_default(FakeReply::json(200, c.answer));
    auto r = call(c.command, c.payload);
    EXPECT_TRUE(r.ok) << c.command << " " << r.json;
    EXPECT_EQ(r.json, c.page) << c.command;
    ASSERT_EQ(server.request_count(), 1u) << c.command;
    EXPECT_EQ(server.requests().at(0).method, c.method) << c.command;
    EXPECT_EQ(server.requests().at(0).target, c.target) << c.command;
    EXPECT_EQ(server.requests().at(0).body, "") << c.command;
  }
  server.clear_log();
  EXPECT_EQ(call("cancel_listing", R"({"listingId":""})").json, rejected("Invalid identifier for the request path"));
  // The body is not JSON. An error status is reported with its code, reason and raw body text,
  // without parsing the body.
  server.set_default(FakeReply::json(404, "gone"));
  EXPECT_EQ(call("cancel_listing", R"({"listingId":"l"})").json, rejected("API error 404 Not Found: gone"));
}

// What list_game sent: the prepare and the submit request, in order.
struct Listing {
  // The names request sits between those two. The length tells where a run ended: 3 after a
  // submit, 2 after a refused dialog or a wrong PIN, 1 when the prepared answer itself was
  // refused.
  std::vector<RecordedRequest> sent;
  fw::InvokeResponse answer;
};

TEST_F(MarketplaceCommands, ListingPreparesSignsAfterConsentAndSubmits) {
  sign_in("seller");
  enrolled_software_key("seller");
  const std::string payload = resale_payload_hex();
  auto run = [&](const std::string& prepare_answer, std::optional<ConfirmAnswer> consent,
                 const std::string& pin = "1234") {
    server.clear_log();
    // Every request but the prepare gets an empty body, so the names cannot be read and the dialog
    // has no item line. The handler refers to this call's prepare_answer, so each run must install
    // its own before it sends anything.
    server.set_handler([&](const RecordedRequest& req) {
      if (req.path().find("/prepare-sell") != std::string::npos) return FakeReply::json(200, prepare_answer);
      return FakeReply::json(200, "");
    });
    // The answer must be queued before the call, because the dialog opens while the command runs.
    // Runs that should end before any dialog pass no consent.
    if (consent) dialogs->answer_next(*consent);
    Listing out;
    out.answer = call("list_game", R"({"assetId":"game/1","pin":")" + pin + R"("})");
    out.sent = server.requests();
    return out;
  };
  // The id arrives as "listingId" here and as "listing_id" in other answers; both spellings are
  // accepted. Its slash shows that an id from the backend is escaped in the submit path too.
  const std::string answer = R"({"listingId":"L/9","payload_id":"pid","payload_hex":")" + payload +
                             R"(","signed_hex":"s","license_id":"li","valid_until":"v","display":"Backend words"})";

  const std::size_t shown_before = dialogs->shown().size();
  Listing ok = run(answer, ConfirmAnswer::Confirmed);
  ASSERT_TRUE(ok.answer.ok) << ok.answer.json;
  EXPECT_EQ(ok.answer.json, "null");
  // Prepared, the account's game names read for the dialog, then submitted.
  ASSERT_EQ(ok.sent.size(), 3u);
  EXPECT_EQ(ok.sent[0].target, "/api/marketplace/listings/game%2F1/prepare-sell");
  // The backend learns at the prepare step which enrolled key will sign.
  EXPECT_EQ(ok.sent[0].body, R"({"signer_key_id":"k-soft"})");
  EXPECT_EQ(ok.sent[1].target, "/api/library/me/names");
  EXPECT_EQ(ok.sent[2].target, "/api/marketplace/listings/L%2F9/submit-maker-sig");
  const std::string prefix = R"({"payload_id":"pid","signature_hex":")";
  // Checks that the body starts with the prefix, which the cut below relies on.
  ASSERT_EQ(ok.sent[2].body.rfind(prefix, 0), 0u) << ok.sent[2].body;
  // 128 hex digits are 64 bytes, the fixed size of an ES256 signature. A shorter one would pull
  // the closing quote into the cut and fail the digit check; a longer one would fail the
  // comparison of the whole body.
  const std::string sig = ok.sent[2].body.substr(prefix.size(), 128);
  EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ok.sent[2].body, prefix + sig + "\"}");
  // The dialog showed the payload's own words, not the backend's; names
  // that could not be read leave the item's line out.
  ASSERT_EQ(dialogs->shown().size(), shown_before + 1);
  EXPECT_EQ(dialogs->shown().back().message, "List for resale (indicative 10.00\u201325.00 USD)");
  EXPECT_TRUE(dialogs->shown().back().details.empty());

  // Declined, a payload of another kind, a wrong PIN: no submit.
  Listing declined = run(answer, ConfirmAnswer::Cancelled);
  EXPECT_EQ(declined.answer.json, rejected("Signing error: Declined by the user"));
  // Prepare and names were sent: the names are needed for the dialog, so they are read before the
  // user can decline.
  EXPECT_EQ(declined.sent.size(), 2u);

  const std::string acquire = testing::acquire_body(0, 5, "USD").hex(1);
  const std::size_t shown_now = dialogs->shown().size();
  // The kind of the payload is checked right after the prepare step, before the names are read and
  // before the user is asked. That is why one request and no new dialog are expected.
  Listing other = run(R"({"listing_id":"L","payload_id":"p","payload_hex":")" + acquire +
                          R"(","signed_hex":"s","license_id":"li","valid_until":"v"})",
                      std::nullopt);
  EXPECT_EQ(other.answer.json, rejected("Signing error: Prepared payload is not a resale order"));
  EXPECT_EQ(other.sent.size(), 1u);
  EXPECT_EQ(dialogs->shown().size(), shown_now);

  Listing wrong_pin = run(answer, ConfirmAnswer::Confirmed, "0000");
  EXPECT_EQ(wrong_pin.answer.json, rejected("Decryption failed (wrong PIN?)"));
  // The PIN is tried only after the names were read, so a wrong one still costs two requests, but
  // nothing is submitted.
  EXPECT_EQ(wrong_pin.sent.size(), 2u);

  // Either spelling of the id will do, but both together count as a duplicate field, even with
  // different values. Reading the answer fails first, so its payload "00" is never judged.
  Listing both_keys = run(R"({"listing_id":"L","listingId":"M","payload_id":"p","payload_hex":"00",)"
                          R"("signed_hex":"s","license_id":"li","valid_until":"v"})",
                          std::nullopt);
  // Only the start of the message is compared, so whatever follows the field name may vary.
  EXPECT_EQ(both_keys.answer.json.rfind("\"Failed to parse JSON response: duplicate field `listing_id`", 0), 0u)
      << both_keys.answer.json;
  EXPECT_EQ(both_keys.sent.size(), 1u);
}

// The listing's dialog names the game as the backend names the account's
// games (by game or owned-game id), escaped and on a line of its own, and
// speaks the interface's language.
TEST_F(MarketplaceCommands, ListingsDialogNamesTheGameInTheInterfacesLanguage) {
  sign_in("seller");
  enrolled_software_key("seller");
  // This id is passed as the asset and stands as the inner game id in the names answer, while the
  // owned entry around it has another id. The match here therefore goes through the game.
  const std::string game = "0b5c1c7e-3f0a-4c1e-9a53-6b2d3c4e5f60";
  const std::string answer = R"({"listing_id":"L","payload_id":"pid","payload_hex":")" + resale_payload_hex() +
                             R"(","signed_hex":"s","license_id":"li","valid_until":"v"})";
  const std::string names = R"([{"id":"11111111-2222-3333-4444-555555555555","game":{"id":")" + game +
                            R"(","title":"Brass \u202eLantern"}}])";
  server.set_handler([&](const RecordedRequest& req) {
    if (req.path().find("/prepare-sell") != std::string::npos) return FakeReply::json(200, answer);
    if (req.path() == "/api/library/me/names") return FakeReply::json(200, names);
    return FakeReply::json(200, "");
  });
  struct Case {
    std::string locale, message, label;
  };
  for (const Case& c : {Case{"en", "List for resale (indicative 10.00\u201325.00 USD)", "Item"},
                        Case{"fr", "Mettre en vente (prix indicatif 10.00\u201325.00 USD)", "Article"}}) {
    ASSERT_TRUE(call("set_ui_locale", R"({"locale":")" + c.locale + R"("})").ok);
    // Declining ends the command once the dialog has been shown, which is all this test looks at.
    dialogs->answer_next(ConfirmAnswer::Cancelled);
    call("list_game", R"({"assetId":")" + game + R"(","pin":"1234"})");
    const auto shown = dialogs->shown().back();
    EXPECT_EQ(shown.message, c.message) << c.locale;
    EXPECT_EQ(shown.details, (std::vector<platform::ConfirmDetail>{{c.label, "Brass \\u{202E}Lantern"}})) << c.locale;
  }
  call("set_ui_locale", R"({"locale":"en"})");
}

// The account is checked before the key, so each refusal names the first thing that is missing.
TEST_F(MarketplaceCommands, ListingNeedsAnAccountAndAnEnrolledKeyBeforeSending) {
  sign_out();
  server.clear_log();
  EXPECT_EQ(call("list_game", R"({"assetId":"a","pin":"1"})").json, rejected("Not authenticated"));
  sign_in("keyless");
  EXPECT_EQ(call("list_game", R"({"assetId":"a","pin":"1"})").json,
            rejected("No enrolled account key to sign a listing"));
  // The PIN is missing from this payload; only the failure counts, not its wording.
  EXPECT_EQ(call("list_game", R"({"assetId":"a"})").ok, false);
  // The log was cleared once at the start, so this zero covers all three attempts and the sign-in
  // between them.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace pq
