// The local account-key commands as the web interface calls them on the
// assembled application: argument keys, answer records and error texts on
// the wire; and the synchronous commands whose bodies run off the main
// thread.
#include "account_keys/account_key_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "features/account_crypto/payload_builder.hpp"
#include "json/value.hpp"
#include "support/app_fixture.hpp"

namespace {

using namespace pq;

// Gives each test a freshly started application. Nobody is signed in until the test calls sign_in,
// which lets a test cover the signed-out answers too.
struct AccountKeyCommands : ::testing::Test {
  pq::testing::AssembledApp assembled;

  void SetUp() override { assembled.start(); }
  void sign_in(const std::string& account) {
    // The session is made from the real clock's current time, as the application under test has to
    // find it live.
    assembled.sign_in(pq::testing::AssembledApp::live_session(account, SystemClock::instance().unix_secs()));
  }
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return assembled.call(command, body);
  }
  // For calls that must succeed. A failure is recorded without ending the test, and text that does
  // not parse gives a default Value.
  json::Value answer(const std::string& command, const std::string& body = "{}") {
    auto r = call(command, body);
    EXPECT_TRUE(r.ok) << command << " " << r.json;
    auto v = json::parse(r.json);
    EXPECT_TRUE(v) << r.json;
    return v ? *v : json::Value{};
  }
};

// One command with its arguments, the expected success flag and the complete answer text.
struct WireCase {
  std::string command, body;
  bool ok;
  std::string answer;
};

// Goes on after a mismatch and names the command and body in the message. All cases run on the
// same application, so what one changes is there for the next.
void expect_wire(AccountKeyCommands& t, const std::vector<WireCase>& cases) {
  for (const auto& c : cases) {
    auto r = t.call(c.command, c.body);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.body;
    EXPECT_EQ(r.json, c.answer) << c.command << " " << c.body;
  }
}

TEST_F(AccountKeyCommands, DecodeNeedsNoSessionAndTheOthersFailWithoutOne) {
  // The amount 999 and the currency "EUR" come back in the display text of the expected view
  // below.
  const std::string hex = pq::testing::acquire_body(2, 999, "EUR").hex(1);
  const std::string view = std::string(R"({"display":"Acquire a DLC license (999 EUR). Asset )") + pq::testing::kAsset +
                           R"(","event_type":"acquire","subject_id":")" + pq::testing::kSubject +
                           R"(","license_id":")" + pq::testing::kLicense + R"(","asset_id":")" + pq::testing::kAsset +
                           R"("})";
  // A complete set of arguments, so that the refusal below can only come from the absent session
  // and not from a missing key.
  const std::string bind_args =
      R"({"keyId":"k1","keyType":"software_es256","trustLevel":"trusted","publicKeyFprHex":"f","publicKeySpkiHex":"s"})";
  // Blanks around the payload and a leading "0x" are accepted. "0X" is not taken as a prefix: its
  // 0 is a valid digit, so the error names the X at position 1. "abc" has three digits, an odd
  // number, and 100 zeros are valid hex but only 50 bytes, which is too short.
  expect_wire(
      *this, {
                 {"decode_ownership_payload", R"({"payloadHex":")" + hex + R"("})", true, view},
                 {"decode_ownership_payload", R"({"payloadHex":" 0x)" + hex + R"(\n"})", true, view},
                 {"decode_ownership_payload", R"({"payloadHex":"abc"})", false, R"("Hex error: Odd number of digits")"},
                 {"decode_ownership_payload", R"({"payloadHex":"0X)" + hex + R"("})", false,
                  R"("Hex error: Invalid character 'X' at position 1")"},
                 {"decode_ownership_payload", R"({"payloadHex":")" + std::string(100, '0') + R"("})", false,
                  R"("Signing error: payload too short")"},
                 {"decode_ownership_payload", "{}", false,
                  R"("command decode_ownership_payload missing required key payloadHex")"},
                 {"bind_enrolled_account_key", bind_args, false, R"("Not authenticated")"},
                 {"get_local_account_key_info", "{}", false, R"("Not authenticated")"},
                 {"create_ephemeral_account_key", "{}", false, R"("Not authenticated")"},
                 {"generate_recovery_phrase", "{}", false, R"("Not authenticated")"},
                 {"confirm_recovery_phrase", R"({"answers":[]})", false, R"("Not authenticated")"},
                 {"get_device_id", "{}", false, R"("Not authenticated")"},
             });
  // None of the calls above may leave an entry in the credential store.
  EXPECT_TRUE(assembled.store->entries().empty());
}

