// The account-key, signature and profile commands called the way the web
// interface calls them, on the assembled application, against a fake
// backend on loopback, with scripted confirmation dialogs: argument keys,
// answer records and error texts on the wire, and the keys this device
// holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "account_crypto/key_store.hpp"
#include "account_keys/signing_consent.hpp"
#include "core/encoding.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/scripted_confirm_dialogs.hpp"
#include "features/account_crypto/payload_builder.hpp"
#include "features/account_crypto/verify.hpp"
#include "json/value.hpp"
#include "ownership_log/payload.hpp"
#include "support/app_fixture.hpp"
#include "support/signing_app.hpp"

namespace pq {
namespace {

using platform::ConfirmAnswer;
using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

constexpr std::int64_t kNow = testing::kSigningNow;

// A key as the backend sends it, without label, expires_at and revoked_at. kRowOut is the same key
// as the page receives it, with those three written as null.
const std::string kRow = R"({"id":"k-1","key_type":"software_es256","trust_level":"trusted","public_key_fpr":"ab",)"
                         R"("added_via":"otp","created_at":"2026-01-01T00:00:00Z"})";
const std::string kRowOut =
    R"({"id":"k-1","key_type":"software_es256","trust_level":"trusted","public_key_fpr":"ab","label":null,)"
    R"("added_via":"otp","created_at":"2026-01-01T00:00:00Z","expires_at":null,"revoked_at":null})";

using testing::resale_payload_hex;

// Fixture on top of SigningAppTest, from which the tests use the harness, the fake server, the
// scripted dialogs and the calls that sign in and out. Each test starts signed in as u1. Tests
// that depend on which keys or entries a device holds sign in under an account name of their own.
struct KeyCommands : testing::SigningAppTest {
  void SetUp() override {
    reset_server();
    // Counted before the sign-in, so events delivered earlier are skipped while those of the
    // sign-in still count as new.
    delivered_before = harness->windows.delivered().size();
    sign_in("u1");
  }

  // Runs the pending loop work first, so events still waiting there are delivered, and then
  // returns the payloads of the named event in order of delivery, starting at delivered_before.
  std::vector<std::string> events_named(const std::string& name) {
    harness->loop.run_pending();
    std::vector<std::string> seen;
    const auto all = harness->windows.delivered();
    for (std::size_t i = delivered_before; i < all.size(); ++i)
      if (all[i].event == name) seen.push_back(all[i].payload_json);
    return seen;
  }
  // Parses without exceptions. Broken text, a missing key and a value that is not a string give an
  // empty string, so a failed call shows up as a plain mismatch in the caller's check.
  static std::string field(const std::string& json, const char* key) {
    auto v = nlohmann::json::parse(json, nullptr, false);
    return v.is_object() && v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : "";
  }

