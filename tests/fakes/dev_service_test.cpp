/*
 * Drives a DevService over real loopback sockets and checks its status codes, answer bodies and
 * kept state from a client's side. call() builds the HTTP text and hands it to raw(), which
 * connects, sends, reads until the server closes and splits the answer. A signed-in request first
 * goes through the sign-in form (sign_in_code), then the code exchange (exchange_form), and
 * carries the resulting access token as a bearer. Paid purchases go through DevBuyer and need a
 * fixed order: buy, prepare, attach signatures, pay. Each test has a temporary state directory of
 * its own, so state passes between two services only where a test starts a second one on the same
 * directory.
 */
#include "fakes/dev_service.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/cloud_records_profiles.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "account_crypto/primitives.hpp"
#include "account_keys/records.hpp"
#include "auth/records.hpp"
#include "auth/sign_in.hpp"
#include "checkout/plan_records.hpp"
#include "checkout/records.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "downloads/chunks.hpp"
#include "downloads/records.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/fake_sign_in.hpp"
#include "forum/records.hpp"
#include "guides/records.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mods/records.hpp"
#include "news/records.hpp"
#include "ownership_log/payload.hpp"
#include "program/catalogue.hpp"
#include "records/launch.hpp"
#include "records/owned_game.hpp"
#include "save_sync/records/sync_records_external.hpp"
#include "store/records.hpp"
#include "support/app_fixture.hpp"
#include "support/bug_report_logs.hpp"
#include "support/catalogue_payloads.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "updates/records.hpp"

namespace pq::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A served chunk decoded and checked as an install decodes it.
Result<std::string> decode_chunk(std::string_view stored, const downloads::ResolvedChunk& chunk) {
  // The decoder hands its output over in pieces through the callback, which holds this string by
  // reference. The string is therefore declared before the decoder and must live as long as it
  // does; pieces are appended in the order they arrive, so the order of the callback's calls is
  // the order of the bytes.
  std::string raw;
  downloads::StreamingChunkDecoder decoder(chunk, downloads::StoredHash::Check, [&raw](std::string_view piece) {
    raw += piece;
    return Status{};
  });
  // The whole stored body goes in with one feed, and finish closes the stream. An error from
  // either leaves the function in place of the text, so a caller gets a complete chunk or an error
  // and no half-decoded string.
  PQ_TRY_STATUS(decoder.feed(stored));
  PQ_TRY_STATUS(decoder.finish());
  return raw;
}

// An answer cut at its first blank line. A status of 0 means that too few bytes came back to hold
// a status line, which is how a connection closed without an answer looks; the tests that take the
// network down or lose an answer rely on it.
struct Answer {
  unsigned status = 0;
  std::string head, body;
  // Searches the head for CR LF, the name, a colon and one space. The match is therefore
  // case-sensitive, and the status line, which has no CR LF before it, cannot match. For a head
  // with "Location: /x" the name "Location" gives "/x"; an absent header gives an empty string, as
  // a header with an empty value does.
  std::string header(std::string_view name) const {
    const std::string key = "\r\n" + std::string(name) + ": ";
    auto at = head.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    // The value runs to the next CR LF. For the last header there is none, because the split took
    // the blank line off the head: find then gives npos, the count becomes huge, and substr cuts
    // it to what is left of the head.
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// One raw exchange on a fresh connection; the server closes it after the answer.
Answer raw(const DevService& service, const std::string& bytes) {
  const auto port = static_cast<unsigned short>(std::stoi(service.origin().substr(service.origin().rfind(':') + 1)));
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(s, asio::buffer(bytes));
  std::string out;
  boost::system::error_code ec;
  // Reads until the server closes the connection. The end of the stream is reported as an error,
  // and the overload with an error code takes it without throwing. A well-formed request must ask
  // for "Connection: close", as call() and the hand-built requests here do, or this read could go
  // on waiting for more.
  asio::read(s, asio::dynamic_buffer(out), ec);
  Answer a;
  const auto split = out.find("\r\n\r\n");
  // Without a blank line in the answer split is npos: the whole text becomes the head and the body
  // stays empty. The 4 added below steps over the two CR LF pairs, so the body starts at its first
  // byte, and bytes such as those of a picture come through unchanged.
  a.head = out.substr(0, split);
  a.body = split == std::string::npos ? "" : out.substr(split + 4);
  // "HTTP/1.1 " is nine characters long, so the three digits of the status stand at positions 9 to
  // 11: "HTTP/1.1 200 OK" gives 200. An answer of 12 characters or fewer, an empty one included,
  // is not parsed and leaves the status at 0.
  if (out.size() > 12) a.status = static_cast<unsigned>(std::stoi(out.substr(9, 3)));
  return a;
}

// One request with its parts in order. An empty content type or token leaves its header out
// altogether, so a call without a token is a request with no Authorization header and not one with
// an empty bearer. The length is sent for an empty body too, so the server knows that nothing
// follows.
Answer call(const DevService& service, const std::string& method, const std::string& target,
            const std::string& body = "", const std::string& content_type = "", const std::string& token = "") {
  std::string req =
      method + " " + target + " HTTP/1.1\r\nHost: " + service.origin().substr(7) + "\r\nConnection: close\r\n";
  if (!content_type.empty()) req += "Content-Type: " + content_type + "\r\n";
  if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return raw(service, req);
}

// The S256 challenge of PKCE: base64url over the 32 raw bytes of the SHA-256 digest, not over its
// hex text. The service computes the same from the verifier it gets at the exchange, so a change
// here makes each sign-in of these tests fail there and not at the form.
std::string challenge_of(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::span<const std::uint8_t>(digest, sizeof digest), false);
}

// Shared by the authorise request, which sends its challenge, and by the exchanges that are meant
// to succeed, which send it whole. 64 characters lie within PKCE's range of 43 to 128, and the
// letter needs no escaping, so exchange_form can insert it as it is.
const std::string kVerifier(64, 'v');
constexpr const char* kForm = "application/x-www-form-urlencoded";

// Has no leading "?" because it is used in two places: after "authorize?" as a query, and at the
// start of the form's body. The fixed "st-1" and "n-1" are looked for again later, the state in
// the redirect and the nonce in the id token. A test passes another redirect to see it refused.
std::string authorise_params(const std::string& redirect = auth::sign_in_redirect_uri()) {
  return "client_id=pylora-desktop&redirect_uri=" + percent_encode_query(redirect) +
         "&response_type=code&scope=openid&resource=" + percent_encode_query("http://api.test") +
         "&code_challenge=" + challenge_of(kVerifier) + "&code_challenge_method=S256&state=st-1&nonce=n-1";
}

// Signs `name` in through the form and returns the code of the redirect.
std::string sign_in_code(const DevService& service, const std::string& name) {
  // The form is fetched first and then sent with the same parameters plus the user name, as a
  // browser would do. The name goes into the body unescaped, so it has to be plain text or already
  // encoded. A name the service has not seen makes a new account.
  Answer form = call(service, "GET", "/api/auth/oauth2/authorize?" + authorise_params());
  EXPECT_EQ(form.status, 200u);
  EXPECT_NE(form.body.find("name=\"username\""), std::string::npos);
  Answer sent = call(service, "POST", "/api/auth/oauth2/authorize", authorise_params() + "&username=" + name, kForm);
  EXPECT_EQ(sent.status, 302u);
  // The redirect is read as text and not followed, so nothing has to listen at the launcher's
  // address. The checks want the launcher's own address in front and the state handed back
  // unchanged.
  const std::string location = sent.header("Location");
  EXPECT_EQ(location.rfind(auth::sign_in_redirect_uri() + "?code=", 0), 0u) << location;
  EXPECT_NE(location.find("&state=st-1"), std::string::npos);
  // Takes what stands between "code=" and the next "&": "?code=abc&state=st-1" gives "abc". The
  // code is decoded here because the redirect's query escaped it, and exchange_form encodes it
  // again for the form; without this step it would be encoded twice.
  const auto start = location.find("code=") + 5;
  return *percent_decode(location.substr(start, location.find('&', start) - start));
}

// Code and redirect address are encoded for a form body, while the verifier goes in as it is. An
// empty verifier still sends the field "code_verifier=" with no value, which is the case of a
// missing verifier below. The redirect address is the same one the authorise request named.
std::string exchange_form(const std::string& code, const std::string& verifier) {
  return "grant_type=authorization_code&client_id=pylora-desktop&redirect_uri=" +
         form_urlencode(auth::sign_in_redirect_uri()) + "&code=" + form_urlencode(code) + "&code_verifier=" + verifier +
         "&resource=" + form_urlencode("http://api.test");
}

// Gives an empty string when the text is not JSON, not an object, lacks the key or holds something
// other than a string there. A failed sign-in thus yields an empty token, call() then sends no
// Authorization header, and the failure shows up as a 401 in a later request.
std::string field(const std::string& json, const char* key) {
  auto v = json::parse(json);
  if (!v.ok() || !v->is_object() || !v->find(key) || !v->find(key)->is_string()) return {};
  return v->find(key)->as_string();
}

// Signs `name` in and returns the access token of the code's exchange.
std::string token_of(const DevService& service, const std::string& name) {
  // Goes through the form and the exchange anew on each call, so two calls for one user are two
  // sign-ins with codes of their own. Nothing is cached between calls, and an unknown name has its
  // account made on the way.
  return field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, name), kVerifier), kForm)
          .body,
      "access_token");
}

// A JWT has three parts with dots between them, and the claims are the middle one. In "h.p.s" the
// dots are at 1 and 3, so the part starts at 2 and is one character long. The signature is not
// looked at; a part that does not decode gives an empty string.
std::string claims_of(const std::string& token) {
  const auto a = token.find('.'), b = token.find('.', a + 1);
  auto bytes = base64url_decode(token.substr(a + 1, b - a - 1));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Uses a fresh code for each case, because a refused exchange spends its code as a successful one
// does. With one shared code the later cases would be refused for being spent, and the test would
// say nothing about the verifier.
TEST(DevService, TheCodeExchangeChecksTheVerifierAndSpendsTheCode) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string code = sign_in_code(service, "ada");

  // The wrong verifier has the same length and the same kind of characters as the right one, so
  // only the comparison of its digest with the challenge can tell them apart.
  Answer wrong = call(service, "POST", "/api/auth/oauth2/token", exchange_form(code, std::string(64, 'w')), kForm);
  EXPECT_EQ(wrong.status, 400u);
  EXPECT_EQ(field(wrong.body, "error"), "invalid_grant");
  EXPECT_EQ(service.verifier_mismatches(), 1u);
  // The refused code is spent: the right verifier comes too late.
  EXPECT_EQ(call(service, "POST", "/api/auth/oauth2/token", exchange_form(code, kVerifier), kForm).status, 400u);
  // Without any verifier.
  const std::string second = sign_in_code(service, "ada");
  EXPECT_EQ(call(service, "POST", "/api/auth/oauth2/token", exchange_form(second, ""), kForm).status, 400u);

  const std::string third = sign_in_code(service, "ada");
  Answer ok = call(service, "POST", "/api/auth/oauth2/token", exchange_form(third, kVerifier), kForm);
  ASSERT_EQ(ok.status, 200u) << ok.body;
  // The claims are searched as text. The issuer must be this service's origin with its port, the
  // nonce the one from authorise_params, and the audience the launcher's client id. The searched
  // strings have no spaces, so the claims must be written as compact JSON.
  const std::string id_claims = claims_of(field(ok.body, "id_token"));
  EXPECT_NE(id_claims.find("\"iss\":\"" + service.origin() + "\""), std::string::npos) << id_claims;
  EXPECT_NE(id_claims.find("\"nonce\":\"n-1\""), std::string::npos);
  EXPECT_NE(id_claims.find("\"aud\":\"pylora-desktop\""), std::string::npos);
}

// The redirect address is checked on both steps, on showing the form and on receiving it. A
// refusal is a plain 400 without a Location header: sending the browser on to the address that was
// just refused would defeat the check.
TEST(DevService, TheAuthorisePageServesOnlyTheLaunchersClientAndRedirect) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string elsewhere = authorise_params("https://evil.example/cb");
  EXPECT_EQ(call(service, "GET", "/api/auth/oauth2/authorize?" + elsewhere).status, 400u);
  Answer posted = call(service, "POST", "/api/auth/oauth2/authorize", elsewhere + "&username=ada", kForm);
  EXPECT_EQ(posted.status, 400u);
  EXPECT_EQ(posted.header("Location"), "");
  // A user name the form does not take shows the form again with the reason.
  Answer odd = call(service, "POST", "/api/auth/oauth2/authorize",
                    authorise_params() + "&username=" + percent_encode_query("<script>"), kForm);
  // A refused name is answered 200 with the form, not with an error status. The text sent must not
  // stand in the page as markup; whether the page escapes it or leaves it out makes no difference
  // to this check.
  EXPECT_EQ(odd.status, 200u);
  EXPECT_EQ(odd.body.find("<script>"), std::string::npos);
}

// The launcher's updater reads its release feed from the service under the
// demo: open, and nothing to install.
TEST(DevService, TheReleaseFeedOffersNoUpdate) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  Answer feed = call(service, "GET", "/releases/latest.json");
  // 204 is an answer without a body, which says that there is no release. It differs from a 404,
  // which would count as a request the service cannot answer and be printed when that log is on.
  EXPECT_EQ(feed.status, 204u);
  EXPECT_EQ(feed.body, "");
}

// Follows one session through its tokens: r1 is traded for r2, r1 is then refused, and r2 is
// revoked and refused. r2 has not been traded before the revocation, so its refusal is not the one
// a rotated token gets.
TEST(DevService, RefreshRotatesAndRevocationEndsTheToken) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  Answer first =
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "grace"), kVerifier), kForm);
  const std::string r1 = field(first.body, "refresh_token");
  ASSERT_FALSE(r1.empty());
  // Refreshing needs the client id and the token in the form, and no bearer header. A successful
  // call changes the service's state, since the token passed in cannot be used again.
  auto refresh = [&](const std::string& token) {
    return call(service, "POST", "/api/auth/oauth2/token",
                "grant_type=refresh_token&client_id=pylora-desktop&refresh_token=" + form_urlencode(token), kForm);
  };
  Answer second = refresh(r1);
  ASSERT_EQ(second.status, 200u);
  const std::string r2 = field(second.body, "refresh_token");
  EXPECT_NE(r2, r1);
  EXPECT_EQ(refresh(r1).status, 400u) << "a rotated refresh token is spent";
  EXPECT_EQ(call(service, "POST", "/api/auth/oauth2/revoke", "token=" + form_urlencode(r2), kForm).status, 200u);
  EXPECT_EQ(refresh(r2).status, 400u);
}

TEST(DevService, SessionsAndChangesOutliveARestart) {
  TempDir dir;
  // Declared outside the block below, because the tokens and the id must outlive the first
  // service. The closing brace ends that service before the second one opens the same directory,
  // so what the second knows can only have come from the disk.
  std::string access, refresh, favourite, grace;
  {
    DevService service({.state_dir = dir.path()});
    // "newcomer" is not one of the seeded users, so the account itself has to be stored along with
    // its tokens. Grace is seeded and covers the other case: an account the seed makes again, plus
    // one change that the seed does not know.
    Answer tokens = call(service, "POST", "/api/auth/oauth2/token",
                         exchange_form(sign_in_code(service, "newcomer"), kVerifier), kForm);
    access = field(tokens.body, "access_token");
    refresh = field(tokens.body, "refresh_token");
    grace = field(
        call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "grace"), kVerifier), kForm)
            .body,
        "access_token");
    Answer library = call(service, "GET", "/api/library/me", "", "", grace);
    ASSERT_EQ(library.status, 200u);
    // This is the id of the owned copy, the entry's own "id", not that of the game inside it. The
    // entry is written back to text because field() parses text. The favourite request names the
    // copy by this id.
    favourite = field(json::to_compact(json::parse(library.body)->as_array().at(0)), "id");
    const std::string body = R"({"is_favorite":true,"id":")" + favourite + "\"}";
    EXPECT_EQ(call(service, "POST", "/api/library/favorite", body, "application/json", grace).status, 200u);
  }
  DevService again({.state_dir = dir.path()});
  Answer mine = call(again, "GET", "/api/library/me", "", "", access);
  ASSERT_EQ(mine.status, 200u) << "the access token of a user made at sign-in is still known";
  EXPECT_EQ(mine.body, "[]") << "and the account still owns nothing";
  Answer library = call(again, "GET", "/api/library/me", "", "", grace);
  auto list = json::parse(library.body);
  ASSERT_TRUE(list.ok() && list->is_array());
  EXPECT_EQ(list->as_array().size(), 18u) << "a seeded user keeps the same library";
  // Reads index 0 again, the entry that was marked before the restart. The check holds only if the
  // library comes back in the same order and the mark does not move the entry.
  EXPECT_EQ(list->as_array().at(0).find("is_favorite")->as_bool(), true);
  Answer refreshed =
      call(again, "POST", "/api/auth/oauth2/token",
           "grant_type=refresh_token&client_id=pylora-desktop&refresh_token=" + form_urlencode(refresh), kForm);
  EXPECT_EQ(refreshed.status, 200u);
  // Accounts made at sign-in come after the seeded ones, so the last user is "newcomer", the only
  // account made here. The check says that the old access token still leads to that very account
  // and not just to some account.
  EXPECT_EQ(call(again, "POST", "/api/auth/verify", "", "", access).body.find(again.users().back().user_id) !=
                std::string::npos,
            true);
}

// Checks the seed at two levels: through the service, where a library entry leads to a picture it
// really serves, and directly through seed_game, where titles and publishers can be compared for
// several seeds without starting a service for each.
TEST(DevService, TheSeededLibraryHasSixtyGamesWithImagesItServes) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  Answer tokens =
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm);
  Answer library = call(service, "GET", "/api/library/me", "", "", field(tokens.body, "access_token"));
  auto list = json::parse(library.body);
  ASSERT_TRUE(list.ok() && list->is_array());
  ASSERT_EQ(list->as_array().size(), 60u);
  const json::Value& game = *list->as_array().at(0).find("game");
  const std::string cover = game.find("main_image")->as_string();
  ASSERT_EQ(cover.rfind(service.origin() + "/media/", 0), 0u) << cover;
  // The cover's address is absolute and call() wants a path, so the origin is cut off its front;
  // the assertion before this makes sure that it is there. No token is sent, since pictures are
  // open.
  Answer image = call(service, "GET", cover.substr(service.origin().size()));
  EXPECT_EQ(image.status, 200u);
  EXPECT_EQ(image.header("Content-Type"), "image/png");
  // Every PNG file starts with these eight bytes. The next check goes further and compares the
  // whole picture with picture 0 of the same seed, which also fixes that the first entry of ada's
  // library shows picture 0.
  EXPECT_EQ(image.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(image.body, cover_png(service.seed(), 0)) << "the same seed makes the same picture";
  // Every game of the catalogue has a title of its own, whatever the seed.
  for (std::uint64_t seed : {1, 2, 77}) {
    std::set<std::string> titles;
    // A set keeps one of equal titles, so its size reaches kSeedGames only if no two games share a
    // title. The origin is passed empty because nothing here fetches the addresses it would go
    // into.
    for (int n = 0; n < kSeedGames; ++n) titles.insert(seed_game(seed, n, "").title);
    EXPECT_EQ(titles.size(), std::size_t(kSeedGames)) << "seed " << seed;
  }
  // A publisher's id names one publisher: a collection's publisher rule picks
  // by id and shows the name.
  for (std::uint64_t seed : {1, 2, 77}) {
    std::map<std::string, std::string> names;
    for (int n = 0; n < kSeedGames; ++n) {
      const records::Game g = seed_game(seed, n, "");
      ASSERT_TRUE(g.publisher.has_value());
      // emplace leaves an existing entry alone and returns it, so `at` is the first name seen for
      // this id. If an id first came with "X" and later with "Y", the stored name would stay "X"
      // and the next line would fail for the second game.
      const auto at = names.emplace(g.publisher->id.to_string(), g.publisher->name).first;
      EXPECT_EQ(at->second, g.publisher->name) << "seed " << seed << ", game " << n;
      EXPECT_EQ(g.description, g.title + " is a game by " + g.publisher->name + ".");
    }
  }
  // Another seed gives other games.
  EXPECT_NE(seed_game(1, 0, "").title + seed_game(1, 1, "").title,
            seed_game(2, 0, "").title + seed_game(2, 1, "").title);
}

TEST(DevService, TheSeededCopiesWereBoughtGivenOrActivatedAndAPlanCodeShowsItsDiscount) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  Answer tokens =
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm);
  const std::string access = field(tokens.body, "access_token");
  auto list = json::parse(call(service, "GET", "/api/library/me", "", "", access).body);
  ASSERT_TRUE(list.ok() && list->is_array());
  std::set<std::string> kinds;
  for (const json::Value& e : list->as_array()) kinds.insert(e.find("purchase_type")->as_string());
  // Compares the whole set, so a missing kind fails and an unexpected fourth one does too. "BUYED"
  // is the spelling the answer uses; code that reads the purchase type has to match it letter for
  // letter.
  EXPECT_EQ(kinds, (std::set<std::string>{"BUYED", "GIFTED", "PROMO"}));

  // A collection's preview counts the owned games its rules and items hold.
  const auto count = [&](const std::string& preview_body) {
    // Returns -1 when the answer has no count. None of the expected numbers (60, 20 and 0) can be
    // mistaken for it, so a broken answer does not pass as an empty collection.
    Answer a = call(service, "POST", "/api/library/collections/preview", preview_body, "application/json", access);
    auto answer = json::parse(a.body);
    const json::Value* n = answer.ok() ? answer->find("count") : nullptr;
    EXPECT_TRUE(n != nullptr) << a.status << " " << a.body;
    return n ? static_cast<int>(n->as_number().as_f64()) : -1;
  };

  // Each title contains the empty text, so this rule selects the whole library and gives its size.
  // It is the reference for the two narrower rules below.
  const std::string every =
      R"({"kind":"smart","rules":{"logic":"and","conditions":[{"type":"title","op":"contains","value":""}]},"manual_items":[]})";
  EXPECT_EQ(count(every), 60);
  // 20 of the 60 copies are gifts, a third of the library. The rule works on the same
  // purchase_type word that the library lists for a copy.
  const std::string gifts =
      R"({"kind":"smart","rules":{"logic":"and","conditions":[{"type":"purchase_type","match":"any","values":["GIFTED"]}]},"manual_items":[]})";
  EXPECT_EQ(count(gifts), 20);
  // An "or" over no conditions selects nothing. The expected 0 pins this edge down, since reading
  // an empty list as "no restriction" would select all 60.
  const std::string nothing = R"({"kind":"smart","rules":{"logic":"or","conditions":[]},"manual_items":[]})";
  EXPECT_EQ(count(nothing), 0);

  // A plan code, on the free plan of the second seeded user (the first already pays for Plus).
  const std::string free_access = field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "grace"), kVerifier), kForm)
          .body,
      "access_token");
  const std::string body = R"({"tier":"plus","interval":"month","promotion_code":"SPRING20"})";
  auto preview = json::parse(call(service, "POST", "/api/plan/preview", body, "application/json", free_access).body);
  ASSERT_TRUE(preview.ok());
  const json::Value* discount = preview->find("discount");
  ASSERT_TRUE(discount && discount->is_object());
  EXPECT_EQ(discount->find("code")->as_string(), "SPRING20");
  // Amounts are in cents. The same plan without a code costs 499 (see
  // APlanQuoteHoldsTheTaxItsPriceIncludes), so the code takes 99 off here. The preview must also
  // carry the code's name, which the page shows beside the lowered price.
  EXPECT_EQ(preview->find("amount_due_now")->as_number().as_f64(), 400.0);
  const std::string plain = R"({"tier":"plus","interval":"month"})";
  auto without = json::parse(call(service, "POST", "/api/plan/preview", plain, "application/json", free_access).body);
  ASSERT_TRUE(without.ok());
  // Either form of "no discount" is accepted, a missing member or a null. Code that reads the
  // preview has to cope with both.
  const json::Value* none = without->find("discount");
  EXPECT_TRUE(none == nullptr || none->is_null());
}

