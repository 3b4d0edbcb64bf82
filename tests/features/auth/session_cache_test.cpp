/*
 * Tests SessionCache over an in-memory credential store and a roster file on disk. Secrets live in
 * the store, with the token map in "device-refresh-tokens" and tokens plus cached sessions in
 * "device-sessions"; the account list lives in the roster file. The first call that needs the data
 * loads it and moves older entries to this layout. The tests therefore prepare the store before
 * that call, and build a second SessionCache when they want to see what was really saved. Failing
 * writes serve both to test errors and to prove that a call wrote nothing.
 */
#include "auth/session_cache.hpp"

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "fakes/memory_credential_store.hpp"
#include "features/auth/token_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace pq::auth {
namespace {

namespace fs = std::filesystem;
using platform::MemoryCredentialStore;
using testing::make_token;

constexpr const char* kCacheAppId = "com.example.test";

struct CacheFixture : ::testing::Test {
  pq::testing::TempDir dir;
  MemoryCredentialStore store;

  // Each call builds a new RosterFile on the same path, so a test reads the disk independently of
  // the cache under test.
  RosterFile roster() const {
    return RosterFile(dir.path(), [] { return std::string(kCacheAppId); });
  }
  fs::path roster_path() const { return dir.path() / kCacheAppId / "accounts-roster.json"; }
  // The marker keeps a missing entry apart from one that holds an empty text.
  std::string entry(std::string_view name) { return store.read(name).value_or("<absent>"); }
  AccountsRoster roster_on_disk() const { return roster().read(); }
};

// No display fields, so whatever a test finds in them later was filled in by the cache.
RememberedAccount account(std::string id, std::uint64_t created_at = 100) {
  return {std::move(id), std::nullopt, std::nullopt, std::nullopt, std::nullopt, created_at};
}

CachedSession session_for(std::string id, std::string refresh, std::string id_token = "h.e30.s") {
  // Expires at 500, created and last seen at 400; the offline clock test counts from that 400.
  return {{id, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {refresh, "at", id_token, 500}, 400, 400};
}

TEST_F(CacheFixture, RememberPersistsInTheCurrentLayoutAndReloads) {
  {
    SessionCache cache(store, roster());
    ASSERT_TRUE(cache.remember_account(account("u1"), "rt1").ok());
    // u2 is remembered without a token. It gets one from the session cached next, so the map below
    // lists both accounts.
    ASSERT_TRUE(cache.remember_account(account("u2", 50), "").ok());
    cache.cache_session_for_offline_restore(session_for("u2", "rt2"));
  }
  EXPECT_EQ(entry("device-refresh-tokens"), R"({"u1":"rt1","u2":"rt2"})");
  EXPECT_EQ(entry("device-sessions"),
            R"({"refresh_tokens":{"u1":"rt1","u2":"rt2"},"cached_sessions":{"u2":{"user":{"id":"u2","email":null,)"
            R"("name":null,"pseudo":null,"avatar_url":null},"tokens":{"refresh_token":"rt2","access_token":"at",)"
            R"("id_token":"h.e30.s","expires_at":500},"created_at":400,"last_seen_at":400}}})");
  // The account remembered last becomes the active one.
  EXPECT_EQ(roster_on_disk().active, "u2");

  // A new cache has nothing in memory, so what it returns comes from the store and the file.
  SessionCache reloaded(store, roster());
  auto list = reloaded.load_remembered_accounts();
  EXPECT_EQ(list.active, "u2");
  ASSERT_EQ(list.accounts.size(), 2u);
  EXPECT_EQ(list.accounts[0].id, "u2");  // created_at 50 sorts first at load
  EXPECT_EQ(reloaded.stored_refresh_token("u1"), "rt1");
  EXPECT_EQ(reloaded.cached_session_for("u2"), session_for("u2", "rt2"));
}

TEST_F(CacheFixture, SecretsOnlyForRememberedAccountsAndNoWorkForEmptyTokens) {
  // Serves as a probe: the entry disappears when the cache loads, so its presence shows that no
  // load has run.
  store.write("accounts-index", "not json").ok();
  SessionCache cache(store, roster());
  // An empty token does nothing at all, not even the load (which would
  // consume the older entry above).
  ASSERT_TRUE(cache.store_refresh_token("u1", "").ok());
  EXPECT_EQ(entry("accounts-index"), "not json");

  // This call does load, and so removes the old entry even though it cannot be parsed. The token
  // itself is dropped, because no account with this id is remembered.
  ASSERT_TRUE(cache.store_refresh_token("stranger", "rt").ok());
  cache.cache_session_for_offline_restore(session_for("stranger", "rt"));
  EXPECT_EQ(entry("accounts-index"), "<absent>");
  EXPECT_EQ(entry("device-refresh-tokens"), "<absent>");
  EXPECT_FALSE(cache.stored_refresh_token("stranger").has_value());
  EXPECT_FALSE(fs::exists(roster_path()));

  store.write("device-refresh-tokens", R"({"u1":""})").ok();
  // The first cache has loaded already and would not look at the changed entry.
  SessionCache other(store, roster());
  EXPECT_FALSE(other.stored_refresh_token("u1").has_value());
}

TEST_F(CacheFixture, ActiveAccountChangesOnlyForKnownIdsAndOnlyWhenDifferent) {
  SessionCache cache(store, roster());
  ASSERT_TRUE(cache.remember_account(account("u1"), "rt1").ok());
  ASSERT_TRUE(cache.remember_account(account("u2"), "rt2").ok());
  // From here on each attempt to write gives an error, so an ok result proves that nothing was
  // written.
  store.fail_writes("locked");
  EXPECT_TRUE(cache.set_active_account("nobody").ok());
  EXPECT_TRUE(cache.set_active_account("u2").ok());  // already active: no write
  auto changed = cache.set_active_account("u1");
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().display(), "Keyring error: locked");
  EXPECT_EQ(cache.active_account_id(), "u1");  // the change stays in memory
  store.fail_writes(std::nullopt);
  ASSERT_TRUE(cache.clear_active_account().ok());
  // Clearing the active account leaves the accounts themselves listed.
  EXPECT_EQ(roster_on_disk().active, std::nullopt);
  EXPECT_EQ(roster_on_disk().accounts.size(), 2u);
}

// A refused write (a cancelled keyring prompt) must not leave the account
// listed as remembered, in memory or in the roster file, nor drop the others.
TEST_F(CacheFixture, ARefusedRememberKeepsNothingOfTheNewAccount) {
  SessionCache cache(store, roster());
  ASSERT_TRUE(cache.remember_account(account("u1"), "rt1").ok());
  store.fail_writes("prompt dismissed");
  // Fails in the credential store, after which memory and file must both be back at the state
  // before the call.
  auto refused = cache.remember_account(account("u2"), "rt2");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "Keyring error: prompt dismissed");