  std::size_t delivered_before = 0;
};

// One command as the page sends it, with the request it has to cause. The target is the path after
// percent-encoding, and the body is compared as text, so the order of its keys matters.
struct Exchange {
  std::string command, payload;
  std::string method, target, body;  // what reached the backend; body "" for none
};

// Two tests share this table, one with a session and one without. The rows show how bodies are
// built: keys are sorted by name, null optionals are left out and unknown keys such as extra are
// dropped, while false and empty arrays stay. A profile update with nothing to change still sends
// an empty object. Key ids are escaped as one path segment, so a/b c becomes a%2Fb%20c and its
// slash cannot lead to another route.
const std::vector<Exchange>& exchanges() {
  static const std::vector<Exchange> all = {
      {"list_account_keys", "{}", "GET", "/api/account/keys", ""},
      {"send_account_key_otp", "{}", "POST", "/api/account/keys/otp", ""},
      {"prepare_account_key",
       R"({"body":{"key_type":"software_es256","trust_level":"trusted","public_key_spki_hex":"30","added_via":"otp","added_by_key_id":null}})",
       "POST", "/api/account/keys/prepare",
       R"({"added_via":"otp","key_type":"software_es256","public_key_spki_hex":"30","trust_level":"trusted"})"},
      {"prepare_account_key",
       R"({"body":{"key_type":"recovery_ed25519","trust_level":"trusted","public_key_spki_hex":"30","added_via":"signup","added_by_key_id":"k-0","extra":1}})",
       "POST", "/api/account/keys/prepare",
       R"({"added_by_key_id":"k-0","added_via":"signup","key_type":"recovery_ed25519","public_key_spki_hex":"30","trust_level":"trusted"})"},
      {"enroll_account_key",
       R"({"body":{"key_type":"software_es256","trust_level":"trusted","public_key_spki_hex":"30","label":null,"added_via":"otp","payload_id":"p","signature_hex":"ff","otp_code":null}})",
       "POST", "/api/account/keys",
       R"({"added_via":"otp","key_type":"software_es256","payload_id":"p","public_key_spki_hex":"30","signature_hex":"ff","trust_level":"trusted"})"},
      {"enroll_account_key",
       R"j({"body":{"key_type":"software_es256","trust_level":"ephemeral","public_key_spki_hex":"30","label":"Shared machine (session)","added_via":"otp","payload_id":"p","signature_hex":"ff","otp_code":"123456","otp_verification_id":"v","added_by_key_id":"k-0"}})j",
       "POST", "/api/account/keys",
       R"j({"added_by_key_id":"k-0","added_via":"otp","key_type":"software_es256","label":"Shared machine (session)","otp_code":"123456","otp_verification_id":"v","payload_id":"p","public_key_spki_hex":"30","signature_hex":"ff","trust_level":"ephemeral"})j"},
      {"prepare_revoke_payload", R"({"keyId":"a/b c","revokedByKeyId":"own","reason":"user_revoked"})", "POST",
       "/api/account/keys/a%2Fb%20c/prepare-revoke", R"({"reason":"user_revoked","revoked_by_key_id":"own"})"},
      {"revoke_account_key",
       R"({"keyId":"k/1","body":{"revoked_by_key_id":"own","reason":"user_revoked","payload_id":"p","signature_hex":"ff"}})",
       "DELETE", "/api/account/keys/k%2F1",
       R"({"payload_id":"p","reason":"user_revoked","revoked_by_key_id":"own","signature_hex":"ff"})"},
      {"attach_ownership_signatures",
       R"({"body":{"payment_transaction_id":"t","signer_key_id":"k","signatures":[],"otp_code":null,"otp_verification_id":null}})",
       "POST", "/api/store/attach-signatures", R"({"payment_transaction_id":"t","signatures":[],"signer_key_id":"k"})"},
      {"attach_ownership_signatures",
       R"({"body":{"payment_transaction_id":"t","signer_key_id":"k","signatures":[{"payload_id":"p","signature_hex":"aa"}],"otp_code":"1","otp_verification_id":"v"}})",
       "POST", "/api/store/attach-signatures",
       R"({"otp_code":"1","otp_verification_id":"v","payment_transaction_id":"t","signatures":[{"payload_id":"p","signature_hex":"aa"}],"signer_key_id":"k"})"},
      {"get_account_profile", "{}", "GET", "/api/account/profile", ""},
      {"update_account_profile", R"({"country":"FR"})", "PUT", "/api/account/profile", R"({"country":"FR"})"},
      {"update_account_profile", R"({"country":null,"birthdate":null})", "PUT", "/api/account/profile", "{}"},
      {"update_account_profile", "{}", "PUT", "/api/account/profile", "{}"},
      {"update_account_profile", R"({"country":"DE","birthdate":"2010-05-01"})", "PUT", "/api/account/profile",
       R"({"birthdate":"2010-05-01","country":"DE"})"},
      {"request_parental_consent", R"({"purpose":"account","parentEmail":"p@x.test","minorConsented":false})", "POST",
       "/api/account/parental-consent", R"({"minor_consented":false,"parent_email":"p@x.test","purpose":"account"})"},
  };
  return all;
}

TEST_F(KeyCommands, EveryBackendCommandSendsItsPathAndBody) {
  for (const Exchange& e : exchanges()) {
    // Clearing the log for each row makes the count and the first request belong to this call
    // alone.
    server.clear_log();
    // The answer is ignored here, since this test is about what was sent.
    call(e.command, e.payload);
    const std::string what = e.command + " " + e.payload;
    // Fatal, because the next line reads the first request. A repeated request would show up as a
    // count above one.
    ASSERT_EQ(server.request_count(), 1u) << what;
    const RecordedRequest req = server.requests().at(0);
    EXPECT_EQ(req.method, e.method) << what;
    EXPECT_EQ(req.target, e.target) << what;
    EXPECT_EQ(req.body, e.body) << what;
    EXPECT_EQ(req.header("authorization"), std::optional<std::string>("Bearer access-1")) << what;
    // The header goes with the body: a GET or a POST without a body carries none, while a body of
    // just {} does.
    EXPECT_EQ(req.header("content-type"),
              e.body.empty() ? std::nullopt : std::optional<std::string>("application/json"))
        << what;
  }
}

// Commands that go to the backend and commands on local keys refuse with different texts, "User
// not authenticated" and "Not authenticated", so they are checked in two loops.
TEST_F(KeyCommands, WithoutASessionNothingIsSent) {
  sign_out();
  for (const Exchange& e : exchanges()) {
    server.clear_log();
    auto r = call(e.command, e.payload);
    EXPECT_EQ(r.json, rejected("User not authenticated")) << e.command;
    EXPECT_EQ(server.request_count(), 0u) << e.command;
  }
  // The commands on this device's keys refuse too, and store nothing.
  const auto stored = harness->store->entries();
  // Each text holds a command and its arguments, parted by a bar.
  for (
      const char* local :
      {R"(create_software_account_key|{"pin":"1234"})",
       R"(sign_ownership_payload|{"payloadHex":"00","keyId":"ephemeral"})",
       R"(bind_enrolled_account_key|{"keyId":"k1","keyType":"software_es256","trustLevel":"trusted","publicKeyFprHex":"f","publicKeySpkiHex":"s"})",
       "get_local_account_key_info|{}", "create_ephemeral_account_key|{}", "generate_recovery_phrase|{}",
       R"(confirm_recovery_phrase|{"answers":[]})", "get_device_id|{}"}) {
    const std::string spec(local);
    // The first bar is the separator, and whatever follows it is passed on unchanged as the
    // arguments.
    const auto bar = spec.find('|');
    auto r = call(spec.substr(0, bar), spec.substr(bar + 1));
    EXPECT_FALSE(r.ok) << spec;
    EXPECT_EQ(r.json, rejected("Not authenticated")) << spec;
  }
  EXPECT_EQ(harness->store->entries(), stored);
  // The list includes a signing call, so an empty record of dialogs shows that the session is
  // checked before the user is asked.
  EXPECT_TRUE(dialogs->shown().empty());
}

// Decoding reads only the payload: it needs no session and stores nothing.
TEST_F(KeyCommands, DecodingNeedsNoSession) {
  sign_out();
  const auto stored = harness->store->entries();
  // The amount is given in hundredths: 999 is shown as 9.99 EUR.
  const std::string hex = testing::acquire_body(2, 999, "EUR").hex(1);
  const std::string view = std::string(R"({"display":"Acquire a DLC license (9.99 EUR). Asset )") + testing::kAsset +
                           R"(","event_type":"acquire","subject_id":")" + testing::kSubject + R"(","license_id":")" +
                           testing::kLicense + R"(","asset_id":")" + testing::kAsset + R"("})";
  // White space around the digits and a lower-case 0x are removed before decoding. An upper-case
  // 0X is not, so its X is reported as a bad digit at position 1. The hundred zeros are valid hex
  // for 50 bytes and therefore get as far as the length check of the payload.
  struct Case {
    std::string body;
    bool ok;
    std::string answer;
  } cases[] = {
      {R"({"payloadHex":")" + hex + R"("})", true, view},
      {R"({"payloadHex":" 0x)" + hex + R"(\n"})", true, view},
      {R"({"payloadHex":"abc"})", false, R"("Hex error: Odd number of digits")"},
      {R"({"payloadHex":"0X)" + hex + R"("})", false, R"("Hex error: Invalid character 'X' at position 1")"},
      {R"({"payloadHex":")" + std::string(100, '0') + R"("})", false, R"("Signing error: payload too short")"},
      {"{}", false, R"("command decode_ownership_payload missing required key payloadHex")"},
  };
  for (const Case& c : cases) {
    auto r = call("decode_ownership_payload", c.body);
    EXPECT_EQ(r.ok, c.ok) << c.body;
    // A success is a record and a failure is a JSON string, which is why the expected errors carry
    // their own quotes.
    EXPECT_EQ(r.json, c.answer) << c.body;
  }
  EXPECT_EQ(harness->store->entries(), stored);
}