TEST(DevService, TheStoreServesPagesThatDecodeAndKeepsEachUsersCartAndWishlist) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  // The shelves and pages decode with the launcher's own readers, signed out.
  Answer home = call(service, "GET", "/api/store/home");
  ASSERT_EQ(home.status, 200u);
  // Decoding into the launcher's own record type is the point of this step: a member that is
  // renamed or has the wrong type makes the decoding fail here, before a page meets it.
  auto sections = json::from_text<store::StoreHome>(home.body);
  ASSERT_TRUE(sections.ok()) << sections.error();
  for (const char* name : {"FEATURED", "SPECIAL_OFFERS", "TOP_SELLERS", "MOST_PLAYED", "MOST_WISHLISTED"})
    EXPECT_FALSE((*sections)[name].empty()) << name;
  // The first featured game is used for the rest of the test: its page, the cart, the wishlist and
  // the review form. It comes from an answer and not from the seed, so the test follows a
  // catalogue that changes.
  const std::string game_id = (*sections)["FEATURED"].at(0).game.id;
  auto page = json::from_text<store::GameDetailsResponse>(call(service, "GET", "/api/store/game/" + game_id).body);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_FALSE(page->editions.empty());
  EXPECT_FALSE(page->reviews.empty());
  auto editorial = json::from_text<store::StoreHomeEditorial>(call(service, "GET", "/api/store/home/editorial").body);
  ASSERT_TRUE(editorial.ok()) << editorial.error();
  // Genre chips stand beside the game's tags, in the same case ("RPG", "Strategy").
  ASSERT_FALSE(editorial->collections.genres.empty());
  for (const auto& genre : editorial->collections.genres)
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(genre.title.at(0)))) << genre.title;
  auto browse = json::from_text<store::BrowseResponse>(
      call(service, "GET", "/api/store/browse?page=2&limit=5&sortBy=price_asc").body);
  ASSERT_TRUE(browse.ok()) << browse.error();
  EXPECT_EQ(browse->games.size(), 5u);
  // The number of pages is the total divided by five and rounded up. Adding 4 before the
  // whole-number division does this: 60 games give 64 / 5 = 12 pages, 61 give 65 / 5 = 13.
  EXPECT_EQ(browse->total_pages, (browse->total + 4) / 5);
  EXPECT_EQ(call(service, "GET", "/api/store/game/no-such-game").status, 404u);
  EXPECT_EQ(call(service, "GET", "/api/store/cart").status, 401u) << "the cart needs a user";

  const std::string ada = field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm)
          .body,
      "access_token");
  // The raw string ends right after the opening quote of the value, so the id and the ordinary
  // string "\"}" complete the object. The same body serves the cart and the wishlist.
  const std::string body = R"({"id":")" + game_id + "\"}";
  EXPECT_EQ(call(service, "POST", "/api/store/cart", body, "application/json", ada).status, 201u);
  // Adding the same game again is answered like the first time, with 201, and leaves the cart as
  // it is. A client may therefore repeat the request without first asking what the cart holds.
  EXPECT_EQ(call(service, "POST", "/api/store/cart", body, "application/json", ada).status, 201u);
  EXPECT_EQ(call(service, "POST", "/api/store/wishlist", body, "application/json", ada).status, 201u);
  auto cart = json::from_text<std::vector<store::CartEntry>>(call(service, "GET", "/api/store/cart", "", "", ada).body);
  ASSERT_TRUE(cart.ok()) << cart.error();
  ASSERT_EQ(cart->size(), 1u) << "an asset stands in the cart once";
  EXPECT_EQ(cart->at(0).asset->id, game_id);
  // Bodies compared as whole text fix the member names, their order and the spacing as well as the
  // value. A change in how the service writes JSON shows up in such lines first.
  EXPECT_EQ(call(service, "GET", "/api/store/wishlist/check/" + game_id, "", "", ada).body, R"({"wishlisted":true})");
  EXPECT_EQ(call(service, "DELETE", "/api/store/cart/all", "", "", ada).body, R"({"status":"ok"})");
  EXPECT_EQ(call(service, "GET", "/api/store/cart", "", "", ada).body, "[]");

  // The review form follows ownership: ada reviews what her library holds.
  auto library = json::from_text<std::vector<records::OwnedGameShort>>(
      call(service, "GET", "/api/library/me/list", "", "", ada).body);
  ASSERT_TRUE(library.ok()) << library.error();
  std::set<std::string> owned;
  // Game ids, not the ids of the owned copies: the shelves and the review form speak of games, so
  // the two sides can be compared only through the game's id.
  for (const auto& g : *library) owned.insert(g.game.id.to_string());
  int seen_owned = 0, seen_other = 0;
  for (const auto& [name, entries] : *sections)
    for (const auto& e : entries) {
      auto mine = json::from_text<store::MyReviewResponse>(
          call(service, "GET", "/api/store/game/" + e.game.id + "/my-review", "", "", ada).body);
      ASSERT_TRUE(mine.ok()) << mine.error();
      EXPECT_EQ(mine->owned, owned.contains(e.game.id)) << e.game.id;
      // The conditional picks one of the two counters and the increment applies to it. Without the
      // checks after the loop that both rose above 0, shelves holding only owned games, or none of
      // them, would prove half of the rule.
      ++(mine->owned ? seen_owned : seen_other);
    }
  EXPECT_GT(seen_owned, 0);
  EXPECT_GT(seen_other, 0);
}

// Asks for filtered pages and judges each game returned by its own figures, not by a fixed list of
// ids. The expectations therefore keep holding when the seeded catalogue changes.
TEST(DevService, BrowseAppliesTheFiltersTheStoreSendsAndTaglinesReadWell) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  // The query is appended to one that already has parameters, so it must start with "&" or be
  // empty. With a limit of 100 the whole seeded catalogue fits on one page. An answer that does
  // not decode records a failure and gives an empty list, so the caller can go on.
  auto browse = [&](const std::string& query) {
    auto page =
        json::from_text<store::BrowseResponse>(call(service, "GET", "/api/store/browse?page=1&limit=100" + query).body);
    EXPECT_TRUE(page.ok()) << query;
    return page.ok() ? page->games : std::vector<store::StoreBrowseGame>{};
  };
  const auto all = browse("");
  ASSERT_FALSE(all.empty());
  for (const auto& g : all) {
    ASSERT_TRUE(g.tagline) << g.id;
    // The tagline opens with the first tag, or with "new" for a game without tags, and its article
    // follows the first letter: "Action" needs "An ", "Strategy" needs "A ". The substring is
    // three or two characters long so that the space after the article is checked as well.
    const std::string kind = g.tags.empty() ? "new" : g.tags.front();
    const bool vowel = std::string_view("AEIOUaeiou").find(kind.front()) != std::string_view::npos;
    EXPECT_EQ(g.tagline->substr(0, vowel ? 3 : 2), vowel ? "An " : "A ") << *g.tagline;
  }

  // Turns a price in cents and a discount given as a fraction into the unit the price bounds use.
  // 1999 with a promo of 0.25 is 1499.25, rounded to 1499, so 14.99. Without a promo the fraction
  // counts as 0.
  auto sale = [](const store::StoreBrowseGame& g) {
    return std::round(g.base_us_price * (1 - g.promo.value_or(0))) / 100.0;
  };
  // Both price bounds are inclusive: bounds taken from a real price keep that game.
  const double edge = sale(all.front());
  const auto priced = browse("&priceMin=" + std::to_string(edge) + "&priceMax=" + std::to_string(edge + 10));
  EXPECT_TRUE(std::ranges::any_of(priced, [&](auto& g) { return g.id == all.front().id; }));
  // The small tolerance covers the division by 100, whose result is often not exact in binary.
  // Without it a game priced exactly at a bound could fail this check although the filter was
  // right to keep it.
  for (const auto& g : priced) EXPECT_TRUE(sale(g) >= edge - 1e-9 && sale(g) <= edge + 10 + 1e-9) << g.id;

  for (const auto& g : browse("&minRating=4.5"))
    EXPECT_GE(5.0 * g.positive_count / (g.positive_count + g.negative_count), 4.5);
  // The list must not be empty before its members are judged, because a loop over no games would
  // pass without showing anything about the filter.
  const auto soon = browse("&onlyAnticipated=true");
  EXPECT_FALSE(soon.empty());
  for (const auto& g : soon) EXPECT_TRUE(g.is_anticipated) << g.id;
  const auto titled = browse("&sortBy=title");
  EXPECT_TRUE(std::ranges::is_sorted(titled, {}, &store::StoreBrowseGame::title));
}

TEST(DevService, MalformedRequestsAreAnswered400) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  Answer tokens =
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm);
  const std::string access = field(tokens.body, "access_token");
  // A table of requests that each break one thing. `what` names the case in a failure's message,
  // and an empty token sends the request signed out. The target goes out unchanged, which lets one
  // case carry an escape that cannot be decoded.
  struct Case {
    const char* what;
    std::string method, target, body, type, token;
  } cases[] = {
      {"a token request that is not a form", "POST", "/api/auth/oauth2/token", "{}", "application/json", ""},
      {"a favourite that is not JSON", "POST", "/api/library/favorite", "{\"is_favorite\":", "application/json",
       access},
      {"a favourite of the wrong shape", "POST", "/api/library/favorite", "[1,2]", "application/json", access},
      {"a collection without a name", "POST", "/api/library/collections", R"({"kind":"manual","manual_items":[]})",
       "application/json", access},
      {"a path segment that does not decode", "GET", "/api/library/me/%zz", "", "", access},
      {"an authorise request without a challenge", "GET",
       "/api/auth/oauth2/authorize?client_id=pylora-desktop&response_type=code", "", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(service, c.method, c.target, c.body, c.type, c.token).status, 400u) << c.what;
  // Uses raw() directly, since call() can only build well-formed requests. Even a text that is not
  // HTTP gets a readable status before the connection ends.
  EXPECT_EQ(raw(service, "NOT HTTP AT ALL\r\n\r\n").status, 400u);
  // A missing token is 401 and not 400: the request is well formed, it only lacks a user. The last
  // request of the test is the same one with a token, so the difference lies in the header alone.
  EXPECT_EQ(call(service, "GET", "/api/library/me").status, 401u) << "no token";
  // The service still answers after all of it.
  EXPECT_EQ(call(service, "GET", "/api/library/me", "", "", access).status, 200u);
}

// `scripts/run --demo` and the window tests read the service's log for the
// requests a page made that it could not answer.
TEST(DevService, EachRequestAnswered404IsPrintedOnlyWhenAsked) {
  // Runs the same requests with the log off and on, each time with a new directory and service, so
  // the two runs differ only in log_not_found.
  for (const bool log : {false, true}) {
    TempDir dir;
    DevService service({.state_dir = dir.path(), .log_not_found = log});
    // The sign-in comes before standard error is captured. Anything it printed would otherwise
    // stand in the captured text, which is compared as a whole further down.
    const std::string access = field(
        call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm)
            .body,
        "access_token");
    ::testing::internal::CaptureStderr();
    // The query is there to be left out: the line expected below shows the path alone. Queries can
    // carry sign-in codes and the like, which do not belong in a log.
    EXPECT_EQ(call(service, "GET", "/api/no/such/route?code=kept-out").status, 404u);
    EXPECT_EQ(call(service, "GET", "/api/store/game/no-such-game").status, 404u);
    EXPECT_EQ(call(service, "GET", "/releases/latest.json").status, 204u) << "answered: not printed";
    // A title without a cloud save yet: the empty state, not a fault.
    const Answer no_save = call(service, "GET", "/api/cloud-saves/pylora%3Anever-backed-up", "", "", access);
    // This 404 is answered to the client like the others but is not printed. The exact comparison
    // below proves it, since a third line would make the texts differ.
    EXPECT_EQ(no_save.status, 404u);
    EXPECT_NE(no_save.body.find("save_not_found"), std::string::npos) << no_save.body;
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The two printed forms differ: a request without a route ends in "(no route)", while one
    // whose route answered 404 ends in the answer's error code. A reader of the log can thus tell
    // a missing route from a missing thing.
    EXPECT_EQ(printed, log ? "pq-dev-service: 404 GET /api/no/such/route (no route)\n"
                             "pq-dev-service: 404 GET /api/store/game/no-such-game GAME_NOT_FOUND\n"
                           : "")
        << (log ? "printed" : "quiet");
  }
}

TEST(DevService, AnUnreadableStateFileIsKeptAside) {
  TempDir dir;
  // The broken file is written before the service starts, because the state is read at the start.
  // The service has to come up all the same, with its two seeded users, and leave the old text
  // readable under another name.
  ASSERT_TRUE(write_file_atomic(dir.path() / "state.json", "{not json").ok());
  DevService service({.state_dir = dir.path()});
  // A missing copy reads as an empty string here and fails the comparison, so this one line checks
  // both that the file was kept and that its content was not touched.
  EXPECT_EQ(read_file(dir.path() / "state.json.unreadable").value_or(""), "{not json");
  EXPECT_EQ(service.users().size(), 2u);
}

}  // namespace
}  // namespace pq::testing

namespace pq::testing {
namespace {

TEST(DevService, AnOwnedGameHasABuildWhoseChunksDecodeToItsFiles) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  Answer tokens =
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm);
  const std::string access = field(tokens.body, "access_token");
  // Read before anything is installed and kept. It is a snapshot, so its "installed" flag is still
  // false near the end of the test, when the service's own answer has changed twice.
  auto list = json::parse(call(service, "GET", "/api/library/me", "", "", access).body);
  const std::string game_id = list->as_array().at(0).find("game")->find("id")->as_string();

  auto target = json::from_text<downloads::TargetResponse>(
      call(service, "GET", "/api/downloads/games/" + game_id + "/target?platform=windows", "", "", access).body);
  ASSERT_TRUE(target.ok()) << target.error();
  // The first answer for a copy that is not installed. After the mark further down the same
  // question is answered "update", so the action depends on what the service has recorded for this
  // user's copy.
  EXPECT_EQ(target->action, "install");
  auto manifest = json::from_text<downloads::ManifestResponse>(
      call(service, "GET", "/api/downloads/builds/" + target->target_build.id + "/manifest", "", "", access).body);
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->total_bytes, target->target_build.total_bytes);

  std::uint64_t raw_total = 0;
  for (const auto& file : manifest->files) {
    auto chunks = downloads::resolve_chunks(file.chunks);
    ASSERT_TRUE(chunks.ok());
    // One request per file asks for the addresses of all its chunks at once. The answer is used by
    // position, so it must hold one address for each hash asked for and in the same order; the
    // size check guards the indexing that follows.
    downloads::ChunkUrlsBody body;
    for (const auto& c : *chunks) body.hashes.push_back(c.hash);
    auto urls = json::from_text<downloads::ChunkUrlsResponse>(
        call(service, "POST", "/api/downloads/builds/" + target->target_build.id + "/chunk-urls", json::to_text(body),
             "application/json", access)
            .body);
    ASSERT_TRUE(urls.ok()) << urls.error();
    ASSERT_EQ(urls->urls.size(), chunks->size());
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      // The chunk is fetched without a token: the address that was handed out is enough. The
      // answer's address is absolute, so the origin is cut off before the call.
      Answer chunk = call(service, "GET", urls->urls[i].url.substr(service.origin().size()));
      ASSERT_EQ(chunk.status, 200u);
      auto raw = decode_chunk(chunk.body, (*chunks)[i]);
      ASSERT_TRUE(raw.ok()) << raw.error();
      raw_total += raw->size();
    }
  }
  // Adds up the decoded bytes, not the stored ones, over all files. Equality with the manifest's
  // total shows that no chunk is missing and that none is longer or shorter than it was declared.
  EXPECT_EQ(raw_total, manifest->total_bytes);

  // The mark is set on the owned copy, whose id the target answer carries, and not on the game's
  // id used in the address of the target itself. A POST sets the mark and a DELETE on the same
  // path takes it away.
  const std::string mark = "/api/library/me/games/" + target->owned_game_id + "/install";
  Answer marked =
      call(service, "POST", mark, R"({"build_id":")" + target->target_build.id + R"("})", "application/json", access);
  EXPECT_EQ(marked.status, 200u);
  auto again = json::from_text<downloads::TargetResponse>(
      call(service, "GET", "/api/downloads/games/" + game_id + "/target?platform=windows", "", "", access).body);
  EXPECT_EQ(again->action, "update");
  // The owned list now shows the game installed, so the storage view lists its folder.
  auto owned_installed = [&] {
    auto now = json::parse(call(service, "GET", "/api/library/me", "", "", access).body);
    for (const auto& e : now->as_array())
      if (e.find("id")->as_string() == target->owned_game_id) return e.find("installed")->as_bool();
    // A copy that is not listed counts as not installed. The version lookup below returns "?" for
    // the same case, so a missing entry and an entry without an installed version can be told
    // apart there.
    return false;
  };
  // An installed copy names its version, the newest of those the entry lists.
  auto owned_version = [&]() -> std::string {
    auto now = json::parse(call(service, "GET", "/api/library/me", "", "", access).body);
    for (const auto& e : now->as_array())
      if (e.find("id")->as_string() == target->owned_game_id) {
        const json::Value* v = e.find("installed_version");
        return v && v->is_object() ? v->find("version")->as_string() : "";
      }
    return "?";
  };
  EXPECT_TRUE(owned_installed());
  EXPECT_EQ(owned_version(), "1.2.0");
  // Looks at the list read before the installation, to show that the flag was really false then.
  // Without it, a flag that is true from the start would also satisfy the check after the mark.
  EXPECT_FALSE(list->as_array().at(0).find("installed")->as_bool());
  // Removing the mark must undo both things it set: the flag, and the version shown beside it. The
  // two checks at the end ask for them separately.
  Answer removed = call(service, "DELETE", mark, "", "", access);
  EXPECT_EQ(removed.status, 200u);
  EXPECT_TRUE(json::from_text<records::MarkUninstalledResponse>(removed.body).ok()) << removed.body;
  EXPECT_FALSE(owned_installed());
  EXPECT_EQ(owned_version(), "");
}

TEST(DevService, ModsNewsAndUpdatesDecodeAndKeepWhatUsersChange) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string token = field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm)
          .body,
      "access_token");
  // The id is computed from the seed, with the same name and number the service uses, so no
  // library answer has to be read first. It holds for whichever seed the service was started with.
  const std::string game = seed_uuid(service.seed(), "game", 3).to_string();
  auto get = [&](const std::string& target) { return call(service, "GET", target, "", "", token); };
  auto send = [&](const std::string& method, const std::string& target, const std::string& body) {
    return call(service, method, target, body, "application/json", token);
  };

  auto mods = json::from_text<std::vector<mods::Mod>>(get("/api/library/me/" + game + "/mods").body);
  ASSERT_TRUE(mods.ok()) << mods.error();
  ASSERT_EQ(mods->size(), 5u);
  // The fifth mod is the one the seed leaves uninstalled, so installing it changes something. It
  // is given place 3 in the load order, which follows the places already taken.
  const std::string fresh = (*mods)[4].id;
  EXPECT_FALSE((*mods)[4].installed);
  auto installed =
      json::from_text<mods::ModInstallState>(send("POST", "/api/library/me/mods/" + fresh + "/install", "").body);
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ(installed->order, 3);
  // The order is sent as a list of ids, and a mod's place is its position in that list counted
  // from 1: the new mod becomes 1 and the first mod 2. The list of mods itself stays in its old
  // sequence, so the two are still found at index 4 and 0.
  EXPECT_EQ(send("PATCH", "/api/library/me/" + game + "/mods/order",
                 R"({"order":[")" + fresh + R"(",")" + (*mods)[0].id + R"("]})")
                .status,
            200u);
  mods = json::from_text<std::vector<mods::Mod>>(get("/api/library/me/" + game + "/mods").body);
  EXPECT_EQ((*mods)[4].order, 1);
  EXPECT_EQ((*mods)[0].order, 2);
  EXPECT_TRUE(json::from_text<mods::ModDetail>(get("/api/library/me/mods/" + fresh + "/detail").body).ok());
  auto reviewed = json::from_text<mods::AddReviewResponse>(
      send("POST", "/api/mods/" + fresh + "/reviews", R"({"recommend":true,"text":"Good"})").body);
  ASSERT_TRUE(reviewed.ok());
  EXPECT_EQ(reviewed->reviews, 3);

  auto updates = json::from_text<std::vector<updates::GameUpdateSummary>>(get("/api/updates/game/" + game).body);
  ASSERT_TRUE(updates.ok());
  // The two ends of the list show two shapes of note: the first has its text with headings, the
  // last has an address to read it at. A page has to cope with both.
  EXPECT_NE(updates->front().changelog.find("##"), std::string::npos);
  EXPECT_EQ(updates->back().changelog_url.rfind("https://", 0), 0u);
  EXPECT_TRUE(json::from_text<updates::GameUpdateDetail>(get("/api/updates/" + updates->back().id).body).ok());
  EXPECT_TRUE(
      json::from_text<updates::RecentUpdatesResponse>(call(service, "GET", "/api/updates/recent?limit=3").body).ok());
  // A game's notes are its released versions, the newest first: the one an
  // install of it names.
  auto library = json::parse(get("/api/library/me").body);
  ASSERT_TRUE(library.ok() && !library->as_array().empty());
  const json::Value& entry = library->as_array().front();
  // The library lists a game's releases with the oldest first, the notes have the newest first.
  // The comparison therefore runs through one of them backwards: with three releases, note 0 is
  // compared with release 2 and note 2 with release 0.
  const json::Array& released = entry.find("game_updates")->as_array();
  auto notes = json::from_text<std::vector<updates::GameUpdateSummary>>(
      get("/api/updates/game/" + entry.find("game")->find("id")->as_string()).body);
  ASSERT_TRUE(notes.ok());
  ASSERT_EQ(notes->size(), released.size());
  for (std::size_t k = 0; k < released.size(); ++k) {
    EXPECT_EQ((*notes)[k].id, released[released.size() - 1 - k].find("id")->as_string());
    EXPECT_EQ((*notes)[k].version, released[released.size() - 1 - k].find("version")->as_string());
  }
  EXPECT_TRUE(
      json::from_text<mods::TrendingModsResponse>(call(service, "GET", "/api/mods/trending?limit=3").body).ok());

  auto news = json::from_text<std::vector<news::GameNewsSummary>>(get("/api/news/game/" + game).body);
  ASSERT_TRUE(news.ok());
  const std::string post = news->front().id;
  // Copied before the reaction. The expected count is this number plus one, so the test does not
  // depend on how many likes the seed gives the post.
  const auto likes = news->front().like_count;
  // The same request sets the reaction and takes it back, and "toggled" tells which of the two
  // happened. The second sending near the end answers false, so a client that repeats the request
  // by mistake undoes it.
  EXPECT_EQ(send("POST", "/api/news/" + post + "/react", R"({"reaction_type":"LIKE"})").body, R"({"toggled":true})");
  auto detail = json::from_text<news::GameNewsDetail>(get("/api/news/" + post).body);
  ASSERT_TRUE(detail.ok());
  EXPECT_EQ(detail->like_count, likes + 1);
  EXPECT_EQ(detail->my_reaction, "LIKE");
  auto comment = json::from_text<news::AddNewsCommentResponse>(
      send("POST", "/api/news/" + post + "/comments", R"({"content":"Nice"})").body);
  ASSERT_TRUE(comment.ok());
  // A comment just posted is dated now, not on a fixed day.
  auto posted_at = parse_rfc3339(comment->comment.created_at);
  ASSERT_TRUE(posted_at.ok()) << comment->comment.created_at;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A minute either way allows for a slow run while ruling out a fixed date from the seed. The
  // absolute value accepts a clock that was read just before or just after.
  EXPECT_LE(std::abs(now - posted_at->secs), 60) << comment->comment.created_at;
  EXPECT_EQ(send("DELETE", "/api/news/" + post + "/comments/" + comment->comment.id, "").body, R"({"success":true})");
  // Deleting a comment that is gone is not an error status: the answer says that nothing was
  // deleted. The two lines differ only in that word, so the second shows that the first really
  // removed the comment.
  EXPECT_EQ(send("DELETE", "/api/news/" + post + "/comments/" + comment->comment.id, "").body, R"({"success":false})");
  EXPECT_EQ(send("POST", "/api/news/" + post + "/react", R"({"reaction_type":"LIKE"})").body, R"({"toggled":false})");
  EXPECT_TRUE(
      json::from_text<std::vector<news::NewsReactionItem>>(get("/api/news/game/" + game + "/my-reactions").body).ok());
}

// Walks a lobby through its whole life: made by ada, joined by code, full for a third user,
// refused to be closed by a guest, left, and closed by the one who made it. The order matters,
// since each answer depends on who is inside at that moment.
TEST(DevService, FriendsAndLobbiesAnswerLikeTheBackend) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = token_of(service, "ada"), grace = token_of(service, "grace");
  const std::string ada_id = service.user_named("ada").user_id;

  Answer friends = call(service, "GET", "/api/friends", "", "", grace);
  ASSERT_EQ(friends.status, 200u);
  EXPECT_NE(friends.body.find(ada_id), std::string::npos);

  // Two places only, so that ada and grace fill the lobby. The third user's attempt to join then
  // meets a full lobby and is answered 409, which would be a join if a place were free.
  Answer made =
      call(service, "POST", "/api/p2p/lobbies",
           R"({"game_id":"g","max_players":2,"payload":"aGk=","visibility":"code"})", "application/json", ada);
  ASSERT_EQ(made.status, 200u) << made.body;
  auto lobby = json::parse(made.body).value();
  // The lobby as returned on creation does not repeat its game; the member's own view at
  // ".../lobbies/me" does. Code that needs the game has to take it from there.
  EXPECT_EQ(lobby.find("game_id"), nullptr);
  const std::string id = lobby.find("lobby_id")->as_string();
  const std::string code = lobby.find("join_code")->as_string();

  Answer joined = call(service, "POST", "/api/p2p/lobbies/join",
                       R"({"game_id":"g","join_code":")" + code + R"(","payload":""})", "application/json", grace);
  ASSERT_EQ(joined.status, 200u);
  EXPECT_EQ(json::parse(joined.body).value().find("members")->as_array().size(), 2u);
  // Each member's own lobby carries its game; someone in none has null.
  Answer mine = call(service, "GET", "/api/p2p/lobbies/me", "", "", grace);
  ASSERT_EQ(mine.status, 200u) << mine.body;
  EXPECT_EQ(json::parse(mine.body).value().find("lobby")->find("game_id")->as_string(), "g");
  EXPECT_EQ(call(service, "GET", "/api/p2p/lobbies/me", "", "", token_of(service, "third")).body, R"({"lobby":null})");
  EXPECT_EQ(
      call(service, "POST", "/api/p2p/lobbies/" + id + "/join", "{}", "application/json", token_of(service, "third"))
          .status,
      409u);
  EXPECT_EQ(call(service, "DELETE", "/api/p2p/lobbies/" + id, "", "", grace).status, 403u);
  // Grace leaves before ada closes the lobby. Closing was refused to her just before with 403, so
  // a guest may go but not end the lobby for the others.
  EXPECT_EQ(call(service, "POST", "/api/p2p/lobbies/" + id + "/leave", "", "", grace).body, R"({"ok":true})");
  EXPECT_EQ(call(service, "DELETE", "/api/p2p/lobbies/" + id, "", "", ada).status, 200u);
  EXPECT_EQ(call(service, "GET", "/api/p2p/lobbies/" + id, "", "", ada).status, 404u);
}