TEST_F(AccountKeyCommands, ArgumentsAreRefusedBeforeTheBodyRuns) {
  // Signed in first, so that the errors are about the arguments and cannot be the
  // not-authenticated answer. A null list is refused as a wrong type, and -1 is refused because an
  // index is a u32.
  sign_in("acct");
  expect_wire(
      *this,
      {
          {"bind_enrolled_account_key", R"({"keyId":"k1","keyType":"t","trustLevel":"trusted","publicKeyFprHex":"f"})",
           false, R"("command bind_enrolled_account_key missing required key publicKeySpkiHex")"},
          {"confirm_recovery_phrase", "{}", false, R"("command confirm_recovery_phrase missing required key answers")"},
          {"confirm_recovery_phrase", R"({"answers":null})", false,
           R"("invalid args `answers` for command `confirm_recovery_phrase`: invalid type: null, expected a sequence")"},
          {"confirm_recovery_phrase", R"({"answers":[{"word":"abandon"}]})", false,
           R"("invalid args `answers` for command `confirm_recovery_phrase`: missing field `index`")"},
          {"confirm_recovery_phrase", R"({"answers":[{"index":-1,"word":"abandon"}]})", false,
           R"("invalid args `answers` for command `confirm_recovery_phrase`: invalid value: integer `-1`, expected u32")"},
      });
}

TEST_F(AccountKeyCommands, DeviceIdIsMadeOnceAndKeptPerAccount) {
  sign_in("acct");
  auto first = answer("get_device_id");
  ASSERT_TRUE(first.is_string());
  const std::string& id = first.as_string();
  // 42 characters are "0x" and 40 hex digits; the search for other characters therefore starts at
  // position 2.
  ASSERT_EQ(id.size(), 42u);
  EXPECT_EQ(id.substr(0, 2), "0x");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos) << id;
  // The second call must give the stored id and not make a new one.
  EXPECT_EQ(answer("get_device_id").as_string(), id);
  EXPECT_TRUE(assembled.store->entries().contains("acct-wallet-meta"));

  // This account has no id yet, so the command has to write one, and the failing store shows in
  // its answer.
  sign_in("other");
  assembled.store->fail_writes("locked");
  auto refused = call("get_device_id");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Keyring error: locked")");
}

// Calls dispatched together run one at a time: the first makes the wallet,
// the others read it, so every call answers the same id.
TEST_F(AccountKeyCommands, CallsInFlightTogetherRunOneAtATime) {
  sign_in("acct");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<fw::InvokeResponse> answers;
  constexpr std::size_t kCalls = 8;
  for (std::size_t n = 0; n < kCalls; ++n) {
    // Dispatched directly and not through call, so that all eight are started before the test
    // waits for any answer.
    fw::Invoke call;
    call.message.command = "get_device_id";
    call.message.app = assembled.app;
    call.resolver = fw::Resolver("get_device_id", [&](fw::InvokeResponse r) {
      // Notifying under the lock keeps cv alive for the callback: the test cannot wake up, return
      // and destroy it before mu is released.
      std::lock_guard lock(mu);
      answers.push_back(std::move(r));
      cv.notify_all();
    });
    ASSERT_TRUE(assembled.commands->dispatch(call));
  }
  std::unique_lock lock(mu);
  // The predicate also covers answers that arrived before the wait began, and the limit turns a
  // lost answer into a failure instead of a hang.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == kCalls; }));
  for (const auto& a : answers) {
    EXPECT_TRUE(a.ok) << a.json;
    // Equality with the first answer is enough, as the test needs one common id and not a known
    // one.
    EXPECT_EQ(a.json, answers.front().json);
  }
}