// An absent argument and one of the wrong shape give different texts: the first names the missing
// key, the second names the argument and adds the JSON reader's message. The empty key id is a
// valid string, but it cannot form a path segment and is refused for that.
TEST_F(KeyCommands, ArgumentsAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string command, payload, error;
  } cases[] = {
      {"bind_enrolled_account_key", R"({"keyId":"k1","keyType":"t","trustLevel":"trusted","publicKeyFprHex":"f"})",
       "command bind_enrolled_account_key missing required key publicKeySpkiHex"},
      {"confirm_recovery_phrase", "{}", "command confirm_recovery_phrase missing required key answers"},
      {"confirm_recovery_phrase", R"({"answers":null})",
       "invalid args `answers` for command `confirm_recovery_phrase`: invalid type: null, expected a sequence"},
      {"confirm_recovery_phrase", R"({"answers":[{"word":"abandon"}]})",
       "invalid args `answers` for command `confirm_recovery_phrase`: missing field `index`"},
      {"confirm_recovery_phrase", R"({"answers":[{"index":-1,"word":"abandon"}]})",
       "invalid args `answers` for command `confirm_recovery_phrase`: invalid value: integer `-1`, expected u32"},
      {"request_parental_consent", R"({"purpose":"account","parentEmail":"p@x.test"})",
       "command request_parental_consent missing required key minorConsented"},
      {"prepare_account_key", R"({"body":{"key_type":"k","trust_level":"t","added_via":"otp"}})",
       "invalid args `body` for command `prepare_account_key`: missing field `public_key_spki_hex`"},
      {"revoke_account_key", R"({"keyId":"k","body":{"revoked_by_key_id":"o","reason":"r","payload_id":"p"}})",
       "invalid args `body` for command `revoke_account_key`: missing field `signature_hex`"},
      {"revoke_account_key",
       R"({"keyId":"","body":{"revoked_by_key_id":"o","reason":"r","payload_id":"p","signature_hex":"f"}})",
       "Invalid identifier for the request path"},
  };
  for (const Case& c : cases) {
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.payload;
    EXPECT_EQ(r.json, rejected(c.error)) << c.payload;
    // The refusal has to come before the network, so a bad argument costs no request.
    EXPECT_EQ(server.request_count(), 0u) << c.payload;
  }
}

// The page gets complete records whatever the backend leaves out: absent fields become null or
// false, and unknown ones such as x and extra are dropped. The order is the record's own, so the
// one-time code answer arrives with expires_at first and leaves with verification_id first. An
// answer given as an array is read by position, and the fields behind its end take their defaults.
TEST_F(KeyCommands, AnswersReachThePageWithEveryKey) {
  struct Case {
    std::string command, payload, answer, page;
  } cases[] = {
      {"list_account_keys", "{}", R"({"keys":[)" + kRow + "]}",
       R"({"keys":[)" + kRowOut + R"(],"log_subject_id":null,"has_recovery_key":false,"is_test_account":false})"},
      {"list_account_keys", "{}", R"([[]])",
       R"({"keys":[],"log_subject_id":null,"has_recovery_key":false,"is_test_account":false})"},
      {"send_account_key_otp", "{}", R"({"expires_at":"e","verification_id":"v","x":[1]})",
       R"({"verification_id":"v","expires_at":"e"})"},
      {"prepare_revoke_payload", R"({"keyId":"k","revokedByKeyId":"o","reason":"r"})",
       R"({"payload_id":"p","payload_hex":"00","signed_hex":"11"})",
       R"({"payload_id":"p","payload_hex":"00","signed_hex":"11"})"},
      {"revoke_account_key",
       R"({"keyId":"k","body":{"revoked_by_key_id":"o","reason":"r","payload_id":"p","signature_hex":"f"}})",
       R"({"log_seq":-1})", R"({"log_seq":-1})"},
      {"attach_ownership_signatures", R"({"body":{"payment_transaction_id":"t","signer_key_id":"k","signatures":[]}})",
       R"({"status":"ok"})", R"({"status":"ok"})"},
      {"get_account_profile", "{}", R"({"complete":false})",
       R"({"country":null,"birthdate":null,"country_changed_at":null,"country_change_available_at":null,)"
       R"("parental_consent":null,"premium_consent":null,"complete":false})"},
      {"get_account_profile", "{}",
       R"({"complete":true,"extra":{"a":[1,2]},"parental_consent":{"required":true,"state":"pending"}})",
       R"({"country":null,"birthdate":null,"country_changed_at":null,"country_change_available_at":null,)"
       R"("parental_consent":{"required":true,"state":"pending","parent_email":null,"requested_at":null,)"
       R"("expires_at":null,"confirmed_at":null},"premium_consent":null,"complete":true})"},
  };
  for (const Case& c : cases) {
    // Replaces the default reply for each row, so the command that follows receives this row's
    // answer.
    server.set_default(FakeReply::json(200, c.answer));
    auto r = call(c.command, c.payload);
    EXPECT_TRUE(r.ok) << c.command << " " << r.json;
    EXPECT_EQ(r.json, c.page) << c.command;
  }
}

// ---- the keys this device holds ----

TEST_F(KeyCommands, DeviceIdIsMadeOnceAndKeptPerAccount) {
  // An account name of its own, so the first call has to make the id instead of finding one.
  sign_in("device-acct");
  auto first = call("get_device_id");
  ASSERT_TRUE(first.ok) << first.json;
  auto value = json::parse(first.json);
  ASSERT_TRUE(value && value->is_string()) << first.json;
  const std::string id = value->as_string();
  // Two characters for 0x and 40 hex digits make 42. The search below starts at index 2, because
  // the x is not a hex digit.
  ASSERT_EQ(id.size(), 42u);
  EXPECT_EQ(id.substr(0, 2), "0x");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos) << id;
  // The second answer matches because the address was stored in the wallet-meta entry checked on
  // the next line.
  EXPECT_EQ(call("get_device_id").json, first.json);
  EXPECT_TRUE(harness->store->entries().contains("device-acct-wallet-meta"));

  sign_in("device-other");
  harness->store->fail_writes("locked");
  // An id that cannot be stored is not handed out, since the next call would then answer a
  // different one.
  auto refused = call("get_device_id");
  // Writes are allowed again straight after the call, because the forced failure would stay in
  // force for whatever uses this store next.
  harness->store->fail_writes(std::nullopt);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, rejected("Keyring error: locked"));
}