// In the demo the service plays ada's friend: once ada opens a lobby grace
// comes online in its game, an invitation from a member brings her in (a
// stranger's or an outsider's is refused), and she goes offline when it closes.
TEST(DevService, TheFriendTheServicePlaysComesOnlineJoinsWhenInvitedAndLeaves) {
  TempDir dir;
  // Grace does not sign in here: her id comes from the service object and no client acts for her.
  // What she does in this test is therefore done by the service.
  DevService service({.state_dir = dir.path()});
  const std::string ada = token_of(service, "ada"), third = token_of(service, "third");
  const std::string grace_id = service.user_named("grace").user_id, third_id = service.user_named("third").user_id;
  auto grace_online = [&] {
    auto friends = json::parse(call(service, "GET", "/api/friends", "", "", ada).body);
    for (const auto& f : friends->as_array())
      if (f.find("user")->find("id")->as_string() == grace_id) return f.find("is_online")->as_bool();
    // Reports a missing friend as a failure of its own. Returning false alone would look the same
    // as "offline" and let the checks for offline pass on an empty list.
    ADD_FAILURE() << "grace is not listed";
    return false;
  };
  EXPECT_FALSE(grace_online());
  Answer made =
      call(service, "POST", "/api/p2p/lobbies",
           R"({"game_id":"g","max_players":4,"payload":"","visibility":"friends_and_code"})", "application/json", ada);
  ASSERT_EQ(made.status, 200u) << made.body;
  const std::string id = field(made.body, "lobby_id");
  EXPECT_TRUE(grace_online());
  // `to` is a user's id and `as` is the access token of the one who invites, so one helper covers
  // the member, the outsider and the repeated invitation.
  auto invite = [&](const std::string& to, const std::string& as) {
    return call(service, "POST", "/api/p2p/lobbies/" + id + "/invite", R"({"to_user_id":")" + to + R"("})",
                "application/json", as)
        .status;
  };
  auto members = [&] {
    return json::parse(call(service, "GET", "/api/p2p/lobbies/" + id, "", "", ada).body)
        ->find("members")
        ->as_array()
        .size();
  };
  EXPECT_EQ(invite(third_id, ada), 403u) << "not ada's friend";
  EXPECT_EQ(invite(grace_id, third), 403u) << "not a member";
  EXPECT_EQ(members(), 1u);
  // The two refused invitations come first, while the lobby still has one member. The count before
  // this line shows that they had no effect, and the count after it that the accepted one did.
  EXPECT_EQ(invite(grace_id, ada), 200u);
  EXPECT_EQ(members(), 2u);
  EXPECT_EQ(invite(grace_id, ada), 200u);
  EXPECT_EQ(members(), 2u) << "she joins once";
  EXPECT_EQ(call(service, "DELETE", "/api/p2p/lobbies/" + id, "", "", ada).status, 200u);
  EXPECT_FALSE(grace_online());
}

// A group is made with its name and members, kept, and listed for each of
// them (the one who made it too), not for anyone else; a member nobody knows
// is refused.
TEST(DevService, AGroupIsKeptAndListedForItsMembers) {
  TempDir dir;
  std::string group;
  // Takes the service as an argument because this test runs two of them in turn, and a token is
  // fetched from the one that is running.
  auto access_for = [](const DevService& service, const std::string& name) {
    return field(
        call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, name), kVerifier), kForm)
            .body,
        "access_token");
  };
  {
    DevService service({.state_dir = dir.path()});
    const std::string ada = access_for(service, "ada");
    const std::string grace_id = service.user_named("grace").user_id;
    Answer made =
        call(service, "POST", "/api/chat/conversations",
             R"({"friend_id":null,"name":"Raid night","member_ids":[")" + grace_id + R"("]})", "application/json", ada);
    ASSERT_EQ(made.status, 200u) << made.body;
    const json::Value c = json::parse(made.body).value();
    EXPECT_TRUE(c.find("is_group")->as_bool());
    EXPECT_EQ(c.find("name")->as_string(), "Raid night");
    // The others than ada: the page counts her in.
    ASSERT_EQ(c.find("members")->as_array().size(), 1u);
    EXPECT_EQ(c.find("members")->as_array().front().find("id")->as_string(), grace_id);
    // Only the id is carried out of the block. The second service then has to find the group by it
    // on disk, for both of its members.
    group = c.find("id")->as_string();
    // One unknown member is enough for a refusal of the whole request with 422, and the name is
    // otherwise acceptable, so the refusal is about the member.
    EXPECT_EQ(call(service, "POST", "/api/chat/conversations", R"({"name":"x","member_ids":["nobody"]})",
                   "application/json", ada)
                  .status,
              422u);
  }
  DevService service({.state_dir = dir.path()});
  for (const char* name : {"ada", "grace"}) {
    // A fresh sign-in on the second service. The conversation is looked for by its id as text, so
    // the same search, expected to find nothing, serves for the user outside the group.
    Answer listed = call(service, "GET", "/api/chat/conversations", "", "", access_for(service, name));
    EXPECT_NE(listed.body.find(R"("id":")" + group + R"(")"), std::string::npos) << name << ": " << listed.body;
  }
  EXPECT_EQ(call(service, "GET", "/api/chat/conversations", "", "", access_for(service, "third"))
                .body.find(R"("id":")" + group + R"(")"),
            std::string::npos);
}

}  // namespace
}  // namespace pq::testing

namespace pq::testing {
namespace {

// The same walk as token_of, with a new sign-in on each call, and the same consequence: an unseen
// name becomes an account. Several tests use this on purpose to get a user with nothing seeded.
std::string access_for(const DevService& service, const std::string& name) {
  return field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, name), kVerifier), kForm)
          .body,
      "access_token");
}

// Asks the service whose token this is. An answer that does not decode and a user without an
// e-mail both give an empty string, which matches none of the addresses expected of a successful
// sign-in.
std::string signed_in_email(const DevService& service, const std::string& access) {
  auto profile =
      json::from_text<auth::AuthProfileResponse>(call(service, "GET", "/api/auth/profile", "", "", access).body);
  return profile.ok() ? profile->user.email.value_or("") : "";
}

// A remembered account comes back with its e-mail as the login hint, which
// the form shows and sends as it is.
TEST(DevService, TheFormTakesAKnownUsersEmailAsItsName) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  // "%40" is the "@" of the address inside a query. The service has to decode it and put the
  // address into the form's field as its value, so the user only needs to confirm.
  Answer form =
      call(service, "GET", "/api/auth/oauth2/authorize?" + authorise_params() + "&login_hint=ada%40example.com");
  EXPECT_NE(form.body.find(R"(value="ada@example.com")"), std::string::npos) << form.body;
  access_for(service, "newcomer");  // made users are known by e-mail too
  // `sent` is already encoded for the form's body, because it is appended there as it stands. A
  // known name and the e-mail of the same user must lead to the same account, and an address the
  // service does not know must lead to none.
  struct Case {
    std::string sent;
    std::string signs_in;  // the e-mail of the user signed in; empty: refused
  } cases[] = {{"ada", "ada@example.com"},
               {"ada%40example.com", "ada@example.com"},
               {"grace%40example.com", "grace@example.com"},
               {"newcomer%40example.com", "newcomer@example.com"},
               {"nobody%40example.com", ""},
               {"ada%40elsewhere.test", ""}};
  for (const auto& c : cases) {
    Answer sent =
        call(service, "POST", "/api/auth/oauth2/authorize", authorise_params() + "&username=" + c.sent, kForm);
    if (c.signs_in.empty()) {
      // A refusal shows the form again with status 200 and a marked error, not a 4xx status. The
      // marked text is therefore needed to tell a refusal from the form's first showing.
      EXPECT_EQ(sent.status, 200u) << c.sent;
      EXPECT_NE(sent.body.find("class=\"err\""), std::string::npos) << c.sent;
      continue;
    }
    ASSERT_EQ(sent.status, 302u) << c.sent;
    const std::string location = sent.header("Location");
    const auto start = location.find("code=") + 5;
    const std::string code = *percent_decode(location.substr(start, location.find('&', start) - start));
    const std::string access = field(
        call(service, "POST", "/api/auth/oauth2/token", exchange_form(code, kVerifier), kForm).body, "access_token");
    EXPECT_EQ(signed_in_email(service, access), c.signs_in) << c.sent;
  }
  // Two seeded users and the "newcomer" made above. The refused addresses and the accepted ones
  // went through the same form, and none of them added an account.
  EXPECT_EQ(service.users().size(), 3u) << "an e-mail makes no new user";
}

TEST(DevService, TheProfileAndAvatarChangesAreKept) {
  TempDir dir;
  std::string access;
  {
    DevService service({.state_dir = dir.path()});
    access = access_for(service, "ada");
    // A PATCH with a null member: the name changes and the null leaves the other field alone.
    // Sending null is thus no way to clear a field here.
    Answer saved = call(service, "PATCH", "/api/auth/profile", R"({"name":"Ada Lovelace","pseudo":null})",
                        "application/json", access);
    ASSERT_EQ(saved.status, 200u) << saved.body;
    auto answer = json::from_text<auth::AuthProfileUpdateResponse>(saved.body);
    ASSERT_TRUE(answer.ok() && answer->user) << saved.body;
    EXPECT_EQ(answer->user->name, "Ada Lovelace");
    EXPECT_EQ(answer->user->pseudo, "ada") << "a null field stays as it was";
    EXPECT_EQ(call(service, "PATCH", "/api/auth/profile", "[]", "application/json", access).status, 400u);
    EXPECT_EQ(call(service, "PATCH", "/api/auth/profile", R"({"pseudo":"countess"})", "application/json").status, 401u);

    auto removed =
        json::from_text<auth::AccountAvatar>(call(service, "DELETE", "/api/account/avatar", "", "", access).body);
    ASSERT_TRUE(removed.ok());
    // Without a picture the address is null, not an empty text. The same is read again after the
    // restart below, so the removal is kept and the seeded picture does not return.
    EXPECT_EQ(removed->avatar_url, std::nullopt);
  }
  // The second service gets the token that the first one issued. No new sign-in takes place, so
  // the session and the profile changes must both have been stored.
  DevService again({.state_dir = dir.path()});
  auto profile =
      json::from_text<auth::AuthProfileResponse>(call(again, "GET", "/api/auth/profile", "", "", access).body);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->user.name, "Ada Lovelace");
  EXPECT_EQ(profile->user.pseudo, "ada");
  EXPECT_EQ(profile->user.avatar_url, std::nullopt);
  EXPECT_EQ(call(again, "PUT", "/api/account/avatar", R"({"image":""})", "application/json", access).status, 400u);
  // The picture travels as a data URL, its type in front and its bytes in base64. The check
  // further down compares the bytes served with the six expected ones, so the prefix must not end
  // up in the stored file.
  auto put = json::from_text<auth::AccountAvatar>(call(again, "PUT", "/api/account/avatar",
                                                       R"({"image":"data:image/png;base64,iVBORw0K"})",
                                                       "application/json", access)
                                                      .body);
  ASSERT_TRUE(put.ok() && put->avatar_url);
  // The picture sent is the one served back, under a new address each time.
  Answer served = call(again, "GET", put->avatar_url->substr(again.origin().size()));
  EXPECT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, std::string("\x89PNG\r\n", 6));
  auto second = json::from_text<auth::AccountAvatar>(call(again, "PUT", "/api/account/avatar",
                                                          R"({"image":"data:image/jpeg;base64,/9j/"})",
                                                          "application/json", access)
                                                         .body);
  ASSERT_TRUE(second.ok() && second->avatar_url);
  // Two pictures, two addresses. Were the address reused, a client that keeps pictures by address
  // would go on showing the old one.
  EXPECT_NE(*second->avatar_url, *put->avatar_url);
  // The second address serves the second picture's three bytes. None of them is zero, so building
  // the expected string from a plain literal does not cut it short, and no length is needed as it
  // was for the first.
  EXPECT_EQ(call(again, "GET", second->avatar_url->substr(again.origin().size())).body, std::string("\xff\xd8\xff"));
  auto shown = json::from_text<auth::AuthProfileResponse>(call(again, "GET", "/api/auth/profile", "", "", access).body);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown->user.avatar_url, second->avatar_url);
  EXPECT_EQ(
      call(again, "PUT", "/api/account/avatar", R"({"image":"not a picture"})", "application/json", access).status,
      400u);
  // Another user's profile is untouched.
  auto grace = json::from_text<auth::AuthProfileResponse>(
      call(again, "GET", "/api/auth/profile", "", "", access_for(again, "grace")).body);
  ASSERT_TRUE(grace.ok());
  EXPECT_EQ(grace->user.name, "grace");
}

// Every owned game has the stand-in game's achievements: what the game
// unlocks shows in its details, once, for that game only.
TEST(DevService, AnUnlockedAchievementShowsInThatGamesDetails) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = access_for(service, "ada");
  auto library =
      json::from_text<std::vector<records::OwnedGameShort>>(call(service, "GET", "/api/library/me", "", "", ada).body);
  ASSERT_TRUE(library.ok() && library->size() >= 2);
  // Two games are needed, because both have an achievement under the same key. Only the second
  // game can show that an unlock is recorded for one game and not for the key in general.
  const std::string game = library->at(0).game.id.to_string(), other = library->at(1).game.id.to_string();
  // The details come as a list with one entry, not as a bare object, so the helper checks its
  // length and returns a copy of that entry. It asks the service anew on each call, which the
  // checks before and after the unlock rely on.
  auto details = [&](const std::string& id) {
    auto d = json::from_text<std::vector<records::OwnedGame>>(
        call(service, "GET", "/api/library/me/" + id, "", "", ada).body);
    EXPECT_TRUE(d.ok() && d->size() == 1);
    return d->at(0);
  };
  EXPECT_EQ(details(game).game.achievements->size(), 2u);
  EXPECT_TRUE(details(game).completed_achievements->empty());
  const std::string unlock = "/api/library/me/" + game + "/achievements/first-launch/unlock";
  // Sent twice: the first answer says that the achievement was not unlocked before, the second
  // that it was. The repeat is no error, and the details below still list one unlock.
  EXPECT_NE(call(service, "POST", unlock, "", "", ada).body.find(R"("already_unlocked":false)"), std::string::npos);
  EXPECT_NE(call(service, "POST", unlock, "", "", ada).body.find(R"("already_unlocked":true)"), std::string::npos);
  const auto done = details(game).completed_achievements.value();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].key, "first-launch");
  // A loose check that a date was written at all: times that start with the year 20xx pass. The
  // moment itself is not compared.
  EXPECT_TRUE(done[0].unlocked_at && done[0].unlocked_at->starts_with("20"));
  EXPECT_TRUE(details(other).completed_achievements->empty());
}

// What the finished pages show is in the seed: a wishlist of games and DLC at
// several prices, reviews across patches and dates, owned DLC in every state,
// and one user whose country the store is not sold in.
TEST(DevService, TheSeedFillsThePages) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = access_for(service, "ada"), grace = access_for(service, "grace");

  auto wishlist =
      json::from_text<std::vector<store::WishlistEntry>>(call(service, "GET", "/api/store/wishlist", "", "", ada).body);
  ASSERT_TRUE(wishlist.ok()) << wishlist.error();
  std::set<double> prices;
  int games = 0, dlc = 0;
  for (const auto& e : *wishlist) {
    prices.insert(e.asset.base_us_price);
    // An entry whose asset names a game is an add-on of that game; one without is a game itself.
    // The increment applies to whichever counter the condition picks.
    ++(e.asset.game ? dlc : games);
  }
  EXPECT_GE(games, 2);
  EXPECT_GE(dlc, 1);
  EXPECT_GE(prices.size(), 3u);
  // A seeded entry goes for good once removed.
  const std::string first = wishlist->at(0).asset.id;
  // Removing a seeded entry has to be remembered as a removal. If the service only dropped what a
  // user had added, the seed would bring the entry back with the next read.
  EXPECT_EQ(call(service, "DELETE", "/api/store/wishlist/" + first, "", "", ada).status, 200u);
  EXPECT_EQ(call(service, "GET", "/api/store/wishlist/check/" + first, "", "", ada).body, R"({"wishlisted":false})");

  // Asks again on each use, so the same helper shows grace's market before and after her country
  // changes. The country is read from her account and not from the request.
  auto market = [&](const std::string& access) {
    return json::from_text<store::StoreMarket>(call(service, "GET", "/api/store/market", "", "", access).body);
  };
  ASSERT_TRUE(market(ada).ok() && market(grace).ok());
  // Both seeded accounts live in France; an account in "AQ" finds the store unsold.
  EXPECT_TRUE(market(ada)->available);
  EXPECT_EQ(market(grace)->country, "FR");
  EXPECT_EQ(market(grace)->currency, "usd");
  ASSERT_EQ(call(service, "PUT", "/api/account/profile", R"({"country":"AQ"})", "application/json", grace).status,
            200u);
  EXPECT_FALSE(market(grace)->available);

  auto page = json::from_text<store::GameDetailsResponse>(
      call(service, "GET", "/api/store/game/" + seed_game(service.seed(), 8, "").id.to_string()).body);
  ASSERT_TRUE(page.ok()) << page.error();
  std::set<std::string> patches, days;
  for (const auto& v : page->reviews) {
    // The first ten characters of the time are its day, "2026-01-02" of "2026-01-02T03:04:05". The
    // set then counts days, so several reviews written on one day add one.
    days.insert(v.created_at.substr(0, 10));
    if (v.game_update) {
      patches.insert(v.game_update->version);
      // A review names the patch current when it was written.
      EXPECT_LE(*v.game_update->date, v.created_at);
    }
  }
  EXPECT_GE(patches.size(), 2u);
  EXPECT_GE(days.size(), 6u);
  auto tags = json::from_text<std::vector<store::TagCount>>(call(service, "GET", "/api/store/tags/counts").body);
  ASSERT_TRUE(tags.ok() && !tags->empty());

  std::set<std::pair<bool, bool>> dlc_states;
  // Every fourth game from 0 to 56, which makes 15 games. Ada owns each of them, and the three
  // states asked for below have to occur among their add-ons taken together, not in a single game.
  for (int n = 0; n < 60; n += 4) {
    auto owned = json::from_text<std::vector<records::OwnedGame>>(
        call(service, "GET", "/api/library/me/" + seed_game(service.seed(), n, "").id.to_string(), "", "", ada).body);
    ASSERT_TRUE(owned.ok() && owned->size() == 1u) << n;
    // The pair is installed and enabled, in that order. A copy without add-ons is read as an empty
    // list, so games that have none simply contribute nothing.
    for (const auto& d : owned->at(0).owned_dlc.value_or(std::vector<records::OwnedDLC>{}))
      dlc_states.insert({d.installed, d.enabled});
  }
  EXPECT_TRUE(dlc_states.contains({true, true}));
  EXPECT_TRUE(dlc_states.contains({true, false}));
  EXPECT_TRUE(dlc_states.contains({false, false}));

  Answer verify = call(service, "POST", "/api/auth/verify", "", "", ada);
  // The address comes from the verify answer and is absolute. The bytes must equal picture 0 of
  // this seed, so the first user's avatar is fixed by the seed just as the covers are.
  auto avatar = json::parse(verify.body)->find("user")->find("avatar_url")->as_string();
  EXPECT_EQ(call(service, "GET", avatar.substr(service.origin().size())).body, avatar_png(service.seed(), 0));

  // The save grace sent names the game of ada's library it is for.
  std::set<std::string> titles;
  if (auto list = json::parse(call(service, "GET", "/api/library/me/list", "", "", ada).body); list.ok())
    for (const auto& e : list->as_array())
      if (const json::Value* title = e.find("game") ? e.find("game")->find("title") : nullptr)
        titles.insert(title->as_string());
  auto received = json::from_text<save_sync::SharesResponse>(
      call(service, "GET", "/api/cloud-saves/shares?direction=received", "", "", ada).body);
  ASSERT_TRUE(received.ok() && !received->shares.empty());
  for (const auto& share : received->shares) EXPECT_TRUE(titles.contains(share.subject_title)) << share.subject_title;
}

// The games not out yet read the same on every page: upcoming with a day
// from today on, owned by no seeded user, and told apart on the wishlist watch.
TEST(DevService, UpcomingGamesAreNotOutOnAnyPageAndNobodyOwnsThem) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = access_for(service, "ada"), grace = access_for(service, "grace");
  // Holds the games of both seeded users together, so one look-up per upcoming game is enough to
  // show that neither of them owns it.
  std::set<std::string> owned;
  for (const auto& access : {ada, grace}) {
    auto library = json::from_text<std::vector<records::OwnedGameShort>>(
        call(service, "GET", "/api/library/me/list", "", "", access).body);
    ASSERT_TRUE(library.ok()) << library.error();
    for (const auto& g : *library) owned.insert(g.game.id.to_string());
  }
  // The current day in UTC, padded so that it compares correctly as text with the first ten
  // characters of a release date. "2026-3-5" would sort after "2026-10-01", "2026-03-05" sorts
  // before it.
  const std::string today = [] {
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  }();

  auto upcoming = json::from_text<store::UpcomingReleasesResponse>(
      call(service, "GET", "/api/store/upcoming-releases?limit=60").body);
  ASSERT_TRUE(upcoming.ok()) << upcoming.error();
  ASSERT_GE(upcoming->games.size(), 8u);
  std::set<std::string> ids, days;
  for (const auto& g : upcoming->games) {
    ids.insert(g.id);
    days.insert(g.release_date.substr(0, 10));
    EXPECT_TRUE(g.is_anticipated) << g.title;
    EXPECT_GE(g.release_date.substr(0, 10), today) << g.title;
    EXPECT_FALSE(owned.contains(g.id)) << g.title << " is owned yet upcoming";
    auto page = json::from_text<store::GameDetailsResponse>(call(service, "GET", "/api/store/game/" + g.id).body);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_TRUE(page->is_anticipated) << g.title;
    EXPECT_EQ(page->release_date, g.release_date) << g.title;
    // Nobody has played it: no reviews, and no score from counts.
    EXPECT_TRUE(page->reviews.empty()) << g.title;
    // The same field means two things on the two pages. On the game's own page the counts are of
    // reviews and add up to 0; in the calendar the positive count holds the wishes and has to be
    // above 0.
    EXPECT_EQ(page->positive_count + page->negative_count, 0) << g.title;
    EXPECT_GT(g.positive_count, 0) << g.title << ": the calendar's count is its wishes";
  }
  // Compares the set of ids with the length of the list: a game listed twice would make the set
  // smaller. The last check of this group uses the days the other way round and wants fewer of
  // them than games.
  EXPECT_EQ(ids.size(), upcoming->games.size()) << "each game once";
  EXPECT_TRUE(days.contains(today)) << "one comes out today";
  EXPECT_LT(days.size(), upcoming->games.size()) << "some share a day";

  // Browse's coming-soon tab lists the same games; released ones are not anticipated.
  auto soon = json::from_text<store::BrowseResponse>(
      call(service, "GET", "/api/store/browse?page=1&limit=100&onlyAnticipated=true").body);
  ASSERT_TRUE(soon.ok()) << soon.error();
  std::set<std::string> soon_ids;
  for (const auto& g : soon->games) soon_ids.insert(g.id);
  // Both sides are sets of ids, so the two pages may order the games differently. The comparison
  // needs all of them in both answers, which is why each is asked with a limit above the number
  // expected.
  EXPECT_EQ(soon_ids, ids);

  // The wishlist watch says pre-order or out on a day only for games not out yet.
  auto me = json::from_text<store::StoreHomeMe>(call(service, "GET", "/api/store/home/me", "", "", ada).body);
  ASSERT_TRUE(me.ok()) << me.error();
  std::set<std::string> kinds;
  for (const auto& w : me->wishlist_watch) {
    kinds.insert(w.kind);
    const bool coming = w.kind == "preorder" || w.kind == "releasing";
    // Holds in both directions: a line of these two kinds must be about a game that is not out,
    // and a game that is not out may appear with no other kind.
    EXPECT_EQ(coming, ids.contains(w.game.id)) << w.kind << " " << w.game.title;
    if (w.kind == "preorder") {
      EXPECT_TRUE(w.game.allows_preorder) << w.game.title;
    }
    if (w.kind == "on_sale") {
      EXPECT_TRUE(w.game.promo.value_or(0) > 0) << w.game.title;
    }
    if (coming) {
      EXPECT_GE(w.game.release_date.substr(0, 10), today) << w.game.title;
    }
  }
  EXPECT_TRUE(kinds.contains("preorder") && kinds.contains("releasing")) << "both kinds are seeded";
}

// The compatibility check answers in the backend's words, judging the
// figures it is sent against the requirements it is sent.
TEST(DevService, TheCompatibilityCheckJudgesWhatItIsSent) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  // The four values fill the placeholders in the order the JSON names them (memory, system, free
  // space, the game's system), which is not the order of the parameters. Doubled braces are fmt's
  // way of writing one brace. The requirements stay fixed: at least 8 and better 16 GB of memory,
  // at least 20 and better 30 GB of space.
  auto check = [&](int ram, int free_gb, std::string_view os = "Windows 11", std::string_view needs = "Windows 10") {
    const std::string body = fmt::format(
        R"({{"cpu_model":"Eight-core","gpu_model":"RTX 4070","ram_gb":{},"os_name":"{}","user_storage_type":"SSD",)"
        R"("user_free_space_gb":{},"requirements":{{"storage_type":"SSD","min_storage_size":20,"min_ram":8,)"
        R"("min_cpu":"Quad-core","min_gpu":"GTX 1060","reco_storage_size":30,"reco_ram":16,)"
        R"("reco_cpu":"Eight-core","reco_gpu":"RTX 3060","os":"{}"}}}})",
        ram, os, free_gb, needs);
    auto v = json::from_text<store::CompatibilityCheckResponse>(
        call(service, "POST", "/api/store/compatibility/check", body, "application/json").body);
    EXPECT_TRUE(v.ok()) << v.error();
    // An answer that does not decode gives two empty texts, which match no expected verdict, so
    // each such case fails under its own message as well.
    return v.ok() ? std::pair{v->verdict, v->ram.status} : std::pair<std::string, std::string>{};
  };
  using Case = std::tuple<int, int, std::string, std::string>;
  // The limits count as reached: 16 GB with 30 GB free is exactly what is recommended and is
  // "ready". 8 GB is the minimum, so "meets" and "playable"; 25 GB free lies between 20 and 30 and
  // lowers the verdict alone. With 10 GB free the verdict is "below" although the memory is
  // "above": the worst part decides.
  for (const auto& [ram, free_gb, verdict, ram_status] :
       {Case{32, 200, "ready", "above"}, Case{16, 30, "ready", "above"}, Case{8, 200, "playable", "meets"},
        Case{16, 25, "playable", "above"}, Case{4, 200, "below", "below"}, Case{32, 10, "below", "above"}})
    EXPECT_EQ(check(ram, free_gb), std::pair(verdict, ram_status)) << ram << " GB, " << free_gb << " GB free";
  // A system of another family than the game's is below, whatever the figures.
  using OsCase = std::tuple<std::string_view, std::string_view, std::string>;
  // Runs with 32 GB and 200 GB free, where the figures alone give "ready", so a "below" can only
  // come from the system. A requirement naming two systems accepts either. An empty name on one
  // side is no reason to refuse.
  for (const auto& [os, needs, verdict] :
       {OsCase{"Debian GNU/Linux 13", "Windows 10", "below"},
        OsCase{"Debian GNU/Linux 13", "Windows 10 or Linux", "ready"},
        OsCase{"Windows 11", "Windows 10 or Linux", "ready"}, OsCase{"macOS 15", "Windows 10", "below"},
        OsCase{"", "Windows 10", "ready"}, OsCase{"Debian GNU/Linux 13", "", "ready"}})
    EXPECT_EQ(check(32, 200, os, needs).first, verdict) << os << " for " << needs;
  EXPECT_EQ(call(service, "POST", "/api/store/compatibility/check", "{}", "application/json").status, 400u);
}