  auto list = cache.load_remembered_accounts();
  EXPECT_EQ(list.active, "u1");
  ASSERT_EQ(list.accounts.size(), 1u);
  EXPECT_EQ(list.accounts[0].id, "u1");
  EXPECT_EQ(cache.stored_refresh_token("u2"), std::nullopt);
  // The active account is u1 again; the refused call must not leave the file pointing at an
  // account it does not list.
  EXPECT_EQ(roster_on_disk().active, "u1");
  ASSERT_EQ(roster_on_disk().accounts.size(), 1u);
  EXPECT_EQ(roster_on_disk().accounts[0].id, "u1");
  // Nor does a session cached afterwards bring it back.
  cache.cache_session_for_offline_restore(session_for("u2", "rt2"));
  EXPECT_EQ(cache.cached_session_for("u2"), std::nullopt);

  // Once the store writes again the account can be remembered.
  store.fail_writes(std::nullopt);
  ASSERT_TRUE(cache.remember_account(account("u2"), "rt2").ok());
  EXPECT_EQ(cache.load_remembered_accounts().accounts.size(), 2u);
  EXPECT_EQ(SessionCache(store, roster()).stored_refresh_token("u2"), "rt2");
}

TEST_F(CacheFixture, ForgetAndDropGrant) {
  SessionCache cache(store, roster());
  ASSERT_TRUE(cache.remember_account(account("u1"), "rt1").ok());
  // A session whose user has no display fields: they come from the ID token.
  cache.cache_session_for_offline_restore(
      session_for("u1", "rt1", make_token(R"({"sub":"u1","email":"ann@ex.test","name":"Ann"})")));
  // A per-account entry of the older layout. If it outlived the drop, a later load could take the
  // token up again.
  store.write("u1-refresh-token", "old").ok();

  // Dropping the grant removes tokens and the cached session and clears the active account, but
  // the account stays listed.
  ASSERT_TRUE(cache.drop_account_grant("u1").ok());
  auto roster_after_drop = roster_on_disk();
  ASSERT_EQ(roster_after_drop.accounts.size(), 1u);
  EXPECT_EQ(roster_after_drop.active, std::nullopt);
  EXPECT_EQ(roster_after_drop.accounts[0].email, "ann@ex.test");
  // The ID token has no claim for this field, so the part of the email before "@" is used.
  EXPECT_EQ(roster_after_drop.accounts[0].pseudo, "ann");
  EXPECT_EQ(entry("device-refresh-tokens"), "{}");
  EXPECT_EQ(entry("device-sessions"), R"({"refresh_tokens":{},"cached_sessions":{}})");
  EXPECT_EQ(entry("u1-refresh-token"), "<absent>");

  ASSERT_TRUE(cache.remember_account(account("u1"), "rt1b").ok());
  ASSERT_TRUE(cache.forget_remembered_account("u1").ok());
  // Here an empty roster may be written, since the last account was forgotten on purpose; the next
  // test shows the case where it is refused.
  EXPECT_EQ(read_file(roster_path()).value(), "{\n  \"active\": null,\n  \"accounts\": []\n}");
  EXPECT_EQ(entry("device-refresh-tokens"), "{}");
  EXPECT_EQ(cache.load_remembered_accounts(), RememberedAccountsList{});
}