// Calls dispatched together run one at a time: the first makes the wallet,
// the others read it, so every call answers the same id.
TEST_F(KeyCommands, CallsInFlightTogetherRunOneAtATime) {
  sign_in("in-flight");
  // The answers may arrive on another thread, so mu guards the vector and cv wakes the test when
  // one is added.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<fw::InvokeResponse> answers;
  constexpr std::size_t kCalls = 8;
  for (std::size_t n = 0; n < kCalls; ++n) {
    // Dispatched by hand, because call returns with the answer and would leave just one invocation
    // in flight.
    fw::Invoke call;
    call.message.command = "get_device_id";
    call.message.app = harness->app;
    call.resolver = fw::Resolver("get_device_id", [&](fw::InvokeResponse r) {
      std::lock_guard lock(mu);
      answers.push_back(std::move(r));
      cv.notify_all();
    });
    ASSERT_TRUE(harness->commands->dispatch(call));
  }
  std::unique_lock lock(mu);
  // The predicate is tested before the first wait, so answers that came in earlier are not missed.
  // The 20 seconds are a limit for failure and do not slow a passing run.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == kCalls; }));
  for (const auto& a : answers) {
    EXPECT_TRUE(a.ok) << a.json;
    // Had two calls both found no wallet, each would have made an address of its own and the
    // answers would differ.
    EXPECT_EQ(a.json, answers.front().json);
  }
}

TEST_F(KeyCommands, EphemeralKeyIsMadeBoundAndReported) {
  sign_in("eph-bind");
  const std::string bind =
      R"({"keyId":"k-eph","keyType":"software_es256","trustLevel":"ephemeral","publicKeyFprHex":"ff","publicKeySpkiHex":"aa"})";
  // No key has been made on this device yet, so there is nothing to attach the backend's id to.
  auto refused = call("bind_enrolled_account_key", bind);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, rejected("Wallet not initialized"));

  auto made = call("create_ephemeral_account_key");
  ASSERT_TRUE(made.ok) << made.json;
  auto key = nlohmann::json::parse(made.json);
  EXPECT_EQ(key["key_type"], "software_es256");
  EXPECT_EQ(key["trust_level"], "ephemeral");
  // The fingerprint is 32 bytes, written as 64 hex digits.
  EXPECT_EQ(key["public_key_fpr_hex"].get<std::string>().size(), 64u);

  auto info = call("get_local_account_key_info");
  ASSERT_TRUE(info.ok) << info.json;
  auto live = nlohmann::json::parse(info.json);
  EXPECT_EQ(live["trust_level"], "ephemeral");
  EXPECT_EQ(live["has_ephemeral_key"], true);
  // The session key has an end. Its kind is checked and not its value, which depends on when the
  // key was made.
  EXPECT_TRUE(live["ephemeral_expires_at_unix"].is_number());

  // The arguments refused at the start are accepted unchanged, so the refusal was due to the
  // missing key and not to the arguments.
  auto bound = call("bind_enrolled_account_key", bind);
  EXPECT_TRUE(bound.ok) << bound.json;
  EXPECT_EQ(bound.json, "null");
}

// The answer text keeps the record's key order.
TEST_F(KeyCommands, AnswerRecordsKeepTheirKeyOrder) {
  sign_in("key-order");
  // An account without keys still gets the full record: type and trust level have their usual
  // values, the flags are false and the rest is null.
  auto info = call("get_local_account_key_info");
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.json,
            R"({"key_id":null,"key_type":"software_es256","trust_level":"trusted","public_key_fpr_hex":null,)"
            R"("public_key_spki_hex":null,"has_software_key":false,"has_ephemeral_key":false,)"
            R"("ephemeral_expires_at_unix":null})");
  auto key = call("create_ephemeral_account_key");
  ASSERT_TRUE(key.ok);
  // The key is new on each run, so the text is checked in pieces: its start, the joint between the
  // two hex fields and its end. An rfind limited to position 0 tests for a prefix.
  EXPECT_EQ(key.json.rfind(R"({"public_key_spki_hex":")", 0), 0u) << key.json;
  EXPECT_NE(key.json.find(R"(","public_key_fpr_hex":")"), std::string::npos) << key.json;
  EXPECT_TRUE(key.json.ends_with(R"(","key_type":"software_es256","trust_level":"ephemeral"})")) << key.json;
}