TEST(DevService, BrowseSortsByRatingPopularityAndReleaseDate) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  auto browse = [&](const std::string& sort) {
    auto page = json::from_text<store::BrowseResponse>(
        call(service, "GET", "/api/store/browse?page=1&limit=100&sortBy=" + sort).body);
    EXPECT_TRUE(page.ok()) << sort;
    return page.ok() ? page->games : std::vector<store::StoreBrowseGame>{};
  };
  auto share = [](const store::StoreBrowseGame& g) {
    // The divisor is at least 1, so a game without reviews gets a share of 0 instead of a division
    // by zero, and sorts to the end of the rated list.
    return static_cast<double>(g.positive_count) / std::max(1, g.positive_count + g.negative_count);
  };
  auto reviews = [](const store::StoreBrowseGame& g) { return g.positive_count + g.negative_count; };
  const auto rated = browse("rating"), popular = browse("popularity"), recent = browse("release_date");
  // Makes sure that the page holds the whole catalogue. An empty or shortened list would count as
  // sorted as well, and the checks of the order would then say little.
  ASSERT_EQ(rated.size(), static_cast<std::size_t>(kSeedGames));
  // std::ranges::greater asks for a falling order and lets equal values stand side by side, so
  // games with the same share may come in any sequence.
  EXPECT_TRUE(std::ranges::is_sorted(rated, std::ranges::greater{}, share));
  EXPECT_TRUE(std::ranges::is_sorted(popular, std::ranges::greater{}, reviews));
  EXPECT_TRUE(std::ranges::is_sorted(recent, std::ranges::greater{}, &store::StoreBrowseGame::release_date));
  EXPECT_NE(rated.front().id, popular.front().id) << "the orders differ from one another";
}

TEST(DevService, EditionsNameTheAddOnsTheySellAndTheLibraryKnowsWhatAGameNeeds) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  int bundles = 0, many_tags = 0;
  // Goes through the entire catalogue and not a sample, because the rules tie editions to add-ons
  // in both directions: without add-ons there is no edition, and each edition names add-ons of its
  // own game.
  for (int n = 0; n < kSeedGames; ++n) {
    const std::string id = seed_game(service.seed(), n, "").id.to_string();
    auto page = json::from_text<store::GameDetailsResponse>(call(service, "GET", "/api/store/game/" + id).body);
    ASSERT_TRUE(page.ok()) << page.error();
    std::set<std::string> addons;
    // The ids of the add-ons this page sells. An edition may only name ids from this set, so it
    // cannot offer an add-on of another game or one the page does not show.
    for (const auto& d : page->dlcs) addons.insert(d.id);
    // An edition beside the base game exists only to sell add-ons, and names them.
    if (addons.empty()) {
      EXPECT_TRUE(page->editions.empty()) << n;
    }
    for (const auto& e : page->editions) {
      EXPECT_FALSE(e.dlc.empty()) << n;
      for (const auto& d : e.dlc) EXPECT_TRUE(addons.contains(d.id)) << n << " " << d.title;
      EXPECT_FALSE(e.feature_lines && !e.feature_lines->empty()) << n << ": lines beside the add-ons";
      // Every edition and bundle includes the game itself.
      EXPECT_GT(e.base_us_price, page->base_us_price) << n << " " << e.body.value_or("");
      // Counts the entries that are bundles and not editions. The loop's checks treat the two
      // alike, so the count after it is needed to show that the seed has bundles at all.
      bundles += e.is_edition ? 0 : 1;
    }
    many_tags += page->tags.size() > 5 ? 1 : 0;
  }
  EXPECT_GT(bundles, 0);
  EXPECT_GT(many_tags, 0) << "a game page shows its \"{n} more tags\"";

  // The library's record of a game carries its languages and requirements, as
  // its store page does.
  const std::string ada = access_for(service, "ada");
  const std::string id = seed_game(service.seed(), kLargeGame, "").id.to_string();
  auto owned =
      json::from_text<std::vector<records::OwnedGame>>(call(service, "GET", "/api/library/me/" + id, "", "", ada).body);
  ASSERT_TRUE(owned.ok() && owned->size() == 1u);
  // A reference into the decoded answer, which stays in scope until the end of the test. The
  // library's record is then compared with the store's page of the same game field by field.
  const records::Game& game = owned->at(0).game;
  ASSERT_TRUE(game.languages && game.game_requirements);
  auto page = json::from_text<store::GameDetailsResponse>(call(service, "GET", "/api/store/game/" + id).body);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(game.languages->size(), page->languages.size());
  ASSERT_EQ(game.game_requirements->size(), 1u);
  EXPECT_EQ(game.game_requirements->at(0).min_ram, page->game_requirements.at(0).min_ram);
  EXPECT_EQ(game.game_requirements->at(0).reco_gpu, page->game_requirements.at(0).reco_gpu);
}

// One owned game is large enough to watch its download: two gibibytes of
// chunks that all differ, so all of it travels, each checking out.
TEST(DevService, TheLargeGameHasTwoGibibytesOfDistinctChunks) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string access = access_for(service, "grace");
  const std::string game_id = seed_game(service.seed(), kLargeGame, "").id.to_string();
  auto list = json::from_text<std::vector<records::OwnedGameShort>>(
      call(service, "GET", "/api/library/me/list", "", "", access).body);
  ASSERT_TRUE(list.ok());
  auto entry =
      std::find_if(list->begin(), list->end(), [&](const auto& g) { return g.game.id.to_string() == game_id; });
  ASSERT_NE(entry, list->end()) << "both seeded users own it";
  // A copy never played has no time at all, not a time of zero.
  EXPECT_EQ(entry->last_played, std::nullopt) << "never played, so it is not the first game of the library";

  auto target = json::from_text<downloads::TargetResponse>(
      call(service, "GET", "/api/downloads/games/" + game_id + "/target?platform=windows", "", "", access).body);
  ASSERT_TRUE(target.ok()) << target.error();
  // The suffix makes the factor 64 bits wide, so twice the value, 2147483648, is computed without
  // leaving the range; it is one more than a signed 32-bit integer holds.
  const std::uint64_t gib = 1024ull * 1024 * 1024;
  EXPECT_EQ(target->target_build.total_bytes, 2 * gib);
  auto manifest = json::from_text<downloads::ManifestResponse>(
      call(service, "GET", "/api/downloads/builds/" + target->target_build.id + "/manifest", "", "", access).body);
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->total_bytes, 2 * gib);

  std::set<std::string> hashes;
  std::size_t chunk_count = 0;
  std::uint64_t sizes = 0;
  // Two gibibytes are not downloaded here. The manifest gives the hash and size of each chunk,
  // which is enough for the checks of distinctness and total, and the first and last chunk of each
  // file are fetched and decoded as a sample.
  downloads::ChunkUrlsBody ends;
  std::vector<downloads::ResolvedChunk> picked;
  for (const auto& file : manifest->files) {
    auto chunks = downloads::resolve_chunks(file.chunks);
    ASSERT_TRUE(chunks.ok());
    for (const auto& c : *chunks) {
      hashes.insert(c.hash);
      sizes += c.raw_size;
    }
    chunk_count += chunks->size();
    // front() and back() need a file with at least one chunk. For a file of a single chunk both
    // are the same, which is then asked for twice; `ends` and `picked` grow together, so the
    // addresses and the chunks still match by index.
    for (const auto* c : {&chunks->front(), &chunks->back()}) {
      ends.hashes.push_back(c->hash);
      picked.push_back(*c);
    }
  }
  EXPECT_EQ(hashes.size(), chunk_count) << "no chunk repeats another";
  // Adds the sizes the manifest declares for the decoded chunks. Together with the check for
  // distinct hashes it shows that the size is not reached by repeating one chunk, which a
  // downloader could fetch once.
  EXPECT_EQ(sizes, 2 * gib);

  auto urls = json::from_text<downloads::ChunkUrlsResponse>(
      call(service, "POST", "/api/downloads/builds/" + target->target_build.id + "/chunk-urls", json::to_text(ends),
           "application/json", access)
          .body);
  ASSERT_TRUE(urls.ok()) << urls.error();
  ASSERT_EQ(urls->urls.size(), picked.size());
  for (std::size_t i = 0; i < picked.size(); ++i) {
    Answer chunk = call(service, "GET", urls->urls[i].url.substr(service.origin().size()));
    ASSERT_EQ(chunk.status, 200u);
    auto raw = decode_chunk(chunk.body, picked[i]);
    ASSERT_TRUE(raw.ok()) << raw.error();
  }
  EXPECT_EQ(call(service, "GET", "/dev-chunks/" + std::to_string(kLargeGame) + "/" + std::string(64, '0')).status,
            404u);
}

TEST(DevService, DiscoveryRankingAnswersItsSeededChoicesAndCanBeBusy) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = access_for(service, "ada");
  const std::string body =
      R"({"os":"windows","candidates":[{"candidate_id":"c0","exe_name":"HollowTide-Win64-Shipping.exe"},)"
      R"({"candidate_id":"c1","exe_name":"Other.exe"}]})";
  Answer ranked = call(service, "POST", "/api/library/external/candidates/rank", body, "application/json", ada);
  EXPECT_EQ(ranked.status, 200u);
  // The answer keeps the candidates in the order they were sent and under their own ids. One
  // without a suggestion is still listed, with null, so a client can match the two lists without
  // guessing.
  EXPECT_EQ(ranked.body, R"({"candidates":[{"candidate_id":"c0","root_option_id":"grandparent"},)"
                         R"({"candidate_id":"c1","root_option_id":null}]})");
  EXPECT_EQ(call(service, "POST", "/api/library/external/candidates/rank", "[]", "application/json", ada).status, 400u);
  // Sets the switch directly in the service's state, which is possible because the service runs
  // inside the test. It comes last, as ranking answers 429 from then on. The waiting time is part
  // of the body, so a client can read it there.
  service.section("discovery")["rank_busy"] = true;
  Answer busy = call(service, "POST", "/api/library/external/candidates/rank", body, "application/json", ada);
  EXPECT_EQ(busy.status, 429u);
  EXPECT_NE(busy.body.find(R"("retry_after_seconds":120)"), std::string::npos);
}

// Every copy of one game shares the backend's identity: the same title from
// two launchers is one game, another title another; a rename keeps it.
TEST(DevService, CopiesOfOneGameShareTheirIdentity) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = access_for(service, "ada");
  // Writes one scanned game as the device sends it. The members that do not apply are present as
  // null, as in a real sync, and the texts go in unescaped, so they must not contain quotes.
  auto game = [](std::string_view source, std::string_view id, std::string_view title) {
    return R"({"source":")" + std::string(source) + R"(","external_id":")" + std::string(id) + R"(","title":")" +
           std::string(title) +
           R"(","install_template":null,"save_template":null,"launch":null,"emulator_kind":null,)"
           R"("emulator_key":null,"system":null,"rom_file":null})";
  };
  const std::string body = R"({"device_address":"0xabc","device_label":"box","games":[)" +
                           game("steam", "400", "Orbital Garden") + "," + game("itch", "42", "Orbital Garden") + "," +
                           game("itch", "41", "Sample Quest") + "]}";
  Answer synced = call(service, "PUT", "/api/library/external/sync", body, "application/json", ada);
  ASSERT_EQ(synced.status, 200u) << synced.body;
  // Maps the launcher's id of a copy to the identity the service gave it. A copy without an
  // identity becomes an empty text, which is why the test first makes sure that one of them is not
  // empty: two missing identities would compare equal.
  auto identities = [&](const Answer& a) {
    auto answer = json::from_text<save_sync::SyncResponse>(a.body);
    EXPECT_TRUE(answer.ok()) << a.body;
    std::map<std::string, std::string> out;
    if (answer.ok())
      for (const auto& g : answer->games) out[g.external_id] = g.identity_id.value_or("");
    return out;
  };
  auto ids = identities(synced);
  ASSERT_FALSE(ids["400"].empty());
  EXPECT_EQ(ids["400"], ids["42"]);
  EXPECT_NE(ids["41"], ids["42"]);
  EXPECT_NE(ids["70"], ids["42"]);
  auto listed = json::from_text<save_sync::SyncResponse>(synced.body);
  ASSERT_TRUE(listed.ok());
  std::string itch_copy;
  // The rename is addressed by the service's own id for the copy, not by the launcher's "42", so
  // that id has to be looked up in the sync's answer first.
  for (const auto& g : listed->games)
    if (g.external_id == "42") itch_copy = g.id;
  EXPECT_EQ(
      call(service, "PATCH", "/api/library/external/" + itch_copy, R"({"title":"My garden"})", "application/json", ada)
          .status,
      200u);
  // The title is now another one, yet the identity must equal that of the copy from the other
  // launcher, which kept its title. The identity is thus not worked out again from the title the
  // user chose.
  EXPECT_EQ(identities(call(service, "GET", "/api/library/external", "", "", ada))["42"], ids["400"]);
}

TEST(DevService, TheExternalLibraryKeepsWhatTheDeviceSyncs) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  EXPECT_TRUE(std::filesystem::is_directory(dev_wine_prefix(service) / "drive_c"));
  const std::string ada = access_for(service, "ada");
  // Reduces an answer to lines such as "41=Sample Quest", with the launcher's id and the title
  // shown. The order of the answer is kept, because several checks look at the first or last
  // entry.
  auto games_of = [](const Answer& a) {
    auto answer = json::from_text<save_sync::SyncResponse>(a.body);
    EXPECT_TRUE(answer.ok()) << a.body;
    std::vector<std::string> out;
    if (answer.ok())
      for (const auto& g : answer->games) out.push_back(g.external_id + "=" + g.title);
    return out;
  };
  Answer seeded = call(service, "GET", "/api/library/external", "", "", ada);
  EXPECT_EQ(seeded.status, 200u);
  EXPECT_EQ(games_of(seeded),
            (std::vector<std::string>{"70=Half-Life", "4fe75bbc5a674f4f9b356b5c90567da5=Sample Game"}));
  const std::string body =
      R"({"device_address":"0xabc","device_label":"box","games":[{"source":"itch","external_id":"41",)"
      R"("title":"Sample Quest","install_template":null,"save_template":null,"launch":null,"emulator_kind":null,)"
      R"("emulator_key":null,"system":null,"rom_file":null}]})";
  Answer synced = call(service, "PUT", "/api/library/external/sync", body, "application/json", ada);
  EXPECT_EQ(synced.status, 200u);
  EXPECT_EQ(games_of(synced).back(), "41=Sample Quest");
  // Two seeded games and the one just synced. The sync named only the new one, so games missing
  // from a sync are not taken out of the library.
  EXPECT_EQ(games_of(call(service, "GET", "/api/library/external", "", "", ada)).size(), 3u);
  // A play session adds to the game's play time, which the later answers and
  // the device's next sync keep.
  auto listed = json::from_text<save_sync::SyncResponse>(synced.body);
  ASSERT_TRUE(listed.ok());
  const std::string played = "/api/library/external/" + listed->games.back().id + "/playtime";
  EXPECT_EQ(call(service, "POST", played, R"({"seconds":70,"ended_at":"2026-01-02T03:04:05+00:00","op_id":"op-1"})",
                 "application/json", ada)
                .status,
            200u);
  // Reads first and then sends the original sync again. That body says nothing about play time, so
  // the 70 seconds and the end of the session must survive a sync that does not mention them.
  for (const char* method : {"GET", "PUT"}) {
    const bool put = std::string_view(method) == "PUT";
    auto again = json::from_text<save_sync::SyncResponse>(
        call(service, method, put ? "/api/library/external/sync" : "/api/library/external", put ? body : "",
             put ? "application/json" : "", ada)
            .body);
    ASSERT_TRUE(again.ok()) << method;
    EXPECT_EQ(again->games.back().playtime_seconds, std::optional<std::int64_t>(70)) << method;
    EXPECT_EQ(again->games.back().last_played_at, std::optional<std::string>("2026-01-02T03:04:05+00:00")) << method;
  }
  // Every game comes with the pictures the backend found for it, served by
  // the service as PNG files; a name it does not make is not found.
  auto pictured = json::from_text<save_sync::SyncResponse>(seeded.body);
  ASSERT_TRUE(pictured.ok());
  for (const auto& g : pictured->games) {
    ASSERT_TRUE(g.cover_url.has_value()) << g.title;
    EXPECT_TRUE(g.hero_url.has_value()) << g.title;
    EXPECT_EQ(g.screenshot_urls.size(), 2u) << g.title;
    const std::string& cover = *g.cover_url;
    // Cuts the address at "/media/" and not after the origin, so this works for whatever host
    // stands in front. The path itself is fixed: it holds the service's id of the game and the
    // name of the picture.
    const std::string path = cover.substr(cover.find("/media/"));
    EXPECT_EQ(path, "/media/external/" + g.id + "/cover.png");
    Answer png = call(service, "GET", path, "", "", "");
    EXPECT_EQ(png.status, 200u) << path;
    EXPECT_EQ(png.body.substr(0, 4), "\x89PNG") << path;
  }
  const std::string some = "/media/external/" + pictured->games.at(0).id;
  EXPECT_NE(call(service, "GET", some + "/cover.png", "", "", "").body,
            call(service, "GET", "/media/external/" + pictured->games.at(1).id + "/cover.png", "", "", "").body);
  // A right game with a picture name the service does not make, and below it a right name with
  // another ending. Both are 404, so the service does not fall back on some other picture.
  EXPECT_EQ(call(service, "GET", some + "/banner.png", "", "", "").status, 404u);
  EXPECT_EQ(call(service, "GET", some + "/cover.jpg", "", "", "").status, 404u);
  // The games launchers list have saves checked to move between machines;
  // one added by hand is not known yet.
  for (const auto& g : pictured->games) EXPECT_EQ(g.portability, "verified") << g.title;
  const std::string by_hand =
      R"({"device_address":"0xabc","device_label":"box","games":[{"source":"manual","external_id":"m-1",)"
      R"("title":"Hand Made","install_template":null,"save_template":null,"launch":null,"emulator_kind":null,)"
      R"("emulator_key":null,"system":null,"rom_file":null}]})";
  // Signs in "lin", an account not used before, so its library holds nothing but the game synced
  // here. Ada's counts further down stay as they are.
  auto manual = json::from_text<save_sync::SyncResponse>(
      call(service, "PUT", "/api/library/external/sync", by_hand, "application/json", access_for(service, "lin")).body);
  ASSERT_TRUE(manual.ok()) << manual.error();
  EXPECT_EQ(manual->games.back().title, "Hand Made");
  EXPECT_EQ(manual->games.back().portability, "unknown");
  // Another user's library is their own.
  EXPECT_EQ(games_of(call(service, "GET", "/api/library/external", "", "", access_for(service, "grace"))).size(), 2u);
  EXPECT_EQ(call(service, "PUT", "/api/library/external/sync", "{}", "application/json", ada).status, 400u);

  // A rename shows the user's title, null brings back the scanned one; a
  // removed game leaves every later answer and is listed as removed.
  auto first = json::from_text<save_sync::SyncResponse>(seeded.body);
  ASSERT_TRUE(first.ok());
  // The first game of the answer read at the very start. Its id still fits after the syncs and the
  // play session in between, since the service keeps an id for as long as the game is listed.
  const std::string id = first->games.at(0).id;
  const std::string game_path = "/api/library/external/" + id;
  EXPECT_EQ(call(service, "PATCH", game_path, R"({"title":"Mine"})", "application/json", ada).status, 200u);
  EXPECT_EQ(games_of(call(service, "GET", "/api/library/external", "", "", ada)).at(0), "70=Mine");
  EXPECT_EQ(call(service, "PATCH", game_path, R"({"title":null})", "application/json", ada).status, 200u);
  EXPECT_EQ(games_of(call(service, "GET", "/api/library/external", "", "", ada)).at(0), "70=Half-Life");
  EXPECT_EQ(call(service, "DELETE", game_path + "?delete_saves=false", "", "", ada).status, 200u);
  auto after =
      json::from_text<save_sync::SyncResponse>(call(service, "GET", "/api/library/external", "", "", ada).body);
  ASSERT_TRUE(after.ok());
  // The removed id is reported in later answers, so another device learns that the game is to go
  // and does not take it for one it has yet to send. Deleting it again, or renaming it, is then
  // answered 404.
  EXPECT_EQ(after->removed, std::vector<std::string>{id});
  EXPECT_EQ(games_of(call(service, "GET", "/api/library/external", "", "", ada)).size(), 2u);
  EXPECT_EQ(call(service, "DELETE", game_path, "", "", ada).status, 404u);
  EXPECT_EQ(call(service, "PATCH", game_path, R"({"title":"x"})", "application/json", ada).status, 404u);
}

TEST(DevService, ForumsAndGuidesDecodeAndKeepWhatUsersWrite) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string token = field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm)
          .body,
      "access_token");
  const std::string game = seed_uuid(service.seed(), "game", 3).to_string();
  auto get = [&](const std::string& target) { return call(service, "GET", target, "", "", token); };
  auto send = [&](const std::string& method, const std::string& target, const std::string& body) {
    return call(service, method, target, body, "application/json", token);
  };

  auto overview = json::from_text<forum::ForumOverview>(get("/api/forum/game/" + game + "/overview").body);
  ASSERT_TRUE(overview.ok()) << overview.error();
  ASSERT_EQ(overview->categories.size(), 3u);
  // The thread goes into the second of the three categories. The later list is filtered by that
  // category's slug, while the request here names it by its id.
  auto made = json::from_text<forum::ForumCreateThreadResult>(
      send("POST", "/api/forum/game/" + game + "/threads",
           R"({"body":"Hello","category_id":")" + overview->categories[1].id + R"(","tags":null,"title":"Mine"})")
          .body);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(send("POST", "/api/forum/threads/" + made->thread_id + "/posts", R"({"body":"Reply"})").status, 200u);
  auto thread = json::from_text<forum::ForumThreadDetail>(get("/api/forum/threads/" + made->thread_id).body);
  ASSERT_TRUE(thread.ok()) << thread.error();
  EXPECT_EQ(thread->posts.front().body, "Hello");
  EXPECT_EQ(thread->posts.back().body, "Reply");
  // A new thread holds what was written in it and nothing another carries.
  EXPECT_EQ(thread->posts.size(), 2u);
  // The opening post counts as a post but not as a reply, so two posts make one reply. The
  // thread's own text is stored as its first post and stands in front of the answer.
  EXPECT_EQ(thread->reply_count, 1);
  EXPECT_EQ(thread->view_count, 0);
  EXPECT_EQ(thread->posts.front().like_count, 0);
  auto threads = json::from_text<std::vector<forum::ForumThreadSummary>>(
      get("/api/forum/game/" + game + "/threads?category=" + overview->categories[1].slug).body);
  ASSERT_TRUE(threads.ok());
  EXPECT_EQ(threads->front().id, made->thread_id);
  // A seeded thread's posts link with the forum's tokens: a guide of this
  // forum's game that the service answers, and the thread itself.
  auto all = json::from_text<std::vector<forum::ForumThreadSummary>>(get("/api/forum/game/" + game + "/threads").body);
  ASSERT_TRUE(all.ok() && !all->empty());
  // Each seeded thread opens with a post of its own, which its excerpt begins.
  std::set<std::string> excerpts;
  // Takes the id of the pinned thread while the loop runs. That thread is the one whose posts
  // carry links, so it is read separately afterwards; its excerpt is still collected for the
  // comparison of excerpts.
  std::string pinned;
  for (const auto& t : *all) {
    if (t.id == made->thread_id) continue;
    excerpts.insert(t.excerpt);
    if (t.pinned) pinned = t.id;
    if (t.pinned) continue;
    auto detail = json::from_text<forum::ForumThreadDetail>(get("/api/forum/threads/" + t.id).body);
    ASSERT_TRUE(detail.ok()) << detail.error();
    // rfind with start 0 finds a text only at the very beginning, so this asks whether the post
    // starts with the excerpt. An excerpt that was written separately from the post would fail.
    EXPECT_EQ(detail->posts.front().body.rfind(t.excerpt, 0), 0u) << t.id << ": " << t.excerpt;
  }
  // One thread of the list is the user's own and was skipped, hence the minus one. A set keeps one
  // of equal excerpts, so two seeded threads with the same excerpt would make it smaller.
  EXPECT_EQ(excerpts.size(), all->size() - 1) << "no two seeded threads share an excerpt";
  ASSERT_FALSE(pinned.empty());
  auto seeded = json::from_text<forum::ForumThreadDetail>(get("/api/forum/threads/" + pinned).body);
  ASSERT_TRUE(seeded.ok()) << seeded.error();
  const std::string guide_token = "[[guide:";
  std::string guide_id, guide_game;
  for (const auto& p : seeded->posts) {
    const auto at = p.body.find(guide_token);
    if (at == std::string::npos) continue;
    const auto end = p.body.find("]]", at);
    // What stands between "[[guide:" and "]]", split by bars. From "[[guide:g1|First steps|g9]]"
    // the part before the first bar is the guide, "g1", and the part after the last bar is the
    // game, "g9". Searching for the last bar from the end leaves the title in the middle out of
    // it.
    const std::string inner = p.body.substr(at + guide_token.size(), end - at - guide_token.size());
    guide_id = inner.substr(0, inner.find('|'));
    guide_game = inner.substr(inner.rfind('|') + 1);
  }
  EXPECT_EQ(guide_game, game);
  EXPECT_EQ(get("/api/guides/" + guide_id + "/detail").status, 200u) << guide_id;
  EXPECT_NE(seeded->posts.front().body.find("[[thread:" + seeded->id + "|"), std::string::npos)
      << seeded->posts.front().body;
  EXPECT_TRUE(json::from_text<forum::ForumOfficialTab>(get("/api/forum/game/" + game + "/official").body).ok());
  auto community = json::from_text<forum::ForumCommunityTab>(get("/api/forum/game/" + game + "/community").body);
  ASSERT_TRUE(community.ok()) << community.error();
  // The seeded group had two of four places taken and the user takes the third. The label repeats
  // the same numbers as text, so the two have to move together.
  EXPECT_EQ(send("POST", "/api/forum/lfg/" + community->lfg.front().id + "/join", "").body,
            R"({"joined":true,"slots_filled":3,"slots_label":"3/4"})");
  auto creations =
      json::from_text<std::vector<forum::ForumCreationSummary>>(get("/api/forum/game/" + game + "/creations").body);
  ASSERT_TRUE(creations.ok());
  EXPECT_EQ(send("POST", "/api/forum/creations/" + creations->front().id + "/react", R"({"type":"fire"})").body,
            R"({"reaction":"fire"})");
  EXPECT_TRUE(
      json::from_text<forum::ForumCreationDetail>(get("/api/forum/creations/" + creations->front().id).body).ok());

  auto guides = json::from_text<std::vector<guides::Guide>>(get("/api/library/me/" + game + "/guides").body);
  ASSERT_TRUE(guides.ok()) << guides.error();
  std::set<std::string> kinds;
  for (const auto& section : guides->front().sections)
    for (const auto& block : section.blocks) kinds.insert(block.t);
  // Collects the kind of each block over all sections of the first guide. The page that draws
  // guides can thus be seen with all 15 kinds at once.
  EXPECT_EQ(kinds.size(), 15u) << "a block of every kind";
  EXPECT_TRUE(
      json::from_text<guides::PopularGuidesResponse>(call(service, "GET", "/api/guides/popular?limit=3").body).ok());
  auto draft = json::from_text<guides::Guide>(
      send("POST", "/api/guides",
           R"({"category":"Speedrun","difficulty":"Hard","game_id":")" + game + R"(","title":"Fast"})")
          .body);
  ASSERT_TRUE(draft.ok());
  // The picture is sent as bare base64 with its type in a member beside it, unlike the avatar's
  // data URL. It is then served without a token under "/media/".
  auto upload = json::from_text<guides::GuideImageUpload>(
      send("POST", "/api/guides/" + draft->id + "/images", R"({"content_type":"image/png","data":"iVBORw0KGgo="})")
          .body);
  ASSERT_TRUE(upload.ok());
  EXPECT_EQ(call(service, "GET", upload->url.substr(upload->url.find("/media/"))).body, "\x89PNG\r\n\x1a\n");
  // Sends the sections as a whole, and the answer holds the one section sent. The draft is
  // published after this, so it has content by then.
  EXPECT_EQ(
      json::from_text<guides::Guide>(send("PATCH", "/api/guides/" + draft->id,
                                          R"({"sections":[{"blocks":[{"t":"p","text":"Go"}],"id":"s","title":"S"}]})")
                                         .body)
          ->sections.size(),
      1u);
  EXPECT_EQ(json::from_text<guides::Guide>(send("POST", "/api/guides/" + draft->id + "/publish", "").body)->status,
            "published");
  // null takes a vote back, or leaves it unset as here. The answer repeats the state of both
  // marks, so a page can redraw them without asking again.
  EXPECT_EQ(send("PUT", "/api/guides/" + draft->id + "/helpful", R"({"helpful":null})").body,
            R"({"id":")" + draft->id + R"(","saved":false,"helpful":null})");
}

}  // namespace
}  // namespace pq::testing