TEST_F(AccountKeyCommands, EphemeralKeyIsMadeBoundAndReported) {
  sign_in("acct");
  const std::string bind =
      R"({"keyId":"k-eph","keyType":"software_es256","trustLevel":"ephemeral","publicKeyFprHex":"ff","publicKeySpkiHex":"aa"})";
  // The same arguments are sent twice. Before any key exists they are refused; after the ephemeral
  // key has been made they are accepted, so the key's creation is what makes the difference.
  auto refused = call("bind_enrolled_account_key", bind);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Wallet not initialized")");

  auto key = answer("create_ephemeral_account_key");
  ASSERT_TRUE(key.is_object());
  EXPECT_EQ(key.as_object().at("key_type").as_string(), "software_es256");
  EXPECT_EQ(key.as_object().at("trust_level").as_string(), "ephemeral");
  // 64 hex digits stand for a fingerprint of 32 bytes.
  EXPECT_EQ(key.as_object().at("public_key_fpr_hex").as_string().size(), 64u);

  auto live = answer("get_local_account_key_info");
  EXPECT_EQ(live.as_object().at("trust_level").as_string(), "ephemeral");
  EXPECT_TRUE(live.as_object().at("has_ephemeral_key").as_bool());
  // Only checked to be a number, since the moment depends on when the test runs.
  EXPECT_TRUE(live.as_object().at("ephemeral_expires_at_unix").is_number());

  auto bound = call("bind_enrolled_account_key", bind);
  EXPECT_TRUE(bound.ok) << bound.json;
  EXPECT_EQ(bound.json, "null");
}