TEST_F(KeyCommands, RecoveryPhraseIsGeneratedAndConfirmed) {
  sign_in("phrase-user");
  // Nothing has been generated for this account, so there is no phrase to compare the answers
  // with.
  auto early = call("confirm_recovery_phrase", R"({"answers":[]})");
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.json, rejected("Wallet not initialized"));

  auto raw = call("generate_recovery_phrase");
  ASSERT_TRUE(raw.ok) << raw.json;
  EXPECT_EQ(raw.json.rfind(R"({"words":[")", 0), 0u);
  EXPECT_NE(raw.json.find(R"("],"challenge_indexes":[)"), std::string::npos);
  auto phrase = json::parse(raw.json).value();
  const auto& words = phrase.as_object().at("words").as_array();
  const auto& indexes = phrase.as_object().at("challenge_indexes").as_array();
  ASSERT_EQ(words.size(), 24u);
  ASSERT_EQ(indexes.size(), 3u);
  // The set drops repeats, so its size shows that three different words are asked for. A repeated
  // index would let the user prove fewer.
  std::set<std::uint64_t> distinct;
  for (const auto& i : indexes) distinct.insert(i.as_number().u);
  EXPECT_EQ(distinct.size(), 3u);

  // Objects and two-element arrays are both answers; a wrong word changes nothing.
  std::string objects = "[", arrays = "[", wrong = "[";
  // Writes the same three answers as objects and as arrays, plus a third version with one wrong
  // word.
  for (std::size_t n = 0; n < 3; ++n) {
    const auto at = indexes[n].as_number().u;
    // Challenge indexes count from 1, as the lines of a written list do, so index 1 means
    // words[0].
    const std::string& word = words[static_cast<std::size_t>(at - 1)].as_string();
    const std::string sep = n ? "," : "";
    objects += sep + R"({"index":)" + std::to_string(at) + R"(,"word":")" + word + R"("})";
    arrays += sep + "[" + std::to_string(at) + R"(,")" + word + R"("])";
    // Only the last word is wrong, so a check that stopped after the first or second answer would
    // let this through.
    wrong += sep + R"({"index":)" + std::to_string(at) + R"(,"word":")" + (n == 2 ? "zzz" : word) + R"("})";
  }
  objects += "]", arrays += "]", wrong += "]";

  // The wrong answers go first, so the two successes below also show that a mismatch does not
  // discard the phrase.
  auto mismatch = call("confirm_recovery_phrase", R"({"answers":)" + wrong + "}");
  EXPECT_FALSE(mismatch.ok);
  EXPECT_EQ(mismatch.json, rejected("Signing error: Recovery words do not match. Check the phrase you wrote down."));

  auto by_object = call("confirm_recovery_phrase", R"({"answers":)" + objects + "}");
  // This confirms a phrase that was confirmed one line earlier, so a first success does not use it
  // up.
  auto by_array = call("confirm_recovery_phrase", R"({"answers":)" + arrays + "}");
  ASSERT_TRUE(by_object.ok) << by_object.json;
  ASSERT_TRUE(by_array.ok) << by_array.json;
  auto confirmed = json::parse(by_object.json).value();
  // Both forms give the same key record, so the key follows from the phrase and is not drawn anew
  // at each confirmation.
  EXPECT_EQ(json::to_compact(confirmed), json::to_compact(json::parse(by_array.json).value()));
  EXPECT_EQ(confirmed.as_object().at("key_type").as_string(), "recovery_ed25519");
  EXPECT_EQ(confirmed.as_object().at("trust_level").as_string(), "trusted");
}

// ---- the backend's keys, enrolment and signing ----

TEST_F(KeyCommands, A401ThatTheRefreshDoesNotCureLosesTheSession) {
  // Each command begins with a fresh sign-in, because the round before it ended with the session
  // lost.
  for (const char* command : {"list_account_keys", "get_account_profile"}) {
    sign_in("u1");
    // Moved forward for each round. Otherwise the event of the first command would satisfy the
    // check for the second.
    delivered_before = harness->windows.delivered().size();
    int sent = 0;
    // Requests for a token are refused with invalid_grant, so the refresh fails. Other requests
    // get a 401, with a different body for the first and the later ones.
    server.set_handler([&](const RecordedRequest& req) {
      if (req.path().find("/oauth2/token") != std::string::npos)
        return FakeReply::json(400, R"({"error":"invalid_grant"})");
      ++sent;
      return FakeReply::json(401, sent == 1 ? "first" : "second");
    });
    auto r = call(command);
    // Just the start is compared, so it does not matter here which of the two 401 bodies the error
    // quotes.
    EXPECT_EQ(r.json.rfind("\"API error 401 Unauthorized: ", 0), 0u) << command << " " << r.json;
    const auto lost = events_named("auth-session-lost");
    // Fatal, because the next line takes the last element of this vector.
    ASSERT_FALSE(lost.empty()) << command;
    EXPECT_EQ(lost.back(), R"({"reason":"unauthorized"})") << command;
  }
}

// Enrolment binds the backend's key to this device's key of the same kind;
// a failed enrolment binds nothing.
TEST_F(KeyCommands, EnrolmentBindsEachKindOfKey) {
  const std::string enrolled_soft =
      R"({"key":{"id":"k-soft","key_type":"software_es256","trust_level":"trusted","public_key_fpr":"f1",)"
      R"("added_via":"otp","created_at":"c"},"log_seq":3})";
  // The request names software_es256 in each of the cases below. Which local key gets bound
  // therefore follows from the key in the server's answer, as the recovery case shows: it sends
  // this same type and receives recovery_ed25519.
  auto enrol = [&](const std::string& spki, const std::string& trust) {
    return call("enroll_account_key", R"({"body":{"key_type":"software_es256","trust_level":")" + trust +
                                          R"(","public_key_spki_hex":")" + spki +
                                          R"(","added_via":"otp","payload_id":"p","signature_hex":"ff"}})");
  };

  // Software: the stored metadata takes the server's id; a 500 changes nothing.
  sign_in("soft-user");
  auto made = call("create_software_account_key", R"({"pin":"1234"})");
  ASSERT_TRUE(made.ok) << made.json;
  server.set_default(FakeReply::json(500, "down"));
  EXPECT_EQ(enrol(field(made.json, "public_key_spki_hex"), "trusted").json,
            rejected("API error 500 Internal Server Error: down"));
  // The id is stored after the backend has accepted the key, so an account whose enrolment failed
  // has none.
  EXPECT_EQ(keys().account_key_status("soft-user").key_id, std::nullopt);
  server.set_default(FakeReply::json(200, enrolled_soft));
  // The same public key is sent again and accepted, so the failed attempt left the device's key as
  // it was.
  auto ok = enrol(field(made.json, "public_key_spki_hex"), "trusted");
  EXPECT_EQ(ok.json, R"({"key":{"id":"k-soft","key_type":"software_es256","trust_level":"trusted",)"
                     R"("public_key_fpr":"f1","label":null,"added_via":"otp","created_at":"c","expires_at":null,)"
                     R"("revoked_at":null},"log_seq":3})");
  EXPECT_EQ(keys().account_key_status("soft-user").key_id, std::optional<std::string>("k-soft"));

  // Ephemeral: the session key answers to the server's id, without a PIN.
  sign_in("eph-user");
  auto eph = call("create_ephemeral_account_key");
  ASSERT_TRUE(eph.ok) << eph.json;
  server.set_default(FakeReply::json(
      200, R"({"key":{"id":"k-eph","key_type":"software_es256","trust_level":"ephemeral","public_key_fpr":"f2",)"
           R"("added_via":"otp","created_at":"c"},"log_seq":4})"));
  ASSERT_TRUE(enrol(field(eph.json, "public_key_spki_hex"), "ephemeral").ok);
  // The answer is queued before the call, because signing opens the dialog and waits for a reply.
  dialogs->answer_next(ConfirmAnswer::Confirmed);
  auto signed_eph =
      call("sign_ownership_payload", R"({"payloadHex":")" + resale_payload_hex() + R"(","keyId":"k-eph"})");
  EXPECT_TRUE(signed_eph.ok) << signed_eph.json;

  // Recovery: the key held since the phrase was confirmed is dropped.
  sign_in("rec-user");
  auto phrase = nlohmann::json::parse(call("generate_recovery_phrase").json);
  nlohmann::json answers = nlohmann::json::array();
  for (const auto& index : phrase["challenge_indexes"]) {
    // The indexes count from 1, so the word is read one place lower.
    const auto i = index.get<std::size_t>();
    answers.push_back({{"index", i}, {"word", phrase["words"].at(i - 1)}});
  }
  ASSERT_TRUE(call("confirm_recovery_phrase", nlohmann::json{{"answers", answers}}.dump()).ok);
  server.set_default(FakeReply::json(
      200, R"({"key":{"id":"k-rec","key_type":"recovery_ed25519","trust_level":"trusted","public_key_fpr":"f3",)"
           R"("added_via":"signup","created_at":"c"},"log_seq":5})"));
  ASSERT_TRUE(enrol("30", "trusted").ok);
  dialogs->answer_next(ConfirmAnswer::Confirmed);
  // Once the recovery key is dropped, the id pending no longer leads to a key that signs without a
  // PIN, and the call fails for lack of one.
  auto after = call("sign_ownership_payload", R"({"payloadHex":")" + resale_payload_hex() + R"(","keyId":"pending"})");
  EXPECT_EQ(after.json, rejected("Signing error: PIN required to use this device key"));
}