namespace pq::testing {
namespace {

// A buyer's software key enrolled at the service, which signs what a
// purchase prepared and attaches the signatures, as the launcher does once
// the user said "Sign".
struct DevBuyer {
  // Held by reference, so the service must live longer than the buyer. The members are declared in
  // the order the constructor needs them: the service and the token have to be in place before the
  // key can be enrolled.
  const DevService& service;
  std::string access;
  // A private key of 32 equal bytes, so two buyers made with the default seed have the same key.
  // The constructor sets it from its seed argument; a different value there gives a buyer with a
  // key of its own.
  std::vector<std::uint8_t> secret = std::vector<std::uint8_t>(32, 0x2a);
  std::string key_id;

  // Enrols the key at once, in the body and not in the initialiser list, because enroll() already
  // uses service and access. After this key_id names the key at the service, or is empty if the
  // enrolment was refused.
  DevBuyer(const DevService& s, std::string token, std::uint8_t seed = 0x2a)
      : service(s), access(std::move(token)), secret(32, seed) {
    key_id = enroll(secret);
  }
  // Sends the public half alone, as the hex of its DER form. The key must be a usable P-256
  // private key, since the result of deriving the public one is taken without a check. A refusal
  // records a failure and gives an empty id.
  std::string enroll(const std::vector<std::uint8_t>& key) const {
    account_keys::EnrollAccountKeyBody body;
    body.key_type = "software_es256";
    body.trust_level = "trusted";
    body.public_key_spki_hex = hex_encode(*account_crypto::p256_public_key_der(key));
    body.added_via = "device";
    auto enrolled = json::from_text<account_keys::EnrolledAccountKeyResponse>(
        call(service, "POST", "/api/account/keys", json::to_text(body), "application/json", access).body);
    EXPECT_TRUE(enrolled.ok());
    return enrolled.ok() ? enrolled->key.id : std::string();
  }
  // What is signed is not the bare payload but the message ownership_signing_message builds from
  // its bytes. The hex is decoded first, since the bytes count and not their spelling. Signing the
  // payload directly would give a signature the service does not accept.
  static std::string signature(const std::vector<std::uint8_t>& key, const std::string& payload_hex) {
    const auto bytes = hex_decode(payload_hex);
    return hex_encode(*account_crypto::sign_es256(key, ownership_log::ownership_signing_message(*bytes)));
  }
  Answer post(const std::string& path, const std::string& body) const {
    return call(service, "POST", path, body, "application/json", access);
  }
  checkout::PrepareAssetsResponse prepare(const std::string& path, const std::string& body) const {
    // Needs an open purchase made by "/api/store/buy", whose items it prepares. A refusal is
    // recorded as a failure and gives an empty preparation, so tests that expect a refusal use
    // post() and look at the status themselves.
    auto prepared = json::from_text<checkout::PrepareAssetsResponse>(post(path, body).body);
    EXPECT_TRUE(prepared.ok());
    return prepared.ok() ? *prepared : checkout::PrepareAssetsResponse{};
  }
  // Each payload signed with `key` (this buyer's own by default).
  Answer attach(const checkout::PrepareAssetsResponse& prepared, const std::vector<std::uint8_t>* key = nullptr) const {
    account_keys::AttachOwnershipSignaturesBody body;
    body.payment_transaction_id = prepared.payment_transaction_id;
    // Names this buyer's enrolled key even when another key makes the signatures. That is how a
    // test presents signatures that do not belong to the key they claim.
    body.signer_key_id = key_id;
    for (const auto& p : prepared.payloads)
      body.signatures.push_back({p.payload_id, signature(key ? *key : secret, p.payload_hex)});
    return post("/api/store/attach-signatures", json::to_text(body));
  }
  // The cart `body` prepared and signed: its transaction.
  std::string sign_cart(const std::string& body) const {
    // Prepares the open purchase and signs that very preparation. Preparing voids earlier
    // signatures, so calling this after an attach replaces what was attached. The id returned is
    // the one payments have to name.
    const auto prepared = prepare("/api/store/prepare-assets", body);
    EXPECT_EQ(attach(prepared).status, 200u);
    return prepared.payment_transaction_id;
  }
  std::string pay_body(const std::string& transaction) const {
    return R"({"payment_transaction_id":")" + transaction + R"("})";
  }
};

// The demo pays a cart: the seeded balance covers it, the wallet pays it
// all once signed, and the balance goes down by its price; a deposit raises
// it again.
TEST(DevService, ACartIsPaidFromTheSeededWallet) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  Answer tokens =
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "grace"), kVerifier), kForm);
  const std::string access = field(tokens.body, "access_token");
  // Amounts are in cents, so 5000 stands for 50.00. They are read as floating-point numbers, but
  // whole cents of this size are held exactly, so the comparisons below need no tolerance.
  const auto balance = [&] {
    return json::parse(call(service, "GET", "/api/wallet/balance", "", "", access).body)
        ->find("balance")
        ->as_number()
        .as_f64();
  };
  EXPECT_EQ(balance(), 5000.0);
  const DevBuyer buyer(service, access);
  const std::string cart = R"({"assets":[{"id":"a"}],"use_wallet":true})";
  // The price of 1999 is below the balance and the wallet may be used, so nothing is left for the
  // card: the card's share is 0. With that the purchase can later be completed from the wallet
  // alone.
  Answer bought = call(service, "POST", "/api/store/buy", cart, "application/json", access);
  ASSERT_EQ(bought.status, 200u) << bought.body;
  EXPECT_NE(bought.body.find(R"("stripe_amount":0)"), std::string::npos) << bought.body;
  const std::string paid = buyer.sign_cart(cart);
  EXPECT_EQ(buyer.post("/api/store/complete-wallet-payment", buyer.pay_body(paid)).status, 200u);
  // 5000 less 1999 leaves 3001. Opening and signing the purchase took nothing; the completion is
  // the step that charges.
  EXPECT_EQ(balance(), 5000.0 - 1999.0);
  // 99 cents are refused and 1000 accepted, so the smallest deposit lies between them. The refused
  // one leaves no trace in the balance checked further down, which grows by exactly 1000.
  EXPECT_EQ(call(service, "POST", "/api/wallet/deposit", R"({"amount":99})", "application/json", access).status, 400u);
  EXPECT_EQ(call(service, "POST", "/api/wallet/deposit", R"({"amount":1000})", "application/json", access).status,
            200u);
  call(service, "POST", "/api/wallet/deposit/confirm", R"({"payment_intent_id":"pi"})", "application/json", access);
  EXPECT_EQ(balance(), 5000.0 - 1999.0 + 1000.0);
  const std::string by_card = R"({"assets":[{"id":"b"}],"use_wallet":false})";
  ASSERT_EQ(buyer.post("/api/store/buy", by_card).status, 200u);
  // This purchase is signed properly before the payment is tried. The 409 below is therefore the
  // answer to the card, and not the 403 an unsigned purchase would get.
  const std::string card = buyer.sign_cart(by_card);
  Answer refused = buyer.post("/api/store/confirm-payment", R"({"payment_transaction_id":")" + card +
                                                                R"(","confirmation_token":"tok_region_mismatch"})");
  EXPECT_EQ(refused.status, 409u) << refused.body;
}

// The service pays a purchase only once signatures that verify with the
// buyer's enrolled key cover every payload it prepared, as a real backend
// does: unsigned, signed with a key it does not know, over another payload,
// in part, for another purchase or before a new preparation, it refuses.
TEST(DevService, AnUnsignedOrWronglySignedPaymentIsRefused) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const DevBuyer buyer(service, access_for(service, "ada"));
  // Read after each group of refused payments. A status alone could hide that money was taken all
  // the same.
  const auto balance = [&] {
    return json::parse(call(service, "GET", "/api/wallet/balance", "", "", buyer.access).body)
        ->find("balance")
        ->as_number()
        .as_f64();
  };
  // Two items, so that a signature for one of them can be left out. Their prices come to less than
  // the balance, so a payment that got through would show in it.
  const std::string cart = R"({"assets":[{"id":"a"},{"id":"b"}],"use_wallet":true})";
  auto opened = json::from_text<checkout::BuyResponse>(buyer.post("/api/store/buy", cart).body);
  ASSERT_TRUE(opened.ok());
  const std::string id = opened->payment_transaction_id;
  // Only the open purchase's items are prepared.
  EXPECT_EQ(buyer.post("/api/store/prepare-assets", R"({"assets":[{"id":"c"}]})").status, 409u);
  const auto prepared = buyer.prepare("/api/store/prepare-assets", cart);
  ASSERT_EQ(prepared.payloads.size(), 2u);
  // Tries the three ways a purchase can be paid with the same id and expects the same refusal from
  // each. `extra` adds the members that two of them need beyond the id, so the refusal is about
  // the signatures and not about a missing field.
  const auto payments_refused = [&](const std::string& when) {
    for (const auto& [path, extra] : {std::pair{"/api/store/complete-wallet-payment", ""},
                                      std::pair{"/api/store/execute-purchase", R"(,"payment_provider_id":"pi")"},
                                      std::pair{"/api/store/confirm-payment", R"(,"confirmation_token":"tok")"}}) {
      Answer a = buyer.post(path, R"({"payment_transaction_id":")" + id + "\"" + extra + "}");
      EXPECT_EQ(a.status, 403u) << when << " " << path << " " << a.body;
      EXPECT_NE(a.body.find("ownership_signatures_required"), std::string::npos) << when << " " << a.body;
    }
    EXPECT_EQ(balance(), 5000.0) << when;
  };
  payments_refused("unsigned");

  // Another valid private key. The signatures are well formed and made over the right payloads,
  // and the request still names the buyer's key, so only checking them with that key can tell.
  const std::vector<std::uint8_t> stranger(32, 0x51);
  EXPECT_EQ(buyer.attach(prepared, &stranger).status, 400u);
  payments_refused("signed with a key the service does not know");
  // A copy of the preparation with its last eight bytes changed, then signed with the right key.
  // The signature fits what was signed but not what the service prepared, so the service must
  // check against its own copy of the payload.
  checkout::PrepareAssetsResponse forged = prepared;
  std::string& hex = forged.payloads[0].payload_hex;
  hex.replace(hex.size() - 16, 16, "0000000000000001");  // the amount: 0.01
  EXPECT_EQ(buyer.attach(forged).status, 400u);
  payments_refused("signed over another amount");
  // One of two payloads is left out; the remaining signature is valid. The whole request is
  // refused, so the service does not keep a partial set to be completed later.
  checkout::PrepareAssetsResponse part = prepared;
  part.payloads.pop_back();
  EXPECT_EQ(buyer.attach(part).status, 400u);
  payments_refused("signed in part");
  checkout::PrepareAssetsResponse other = prepared;
  other.payment_transaction_id = "pt-other";
  EXPECT_EQ(buyer.attach(other).status, 404u);
  payments_refused("signed for another purchase");
  // Signatures that are not hex at all. They are refused with 400 like the wrong ones, so a text
  // that cannot be decoded does not end in another kind of error.
  account_keys::AttachOwnershipSignaturesBody bad_hex;
  bad_hex.payment_transaction_id = id;
  bad_hex.signer_key_id = buyer.key_id;
  for (const auto& p : prepared.payloads) bad_hex.signatures.push_back({p.payload_id, "zz"});
  EXPECT_EQ(buyer.post("/api/store/attach-signatures", json::to_text(bad_hex)).status, 400u);

  // Signed whole, then prepared again: the new payloads need their own.
  ASSERT_EQ(buyer.attach(prepared).status, 200u);
  // A new preparation makes the signatures attached just before worthless, although the cart is
  // the same. A client must not prepare again between signing and paying, or it has to sign anew.
  const auto again = buyer.prepare("/api/store/prepare-assets", cart);
  payments_refused("prepared again");
  ASSERT_EQ(buyer.attach(again).status, 200u);
  EXPECT_EQ(buyer.post("/api/store/complete-wallet-payment", buyer.pay_body(id)).status, 200u);
  EXPECT_EQ(balance(), 5000.0 - opened->gross_amount);

  // A revoked key signs nothing.
  ASSERT_EQ(buyer.post("/api/store/buy", cart).status, 200u);
  // Prepared while the key is still valid and signed after it was revoked. The service therefore
  // has to look at the key's state when signatures arrive, not when the payloads were made.
  const auto next = buyer.prepare("/api/store/prepare-assets", cart);
  ASSERT_EQ(call(service, "DELETE", "/api/account/keys/" + buyer.key_id, "", "", buyer.access).status, 200u);
  EXPECT_EQ(buyer.attach(next).status, 400u);
}

// The service pays only the purchase open now, for all of it: an empty
// preparation of a priced purchase, a preparation of part of its items and
// a payment naming an earlier purchase (whose signatures were whole) are
// refused and take nothing, and so is the balance's payment of a purchase
// the card pays part of; a free purchase with nothing to sign is paid as it
// is.
TEST(DevService, OnlyTheWholePurchaseOpenNowIsPaid) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const DevBuyer buyer(service, access_for(service, "ada"));
  const auto balance = [&] {
    return json::parse(call(service, "GET", "/api/wallet/balance", "", "", buyer.access).body)
        ->find("balance")
        ->as_number()
        .as_f64();
  };
  // Opens a purchase and gives its id. A user has one open purchase: opening the next one puts the
  // earlier aside, which the part with two purchases below depends on.
  const auto open = [&](const std::string& cart) {
    auto opened = json::from_text<checkout::BuyResponse>(buyer.post("/api/store/buy", cart).body);
    EXPECT_TRUE(opened.ok());
    return opened.ok() ? opened->payment_transaction_id : std::string();
  };
  // Like the helper of the test above, but with the expected status and code as arguments, since a
  // purchase that is not the open one is answered 404 and an unsigned one 403.
  const auto payments_refused = [&](const std::string& transaction, unsigned status, const std::string& code,
                                    const std::string& when) {
    for (const auto& [path, extra] : {std::pair{"/api/store/complete-wallet-payment", ""},
                                      std::pair{"/api/store/execute-purchase", R"(,"payment_provider_id":"pi")"},
                                      std::pair{"/api/store/confirm-payment", R"(,"confirmation_token":"tok")"}}) {
      Answer a = buyer.post(path, R"({"payment_transaction_id":")" + transaction + "\"" + extra + "}");
      EXPECT_EQ(a.status, status) << when << " " << path << " " << a.body;
      EXPECT_NE(a.body.find(code), std::string::npos) << when << " " << a.body;
    }
    EXPECT_EQ(balance(), 5000.0) << when;
  };

  // Empty: nothing prepared for a priced purchase, whatever is attached.
  const std::string one = R"({"assets":[{"id":"a"}],"use_wallet":true})";
  std::string id = open(one);
  // An empty preparation of a priced purchase has to be refused at this step. If it went through
  // there would be nothing to sign, and "all payloads are signed" would hold without a single
  // signature.
  Answer empty = buyer.post("/api/store/prepare-assets", R"({"assets":[]})");
  EXPECT_EQ(empty.status, 409u) << empty.body;
  EXPECT_NE(empty.body.find("purchase_not_covered"), std::string::npos) << empty.body;
  account_keys::AttachOwnershipSignaturesBody none;
  none.payment_transaction_id = id;
  // A key id the service has not given out, with an empty list of signatures. The exact refusal is
  // left open and only success is ruled out; the payments tried next are what counts.
  none.signer_key_id = "made-up";
  EXPECT_NE(buyer.post("/api/store/attach-signatures", json::to_text(none)).status, 200u);
  payments_refused(id, 403, "ownership_signatures_required", "an empty preparation");

  // Partial: two items opened, one prepared.
  id = open(R"({"assets":[{"id":"a"},{"id":"b"}],"use_wallet":true})");
  Answer partial = buyer.post("/api/store/prepare-assets", R"({"assets":[{"id":"a"}]})");
  EXPECT_EQ(partial.status, 409u) << partial.body;
  EXPECT_NE(partial.body.find("purchase_not_covered"), std::string::npos) << partial.body;
  payments_refused(id, 403, "ownership_signatures_required", "a partial preparation");

  // Another purchase: A signed whole, then B opened at once; A's id pays nothing.
  const std::string a = open(one);
  // The first purchase is signed whole, so it could be paid at this moment. Opening the second one
  // right after has to end that, which the refusals below check for both ids.
  ASSERT_EQ(buyer.sign_cart(one), a);
  const std::string two = R"({"assets":[{"id":"b"}],"use_wallet":true})";
  const std::string b = open(two);
  EXPECT_NE(a, b);
  payments_refused(a, 404, "payment_transaction_not_found", "the earlier purchase");
  payments_refused(b, 403, "ownership_signatures_required", "the open purchase, unsigned");
  // B's preparation cannot be signed with A's signatures either.
  const auto prepared_b = buyer.prepare("/api/store/prepare-assets", two);
  // The preparation belongs to the purchase open now. Preparing alone changes nothing about the
  // refusal; the payment passes only after the signatures are attached.
  EXPECT_EQ(prepared_b.payment_transaction_id, b);
  payments_refused(b, 403, "ownership_signatures_required", "the open purchase, prepared");
  ASSERT_EQ(buyer.attach(prepared_b).status, 200u);
  EXPECT_EQ(buyer.post("/api/store/complete-wallet-payment", buyer.pay_body(b)).status, 200u);
  EXPECT_EQ(balance(), 5000.0 - 1999.0);

  // A purchase the card pays part of is not completed from the balance alone.
  const std::string by_card = R"({"assets":[{"id":"c"}],"use_wallet":false})";
  const std::string c = open(by_card);
  ASSERT_EQ(buyer.sign_cart(by_card), c);
  // Signed whole, so the signatures are not the obstacle. The card owes the full price here, and
  // the wallet's completion must not count as its payment.
  Answer wallet_only = buyer.post("/api/store/complete-wallet-payment", buyer.pay_body(c));
  EXPECT_EQ(wallet_only.status, 409u) << wallet_only.body;
  EXPECT_NE(wallet_only.body.find("card_payment_required"), std::string::npos) << wallet_only.body;
  EXPECT_EQ(balance(), 5000.0 - 1999.0);

  // Free: an empty cart charges nothing and has nothing to sign.
  const std::string free = open(R"({"assets":[],"use_wallet":true})");
  // Nothing to pay gives nothing to sign, so the payment below succeeds without any signature
  // attached. It is the counterpart of the refused empty preparation above: what differs is the
  // price of the purchase.
  const auto nothing = buyer.prepare("/api/store/prepare-assets", R"({"assets":[]})");
  EXPECT_TRUE(nothing.payloads.empty());
  EXPECT_EQ(buyer.post("/api/store/complete-wallet-payment", buyer.pay_body(free)).status, 200u);
  EXPECT_EQ(balance(), 5000.0 - 1999.0);
}

// The purchases a refund request can name are the ones the store charged:
// each paid purchase with what it bought (asset, kind, title, game, price
// charged), in the currency it was charged, the seeded ones too.
TEST(DevService, ThePurchasesListTheLinesAsCharged) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string access = access_for(service, "ada");
  const std::vector<int> owned = owned_game_numbers(service.seed(), seeded_users(service.seed()).front());
  // Looks for the lowest number in the catalogue that ada does not own, so the purchase is of a
  // real game with a title and not one she already has.
  int n = 0;
  while (std::find(owned.begin(), owned.end(), n) != owned.end()) ++n;
  const records::Game game = seed_game(service.seed(), n, service.origin());
  const std::string id = game.id.to_string();
  const DevBuyer buyer(service, access);
  const std::string cart = R"({"assets":[{"id":")" + id + R"("}],"use_wallet":true})";
  auto opened = json::from_text<checkout::BuyResponse>(
      call(service, "POST", "/api/store/buy", cart, "application/json", access).body);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::string paid = buyer.sign_cart(cart);
  ASSERT_EQ(buyer.post("/api/store/complete-wallet-payment", buyer.pay_body(paid)).status, 200u);

  auto list = json::from_text<support::SupportPurchaseList>(
      call(service, "GET", "/api/support/me/purchases", "", "", access).body);
  ASSERT_TRUE(list.ok()) << list.error();
  // Points into the decoded list, which stays alive to the end of the test. The loop checks the
  // currency and the lines of all entries, the seeded ones included, and keeps the one paid here
  // for a closer look.
  const support::SupportPurchase* bought = nullptr;
  for (const auto& p : list->purchases) {
    EXPECT_EQ(p.currency, "usd") << p.payment_transaction_id;
    EXPECT_FALSE(p.lines.empty()) << p.payment_transaction_id;
    if (p.payment_transaction_id == paid) bought = &p;
  }
  ASSERT_NE(bought, nullptr);
  EXPECT_TRUE(bought->paid_at.has_value());
  EXPECT_EQ(bought->amount, opened->gross_amount);
  ASSERT_EQ(bought->lines.size(), 1u);
  const support::SupportPurchaseLine& line = bought->lines.front();
  EXPECT_EQ(line.asset_id, id);
  EXPECT_EQ(line.kind, "game");
  EXPECT_EQ(line.title, game.title);
  // For a game the line's asset and its game are the same id. The price is that of the line as
  // charged, which equals the total as there is one line.
  EXPECT_EQ(line.game_id, std::optional<std::string>(id));
  EXPECT_EQ(line.unit_price, std::optional<std::int64_t>(opened->gross_amount));
}

// A card confirmation whose answer is lost: the purchase is never finalised
// by the launcher, and the payment provider's word completes it, so the
// purchases the launcher reads to find out list it; finalising it later
// takes nothing twice.
TEST(DevService, ACardPaymentConfirmedWithoutFinalisingIsCompletedAndListed) {
  TempDir dir;
  DevService service({.state_dir = dir.path(), .test_hooks = true});
  const std::string access = access_for(service, "ada");
  const DevBuyer buyer(service, access);
  auto opened = json::from_text<checkout::BuyResponse>(call(service, "POST", "/api/store/buy",
                                                            R"({"assets":[{"id":"a"}],"use_wallet":false})",
                                                            "application/json", access)
                                                           .body);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const std::string& transaction = opened->payment_transaction_id;
  // Signed before the confirmation, as the service wants. The comparison makes sure that the
  // signatures belong to the purchase whose id is used in all that follows.
  ASSERT_EQ(buyer.sign_cart(R"({"assets":[{"id":"a"}],"use_wallet":false})"), transaction);
  // Listed paid: with the time it was paid (an open purchase is listed without).
  const auto listed = [&] {
    auto list = json::parse(call(service, "GET", "/api/support/me/purchases", "", "", access).body);
    for (const json::Value& p : list->find("purchases")->as_array())
      if (json::text_member(&p, "payment_transaction_id") == transaction) return p.find("paid_at") != nullptr;
    return false;
  };
  EXPECT_FALSE(listed());
  ASSERT_EQ(call(service, "POST", "/dev/lose-answer", R"({"path":"/api/store/confirm-payment","how":"cut"})",
                 "application/json")
                .status,
            200u);
  // The answer is dropped on purpose, so the result is not looked at. What happened can only be
  // learnt from the purchase list, which is what the launcher has to do in this case.
  call(service, "POST", "/api/store/confirm-payment",
       R"({"payment_transaction_id":")" + transaction + R"(","confirmation_token":"tok_visa"})", "application/json",
       access);
  EXPECT_TRUE(listed());
  // The purchase is already complete, so finalising it is refused with 409. A client that meant to
  // finish its work can take this as "done before", and no second charge follows.
  EXPECT_EQ(call(service, "POST", "/api/store/execute-purchase",
                 R"({"payment_transaction_id":")" + transaction + R"("})", "application/json", access)
                .status,
            409u);
}