// The answer text keeps the record's key order.
TEST_F(AccountKeyCommands, AnswerRecordsKeepTheirKeyOrder) {
  sign_in("acct");
  auto info = call("get_local_account_key_info");
  ASSERT_TRUE(info.ok);
  // Compared as text, because looking up keys in a parsed object would not show their order. It
  // also fixes what a fresh account reports: null ids and key fields, but already a key type and
  // trust level.
  EXPECT_EQ(info.json,
            R"({"key_id":null,"key_type":"software_es256","trust_level":"trusted","public_key_fpr_hex":null,)"
            R"("public_key_spki_hex":null,"has_software_key":false,"has_ephemeral_key":false,)"
            R"("ephemeral_expires_at_unix":null})");
  auto key = call("create_ephemeral_account_key");
  ASSERT_TRUE(key.ok);
  // The key material differs from run to run, so only the fixed text before, between and after the
  // two values is matched. rfind with position 0 tests for a prefix.
  EXPECT_EQ(key.json.rfind(R"({"public_key_spki_hex":")", 0), 0u) << key.json;
  EXPECT_NE(key.json.find(R"(","public_key_fpr_hex":")"), std::string::npos) << key.json;
  EXPECT_TRUE(key.json.ends_with(R"(","key_type":"software_es256","trust_level":"ephemeral"})")) << key.json;
}

TEST_F(AccountKeyCommands, RecoveryPhraseIsGeneratedAndConfirmed) {
  sign_in("acct");
  // Without a generated phrase there is nothing to confirm, and even an empty list of answers gets
  // the wallet error.
  auto early = call("confirm_recovery_phrase", R"({"answers":[]})");
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.json, R"("Wallet not initialized")");

  auto raw = call("generate_recovery_phrase");
  ASSERT_TRUE(raw.ok) << raw.json;
  EXPECT_EQ(raw.json.rfind(R"({"words":[")", 0), 0u);
  EXPECT_NE(raw.json.find(R"("],"challenge_indexes":[)"), std::string::npos);
  auto phrase = json::parse(raw.json).value();
  const auto& words = phrase.as_object().at("words").as_array();
  const auto& indexes = phrase.as_object().at("challenge_indexes").as_array();
  ASSERT_EQ(words.size(), 24u);
  ASSERT_EQ(indexes.size(), 3u);
  // A set drops duplicates, so a size of 3 shows that the phrase asks for three different words.
  std::set<std::uint64_t> distinct;
  for (const auto& i : indexes) distinct.insert(i.as_number().u);
  EXPECT_EQ(distinct.size(), 3u);

  // Objects and two-element arrays are both answers; a wrong word changes nothing.
  std::string objects = "[", arrays = "[", wrong = "[";
  // Builds the three request bodies side by side. Index 5 with the word "abandon" would add
  // {"index":5,"word":"abandon"} to objects and [5,"abandon"] to arrays.
  for (std::size_t n = 0; n < 3; ++n) {
    const auto at = indexes[n].as_number().u;
    // Challenge indexes count from 1: index 1 is words[0] and index 24 is words[23].
    const std::string& word = words[static_cast<std::size_t>(at - 1)].as_string();
    const std::string sep = n ? "," : "";
    objects += sep + R"({"index":)" + std::to_string(at) + R"(,"word":")" + word + R"("})";
    arrays += sep + "[" + std::to_string(at) + R"(,")" + word + R"("])";
    // Only the third word is replaced, so the refusal shows that two right answers out of three
    // are not enough.
    wrong += sep + R"({"index":)" + std::to_string(at) + R"(,"word":")" + (n == 2 ? "zzz" : word) + R"("})";
  }
  objects += "]", arrays += "]", wrong += "]";

  // Sent before the right answers, whose success afterwards shows that a failed attempt does not
  // use up the phrase.
  auto mismatch = call("confirm_recovery_phrase", R"({"answers":)" + wrong + "}");
  EXPECT_FALSE(mismatch.ok);
  EXPECT_EQ(mismatch.json, R"("Signing error: Recovery words do not match. Check the phrase you wrote down.")");

  auto by_object = answer("confirm_recovery_phrase", R"({"answers":)" + objects + "}");
  auto by_array = answer("confirm_recovery_phrase", R"({"answers":)" + arrays + "}");
  // The phrase is confirmed twice, once in each form, and both must report the same key.
  EXPECT_EQ(json::to_compact(by_object), json::to_compact(by_array));
  EXPECT_EQ(by_object.as_object().at("key_type").as_string(), "recovery_ed25519");
  EXPECT_EQ(by_object.as_object().at("trust_level").as_string(), "trusted");
}

// ---- a synchronous command whose body runs elsewhere ----

struct Pending {
  // Jobs are only collected here and run when the test calls them, so it can look at the state
  // between dispatch and answer.
  std::vector<std::function<void()>> jobs;
  std::vector<fw::InvokeResponse> answers;

  fw::Invoke invoke(std::string command, std::string body) {
    fw::Invoke i;
    i.message.command = command;
    i.message.body = std::move(body);
    // The resolver captures this, so the Pending object must outlive the invoke. The command is
    // moved only now, after its copy into the message.
    i.resolver = fw::Resolver(std::move(command), [this](fw::InvokeResponse r) { answers.push_back(std::move(r)); });
    return i;
  }
};

TEST(OffloadedCommand, ArgumentsAreTakenInTheDispatchAndTheBodyRunsLater) {
  Pending pending;
  ipc::CommandTable table;
  // The first function stands in for another thread: it receives the finished job and stores it.
  // The second is the command's body, which can end in a value, an error or an exception.
  table.add_sync_offloaded(
      "split_words", [&pending](fw::Invoke&, std::function<void()> job) { pending.jobs.push_back(std::move(job)); },
      [](const std::string& text, std::optional<bool> fail) -> Result<std::int32_t> {
        if (fail.value_or(false)) return err("refused: " + text);
        if (text.empty()) throw std::runtime_error("empty");
        return static_cast<std::int32_t>(text.size());
      },
      ipc::Arg<std::string>{"text"}, ipc::Arg<std::optional<bool>>{"fail"});
  ASSERT_EQ(table.commands().size(), 1u);
  // Running the body elsewhere does not change how the table lists the command: it stays a
  // synchronous one.
  EXPECT_EQ(table.commands()[0].mode, ipc::CommandMode::Sync);

  // deferred tells whether a job is expected. The text "abc" answers 3, its length; an empty text
  // throws inside the job, which the caller sees as a command that ended without an answer. A
  // missing argument is answered during the dispatch.
  struct Case {
    std::string body;
    bool deferred;
    fw::InvokeResponse answer;
  } cases[] = {
      {R"({"text":"abc"})", true, {true, "3"}},
      {R"({"text":"abc","fail":true})", true, {false, R"("refused: abc")"}},
      {R"({"text":""})", true, {false, R"("command split_words ended without an answer")"}},
      {R"({"fail":true})", false, {false, R"("command split_words missing required key text")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The records are shared by the cases and are emptied so that the counts below belong to one
    // case.
    pending.jobs.clear();
    pending.answers.clear();
    auto call = pending.invoke("split_words", c.body);
    // True for the refused arguments as well: the command was found, and the refusal goes through
    // the resolver.
    ASSERT_TRUE(table.dispatch(call));
    if (c.deferred) {
      // Unanswered until the job runs, however long the dispatch's invoke lives.
      EXPECT_TRUE(pending.answers.empty());
      ASSERT_EQ(pending.jobs.size(), 1u);
      pending.jobs.front()();
    } else {
      // Arguments are read before the job is handed over, so a bad call must not leave one behind.
      EXPECT_TRUE(pending.jobs.empty());
    }
    // Exactly one answer in each case, also when the body throws.
    ASSERT_EQ(pending.answers.size(), 1u);
    EXPECT_EQ(pending.answers[0].ok, c.answer.ok);
    EXPECT_EQ(pending.answers[0].json, c.answer.json);
  }
}

}  // namespace