TEST_F(KeyCommands, SigningWaitsForTheUsersSignOverTheNativeDescription) {
  sign_in("signer");
  auto eph = call("create_ephemeral_account_key");
  ASSERT_TRUE(eph.ok) << eph.json;
  const std::string payload = resale_payload_hex();
  // The record of dialogs keeps growing, so the test compares with this number and not with zero.
  const std::size_t before = dialogs->shown().size();

  dialogs->answer_next(ConfirmAnswer::Confirmed);
  // The 0x prefix is accepted here as it is when decoding, and a null pin counts as no pin, which
  // the session key does not need.
  auto r = call("sign_ownership_payload", R"({"payloadHex":"0x)" + payload + R"(","keyId":"ephemeral","pin":null})");
  ASSERT_TRUE(r.ok) << r.json;
  ASSERT_EQ(dialogs->shown().size(), before + 1);
  const auto shown = dialogs->shown().back();
  // The arguments hold just the payload, the key id and a pin. The words shown to the user are
  // therefore made from the bytes to be signed and not from a text supplied by the page.
  EXPECT_EQ(shown.message, "List for resale (indicative 10.00\u201325.00 USD)");
  EXPECT_EQ(shown.confirm_label, "Sign");
  EXPECT_EQ(shown.cancel_label, "Cancel");
  EXPECT_EQ(shown.parent, std::optional<std::string>("main"));
  EXPECT_EQ(field(r.json, "event_type"), "resale_order");
  // The page gets back the same description that the user agreed to.
  EXPECT_EQ(field(r.json, "display"), shown.message);

  // The signature verifies over the prefix, a zero byte and the payload.
  auto spki = hex_decode(field(eph.json, "public_key_spki_hex"));
  auto sig = hex_decode(field(r.json, "signature_hex"));
  auto bytes = hex_decode(payload);
  ASSERT_TRUE(spki && sig && bytes);
  // The message is put together here by hand, so the check does not rest on the signing code's own
  // idea of it. The prefix and the zero byte are part of what is signed, and a signature over the
  // bare payload would not verify.
  std::vector<std::uint8_t> message(ownership_log::kSigningPrefix.begin(), ownership_log::kSigningPrefix.end());
  message.push_back(0);
  message.insert(message.end(), bytes->begin(), bytes->end());
  EXPECT_TRUE(testing::verify_es256(*spki, message, *sig));

  // A payload that does not decode fails as signing would, with no dialog.
  EXPECT_EQ(
      call("sign_ownership_payload", R"({"payloadHex":"abc","keyId":"ephemeral"})").json.rfind("\"Hex error: ", 0), 0u);
  // The count is unchanged, so the bad hex was found before the user was asked.
  EXPECT_EQ(dialogs->shown().size(), before + 1);
}

TEST_F(KeyCommands, DecliningSignsNothingAndCountsNoPinAttempt) {
  sign_in("pin-user");
  ASSERT_TRUE(call("create_software_account_key", R"({"pin":"1234"})").ok);
  const std::string attempts = "pin-user-account-key-pin-attempts";
  // The PIN is wrong on purpose: had it been tried before the dialog was answered, an attempts
  // entry would appear.
  const std::string args = R"({"payloadHex":")" + resale_payload_hex() + R"(","keyId":"software","pin":"9999"})";

  // A refusal by the user and a dialog that cannot be shown have different texts, but both end the
  // call before the PIN is used.
  for (ConfirmAnswer refusal : {ConfirmAnswer::Cancelled, ConfirmAnswer::Failed}) {
    dialogs->answer_next(refusal);
    auto r = call("sign_ownership_payload", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json,
              rejected(refusal == ConfirmAnswer::Cancelled ? "Signing error: Declined by the user"
                                                           : "Signing error: No confirmation dialog can be shown"));
    EXPECT_EQ(harness->store->read(attempts), std::nullopt);
  }
  // Allowed, the wrong PIN is tried and counted.
  dialogs->answer_next(ConfirmAnswer::Confirmed);
  // The same arguments now reach the PIN check, which shows that the absent entry above was due to
  // the refusals.
  EXPECT_EQ(call("sign_ownership_payload", args).json, rejected("Decryption failed (wrong PIN?)"));
  EXPECT_TRUE(harness->store->read(attempts).has_value());
}

TEST_F(KeyCommands, AUserChangeClosesTheOpenDialogAsACancel) {
  sign_in("first");
  ASSERT_TRUE(call("create_ephemeral_account_key").ok);
  // Nothing queued: the dialog stays open until the session passes on.
  ASSERT_EQ(dialogs->open_count(), 0u);
  bool switched = false;
  // The hook runs when the dialog opens, so the user changes while the signing call is waiting in
  // it. With no answer queued, a call that missed the change would go on waiting.
  dialogs->on_open = [&] {
    switched = true;
    sign_in("second");
  };
  auto r = call("sign_ownership_payload", R"({"payloadHex":")" + resale_payload_hex() + R"(","keyId":"ephemeral"})");
  // Removed because the hook refers to the local switched, which ends with this test.
  dialogs->on_open = nullptr;
  EXPECT_TRUE(switched);
  EXPECT_EQ(r.json, rejected("Signing error: Declined by the user"));
  EXPECT_EQ(dialogs->open_count(), 0u);
}