// A lost connection, played by the service's switch: while it is down no request
// gets an answer (a download's chunks neither), and then everything answers
// again as before.
TEST(DevService, TheNetworkCanGoAndComeBack) {
  TempDir dir;
  DevService service({.state_dir = dir.path(), .test_hooks = true});
  const std::string access = access_for(service, "ada");
  // Gives the status alone. When the service closes the connection without a word, raw() finds no
  // status line and this is 0.
  auto library = [&] { return call(service, "GET", "/api/library/me", "", "", access).status; };
  ASSERT_EQ(library(), 200u);
  // The cases run in order on one service, and each starts from the state the last one left. The
  // refused "yes" leaves the network down, so the library still gives no answer; the refused empty
  // body leaves it up.
  struct Case {
    const char* body;
    unsigned switch_status;
    unsigned library_status;  // 0: no answer at all
  } cases[] = {
      {R"({"down":true})", 200, 0},
      {R"({"down":"yes"})", 400, 0},
      {R"({"down":false})", 200, 200},
      {R"({})", 400, 200},
  };
  for (const auto& c : cases) {
    // The switch itself has to answer while the network is down, or nothing could bring it back.
    // That is the third case: it is sent in the down state and gets a 200.
    EXPECT_EQ(call(service, "POST", "/dev/network", c.body, "application/json").status, c.switch_status) << c.body;
    EXPECT_EQ(library(), c.library_status) << c.body;
  }
  // The demo's service (no test hooks) has the switch too.
  TempDir plain_dir;
  DevService plain({.state_dir = plain_dir.path()});
  EXPECT_EQ(call(plain, "POST", "/dev/network", R"({"down":true})", "application/json").status, 200u);
  EXPECT_EQ(call(plain, "GET", "/releases/latest.json").status, 0u);
}

// A payment's answer lost on purpose (a test hook): the payment is made
// once, listed among the purchases the launcher reads to find out, and a
// second try takes nothing.
TEST(DevService, APaymentWhoseAnswerIsLostIsMadeOnceAndListed) {
  TempDir dir;
  DevService service({.state_dir = dir.path(), .test_hooks = true});
  const std::string access = access_for(service, "ada");
  const auto balance = [&] {
    return json::parse(call(service, "GET", "/api/wallet/balance", "", "", access).body)
        ->find("balance")
        ->as_number()
        .as_f64();
  };
  const DevBuyer buyer(service, access);
  auto opened = json::from_text<checkout::BuyResponse>(call(service, "POST", "/api/store/buy",
                                                            R"({"assets":[{"id":"a"}],"use_wallet":true})",
                                                            "application/json", access)
                                                           .body);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(buyer.sign_cart(R"({"assets":[{"id":"a"}],"use_wallet":true})"), opened->payment_transaction_id);
  // An unknown way of losing the answer is refused when the hook is set. The payment that follows
  // would otherwise run undisturbed and the test would show nothing.
  EXPECT_EQ(call(service, "POST", "/dev/lose-answer", R"({"path":"/api/store/complete-wallet-payment","how":"x"})",
                 "application/json")
                .status,
            400u);
  // With "500" the payment is carried out and only its answer is replaced by an error. The balance
  // read below has already gone down, so a client must not take the error for "nothing happened".
  ASSERT_EQ(call(service, "POST", "/dev/lose-answer", R"({"path":"/api/store/complete-wallet-payment","how":"500"})",
                 "application/json")
                .status,
            200u);
  const std::string pay = R"({"payment_transaction_id":")" + opened->payment_transaction_id + R"("})";
  EXPECT_EQ(call(service, "POST", "/api/store/complete-wallet-payment", pay, "application/json", access).status, 500u);
  EXPECT_EQ(balance(), 5000.0 - opened->gross_amount);
  EXPECT_NE(call(service, "GET", "/api/support/me/purchases", "", "", access).body.find(opened->payment_transaction_id),
            std::string::npos);
  // The hook worked for one answer: this second try gets the service's own reply, 409, because the
  // purchase is paid. The balance stays where the first payment left it.
  EXPECT_EQ(call(service, "POST", "/api/store/complete-wallet-payment", pay, "application/json", access).status, 409u);
  EXPECT_EQ(balance(), 5000.0 - opened->gross_amount);
  // Without the test hooks there is no such hook.
  TempDir plain_dir;
  DevService plain({.state_dir = plain_dir.path()});
  EXPECT_EQ(call(plain, "POST", "/dev/lose-answer", R"({"path":"/api/x","how":"cut"})", "application/json").status,
            404u);
}

// A game bought in the demo is signed as an acquisition and, once paid,
// joins the buyer's library.
TEST(DevService, ABoughtGameIsSignedAsAnAcquisitionAndJoinsTheLibrary) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  Answer tokens =
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm);
  const std::string access = field(tokens.body, "access_token");
  const auto library_size = [&] {
    return json::parse(call(service, "GET", "/api/library/me", "", "", access).body)->as_array().size();
  };
  const std::size_t before = library_size();
  // A catalogue game outside ada's seeded library. The growth by exactly one at the end depends on
  // that, since a game she already had would add no entry.
  const std::string game = seed_game(service.seed(), 60, service.origin()).id.to_string();
  const std::string body = R"({"assets":[{"id":")" + game + R"("}],"use_wallet":true})";
  ASSERT_EQ(call(service, "POST", "/api/store/buy", body, "application/json", access).status, 200u);
  // Prepared here to look at the payload itself. sign_cart further down prepares the purchase once
  // more and signs that second preparation, so this first one is never attached.
  Answer prepared = call(service, "POST", "/api/store/prepare-assets", body, "application/json", access);
  auto answer = json::parse(prepared.body);
  ASSERT_TRUE(answer.ok()) << prepared.body;
  const json::Value* payloads = answer->find("payloads");
  ASSERT_TRUE(payloads && payloads->is_array() && payloads->as_array().size() == 1u) << prepared.body;
  // Version 1, event 1: an acquisition, of the game asked for.
  EXPECT_EQ(payloads->as_array()[0].find("payload_hex")->as_string().substr(0, 8), "01000001");
  EXPECT_EQ(payloads->as_array()[0].find("asset_id")->as_string(), game);
  // Neither opening nor preparing the purchase puts the game into the library. Only the paid
  // purchase does, which the next checks show.
  EXPECT_EQ(library_size(), before) << "nothing is granted before the payment";
  const DevBuyer buyer(service, access);
  const std::string paid = buyer.sign_cart(body);
  buyer.post("/api/store/complete-wallet-payment", buyer.pay_body(paid));
  EXPECT_EQ(library_size(), before + 1);
  EXPECT_NE(call(service, "GET", "/api/library/me", "", "", access).body.find(game), std::string::npos);
  // Completing again grants nothing twice.
  EXPECT_EQ(buyer.post("/api/store/complete-wallet-payment", buyer.pay_body(paid)).status, 409u);
  EXPECT_EQ(library_size(), before + 1);
}

// An edition is quoted, charged and signed for at the price its card shows,
// named by its title; a used copy in the cart stays the used listing at its
// price. Both accounts are in France: the card's country and the VAT say so.
TEST(DevService, AnEditionAndAUsedCopyCostWhatTheStoreShows) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = access_for(service, "ada"), grace = access_for(service, "grace");
  const auto balance = [&] {
    return json::parse(call(service, "GET", "/api/wallet/balance", "", "", ada).body)
        ->find("balance")
        ->as_number()
        .as_f64();
  };
  // A game Ada does not own that sells a Deluxe Edition of itself and its add-ons.
  const std::vector<int> owned = owned_game_numbers(service.seed(), seeded_users(service.seed()).front());
  // Goes in steps of four, because the games used here must sell editions and the seed gives
  // add-ons to the games at these numbers. The first one ada does not own is taken; the page's
  // editions are checked before they are used.
  int n = 0;
  while (std::find(owned.begin(), owned.end(), n) != owned.end()) n += 4;
  const std::string game = seed_game(service.seed(), n, service.origin()).id.to_string();
  auto page = json::from_text<store::GameDetailsResponse>(call(service, "GET", "/api/store/game/" + game).body);
  ASSERT_TRUE(page.ok() && !page->editions.empty());
  const store::StoreEdition& deluxe = page->editions.front();
  // The price the card shows: the base price less the promo's fraction, rounded to a whole cent.
  // 2999 with a promo of 0.2 is 2399.2 and becomes 2399. An edition without a promo costs its base
  // price.
  const auto shown = static_cast<double>(
      std::llround(deluxe.promo ? deluxe.base_us_price * (1 - *deluxe.promo) : deluxe.base_us_price));
  const std::string edition = R"({"edition_id":")" + deluxe.id + R"("})";

  auto preview = json::from_text<checkout::EditionCheckoutPreviewResponse>(
      call(service, "POST", "/api/store/checkout/edition/preview", edition, "application/json", ada).body);
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(preview->total_price, shown);
  // The edition is one line at one price, named after the game and the edition. What it consists
  // of is listed apart: the game and each of its add-ons, hence one plus the number of add-ons.
  ASSERT_EQ(preview->assets.size(), 1u);
  EXPECT_EQ(preview->assets[0].title, page->title + " Deluxe Edition");
  EXPECT_EQ(preview->assets[0].price, shown);
  EXPECT_EQ(preview->missing_asset_ids.size(), 1 + deluxe.dlc.size());

  auto opened = json::from_text<checkout::BuyResponse>(
      call(service, "POST", "/api/store/checkout/edition", R"({"edition_id":")" + deluxe.id + R"(","use_wallet":true})",
           "application/json", ada)
          .body);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->wallet_amount, shown);
  EXPECT_EQ(opened->stripe_amount, 0);
  EXPECT_EQ(opened->expected_country, "FR");
  EXPECT_GT(opened->tax_amount, 0);
  // Net and tax must add up to the price shown, so the tax is contained in the price and not put
  // on top. The wallet pays exactly what the card of the edition said.
  EXPECT_EQ(opened->net_amount + opened->tax_amount, shown);
  auto prepared = json::from_text<checkout::PrepareAssetsResponse>(
      call(service, "POST", "/api/store/checkout/edition/prepare", edition, "application/json", ada).body);
  ASSERT_TRUE(prepared.ok() && prepared->assets.size() == 1u && prepared->payloads.size() == 1u);
  EXPECT_EQ(prepared->assets[0].title, page->title + " Deluxe Edition");
  EXPECT_EQ(prepared->assets[0].price, shown);
  const DevBuyer buyer(service, ada);
  // One payload covers the whole edition, so one signature is enough. The completion then charges
  // the shown price and puts the game into the library.
  ASSERT_EQ(buyer.attach(*prepared).status, 200u);
  buyer.post("/api/store/complete-wallet-payment", buyer.pay_body(prepared->payment_transaction_id));
  EXPECT_EQ(balance(), 5000.0 - shown);
  EXPECT_NE(call(service, "GET", "/api/library/me", "", "", ada).body.find(game), std::string::npos);

  // Grace puts a used copy of game 41, which she lacks, in her cart and pays its listing's price.
  const std::string used = seed_game(service.seed(), 41, service.origin()).id.to_string();
  ASSERT_EQ(
      call(service, "POST", "/api/store/cart/used", R"({"id":")" + used + R"("})", "application/json", grace).status,
      201u);
  auto cart =
      json::from_text<std::vector<store::CartEntry>>(call(service, "GET", "/api/store/cart", "", "", grace).body);
  ASSERT_TRUE(cart.ok() && cart->size() == 1u) << call(service, "GET", "/api/store/cart", "", "", grace).body;
  // A reference into the decoded cart, read before the line is removed from the service. The
  // line's asset is the game itself; the listing beside it marks it as a used copy.
  const store::CartEntry& line = cart->front();
  ASSERT_TRUE(line.listing && line.asset && line.asset->marketplace_price);
  EXPECT_EQ(line.asset->id, used);
  EXPECT_LT(*line.asset->marketplace_price, line.asset->base_us_price);
  // Buys by the listing's id and not by the game's. The same request with the game's id would ask
  // for a new copy at the store's price, which the check above shows to be higher.
  auto bought = json::from_text<checkout::BuyResponse>(
      call(service, "POST", "/api/store/buy", R"({"assets":[{"id":")" + line.listing->id + R"("}],"use_wallet":false})",
           "application/json", grace)
          .body);
  ASSERT_TRUE(bought.ok()) << bought.error();
  EXPECT_EQ(bought->stripe_amount, *line.asset->marketplace_price);
  // Removing the line by its cart id empties the cart.
  EXPECT_EQ(call(service, "DELETE", "/api/store/cart/" + line.id, "", "", grace).status, 200u);
  EXPECT_EQ(call(service, "GET", "/api/store/cart", "", "", grace).body, "[]");
}

// The checkout code "SPRING" takes 10 % off a cart and an edition: the quote
// names the code and its discount, the wallet is charged the lowered price
// and each item is signed for at its share of it; another code is refused.
TEST(DevService, TheSpringCodeLowersWhatACheckoutCharges) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = access_for(service, "ada");
  const auto post = [&](const char* path, const std::string& body) {
    return call(service, "POST", path, body, "application/json", ada);
  };
  const auto balance = [&] {
    return json::parse(call(service, "GET", "/api/wallet/balance", "", "", ada).body)
        ->find("balance")
        ->as_number()
        .as_f64();
  };
  EXPECT_NE(post("/api/store/buy", R"({"assets":[{"id":"a"}],"use_wallet":true,"promotion_code":"WINTER"})")
                .body.find("invalid_promotion_code"),
            std::string::npos);

  // Two unknown assets at 19.99 each: 39.98, 4.00 off.
  const std::string cart = R"({"assets":[{"id":"a"},{"id":"b"}],"use_wallet":true,"promotion_code":"SPRING"})";
  auto bought = json::from_text<checkout::BuyResponse>(post("/api/store/buy", cart).body);
  ASSERT_TRUE(bought.ok()) << bought.error();
  EXPECT_EQ(bought->list_amount, 3998);
  // A tenth of 3998 is 399.8, rounded to 400, so 3598 remain. The discount is worked out on the
  // sum and not item by item.
  EXPECT_EQ(bought->discount_amount, 400);
  EXPECT_EQ(bought->promotion_code, "SPRING");
  EXPECT_EQ(bought->gross_amount, 3598);
  EXPECT_EQ(bought->wallet_amount, 3598);
  EXPECT_EQ(bought->net_amount + bought->tax_amount, 3598);
  auto prepared = json::from_text<checkout::PrepareAssetsResponse>(post("/api/store/prepare-assets", cart).body);
  ASSERT_TRUE(prepared.ok() && prepared->assets.size() == 2u);
  // The items' shares must add up to exactly what is charged. Were each share rounded on its own
  // without regard to the total, the signed amounts and the payment could differ by a cent.
  EXPECT_EQ(prepared->assets[0].price + prepared->assets[1].price, 3598.0);
  const DevBuyer buyer(service, ada);
  ASSERT_EQ(buyer.attach(*prepared).status, 200u);
  post("/api/store/complete-wallet-payment", buyer.pay_body(prepared->payment_transaction_id));
  EXPECT_EQ(balance(), 5000.0 - 3598.0);

  // Without the code nothing is taken off.
  auto plain = json::from_text<checkout::BuyResponse>(
      post("/api/store/buy", R"({"assets":[{"id":"a"}],"use_wallet":false})").body);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->stripe_amount, 1999);
  // Without a code the discount is absent, not 0, so a page can use its presence to decide whether
  // to show the line.
  EXPECT_FALSE(plain->discount_amount.has_value());

  // An edition Ada does not own: quoted, charged and signed for 10 % lower.
  const std::vector<int> owned = owned_game_numbers(service.seed(), seeded_users(service.seed()).front());
  int n = 0;
  while (std::find(owned.begin(), owned.end(), n) != owned.end()) n += 4;
  const std::string game = seed_game(service.seed(), n, service.origin()).id.to_string();
  auto page = json::from_text<store::GameDetailsResponse>(call(service, "GET", "/api/store/game/" + game).body);
  ASSERT_TRUE(page.ok() && !page->editions.empty());
  const std::string id = page->editions.front().id;
  auto full = json::from_text<checkout::EditionCheckoutPreviewResponse>(
      post("/api/store/checkout/edition/preview", R"({"edition_id":")" + id + R"("})").body);
  auto quoted = json::from_text<checkout::EditionCheckoutPreviewResponse>(
      post("/api/store/checkout/edition/preview", R"({"edition_id":")" + id + R"(","promotion_code":"SPRING"})").body);
  ASSERT_TRUE(full.ok() && quoted.ok());
  // The expected discount comes from the full price quoted just before, rounded to a whole cent.
  // The test therefore follows the seeded price and needs no fixed amount.
  const double off = std::round(full->total_price / 10);
  EXPECT_EQ(quoted->discount_amount, off);
  EXPECT_EQ(quoted->total_price, full->total_price - off);
  EXPECT_EQ(quoted->assets.at(0).price, full->total_price - off);
  auto opened = json::from_text<checkout::BuyResponse>(
      post("/api/store/checkout/edition",
           R"({"edition_id":")" + id + R"(","use_wallet":false,"promotion_code":"SPRING"})")
          .body);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->stripe_amount, full->total_price - off);
  // The request to prepare carries no code, yet the price signed for is the lowered one. The open
  // purchase keeps the code it was made with, so the preparation follows the purchase and not this
  // body.
  auto signed_for = json::from_text<checkout::PrepareAssetsResponse>(
      post("/api/store/checkout/edition/prepare", R"({"edition_id":")" + id + R"("})").body);
  ASSERT_TRUE(signed_for.ok() && signed_for->assets.size() == 1u);
  EXPECT_EQ(signed_for->assets[0].price, full->total_price - off);
}

// The demo's product key has the redeem dialog's form (five groups of five)
// and is read in any case and without dashes; it adds a game once. The plan
// code grants a month of Plus to an account that pays for none, and the
// plan then says so.
TEST(DevService, TheDemoKeyAndPlanCodeGrantWhatTheySay) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string grace = access_for(service, "grace");
  const auto post = [&](const char* path, const std::string& body) {
    return call(service, "POST", path, body, "application/json", grace);
  };
  // Lower case with spaces in place of dashes must name the same key as the printed form used
  // below. Looking at the key does not use it up, and the next check shows that the game is not
  // yet in the library.
  Answer preview = post("/api/keys/preview", R"({"code":"demky game0 00001 pq2y7 r4ztw"})");
  ASSERT_EQ(preview.status, 200u) << preview.body;
  const std::string game = field(preview.body, "asset_id");
  EXPECT_EQ(call(service, "GET", "/api/library/me", "", "", grace).body.find(game), std::string::npos);
  EXPECT_EQ(post("/api/keys/activate", R"({"code":"DEMKY-GAME0-00001-PQ2Y7-R4ZTW","accept_no_resale":false})").status,
            400u);
  EXPECT_EQ(post("/api/keys/activate", R"({"code":"DEMKY-GAME0-00001-PQ2Y7-R4ZTW","accept_no_resale":true})").status,
            200u);
  // The redeemed copy came today and was never played: no seeded play time
  // or last session, and it keeps its day across reads.
  const std::int64_t before = dev_now_seconds();
  // Finds the copy by the game's id anywhere in the entry's text and returns the entry by value,
  // so the first reading can be compared with a later one. A game that is not listed gives a null
  // value.
  auto redeemed = [&]() -> json::Value {
    auto list = json::parse(call(service, "GET", "/api/library/me", "", "", grace).body);
    for (const auto& e : list->as_array())
      if (json::to_compact(e).find(game) != std::string::npos) return e;
    return json::Value();
  };
  const json::Value entry = redeemed();
  ASSERT_TRUE(entry.is_object()) << "the redeemed game is listed";
  auto added = parse_rfc3339(entry.find("created_at")->as_string());
  ASSERT_TRUE(added.ok());
  // The clock was read after the key was redeemed, so the copy's time may lie slightly before it.
  // Five seconds cover that gap and still rule out a day from the seed.
  EXPECT_GE(added->secs, before - 5);
  EXPECT_EQ(entry.find("hours")->as_number().as_f64(), 0.0);
  const json::Value* last = entry.find("last_played");
  EXPECT_TRUE(!last || last->is_null()) << json::to_compact(entry);
  EXPECT_EQ(json::to_compact(*redeemed().find("created_at")), json::to_compact(*entry.find("created_at")));
  Answer again = post("/api/keys/activate", R"({"code":"DEMKY-GAME0-00001-PQ2Y7-R4ZTW","accept_no_resale":true})");
  // The second use gets the same answer as an unknown code, 404. The attempt without consent
  // further up did not use the key, or the one after it would have failed in this way.
  EXPECT_EQ(again.status, 404u);
  EXPECT_NE(again.body.find("code_invalid"), std::string::npos);

  auto plan = [&] { return json::from_text<checkout::Plan>(call(service, "GET", "/api/plan", "", "", grace).body); };
  // The cloud saves' usage names the plan and storage the Plan section does.
  const auto usage = [&](const std::string& token) {
    auto got =
        json::from_text<save_sync::CloudSavesResponse>(call(service, "GET", "/api/cloud-saves", "", "", token).body);
    return got.ok() ? got->usage : save_sync::Usage{};
  };
  ASSERT_TRUE(plan().ok());
  EXPECT_EQ(plan()->plan, "free");
  EXPECT_EQ(usage(grace).plan, "free");
  // The usage shown with the cloud saves and the plan's own section must give the same quota. Both
  // are asked again after the code is redeemed, so a change of plan has to reach both.
  EXPECT_EQ(usage(grace).quota_bytes, plan()->quota_bytes);
  ASSERT_EQ(post("/api/promo/redeem", R"({"code":"FREE30"})").status, 200u);
  EXPECT_EQ(plan()->plan, "plus");
  EXPECT_TRUE(plan()->billing.comped);
  EXPECT_TRUE(plan()->billing.comped_until.has_value());
  EXPECT_EQ(usage(grace).plan, "plus");
  // 50 × 1024 × 1024 × 1024 bytes, so 50 GiB, the storage that comes with Plus. It shows that the
  // storage follows a plan that was given for free as well as a paid one.
  EXPECT_EQ(usage(grace).quota_bytes, 53'687'091'200);
  EXPECT_EQ(usage(access_for(service, "ada")).plan, "plus");
  // Ada pays for Plus already.
  Answer paying = call(service, "POST", "/api/promo/redeem", R"({"code":"FREE30"})", "application/json",
                       access_for(service, "ada"));
  EXPECT_NE(paying.body.find("already_subscribed"), std::string::npos) << paying.body;
}

// A launcher's side of the real-time endpoint: the upgrade, then the auth
// frame; frames are read one at a time.
struct WsClient : FakeWsClient {
  // Takes the port from the origin as raw() does and hands the base class the path and the first
  // frame to send. The token goes into the frame unescaped, so it must not contain quotes or
  // backslashes.
  WsClient(const DevService& service, const std::string& token)
      : FakeWsClient(static_cast<unsigned short>(std::stoi(service.origin().substr(service.origin().rfind(':') + 1))),
                     "/api/ws", R"({"token":")" + token + R"(","type":"auth"})") {}
};

TEST(DevService, TheRealTimeEndpointChecksTheTokenAndPushesChatAndPresence) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = token_of(service, "ada"), bo = token_of(service, "grace");
  ASSERT_FALSE(ada.empty());

  WsClient stranger(service, "not-a-token");
  // A token the service does not know ends the connection with a close code of its own, after the
  // upgrade. The refusal is therefore seen as a closed socket and not as an HTTP status.
  EXPECT_EQ(stranger.read(), "closed 4002");

  WsClient listener(service, bo);
  // Two frames, because the refused stranger's counts as well. Waiting is needed: a message sent
  // before the listener is signed in would be pushed to nobody, and the read further down would
  // wait for it in vain.
  ASSERT_TRUE(FakeWsServer::wait([&] { return service.realtime().auth_frames().size() == 2; }));
  auto friends = json::parse(call(service, "GET", "/api/friends", "", "", ada).body);
  ASSERT_TRUE(friends.ok());
  std::string bo_id;
  for (const auto& f : friends->as_array())
    if (f.find("user")->find("pseudo")->as_string() == "grace") bo_id = f.find("user")->find("id")->as_string();
  ASSERT_FALSE(bo_id.empty());
  Answer opened =
      call(service, "POST", "/api/chat/conversations", R"({"friend_id":")" + bo_id + R"("})", "application/json", ada);
  ASSERT_EQ(opened.status, 200u) << opened.body;
  const std::string id = field(opened.body, "id");
  Answer sent = call(service, "POST", "/api/chat/conversations/" + id + "/messages", R"({"content":"hello"})",
                     "application/json", ada);
  ASSERT_EQ(sent.status, 200u) << sent.body;
  // read() gives one frame at a time in the order they were sent, so each read below has to match
  // the one action before it. The message is also fetched over HTTP, which shows that it is stored
  // and not just passed on.
  const std::string pushed = listener.read();
  EXPECT_NE(pushed.find(R"("type":"new_message")"), std::string::npos) << pushed;
  EXPECT_NE(pushed.find(R"("content":"hello")"), std::string::npos) << pushed;
  Answer page = call(service, "GET", "/api/chat/conversations/" + id + "/messages?limit=30", "", "", bo);
  EXPECT_NE(page.body.find("hello"), std::string::npos) << page.body;

  // A game card sent with the game's id alone reaches the friend with its
  // picture, title and price.
  const std::string game_id = seed_uuid(service.seed(), "game", 3).to_string();
  Answer card = call(service, "POST", "/api/chat/conversations/" + id + "/messages",
                     R"({"content":"look","message_type":"GAME_LINK","metadata":{"game_id":")" + game_id + R"("}})",
                     "application/json", ada);
  ASSERT_EQ(card.status, 200u) << card.body;
  (void)listener.read();
  auto shown =
      json::parse(call(service, "GET", "/api/chat/conversations/" + id + "/messages?limit=30", "", "", bo).body);
  ASSERT_TRUE(shown.ok() && shown->is_array());
  // Points into the messages decoded above. The card is found by its text "look", and the members
  // checked were not sent: the service filled in title, picture and price from the game's id.
  const json::Value* meta = nullptr;
  for (const json::Value& m : shown->as_array())
    if (m.find("content")->as_string() == "look") meta = m.find("metadata");
  ASSERT_TRUE(meta && meta->is_object());
  EXPECT_FALSE(meta->find("game_title")->as_string().empty());
  EXPECT_FALSE(meta->find("game_image")->as_string().empty());
  EXPECT_GT(meta->find("game_price")->as_number().as_f64(), 0);

  ASSERT_EQ(call(service, "PUT", "/api/presence/me", R"({"game_id":"g-1"})", "application/json", ada).status, 200u);
  const std::string presence = listener.read();
  EXPECT_NE(presence.find(R"("type":"presence")"), std::string::npos) << presence;
  EXPECT_NE(presence.find(R"("game_id":"g-1")"), std::string::npos) << presence;

  // A first unlock is pushed with the achievement's title; a repeat is not.
  auto library =
      json::from_text<std::vector<records::OwnedGameShort>>(call(service, "GET", "/api/library/me", "", "", ada).body);
  ASSERT_TRUE(library.ok() && !library->empty());
  const std::string unlock =
      "/api/library/me/" + library->at(0).game.id.to_string() + "/achievements/first-launch/unlock";
  ASSERT_EQ(call(service, "POST", unlock, "", "", ada).status, 200u);
  const std::string achieved = listener.read();
  EXPECT_NE(achieved.find(R"("type":"achievement_unlocked")"), std::string::npos) << achieved;
  EXPECT_NE(achieved.find(R"("title":"First launch")"), std::string::npos) << achieved;
  EXPECT_NE(achieved.find(R"("achievement_id":")"), std::string::npos) << achieved;
  // The repeat must push nothing. The next read shows it: the frame that arrives is the scripted
  // one, and an extra achievement frame would have come before it.
  ASSERT_EQ(call(service, "POST", unlock, "", "", ada).status, 200u);

  // A test scripts its own frames.
  service.realtime().broadcast(R"({"type":"balance_updated","data":null})");
  EXPECT_EQ(listener.read(), R"({"type":"balance_updated","data":null})");
}