// The cache loads before the file has accounts, so its list in memory is empty. Saving that list
// would erase the account written since, and the roster write must be refused.
TEST_F(CacheFixture, RefusesToWipeTheRosterFromAnEmptyMemoryStore) {
  store.write("device-refresh-tokens", R"({"y":"rt-y"})").ok();
  SessionCache cache(store, roster());
  EXPECT_EQ(cache.load_remembered_accounts().accounts.size(), 0u);
  // Another writer adds an account to the file meanwhile.
  ASSERT_TRUE(roster().write("x", {account("x")}).ok());
  const std::string before = read_file(roster_path()).value();
  // y has a token but no account. As the error shows, that is enough for the change to get as far
  // as saving the roster.
  auto st = cache.set_active_account("y");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().display(), "Keyring error: refusing to wipe accounts roster");
  EXPECT_EQ(read_file(roster_path()).value(), before);
  EXPECT_EQ(entry("device-sessions"), R"({"refresh_tokens":{"y":"rt-y"},"cached_sessions":{}})");
}

TEST_F(CacheFixture, LoadsOlderLayoutsAndMigratesThem) {
  // The whole store in "device-sessions", a token map in the newer entry that
  // wins for u1, an index entry and a per-account token for u2.
  store
      .write("device-sessions", R"({"active":"u1","accounts":[{"id":"u1","created_at":9},{"id":"u2","created_at":3}],)"
                                R"("refresh_tokens":{"u1":"from-sessions","u3":"rt3"}})")
      .ok();
  // The token map is nested under a key here, while the current layout is the flat map checked at
  // the end.
  store.write("device-refresh-tokens", R"({"refresh_tokens":{"u1":"from-tokens"}})").ok();
  store.write("accounts-index", R"({"active":"u2","accounts":[]})").ok();
  store.write("u2-refresh-token", "legacy2").ok();

  SessionCache cache(store, roster());
  auto list = cache.load_remembered_accounts();
  // The active account comes from "device-sessions"; the u2 named by the index loses against it.
  EXPECT_EQ(list.active, "u1");
  ASSERT_EQ(list.accounts.size(), 2u);
  EXPECT_EQ(cache.stored_refresh_token("u1"), "from-tokens");
  EXPECT_EQ(cache.stored_refresh_token("u2"), "legacy2");
  // u3 has a token but no account, and the migration keeps the token.
  EXPECT_EQ(cache.stored_refresh_token("u3"), "rt3");
  // The older entries are gone once their content has been written in the current layout.
  EXPECT_EQ(entry("accounts-index"), "<absent>");
  EXPECT_EQ(entry("u2-refresh-token"), "<absent>");
  EXPECT_EQ(entry("device-refresh-tokens"), R"({"u1":"from-tokens","u2":"legacy2","u3":"rt3"})");
  EXPECT_EQ(roster_on_disk().accounts.size(), 2u);
}