// Two signing calls in flight: the second waits for its turn while the first
// dialog is open, and shows its own dialog once that one is answered. A user
// change while both wait refuses both; the waiting one shows nothing.
TEST_F(KeyCommands, ASecondSignatureWaitsUntilTheOpenDialogIsAnswered) {
  sign_in("queue");
  ASSERT_TRUE(call("create_ephemeral_account_key").ok);
  auto& consent = harness->app->state<account_keys::SigningConsent>();
  auto& windows = harness->windows;
  testing::PayloadBuilder other;
  // A second resale payload with other amounts, 3000 and 4000, shown as 30.00 and 40.00. The texts
  // of the two dialogs can thus be told apart.
  other.fill(16, 0).u64(3000).u64(4000).u64(0).raw("USD").u64(0).fill(16, 0);
  // Gives a future at once where call would wait for the answer, so two signatures can be in
  // flight. The pump_until calls below run the work they depend on.
  auto sign = [&](const std::string& payload) {
    return windows.invoke_later("main", "sign_ownership_payload",
                                R"({"payloadHex":")" + payload + R"(","keyId":"ephemeral"})",
                                {{"Origin", "app://localhost"}});
  };
  // A wait of zero asks whether the answer is there without blocking the loop that has to deliver
  // it.
  auto ready = [](std::future<fw::InvokeResponse>& f) {
    return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  };
  std::atomic<std::size_t> most_open = 0;  // the dialogs open at once, at most
  // Looks at the number of open dialogs each time one opens, so an overlap that is over before the
  // next check is still recorded.
  dialogs->on_open = [&] {
    const std::size_t now = dialogs->open_count();
    if (now > most_open) most_open = now;
  };
  const std::size_t before = dialogs->shown().size();

  auto first = sign(resale_payload_hex());
  // The second call is sent once the first dialog is open, which fixes their order.
  ASSERT_TRUE(windows.pump_until([&] { return dialogs->open_count() == 1; }));
  auto second = sign(other.hex(9));
  // The call whose dialog is open is not counted as waiting, so one here means the second.
  ASSERT_TRUE(windows.pump_until([&] { return consent.waiting() == 1; }));
  EXPECT_EQ(dialogs->shown().size(), before + 1);
  EXPECT_FALSE(ready(first));
  EXPECT_FALSE(ready(second));

  ASSERT_TRUE(dialogs->answer_open(ConfirmAnswer::Confirmed));
  // One answer has to do two things: finish the first call and let the second dialog open.
  ASSERT_TRUE(windows.pump_until([&] { return ready(first) && dialogs->open_count() == 1; }));
  auto signed_first = first.get();
  EXPECT_TRUE(signed_first.ok) << signed_first.json;
  EXPECT_EQ(field(signed_first.json, "display"), "List for resale (indicative 10.00\u201325.00 USD)");
  ASSERT_EQ(dialogs->shown().size(), before + 2);
  EXPECT_EQ(dialogs->shown().back().message, "List for resale (indicative 30.00\u201340.00 USD)");
  // The confirmation given to the first dialog does not carry over, and the second call waits for
  // an answer of its own.
  EXPECT_FALSE(ready(second));
  ASSERT_TRUE(dialogs->answer_open(ConfirmAnswer::Cancelled));
  ASSERT_TRUE(windows.pump_until([&] { return ready(second); }));
  EXPECT_EQ(second.get().json, rejected("Signing error: Declined by the user"));
  EXPECT_EQ(most_open, 1u);

  // Both in flight when the user changes: neither is signed, the waiting
  // one never shows its dialog.
  auto open = sign(resale_payload_hex());
  ASSERT_TRUE(windows.pump_until([&] { return dialogs->open_count() == 1; }));
  auto queued = sign(other.hex(9));
  ASSERT_TRUE(windows.pump_until([&] { return consent.waiting() == 1; }));
  // Taken with one dialog open and one call queued, so an equal count at the end shows that the
  // queued call opened none.
  const std::size_t shown = dialogs->shown().size();
  sign_in("someone-else");
  // Both futures must complete with no answer from the test, so the user change alone ends the
  // open call and the waiting one.
  ASSERT_TRUE(windows.pump_until([&] { return ready(open) && ready(queued); }));
  // The hook writes to the local most_open and must not outlive it.
  dialogs->on_open = nullptr;
  EXPECT_EQ(open.get().json, rejected("Signing error: Declined by the user"));
  EXPECT_EQ(queued.get().json, rejected("Signing error: Declined by the user"));
  EXPECT_EQ(dialogs->shown().size(), shown);
  EXPECT_EQ(dialogs->open_count(), 0u);
  EXPECT_EQ(most_open, 1u);
}

// The dialog of a resale order signed from the page speaks the interface's
// language, its range the payload's own.
TEST_F(KeyCommands, AResaleOrdersDialogFollowsTheInterfacesLanguage) {
  ASSERT_TRUE(call("create_ephemeral_account_key").ok);
  const std::string sign = R"({"payloadHex":")" + resale_payload_hex() + R"(","keyId":"ephemeral"})";
  struct Case {
    std::string locale, title, message, sign, cancel;
  };
  // French comes first and English last, which leaves the interface in English. Amounts and
  // currency read the same in both languages, with a decimal point in French as well.
  for (const Case& c :
       {Case{"fr", "Confirmer la signature", "Mettre en vente (prix indicatif 10.00\u201325.00 USD)", "Signer",
             "Annuler"},
        Case{"en", "Confirm signature", "List for resale (indicative 10.00\u201325.00 USD)", "Sign", "Cancel"}}) {
    ASSERT_TRUE(call("set_ui_locale", R"({"locale":")" + c.locale + R"("})").ok);
    // Cancelling is enough, since the texts are recorded when the dialog is shown and no signature
    // is needed.
    dialogs->answer_next(ConfirmAnswer::Cancelled);
    call("sign_ownership_payload", sign);
    const auto shown = dialogs->shown().back();
    EXPECT_EQ(shown.title, c.title) << c.locale;
    EXPECT_EQ(shown.message, c.message) << c.locale;
    EXPECT_EQ(shown.confirm_label, c.sign) << c.locale;
    EXPECT_EQ(shown.cancel_label, c.cancel) << c.locale;
    // The price range is part of the message, so a resale order has no separate detail lines.
    EXPECT_TRUE(shown.details.empty()) << c.locale;
  }
}