TEST(DevService, TestHooksActAsASeededUserAndPushScriptedFrames) {
  // Builds the request by hand, since call() cannot send the "x-dev-as" header. No Authorization
  // header goes along, so whatever user the service sees comes from that name.
  auto as = [](DevService& service, const std::string& method, const std::string& target, const std::string& body,
               const std::string& name) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + service.origin().substr(7) +
                      "\r\nConnection: close\r\nContent-Type: application/json\r\nx-dev-as: " + name +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return raw(service, req);
  };
  {
    // Without the option the header is nobody and the frame route is unknown.
    TempDir dir;
    DevService service({.state_dir = dir.path()});
    // With the hooks off the header is ignored and the request counts as signed out. The route for
    // frames does not exist then either, which is why it answers 404 and not 403.
    EXPECT_EQ(as(service, "PUT", "/api/presence/me", R"({"game_id":"g-1"})", "grace").status, 401u);
    EXPECT_EQ(call(service, "POST", "/dev/ws/frame", "{}", "application/json").status, 404u);
  }
  TempDir dir;
  DevService service({.state_dir = dir.path(), .test_hooks = true});
  const std::string ada = field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm)
          .body,
      "access_token");
  WsClient listener(service, ada);
  ASSERT_TRUE(FakeWsServer::wait([&] { return service.realtime().auth_frames().size() == 1; }));
  // Even with the hooks on, a name without an account is refused and no account is made for it,
  // unlike a name typed into the sign-in form.
  EXPECT_EQ(as(service, "PUT", "/api/presence/me", R"({"game_id":"g-2"})", "nobody").status, 401u);
  ASSERT_EQ(as(service, "PUT", "/api/presence/me", R"({"game_id":"g-2"})", "grace").status, 200u);
  const std::string presence = listener.read();
  EXPECT_NE(presence.find(R"("game_id":"g-2")"), std::string::npos) << presence;
  // The frame must name grace, the user given in the header, although the request carried no token
  // and the listener is ada.
  EXPECT_NE(presence.find(service.user_named("grace").user_id), std::string::npos) << presence;

  ASSERT_EQ(call(service, "POST", "/dev/ws/frame", R"({"type":"x","data":1})", "application/json").status, 200u);
  EXPECT_EQ(listener.read(), R"({"type":"x","data":1})");
}

// A game's in-game store: purchases lower the balance and are recorded, a
// pack lands in the store cart; a device's frame rate is known once its
// hardware is stored.
TEST(DevService, TheInGameStoreAndTheDevices) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  Answer tokens =
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm);
  const std::string access = field(tokens.body, "access_token");
  const std::string game = seed_game(service.seed(), 0, service.origin()).id.to_string();
  const std::string store = "/api/store/game/" + game + "/in-game";
  auto get = [&](const std::string& target) { return call(service, "GET", target, "", "", access); };
  auto send = [&](const char* method, const std::string& target, const std::string& body) {
    return call(service, method, target, body, "application/json", access);
  };

  EXPECT_NE(get(store).body.find(R"("balance":1200)"), std::string::npos);
  Answer bought = send("POST", store + "/buy", R"({"kind":"item","id":"bow"})");
  EXPECT_EQ(bought.status, 200u);
  // The balance goes from 1200 to 750, so the bow costs 450. The amount left is what decides the
  // next purchases: a second bow is refused as already owned, and the crown because it costs more.
  EXPECT_NE(bought.body.find(R"("balance":750)"), std::string::npos) << bought.body;
  EXPECT_EQ(send("POST", store + "/buy", R"({"kind":"item","id":"bow"})").status, 409u);
  EXPECT_EQ(send("POST", store + "/buy", R"({"kind":"item","id":"crown"})").status, 400u);  // 1500 > 750
  EXPECT_NE(get(store + "/history").body.find("Whisper Bow"), std::string::npos);
  EXPECT_NE(get(store).body.find(R"("balance":750)"), std::string::npos);

  // The pack's id has the game's id as its ending, so the cart entry can be matched to this game's
  // store. The pack goes to the ordinary cart, apart from the game's own balance.
  EXPECT_EQ(send("POST", "/api/store/cart/in-game-pack", R"({"pack_id":"p500-)" + game + R"("})").status, 201u);
  EXPECT_NE(get("/api/store/cart").body.find(R"("in_game_pack":{"id":"p500-)" + game), std::string::npos);

  const std::string performance = "/api/wallet/devices/me/games/" + game + "/performance?device_id=d1";
  // Before the device has sent its hardware the answer is null with no error. The same request
  // after the hardware is stored gives a frame rate, so the device id in both requests has to be
  // the same.
  EXPECT_EQ(get(performance).body, "null");
  EXPECT_EQ(send("PUT", "/api/wallet/devices/me/hardware",
                 R"({"device_id":"d1","cpu_model":"c","gpu_model":"g","ram_gb":16,"storage_type":"NVME",)"
                 R"("os_name":"Debian","is_laptop":false})")
                .status,
            200u);
  EXPECT_NE(get(performance).body.find(R"("avg_fps":)"), std::string::npos);
  EXPECT_NE(get("/api/wallet/devices").body.find(R"("device_id":"d1")"), std::string::npos);

  // Every fifth game has no in-game store.
  const std::string none = seed_game(service.seed(), 4, service.origin()).id.to_string();
  EXPECT_EQ(get("/api/store/game/" + none + "/in-game").status, 404u);
}

}  // namespace
}  // namespace pq::testing

namespace pq::testing {
namespace {

// For Windows the save profiles declare emulators and the prefix RetroArch's
// folders, which the prefix holds with a save, two states and a ROM folder.
TEST(DevService, TheSaveProfilesForWindowsDeclareTheFixtureEmulator) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  Answer tokens =
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm);
  const std::string access = field(tokens.body, "access_token");
  auto windows = json::from_text<save_sync::SaveProfilesResponse>(
      call(service, "GET", "/api/library/save-profiles?os=windows", "", "", access).body);
  ASSERT_TRUE(windows.ok());
  ASSERT_EQ(windows->emulators.size(), 2u);
  // The second emulator asks for a newer client. A client older than that has to skip the entry,
  // so the fixture offers one emulator with such a condition beside the first.
  EXPECT_EQ(windows->emulators[1].min_client_version, std::optional<std::string>("9.0"));
  ASSERT_EQ(windows->profiles.size(), 2u);
  // The part in angle brackets is a placeholder that the client fills in with a folder of the
  // system. The template must arrive unresolved, since the service does not know the user's
  // folders.
  EXPECT_EQ(windows->profiles[0].path_template, "<winAppData>/RetroArch/saves");
  auto other = json::from_text<save_sync::SaveProfilesResponse>(
      call(service, "GET", "/api/library/save-profiles?os=linux", "", "", access).body);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->emulators.empty());
  // Looks at the disk and not at an answer: the service creates the folders and files its profiles
  // speak of, so a scan that follows the templates finds something.
  EXPECT_TRUE(std::filesystem::is_regular_file(dev_emulator_root(service) / "saves" / "Star Courier.srm"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dev_rom_folder(service) / "Lantern Knight.gba"));
}

}  // namespace
}  // namespace pq::testing

namespace pq::testing {
namespace {

TEST(DevService, SupportTicketsAndBugReportsDecodeAndKeepWhatUsersChange) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string token = field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm)
          .body,
      "access_token");
  auto get = [&](const std::string& target) { return call(service, "GET", target, "", "", token); };
  auto send = [&](const std::string& target, const std::string& body) {
    return call(service, "POST", target, body, "application/json", token);
  };

  auto all = json::from_text<support::SupportTicketList>(get("/api/support/me/tickets?limit=50").body);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->tickets.size(), 3u);
  EXPECT_EQ(json::from_text<support::SupportTicketList>(get("/api/support/me/tickets?limit=50&origin=general").body)
                ->tickets.size(),
            1u);
  // One request waits unread. Opening that request in the next step is what marks it as read, and
  // the count is then 0; the reading has an effect, so the order of these lines matters.
  EXPECT_EQ(json::from_text<support::SupportUnreadCount>(get("/api/support/me/unread-count").body)->count, 1);
  auto detail = json::from_text<support::SupportTicketDetail>(get("/api/support/me/tickets/t-1041").body);
  ASSERT_TRUE(detail.ok());
  EXPECT_EQ(detail->messages.size(), 3u);
  EXPECT_EQ(json::from_text<support::SupportUnreadCount>(get("/api/support/me/unread-count").body)->count, 0);

  auto created = json::from_text<support::SupportTicketDetail>(
      send("/api/support/me/tickets", R"({"body":"b","category":"other","subject":"s"})").body);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->origin, "general");
  EXPECT_TRUE(json::from_text<support::SupportTicketMessage>(
                  send("/api/support/me/tickets/" + created->id + "/messages", R"({"body":"more"})").body)
                  .ok());
  // The team's answer to the reply waits unread; closing the request leaves
  // nothing waiting.
  EXPECT_EQ(json::from_text<support::SupportUnreadCount>(get("/api/support/me/unread-count").body)->count, 1);
  EXPECT_EQ(send("/api/support/me/tickets/" + created->id + "/close", "").body, R"({"status":"closed"})");
  // The created request had an unread answer, which the count just before shows. Closing it takes
  // that away without the user having opened it.
  EXPECT_EQ(json::from_text<support::SupportUnreadCount>(get("/api/support/me/unread-count").body)->count, 0);
  EXPECT_TRUE(json::from_text<support::SupportPurchaseList>(get("/api/support/me/purchases").body).ok());

  auto report = json::from_text<support::CreatedBugReport>(send("/api/bug-reports", R"({"description":"d"})").body);
  ASSERT_TRUE(report.ok());
  auto fixed = json::from_text<support::FixedBugReportList>(get("/api/bug-reports/me/fixed").body);
  ASSERT_TRUE(fixed.ok());
  ASSERT_EQ(fixed->reports.size(), 1u);
  // The service reports the new bug as fixed as soon as the list is read, under the reference it
  // gave out. Marking the report as seen then takes it off the list, so the notice appears once.
  EXPECT_EQ(fixed->reports[0].reference, report->reference);
  EXPECT_TRUE(json::from_text<support::OkResponse>(send("/api/bug-reports/me/" + report->id + "/seen", "").body).ok());
  EXPECT_TRUE(json::from_text<support::FixedBugReportList>(get("/api/bug-reports/me/fixed").body)->reports.empty());
}

// An account made on its first sign-in has no support history: no request,
// nothing unread for the title bar's badge.
TEST(DevService, ANewAccountStartsWithoutSupportRequests) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string token = field(call(service, "POST", "/api/auth/oauth2/token",
                                       exchange_form(sign_in_code(service, "newcomer"), kVerifier), kForm)
                                      .body,
                                  "access_token");
  auto get = [&](const std::string& target) { return call(service, "GET", target, "", "", token); };
  auto all = json::from_text<support::SupportTicketList>(get("/api/support/me/tickets?limit=50").body);
  ASSERT_TRUE(all.ok());
  // An empty list and a count of 0, both as ordinary answers. A new account gets the same shapes
  // as an old one, so the pages need no separate case for it.
  EXPECT_TRUE(all->tickets.empty());
  EXPECT_EQ(json::from_text<support::SupportUnreadCount>(get("/api/support/me/unread-count").body)->count, 0);
}

// A user name the service has not seen starts an empty account: none of the
// seeded users' library, balance, devices, saves, friends or circle, which
// ada has; a friend request accepted makes two friends.
TEST(DevService, ANewAccountStartsEmptyAndMakesFriendsByRequest) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = access_for(service, "ada"), newcomer = access_for(service, "newcomer");
  // An answer that is not JSON becomes a null value, so the counting below gives 0 for it. The
  // check with ada's account is what rules out that a broken path passes for an empty one.
  auto read = [&](const std::string& target, const std::string& token) {
    return json::parse(call(service, "GET", target, "", "", token).body).value_or(json::Value());
  };
  // How much of a kind an answer holds: a list's length, or a member's.
  auto count = [](const json::Value& v, const char* member) -> std::size_t {
    // Without a member name the answer itself is the list; with one, the list or number is looked
    // up inside it. A number above zero counts as 1, so that a balance can go through the same
    // table as the lists.
    const json::Value* list = member ? v.find(member) : &v;
    if (list && list->is_array()) return list->as_array().size();
    if (list && list->is_number()) return list->as_number().as_f64() > 0 ? 1 : 0;
    return 0;
  };
  // Each address with the member that holds its list. The same table is read for both users, so a
  // kind added here is checked at once for being seeded for ada and empty for a newcomer.
  const struct {
    const char* target;
    const char* member;  // null: the answer itself is the list
  } kinds[] = {
      {"/api/library/me", nullptr},       {"/api/wallet/balance", "balance"},
      {"/api/wallet/devices", "devices"}, {"/api/cloud-saves/devices", "devices"},
      {"/api/friends", nullptr},          {"/api/library/external", "games"},
      {"/api/store/home/me", "circle"},
  };
  for (const auto& k : kinds) {
    EXPECT_GT(count(read(k.target, ada), k.member), 0u) << k.target << ": ada's account is seeded";
    EXPECT_EQ(count(read(k.target, newcomer), k.member), 0u) << k.target << ": a new account starts empty";
  }
  auto saves = read("/api/cloud-saves", newcomer);
  const json::Value* listed = saves.find("saves");
  EXPECT_TRUE(!listed || (listed->is_array() && listed->as_array().empty())) << json::to_compact(saves);
  const json::Value adas_friends = read("/api/friends", ada);
  for (const auto& f : adas_friends.as_array())
    EXPECT_NE(json::to_compact(f).find("grace"), std::string::npos) << "ada's only friend is grace";

  // newcomer asks ada; only ada's acceptance makes them friends.
  ASSERT_EQ(call(service, "POST", "/api/friends/request", R"({"pseudo":"ada"})", "application/json", newcomer).status,
            200u);
  auto requests = read("/api/friends/requests", ada);
  const json::Value* incoming = requests.find("incoming");
  ASSERT_TRUE(incoming && incoming->is_array() && incoming->as_array().size() == 1) << json::to_compact(requests);
  const std::string id = incoming->as_array()[0].find("friendship_id")->as_string();
  // Sent by the one who asked; its answer is not looked at, only its effect. The friends list
  // stays empty, and the same request from ada then makes the friendship for both sides.
  call(service, "POST", "/api/friends/accept/" + id, "", "", newcomer);
  EXPECT_EQ(count(read("/api/friends", newcomer), nullptr), 0u) << "the one who asked cannot accept";
  call(service, "POST", "/api/friends/accept/" + id, "", "", ada);
  EXPECT_EQ(count(read("/api/friends", newcomer), nullptr), 1u);
  // Grace from the seed and the newcomer. The friendship is stored once and shows in both lists,
  // so the count goes up for ada as well.
  EXPECT_EQ(count(read("/api/friends", ada), nullptr), 2u);
}

// What a user does now is dated now, by the wall clock: a request opened and
// answered, a bug report and its fix, a data export, this computer's first
// hardware record (which a later update does not move).
TEST(DevService, WhatAUserDoesIsDatedByTheWallClock) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string token = field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm)
          .body,
      "access_token");
  auto send = [&](const char* method, const std::string& target, const std::string& body = "") {
    return json::parse(call(service, method, target, body, body.empty() ? "" : "application/json", token).body)
        .value_or(json::Value());
  };
  // Taken before the first action, so each time written below has to lie between this moment and
  // the one at which it is checked.
  const std::int64_t before = dev_now_seconds();
  // The lower and upper bound are each widened by a second, since the times are kept in whole
  // seconds. The assertions return from this helper alone, so a time that is missing does not stop
  // the checks of the others.
  auto is_now = [&](const json::Value* text, const std::string& what) {
    ASSERT_TRUE(text && text->is_string()) << what;
    auto at = parse_rfc3339(text->as_string());
    ASSERT_TRUE(at.ok()) << what << ": " << text->as_string();
    EXPECT_GE(at->secs, before - 1) << what << ": " << text->as_string();
    EXPECT_LE(at->secs, dev_now_seconds() + 1) << what << ": " << text->as_string();
  };

  const json::Value ticket =
      send("POST", "/api/support/me/tickets", R"({"body":"b","category":"other","subject":"s"})");
  is_now(ticket.find("created_at"), "the new request");
  const std::string id = ticket.find("id")->as_string();
  is_now(send("POST", "/api/support/me/tickets/" + id + "/messages", R"({"body":"more"})").find("created_at"),
         "its message");
  const json::Value listed = send("GET", "/api/support/me/tickets?limit=50");
  for (const json::Value& t : listed.find("tickets")->as_array())
    if (t.find("id")->as_string() == id) is_now(t.find("last_message_at"), "the request's last message");

  is_now(send("POST", "/api/bug-reports", R"({"description":"d"})").find("created_at"), "the bug report");
  const json::Value fixed = send("GET", "/api/bug-reports/me/fixed");
  is_now(fixed.find("reports")->as_array().at(0).find("fixed_at"), "the report's fix");

  is_now(send("POST", "/api/account/export").find("requested_at"), "the data export");

  const std::string hardware = R"({"device_id":"d1","cpu_model":"c","gpu_model":"g","ram_gb":16,)"
                               R"("storage_type":"NVME","os_name":"Debian","is_laptop":false})";
  send("PUT", "/api/wallet/devices/me/hardware", hardware);
  auto this_computer = [&] {
    const json::Value devices = send("GET", "/api/wallet/devices");
    for (const json::Value& d : devices.find("devices")->as_array())
      if (d.find("device_id")->as_string() == "d1") return d.find("created_at")->as_string();
    return std::string();
  };
  const std::string set_up = this_computer();
  // Wraps the text in a JSON value because the helper takes one by pointer. It needs a name for
  // that, since the address of a temporary cannot be taken.
  const json::Value set_up_text(set_up);
  is_now(&set_up_text, "this computer's set-up");
  // Longer than a second on purpose. Times have a resolution of one second, so without the pause
  // an update that wrongly moved the set-up time could still write the same text.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  send("PUT", "/api/wallet/devices/me/hardware", hardware);
  EXPECT_EQ(this_computer(), set_up) << "an update keeps the set-up time";
}

// The store's circle and the marketplace's own listings name only what the
// user has: the friends the friends list holds, the listings the user made.
TEST(DevService, TheCircleNamesFriendsAndOwnListingsAreTheUsers) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = token_of(service, "ada");
  (void)token_of(service, "grace");
  // Taken from the friends list itself, so the comparison follows whoever the seed makes a friend.
  // Each friend named in the circle must occur in it.
  std::set<std::string> friends;
  const json::Value listed = json::parse(call(service, "GET", "/api/friends", "", "", ada).body).value();
  for (const json::Value& f : listed.as_array()) friends.insert(f.find("user")->find("pseudo")->as_string());
  const json::Value me = json::parse(call(service, "GET", "/api/store/home/me", "", "", ada).body).value();
  // Counts the lines that name a friend. Lines without one are passed over, so the count must be
  // above 0 for the loop to have shown anything.
  std::size_t named = 0;
  for (const json::Value& c : me.find("circle")->as_array())
    if (const json::Value* f = c.find("friend"); f && f->is_object()) {
      ++named;
      EXPECT_TRUE(friends.count(f->find("pseudo")->as_string())) << f->find("pseudo")->as_string();
    }
  EXPECT_GT(named, 0u);
  EXPECT_EQ(call(service, "GET", "/api/marketplace/listings/me", "", "", ada).body, "[]");
}

// A friend is "playing" in the circle only while their launcher's presence
// names a game, the one it names; once it names none the line goes.
TEST(DevService, TheCirclesPlayingLineFollowsTheFriendsPresence) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = token_of(service, "ada");
  const std::string grace = token_of(service, "grace");
  auto circle = [&] {
    return json::parse(call(service, "GET", "/api/store/home/me", "", "", ada).body).value().find("circle")->as_array();
  };
  // Gives the friend and the game of the first "playing" line, or nothing when there is none.
  // Comparing the whole optional checks both at once.
  auto playing = [&]() -> std::optional<std::pair<std::string, std::string>> {
    for (const json::Value& c : circle())
      if (c.find("kind")->as_string() == "playing")
        return std::pair{c.find("friend")->find("pseudo")->as_string(), c.find("game")->find("id")->as_string()};
    return std::nullopt;
  };
  ASSERT_FALSE(circle().empty());
  EXPECT_EQ(playing(), std::nullopt) << "nobody plays before a launcher says so";
  // Any real game would do; this one is taken from the circle, so its id is known to the store.
  // The expected line must name this very game.
  const std::string game = circle().front().find("game")->find("id")->as_string();
  ASSERT_EQ(
      call(service, "PUT", "/api/presence/me", R"({"game_id":")" + game + R"("})", "application/json", grace).status,
      200);
  EXPECT_EQ(playing(), std::optional(std::pair{std::string("grace"), game}));
  // A null game means that the launcher is still there but plays nothing. The line has to go at
  // the next read, without waiting for the friend to go offline.
  ASSERT_EQ(call(service, "PUT", "/api/presence/me", R"({"game_id":null})", "application/json", grace).status, 200);
  EXPECT_EQ(playing(), std::nullopt);
}

// A window test reads back what a report carried: its game, its log sample
// unpacked to its lines, the keys of its machine description. A sample that
// is not gzip text is refused.
TEST(DevService, BugReportsKeepWhatTheyCarriedForTheWindowTests) {
  TempDir dir;
  DevService service({.state_dir = dir.path(), .test_hooks = true});
  // Written by hand for the "x-dev-as" header, which works here because the service was started
  // with its hooks. The same header opens the route under "/dev/" that reads the reports back.
  auto as_ada = [&](const std::string& method, const std::string& target, const std::string& body) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + service.origin().substr(7) +
                      "\r\nConnection: close\r\nContent-Type: application/json\r\nx-dev-as: ada" +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return raw(service, req);
  };
  std::vector<std::string> lines = {"[INFO] one", "[WARN] two", "[INFO] three"};
  // Packed by the launcher's own function, so the test covers both ends: what the launcher sends
  // is what the service can unpack into lines.
  auto packed = support::pack_log_lines_for_upload(lines);
  ASSERT_TRUE(packed.ok());
  const std::string with_logs =
      R"({"description":"froze","area":"library","repro":"once","game_id":null,"external_game_id":"x-1",)"
      R"("game_title":"Half-Life","logs":{"data":")" +
      packed->base64 + R"(","window_minutes":60},"system":{"build":{},"os":{}}})";
  ASSERT_EQ(as_ada("POST", "/api/bug-reports", with_logs).status, 200u);
  ASSERT_EQ(as_ada("POST", "/api/bug-reports", R"({"description":"no logs","logs":null})").status, 200u);
  EXPECT_EQ(
      as_ada("POST", "/api/bug-reports", R"({"description":"d","logs":{"data":"bm90IGd6aXA=","window_minutes":60}})")
          .status,
      422u);

  auto kept = json::parse(as_ada("GET", "/dev/bug-reports", "").body);
  ASSERT_TRUE(kept.ok() && kept->is_array());
  // Two reports, though three were sent: the refused one was not kept. The first is the one with
  // the log and the second the one without, in the order they came.
  ASSERT_EQ(kept->as_array().size(), 2u);
  const json::Value& first = kept->as_array()[0];
  // The service gives a summary and not the sample: the last lines, how many there were, and the
  // window. Three lines went in, so all of them are among the last ones.
  EXPECT_EQ(json::to_text(*first.find("logs")),
            R"({"last":["[INFO] one","[WARN] two","[INFO] three"],"lines":3,"window_minutes":60})");
  // Only the names of the members are given back, here of two empty objects. A window test can
  // thus see which parts were sent without the machine's details being repeated.
  EXPECT_EQ(json::to_text(*first.find("system_keys")), R"(["build","os"])");
  EXPECT_EQ(first.find("external_game_id")->as_string(), "x-1");
  EXPECT_TRUE(first.find("game_id")->is_null());
  EXPECT_EQ(first.find("game_title")->as_string(), "Half-Life");
  EXPECT_EQ(first.find("repro")->as_string(), "once");
  EXPECT_TRUE(kept->as_array()[1].find("logs")->is_null());

  TempDir plain_dir;
  DevService plain({.state_dir = plain_dir.path()});
  EXPECT_EQ(call(plain, "GET", "/dev/bug-reports", "", "").status, 404u);
}