// With the write-back failing, the older entries are the only durable copy and must stay. The
// loaded token can still be used from memory.
TEST_F(CacheFixture, OlderEntriesSurviveAFailedWriteBack) {
  store.write("accounts-index", R"({"active":"u1","accounts":[{"id":"u1","created_at":1}]})").ok();
  store.write("u1-refresh-token", "legacy").ok();
  // Set before the cache is first used, because loading is what triggers the write-back.
  store.fail_writes("keyring locked");
  SessionCache cache(store, roster());
  EXPECT_EQ(cache.stored_refresh_token("u1"), "legacy");
  EXPECT_NE(entry("accounts-index"), "<absent>");
  EXPECT_EQ(entry("u1-refresh-token"), "legacy");
}

TEST_F(CacheFixture, OfflineClockAndSessionUpdates) {
  SessionCache cache(store, roster());
  RememberedAccount a = account("u1");
  a.avatar_url = "https://img.test/a.png";
  a.name = "Kept";
  ASSERT_TRUE(cache.remember_account(a, "rt1").ok());
  // An empty refresh token, to show that caching the session does not overwrite the stored one.
  CachedSession s = session_for("u1", "");
  s.user.name = "Other";
  s.user.email = "e@x.test";
  cache.cache_session_for_offline_restore(s);
  auto entry_now = cache.load_remembered_accounts().accounts.at(0);
  // Each field follows its own rule: a name already there wins over the one in the session, and a
  // missing email is filled in.
  EXPECT_EQ(entry_now.name, "Kept");
  EXPECT_EQ(entry_now.email, "e@x.test");
  EXPECT_EQ(entry_now.avatar_url, std::nullopt);       // replaced, also by none
  EXPECT_EQ(cache.stored_refresh_token("u1"), "rt1");  // empty token in the session: kept

  store.fail_writes("locked");
  EXPECT_TRUE(cache.record_offline_clock("u1", 400).ok());  // not later: no write
  EXPECT_TRUE(cache.record_offline_clock("nobody", 9999).ok());
  // 401 is later than the 400 on record, so a write is tried and its error comes back.
  EXPECT_FALSE(cache.record_offline_clock("u1", 401).ok());
  store.fail_writes(std::nullopt);
  // Memory has moved to the later time although the write failed.
  EXPECT_EQ(cache.cached_session_for("u1")->last_seen_at, 401u);
}

TEST(ProfileFromIdToken, PaddingAndAlphabets) {
  // {"email":"a@b.c","name":"N"} needs padding; {"username":">>>??"} uses "+" and "/" in
  // standard base64.
  const std::string payload = base64url_encode(as_bytes(R"({"email":"a@b.c","name":"N"})"), false);
  // The payload has to be read without padding, with it, and with no signature part behind it.
  for (const std::string& token : {"h." + payload + ".s", "h." + payload + "==.s", "h." + payload}) {
    auto p = profile_from_id_token(token);
    ASSERT_TRUE(p.has_value()) << token;
    EXPECT_EQ(p->email, "a@b.c");
    EXPECT_EQ(p->name, "N");
    // Without a username the part of the email before "@" is taken; the next token has a username,
    // which is used as it is.
    EXPECT_EQ(p->pseudo, "a");
  }
  auto standard = profile_from_id_token("h." + base64_encode(as_bytes(R"({"username":">>>??"})")) + ".s");
  ASSERT_TRUE(standard.has_value());
  EXPECT_EQ(standard->pseudo, ">>>\?\?");
  // Without a dot there is no payload to read, and one that is not base64 gives no profile either.
  EXPECT_FALSE(profile_from_id_token("no-dot").has_value());
  EXPECT_FALSE(profile_from_id_token("h.!!!.s").has_value());
}

}  // namespace
}  // namespace pq::auth