// The dialog of an account key's addition says how it was added in the
// interface's language.
TEST_F(KeyCommands, AKeyAdditionsDialogFollowsTheInterfacesLanguage) {
  ASSERT_TRUE(call("create_ephemeral_account_key").ok);
  // Builds a key addition whose last field is the way the key was added. The bytes before it are
  // the same for each row, so the message differs by that field and the language.
  const auto key_add = [](std::string_view via) {
    testing::PayloadBuilder body;
    body.fill(32, 7).u8(1).u8(1).fill(16, 3).text(via);
    return body.hex(5);
  };
  struct Case {
    std::string locale, via, message;
  };
  // In French, signup and otp have wordings of their own, and another value such as device is put
  // in as it stands: via device. English uses the raw value for signup and otp too. The English
  // rows come last and leave the interface in that language.
  for (const Case& c :
       {Case{"fr", "signup", "Ajouter une clé de compte (à l’inscription)"},
        Case{"fr", "otp", "Ajouter une clé de compte (par code reçu par e-mail)"},
        Case{"fr", "device", "Ajouter une clé de compte (via device)"},
        Case{"en", "signup", "Add an account key (via signup)"}, Case{"en", "otp", "Add an account key (via otp)"}}) {
    ASSERT_TRUE(call("set_ui_locale", R"({"locale":")" + c.locale + R"("})").ok);
    dialogs->answer_next(ConfirmAnswer::Cancelled);
    call("sign_ownership_payload", R"({"payloadHex":")" + key_add(c.via) + R"(","keyId":"ephemeral"})");
    EXPECT_EQ(dialogs->shown().back().message, c.message) << c.locale << " " << c.via;
  }
}

// A prepared purchase names its items: the signing dialog of an acquisition
// names the item by the backend's name for it (shown on a line of its own,
// nothing disguised), not by its id. An acquisition no purchase prepared is
// refused before any dialog, and a change of user forgets the preparations.
TEST_F(KeyCommands, AnAcquisitionsDialogNamesTheItemThePurchaseNamed) {
  ASSERT_TRUE(call("create_ephemeral_account_key").ok);
  // The amount 2901 is in hundredths and appears below as 29.01 USD. This same payload is used in
  // each call, so the results differ by what was prepared and not by what is signed.
  const std::string payload = testing::acquire_body(2, 2901, "USD").hex(1);
  const std::string sign = R"({"payloadHex":")" + payload + R"(","keyId":"ephemeral"})";
  const std::string refused = rejected(std::string(account_keys::kNotPrepared));
  const std::size_t before = dialogs->shown().size();
  EXPECT_EQ(call("sign_ownership_payload", sign).json, refused);
  // The refusal opened no dialog: without a prepared purchase there is no name to show the user
  // for the item.
  EXPECT_EQ(dialogs->shown().size(), before);

  // The edition's purchase opened, then prepared.
  server.route("POST", "/api/store/checkout/edition",
               FakeReply::json(200, R"({"payment_transaction_id":"pt","gross_amount":2901,"net_amount":2901,)"
                                    R"("tax_amount":0,"wallet_amount":2901,"stripe_amount":0,"currency":"usd",)"
                                    R"("tax_inclusive_display":true,"region_code":"US","expected_country":"US",)"
                                    R"("customer_email":"u@x.test"})"));
  ASSERT_TRUE(call("checkout_edition", R"({"editionId":"e1"})").ok);
  // The asset has the id that the payload itself contains, which links the title to the signature.
  // The title ends in U+202E, a control character that turns the direction of the text after it.
  server.set_default(FakeReply::json(
      200, std::string(R"({"payment_transaction_id":"pt","assets":[{"id":")") + testing::kAsset +
               R"(","title":"Deluxe Edition\u202e","type":"edition","price":2901,"blockchain_tx_id":""}],)"
               R"("payloads":[{"payload_id":"p","asset_id":"a","license_id":"l","payload_hex":")" +
               payload + R"(","signed_hex":"","display":"Buy"}]})"));
  ASSERT_TRUE(call("prepare_edition_checkout", R"({"editionId":"e1"})").ok);
  dialogs->answer_next(ConfirmAnswer::Cancelled);
  call("sign_ownership_payload", sign);
  // Copied and not referenced, because it is compared once more after the French dialog has been
  // added to the record.
  const auto shown = dialogs->shown().back();
  EXPECT_EQ(shown.message, "Acquire a DLC license");
  // The control character is written out as visible text, so it cannot change how the line is
  // displayed.
  EXPECT_EQ(shown.details,
            (std::vector<platform::ConfirmDetail>{{"Amount", "29.01 USD"}, {"Item", "Deluxe Edition\\u{202E}"}}));

  // The interface in French words the dialog's own texts in French; the
  // item's name stays as the backend gave it.
  ASSERT_TRUE(call("set_ui_locale", R"({"locale":"fr"})").ok);
  dialogs->answer_next(ConfirmAnswer::Cancelled);
  // The payload is still known after the first dialog was declined, so a refusal does not use up
  // the preparation.
  call("sign_ownership_payload", sign);
  // Set back before the checks, so the interface is in English again whatever they find.
  call("set_ui_locale", R"({"locale":"en"})");
  const auto french = dialogs->shown().back();
  EXPECT_EQ(french.title, "Confirmer la signature");
  EXPECT_EQ(french.confirm_label, "Signer");
  EXPECT_EQ(french.cancel_label, "Annuler");
  EXPECT_EQ(french.message, "Acquérir une licence de DLC");
  // The labels are translated while the amount and the item's title stay as they were, the
  // written-out character included.
  EXPECT_EQ(french.details,
            (std::vector<platform::ConfirmDetail>{{"Montant", "29.01 USD"}, {"Article", "Deluxe Edition\\u{202E}"}}));
  EXPECT_EQ(shown.title, "Confirm signature");
  EXPECT_EQ(shown.confirm_label, "Sign");
  EXPECT_EQ(shown.cancel_label, "Cancel");

  sign_in("u2");
  ASSERT_TRUE(call("create_ephemeral_account_key").ok);
  // The new user has a key of their own, so the refusal comes from the forgotten preparation and
  // not from a missing key.
  EXPECT_EQ(call("sign_ownership_payload", sign).json, refused);
  // The two dialogs are the English and the French one; the refusals before the purchase and after
  // the user change added none.
  EXPECT_EQ(dialogs->shown().size(), before + 2);
}

}  // namespace
}  // namespace pq