TEST(DevService, TheDataExportTurnsReadyAndItsArchiveMatchesItsSizeAndDigest) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string token = field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "ada"), kVerifier), kForm)
          .body,
      "access_token");
  auto get = [&](const std::string& target) { return call(service, "GET", target, "", "", token); };
  // A user without an export gets a null member, which this turns into "none"; otherwise it gives
  // the export's own status word.
  auto status_of = [](const std::string& body) {
    const json::Value read = json::parse(body).value();
    const json::Value* e = read.find("export");
    return e->is_null() ? std::string("none") : e->find("status")->as_string();
  };

  EXPECT_EQ(status_of(get("/api/account/export").body), "none");
  const auto requested = json::parse(call(service, "POST", "/api/account/export", "", "", token).body).value();
  const std::string id = requested.find("id")->as_string();
  EXPECT_EQ(call(service, "POST", "/api/account/export", "", "", token).status, 409u) << "one export at a time";
  // The export advances with the readings of its status: two answer "running" and the third is
  // "ready". Tests thus need no waiting, but adding or removing a reading here shifts what the
  // next one says.
  EXPECT_EQ(status_of(get("/api/account/export").body), "running");
  EXPECT_EQ(get("/api/account/export/" + id + "/url").status, 409u);
  EXPECT_EQ(status_of(get("/api/account/export").body), "running");
  const auto ready = json::parse(get("/api/account/export").body).value();
  const json::Value& e = *ready.find("export");
  ASSERT_EQ(e.find("status")->as_string(), "ready");
  EXPECT_EQ(e.find("$reads"), nullptr) << "the service's own keys stay inside";

  const json::Value address = json::parse(get("/api/account/export/" + id + "/url").body).value();
  // The address is asked for separately and leads to "/exports/", from where the archive is
  // fetched without a token. While the export was still running the same request was answered 409.
  const std::string url = address.find("url")->as_string();
  const auto archive = call(service, "GET", url.substr(url.find("/exports/")));
  ASSERT_EQ(archive.status, 200u);
  EXPECT_EQ(archive.body.rfind("PK", 0), 0u) << "a ZIP archive";
  EXPECT_EQ(json::to_text(*e.find("size_bytes")), std::to_string(archive.body.size()));
  // Size and digest are compared with the bytes really received, so a client can check its
  // download against the status answer.
  EXPECT_EQ(sha256_hex(archive.body), e.find("sha256")->as_string());
  // It holds what the service keeps of the user, a file a part.
  for (const char* file :
       {"account.json", "profile.json", "library.json", "purchases.json", "wallet.json", "devices.json",
        "cloud-save-machines.json", "friends.json", "conversations.json", "support-requests.json", "plan.json"})
    EXPECT_NE(archive.body.find(file), std::string::npos) << file;
  EXPECT_GT(archive.body.size(), 2000u) << "more than the account's name and id";
  EXPECT_EQ(get("/api/account/export/other/url").status, 404u);
}

// Every command the program registers, called with a payload its arguments
// accept while signed in to the development service as `scripts/run --demo`
// runs it: each backend path a body asks for has a route, so no page of the
// demo meets a 404 for a route the service lacks.
TEST(DevService, EveryPathTheCommandsCallIsServed) {
  TempDir dir;
  // A folder inside the temporary directory, as the application started further down has files of
  // its own. The two must not mix their state.
  DevService service({.state_dir = dir.path() / "service"});
  const DevUser& user = service.user_named("alice");
  const auto now = static_cast<std::uint64_t>(dev_now_seconds());
  // Puts a token directly into the service's state in place of a sign-in. It names the user's
  // subject and an end an hour from now, and must be the same text as the access token in the
  // session below, or each command would be signed out.
  service.section("access_tokens")
      .as_object()
      .insert_or_assign("access-sweep",
                        json::Value(json::Object{{"sub", json::Value(user.sub)}, {"exp", json::Value(now + 3600)}}));
  auto session = auth::CachedSession{
      {user.sub, "alice@dev.test", {}, {}, {}}, {"rt-1", "access-sweep", "id-1", now + 3600}, now, now};
  AssembledApp app;
  AssembledApp::Options options;
  options.api_origin = service.origin();
  options.sign_in_origin = service.origin();
  options.cloud_user_id = user.user_id;
  app.start(std::move(options));

  auto catalogue = program::describe_commands(*app.commands);
  // Filled with emplace, which keeps the first entry for a request. If several commands ask for
  // the same missing path, the failure names the first of them and appears once.
  std::map<std::string, std::string> asked_by;  // unrouted request, the first command that sent it
  int called = 0;
  for (const auto& sig : catalogue.commands) {
    if (!sig.has_body) continue;
    const std::string name(sig.name);
    // Signed in again before each command, because a command called earlier may have ended the
    // session. The later ones would then stop before reaching the service, and their paths would
    // go unseen.
    app.sign_in(session);  // a command may have signed out
    // The number of unrouted requests so far. Whatever stands behind this index after the call
    // came during it and is put down to this command.
    const std::size_t before = service.unrouted().size();
    (void)app.call(name, json::to_text(valid_payload(catalogue.types, sig)), std::chrono::seconds(5));
    ++called;
    const auto unrouted = service.unrouted();
    for (std::size_t i = before; i < unrouted.size(); ++i) asked_by.emplace(unrouted[i], name);
  }
  // Lower limits that keep the test from passing on nothing: an empty catalogue or commands that
  // never reach the service would also leave no unrouted request.
  EXPECT_GT(called, 300);
  EXPECT_GT(service.request_count(), 100u) << "the commands did not reach the service";
  for (const auto& [request, command] : asked_by) ADD_FAILURE() << command << " asks for " << request;
}

// The analytics service answers the demo's project key with every flag but
// one, and names the app's page as allowed to read the answer.
TEST(DevService, TheAnalyticsServiceAnswersFlagsButOneToTheAppsPage) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  auto ask = [&](const std::string& key, const std::string& origin) {
    const std::string body = R"({"project_key":")" + key + R"(","distinct_id":"d-1"})";
    // The body is JSON but is sent as plain text, with an Origin header, as a page of another
    // origin sends it. The answer's permission header depends on that origin, so it is a parameter
    // here.
    return raw(service, "POST /insights/flags HTTP/1.1\r\nHost: x\r\nConnection: close\r\nOrigin: " + origin +
                            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
  };
  Answer a = ask(std::string(kDevInsightsProjectKey), "app://localhost");
  ASSERT_EQ(a.status, 200u) << a.body;
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "app://localhost");
  auto v = json::parse(a.body);
  ASSERT_TRUE(v.ok() && v->is_object() && v->find("flags") && v->find("flags")->is_object()) << a.body;
  const auto& flags = v->find("flags")->as_object();
  // 30 flags, each of them true, with one known name left out. A page can thus be seen both with
  // its flags on and with the one that is missing.
  EXPECT_EQ(flags.size(), 30u);
  EXPECT_FALSE(flags.contains("store-pc-specs"));
  for (const auto& [name, on] : flags) EXPECT_TRUE(on.is_bool() && on.as_bool()) << name;

  // The right page with another project's key is refused with 401. The key decides whether there
  // is an answer, the origin only whether a page may read it.
  EXPECT_EQ(ask("pqk_other", "app://localhost").status, 401u);
  // Another page's origin gets its answer, but no leave to read it.
  Answer other = ask(std::string(kDevInsightsProjectKey), "https://elsewhere.test");
  EXPECT_EQ(other.status, 200u);
  EXPECT_EQ(other.header("Access-Control-Allow-Origin"), "");
}

// A minor's account: a plan needs a parent's consent, asked by e-mail and
// given through the link it carries, once.
TEST(DevService, AMinorsPremiumWaitsForTheParentsLink) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string kid = access_for(service, "kid");
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // The first of March sixteen years back. In January that makes the user 15 and in June 16: in
  // both cases a minor, and old enough for an account, so the test does not depend on the day it
  // runs.
  const std::string birthdate = fmt::format("{}-03-01", utc.tm_year + 1900 - 16);
  auto profile = [&] {
    return json::from_text<account_keys::AccountProfile>(
        call(service, "GET", "/api/account/profile", "", "", kid).body);
  };
  ASSERT_EQ(
      call(service, "PUT", "/api/account/profile", R"({"birthdate":")" + birthdate + R"("})", "application/json", kid)
          .status,
      200u);
  ASSERT_TRUE(profile().ok());
  ASSERT_TRUE(profile()->premium_consent.has_value());
  EXPECT_TRUE(profile()->premium_consent->required);
  // Old enough for the account itself.
  EXPECT_FALSE(profile()->parental_consent.has_value());
  EXPECT_TRUE(profile()->complete);

  const std::string plan = R"({"tier":"plus","interval":"month","promotion_code":null,"immediate_start":false})";
  // Refused with a code of its own, so the launcher can offer to ask a parent. The same request,
  // with the same body, succeeds at the end of the test.
  Answer refused = call(service, "POST", "/api/plan/subscribe", plan, "application/json", kid);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_NE(refused.body.find("premium_parental_consent_required"), std::string::npos);

  // The link the parent's e-mail carries is new for every request: the one a
  // run of the service would derive from its seed is no link.
  const std::string derived =
      "/dev/parental-consent/" +
      seed_uuid(service.seed(), "parental-consent-premium", static_cast<std::uint64_t>(service.user_named("kid").index))
          .to_string();
  auto ask_consent = [&] {
    ::testing::internal::CaptureStderr();
    const unsigned status =
        call(service, "POST", "/api/account/parental-consent",
             R"({"purpose":"premium","parent_email":"mum@x.test","minor_consented":true})", "application/json", kid)
            .status;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 200u);
    // The service prints the link to standard error in place of sending an e-mail, which is why
    // the call is made while that output is captured. The link runs from its path to the end of
    // the line.
    const auto at = said.find("/dev/parental-consent/");
    EXPECT_NE(at, std::string::npos) << said;
    return at == std::string::npos ? std::string() : said.substr(at, said.find('\n', at) - at);
  };
  const std::string first = ask_consent();
  const std::string link = ask_consent();
  EXPECT_NE(first, link);
  EXPECT_NE(link, derived);
  // Pending from the moment of asking, with the address it went to. Neither a second request nor
  // merely opening the page changes that; the state moves on only with the page's own form.
  EXPECT_EQ(profile()->premium_consent->state, "pending");
  EXPECT_EQ(profile()->premium_consent->parent_email, "mum@x.test");
  // Asked again, only the newest link answers.
  EXPECT_EQ(call(service, "GET", first).status, 404u);
  EXPECT_EQ(call(service, "GET", derived).status, 404u);

  // Following the link shows the question; only its button agrees.
  Answer page = call(service, "GET", link);
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("kid asks for your permission to subscribe"), std::string::npos) << page.body;
  const auto field = page.body.find("name=\"form_token\" value=\"");
  ASSERT_NE(field, std::string::npos) << page.body;
  // The token sits in a hidden field of the page. Its text begins right behind the searched
  // prefix, whose length is therefore added, and ends at the next quote.
  const auto value_at = field + std::string_view("name=\"form_token\" value=\"").size();
  const std::string form = "form_token=" + page.body.substr(value_at, page.body.find('"', value_at) - value_at);
  EXPECT_EQ(profile()->premium_consent->state, "pending");

  // A post from anywhere but the page itself changes nothing: no origin, the
  // launcher's page, another site, the service's own origin without the
  // page's form token or with another's.
  auto post = [&](const std::string& headers, const std::string& body) {
    // The extra headers are inserted as they are, so each must bring its own line end. Called with
    // the right token and a wrong origin, or the other way round, it shows that both are needed.
    const std::string req = "POST " + link + " HTTP/1.1\r\nHost: " + service.origin().substr(7) +
                            "\r\nConnection: close\r\nContent-Type: " + kForm + "\r\n" + headers +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return raw(service, req).status;
  };
  const std::string own = "Origin: " + service.origin() + "\r\n";
  EXPECT_EQ(post("", form), 403u);
  EXPECT_EQ(post("Origin: app://localhost\r\n", form), 403u);
  EXPECT_EQ(post("Origin: https://elsewhere.test\r\nReferer: " + service.origin() + link + "\r\n", form), 403u);
  EXPECT_EQ(post("Referer: app://localhost/\r\n", form), 403u);
  EXPECT_EQ(post(own, ""), 403u);
  EXPECT_EQ(post(own, "form_token=" + std::string(36, '0')), 403u);
  EXPECT_EQ(profile()->premium_consent->state, "pending");

  // The page's own button: its origin (or, without one, its address as the
  // referrer) and its token.
  EXPECT_EQ(post(own, form), 200u);
  // The one accepted post confirms the consent and uses up the link. Both later tries are 404,
  // whether they give their origin or the page's address as the referrer.
  EXPECT_EQ(profile()->premium_consent->state, "confirmed");
  EXPECT_TRUE(profile()->premium_consent->confirmed_at.has_value());
  // Used once: the link is gone.
  EXPECT_EQ(post(own, form), 404u);
  EXPECT_EQ(post("Referer: " + service.origin() + link + "\r\n", form), 404u);
  EXPECT_EQ(call(service, "GET", "/dev/parental-consent/not-a-link").status, 404u);

  EXPECT_EQ(call(service, "POST", "/api/plan/subscribe", plan, "application/json", kid).status, 200u);
}

// A plan's quote holds the tax its price includes, as the games' prices do:
// 20 % VAT in France, none in a country without it.
TEST(DevService, APlanQuoteHoldsTheTaxItsPriceIncludes) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string grace = access_for(service, "grace");
  auto quote = [&] {
    Answer a =
        call(service, "POST", "/api/plan/preview", R"({"tier":"plus","interval":"month"})", "application/json", grace);
    auto p = json::from_text<checkout::PlanPreview>(a.body);
    EXPECT_TRUE(p.ok()) << a.body;
    return p.ok() ? *p : checkout::PlanPreview{};
  };
  const checkout::PlanPreview in_france = quote();
  EXPECT_EQ(in_france.amount_due_now, 499);
  EXPECT_EQ(in_france.tax, 83);  // 499 holds 416 and its 20 %
  ASSERT_EQ(call(service, "PUT", "/api/account/profile", R"({"country":"US"})", "application/json", grace).status,
            200u);
  // The country is changed in the account and the quote is asked again. The price's tax follows
  // the account's country, and no country is sent with the request.
  EXPECT_EQ(quote().tax, 0);
}

// A plan is the account's own: a new subscription asks for the card (its
// client secret) and changes nothing until it is paid; then the account has
// its own period and no other account's scheduled change; a move down waits
// for the period's end, a move up is paid for with the time left credited.
TEST(DevService, APlanIsPaidForAndTheAccountsOwn) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string ada = access_for(service, "ada");
  const std::string grace = access_for(service, "grace");
  auto plan = [&](const std::string& who) {
    auto p = json::from_text<checkout::Plan>(call(service, "GET", "/api/plan", "", "", who).body);
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : checkout::Plan{};
  };
  // Gives the status together with the decoded answer, since a refusal has no checkout to decode
  // and is judged by its status alone. Doubled braces stand for single ones in the format.
  auto subscribe = [&](const std::string& who, std::string_view tier, std::string_view interval) {
    Answer a = call(service, "POST", "/api/plan/subscribe",
                    fmt::format(R"({{"tier":"{}","interval":"{}"}})", tier, interval), "application/json", who);
    return std::make_pair(a.status, json::from_text<checkout::PlanCheckout>(a.body));
  };
  // A copy of ada's plan before anything happens. It is compared again after grace has subscribed,
  // to show that one account's payment does not touch the other's period.
  const checkout::Plan seeded = plan(ada);
  ASSERT_TRUE(seeded.billing.scheduled_change.has_value());

  // grace goes Plus: the card first, nothing changed before it pays.
  auto [status, checkout] = subscribe(grace, "plus", "month");
  ASSERT_EQ(status, 200u);
  ASSERT_TRUE(checkout.ok());
  EXPECT_EQ(checkout->mode, "payment");
  ASSERT_TRUE(checkout->client_secret.has_value());
  EXPECT_NE(checkout->client_secret->find("_secret_"), std::string::npos);
  // The plan inside the answer is the one from before the payment. No further call is made here,
  // yet the next reading of the plan shows it paid: the service settles the card by itself after
  // this answer.
  EXPECT_EQ(checkout->plan.plan, "free");
  EXPECT_FALSE(checkout->plan.billing.status.has_value());
  // Paid: her own month from now, no scheduled change, her own history.
  const checkout::Plan paid = plan(grace);
  EXPECT_EQ(paid.plan, "plus");
  EXPECT_EQ(paid.billing.status, "active");
  EXPECT_EQ(paid.billing.interval, "month");
  EXPECT_FALSE(paid.billing.scheduled_change.has_value());
  ASSERT_TRUE(paid.billing.current_period_end.has_value());
  const auto end = parse_rfc3339(*paid.billing.current_period_end);
  ASSERT_TRUE(end.ok());
  // A month is counted as 30 days from the payment. Two minutes of slack cover the time between
  // the payment and this check.
  EXPECT_NEAR(static_cast<double>(end->secs - dev_now_seconds()), 30.0 * 86400, 120.0);
  EXPECT_NE(paid.billing.current_period_end, seeded.billing.current_period_end);
  EXPECT_NE(call(service, "GET", "/api/plan/history", "", "", grace).body.find(R"("to_plan":"plus")"),
            std::string::npos);
  EXPECT_EQ(plan(ada).billing.current_period_end, seeded.billing.current_period_end);

  // The same plan again is refused; a move up is paid (the time left
  // credited), a move down scheduled for the period's end with nothing paid.
  EXPECT_EQ(subscribe(grace, "plus", "month").first, 409u);
  Answer up =
      call(service, "POST", "/api/plan/preview", R"({"tier":"pro","interval":"month"})", "application/json", grace);
  auto preview = json::from_text<checkout::PlanPreview>(up.body);
  ASSERT_TRUE(preview.ok()) << up.body;
  EXPECT_EQ(preview->kind, "change");
  // The month of 499 has only just begun, so nearly all of it is still left to be credited. What
  // is due is the higher plan's 999 less that credit; a credit of 499 would leave 500.
  EXPECT_GT(preview->proration_credit, 400);
  EXPECT_EQ(preview->amount_due_now, 999 - preview->proration_credit);
  auto moved_up = subscribe(grace, "pro", "month");
  ASSERT_TRUE(moved_up.second.ok());
  EXPECT_EQ(moved_up.second->mode, "payment");
  EXPECT_EQ(moved_up.second->plan.plan, "plus");
  EXPECT_EQ(plan(grace).plan, "pro");
  auto moved_down = subscribe(grace, "plus", "month");
  ASSERT_TRUE(moved_down.second.ok());
  // Moving down costs nothing now, so there is no payment and no client secret. The change is
  // noted for the end of the period already paid, and until then the plan stays "pro".
  EXPECT_EQ(moved_down.second->mode, "scheduled");
  EXPECT_FALSE(moved_down.second->client_secret.has_value());
  ASSERT_TRUE(moved_down.second->scheduled_change.has_value());
  EXPECT_EQ(moved_down.second->scheduled_change->at, plan(grace).billing.current_period_end);
  EXPECT_EQ(plan(grace).plan, "pro");
}

// A computer its user made theirs is one of their devices at once: a kept
// key's enrolment lists it, a shared machine's session key does not, and
// its stored hardware later stands in the same one entry.
TEST(DevService, ThisComputerIsADeviceOnceAKeyIsKeptOnIt) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string access = field(
      call(service, "POST", "/api/auth/oauth2/token", exchange_form(sign_in_code(service, "grace"), kVerifier), kForm)
          .body,
      "access_token");
  auto send = [&](const char* method, const std::string& target, const std::string& body = "") {
    return call(service, method, target, body, body.empty() ? "" : "application/json", access);
  };
  // The devices as "<name>@<created_at is set>", in the answer's order.
  auto devices = [&] {
    std::string out;
    auto answer = json::parse(send("GET", "/api/wallet/devices").body);
    // An answer without a list of devices gives "none", which matches none of the expected texts.
    // A user without devices would give an empty text instead.
    if (!answer.ok() || !answer->find("devices") || !answer->find("devices")->is_array()) return std::string("none");
    for (const json::Value& d : answer->find("devices")->as_array()) {
      const json::Value* name = d.find("device_name");
      const json::Value* at = d.find("created_at");
      out += (name && name->is_string() ? name->as_string() : "?") + "@" + (at && at->is_string() ? "set" : "-") + " ";
    }
    return out;
  };
  // The trust level is the one thing that varies. "ephemeral" leaves the device list as it was and
  // "trusted" adds this computer, so the listing depends on that word.
  auto enrol = [&](const char* trust) {
    return send("POST", "/api/account/keys",
                std::string(R"({"key_type":"p256","trust_level":")") + trust +
                    R"(","public_key_spki_hex":"3059","label":"Desktop","added_via":"signup","payload_id":"p",)"
                    R"("signature_hex":"00"})")
        .status;
  };
  EXPECT_EQ(devices(), "Living-room PC@set ");
  ASSERT_EQ(enrol("ephemeral"), 200u);
  EXPECT_EQ(devices(), "Living-room PC@set ") << "a shared machine's session key";
  ASSERT_EQ(enrol("trusted"), 200u);
  EXPECT_EQ(devices(), "Living-room PC@set This computer@set ") << "This is my computer";
  ASSERT_EQ(send("PUT", "/api/wallet/devices/me/hardware",
                 R"({"device_id":"d1","cpu_model":"c","gpu_model":"g","ram_gb":16,"storage_type":"NVME",)"
                 R"("os_name":"Debian","is_laptop":false})")
                .status,
            200u);
  EXPECT_EQ(devices(), "Living-room PC@set This computer@set ") << "its hardware stored";
  // The device's id is now known, while the list above still had two entries: the hardware was
  // added to the entry that the key's enrolment made, and no third one appeared.
  EXPECT_NE(send("GET", "/api/wallet/devices").body.find(R"("device_id":"d1")"), std::string::npos);
}

// The purchase list names the open purchase without a time it was paid, with
// what it buys, until it is paid or given up: a deleted one is not listed.
TEST(DevService, AnOpenPurchaseIsListedUnpaidUntilItIsPaidOrGivenUp) {
  TempDir dir;
  DevService service({.state_dir = dir.path(), .test_hooks = true});
  const std::string access = access_for(service, "ada");
  auto opened = json::from_text<checkout::BuyResponse>(call(service, "POST", "/api/store/buy",
                                                            R"({"assets":[{"id":"a"}],"use_wallet":false})",
                                                            "application/json", access)
                                                           .body);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Finds the purchase by its id and returns it by value, or nothing if it is not listed. The time
  // it was paid is looked at by the caller, since an open purchase is listed without one.
  const auto entry = [&]() -> std::optional<json::Value> {
    auto list = json::parse(call(service, "GET", "/api/support/me/purchases", "", "", access).body);
    for (const json::Value& p : list->find("purchases")->as_array())
      if (json::text_member(&p, "payment_transaction_id") == opened->payment_transaction_id) return p;
    return std::nullopt;
  };
  auto open = entry();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->find("paid_at"), nullptr);
  // The open purchase already shows what it buys, by the id used when it was opened. A user can
  // thus recognise it before deciding to pay it or give it up.
  EXPECT_EQ(json::text_member(&open->find("lines")->as_array().at(0), "asset_id"), "a");
  // The demo's card whose confirmation is lost on its way: the connection
  // drops, nothing is done, and the purchase stays open.
  const DevBuyer buyer(service, access);
  ASSERT_EQ(buyer.sign_cart(R"({"assets":[{"id":"a"}],"use_wallet":false})"), opened->payment_transaction_id);
  const Answer lost = call(
      service, "POST", "/api/store/confirm-payment",
      R"({"payment_transaction_id":")" + opened->payment_transaction_id + R"(","confirmation_token":"ctok_US_lost_1"})",
      "application/json", access);
  // Whatever comes back must not look like success. In contrast to the lost answers above, nothing
  // was paid here: the entry read next still has no time of payment.
  EXPECT_NE(lost.status, 200u);
  open = entry();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->find("paid_at"), nullptr);
  EXPECT_EQ(call(service, "DELETE", "/api/store/payment-transaction", "", "", access).body, R"({"status":"deleted"})");
  // After the deletion the list has no trace of it. A client that finds its purchase neither paid
  // nor open can conclude that it was given up.
  EXPECT_FALSE(entry().has_value());
}

// A paid membership tier is taken out with the card form (subscribe), never
// switched to directly; a free one is.
TEST(DevService, APaidMembershipIsNeverSwitchedToDirectly) {
  TempDir dir;
  DevService service({.state_dir = dir.path()});
  const std::string access = access_for(service, "ada");
  const std::string game = seed_game(service.seed(), 0, service.origin()).id.to_string();
  const std::string membership = "/api/store/game/" + game + "/in-game/membership";
  // 402 tells the client that this tier needs a payment first. The request for the free tier has
  // the same form and is accepted, so the tier's price decides and not the route.
  EXPECT_EQ(call(service, "PUT", membership, R"({"tier_id":"legend"})", "application/json", access).status, 402u);
  EXPECT_EQ(call(service, "PUT", membership, R"({"tier_id":"scout"})", "application/json", access).status, 200u);
}

// A large library (--library): ada owns that many games, each copy and each
// game once, the catalogue's own among them and the others pictured by the
// catalogue's covers, which the service serves; grace keeps her 18.
TEST(DevService, ALargeLibraryIsTheFirstUsersAlone) {
  TempDir dir;
  DevService service({.state_dir = dir.path(), .library_games = 2000});
  auto list = json::from_text<std::vector<records::OwnedGameShort>>(
      call(service, "GET", "/api/library/me/list", "", "", access_for(service, "ada")).body);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2000u);
  // Two sets, since an entry has two ids: one of the copy and one of the game. 2000 of each show
  // that no copy repeats another and that no game is owned twice.
  std::set<std::string> copies, games;
  for (const auto& g : *list) {
    copies.insert(g.id.to_string());
    games.insert(g.game.id.to_string());
  }
  EXPECT_EQ(copies.size(), 2000u) << "every copy has an id of its own";
  EXPECT_EQ(games.size(), 2000u) << "every copy is of another game";
  // The last entry of the list. Its cover is cut at "/media/" and fetched, to show that a game in
  // so large a library leads to a picture the service really has.
  const std::string cover = list->back().game.main_image;
  const auto path = cover.find("/media/");
  ASSERT_NE(path, std::string::npos) << cover;
  EXPECT_EQ(call(service, "GET", cover.substr(path)).status, 200u) << cover;
  auto theirs = json::from_text<std::vector<records::OwnedGameShort>>(
      call(service, "GET", "/api/library/me/list", "", "", access_for(service, "grace")).body);
  ASSERT_TRUE(theirs.ok()) << theirs.error();
  // The option widens the first user's library alone; grace has the same 18 games as without it.
  EXPECT_EQ(theirs->size(), 18u);
}

}  // namespace
}  // namespace pq::testing
