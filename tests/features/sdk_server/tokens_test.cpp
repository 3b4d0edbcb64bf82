// The per-launch token registry and lobby join codes.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk_server/join_code.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::sdk_server {
namespace {

// Exercises the token registry and the join-code normaliser. The registry maps each issued token
// to its game, may tie it to one user, and keeps at most eight tokens per game, dropping the
// oldest. The tests use a registry of their own and follow tokens through issue, lookup and
// revoke, the last one from several threads at once.
bool is_lower_hex_64(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(SdkTokens, TwoTokensForOneGameAreDifferentAndBothAccepted) {
  SdkTokenRegistry registry;
  const std::string game = "tokens-two";
  std::string a = registry.issue(game).value();
  std::string b = registry.issue(game).value();
  EXPECT_TRUE(is_lower_hex_64(a)) << a;
  EXPECT_TRUE(is_lower_hex_64(b)) << b;
  EXPECT_NE(a, b);
  EXPECT_EQ(registry.game_for(a), game);
  EXPECT_EQ(registry.game_for(b), game);
  // The upper-case form is another text, so another digest.
  std::string upper = a;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(registry.game_for(upper), std::nullopt);
  registry.revoke(a);
  registry.revoke(b);
}

// The lookup without a user ignores whom the token belongs to. With a user argument, nullopt means
// nobody is signed in, and then only a token issued without a user is accepted. User ids are
// compared case-sensitively.
TEST(SdkTokens, ATokenServesOnlyTheUserItWasIssuedFor) {
  SdkTokenRegistry registry;
  const std::string ada_token = registry.issue("g", std::string("ada")).value();
  const std::string anyone_token = registry.issue("g").value();
  struct Case {
    std::optional<std::string> signed_in;
    bool ada_game_taken;
  };
  const std::vector<Case> cases = {
      {std::string("ada"), true},  {std::string("grace"), false}, {std::nullopt, false},
      {std::string("Ada"), false}, {std::string("ada"), true},  // back again: the same token is taken
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signed_in.value_or("(nobody)"));
    EXPECT_EQ(registry.game_for(ada_token, c.signed_in).has_value(), c.ada_game_taken);
    EXPECT_EQ(registry.game_for(anyone_token, c.signed_in), std::optional<std::string>("g"));
    // The token stays registered whoever is signed in.
    EXPECT_EQ(registry.game_for(ada_token), std::optional<std::string>("g"));
  }
}

TEST(SdkTokens, NinthIssueDropsOnlyTheOldestOfThatGame) {
  SdkTokenRegistry registry;
  const std::string game = "tokens-nine";
  const std::string other = "tokens-nine-other";
  std::string other_token = registry.issue(other).value();
  std::vector<std::string> tokens;
  // Nine issues against a limit of eight: tokens[0] is dropped, tokens[1] to tokens[8] remain. The
  // other game's token does not count towards the limit.
  for (int i = 0; i < 9; ++i) tokens.push_back(registry.issue(game).value());
  EXPECT_EQ(registry.game_for(tokens[0]), std::nullopt);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(registry.game_for(tokens[i]), game) << i;
  EXPECT_EQ(registry.game_for(other_token), other);
  // A tenth pushes out the second.
  tokens.push_back(registry.issue(game).value());
  EXPECT_EQ(registry.game_for(tokens[1]), std::nullopt);
  EXPECT_EQ(registry.game_for(tokens[2]), game);
  for (const auto& t : tokens) registry.revoke(t);
  registry.revoke(other_token);
}

TEST(SdkTokens, RevokeTwiceOrUnknownChangesNothing) {
  SdkTokenRegistry registry;
  std::string a = registry.issue("tokens-revoke").value();
  std::string b = registry.issue("tokens-revoke").value();
  // Repeating the revoke must not take away b, the other token of the same game.
  registry.revoke(a);
  registry.revoke(a);
  registry.revoke(std::string(64, '0'));
  registry.revoke("");
  EXPECT_EQ(registry.game_for(a), std::nullopt);
  EXPECT_EQ(registry.game_for(b), "tokens-revoke");
  registry.revoke(b);
}

TEST(SdkTokens, IssueLookupAndRevokeFromManyThreads) {
  SdkTokenRegistry registry;
  constexpr int kThreads = 8, kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread uses its own game, so the limit of eight is filled by that thread alone and the
    // expected results do not depend on scheduling.
    threads.emplace_back([t, &wrong, &registry] {
      const std::string game = "tokens-threads-" + std::to_string(t);
      std::vector<std::string> live;  // this game's registered tokens, oldest first
      for (int i = 0; i < kRounds; ++i) {
        std::string token = registry.issue(game).value();
        if (registry.game_for(token) != game) ++wrong;
        live.push_back(token);
        // The registry drops the oldest while issuing the ninth, so the front must already be
        // unknown. With the revokes below this first happens at i = 12.
        if (live.size() > 8) {
          if (registry.game_for(live.front()).has_value()) ++wrong;
          live.erase(live.begin());
        }
        for (const auto& t : live)
          if (registry.game_for(t) != game) ++wrong;
        // Revokes the token just issued, which is the last in live, so pop_back keeps the list in
        // step with the registry.
        if (i % 3 == 0) {
          registry.revoke(token);
          live.pop_back();
          if (registry.game_for(token).has_value()) ++wrong;
        }
      }
      for (const auto& t : live) registry.revoke(t);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Blanks are trimmed at the ends only, then letters are upper-cased and checked, so "abcdeo" fails
// on its O. I, O, 0 and 1 are not in the alphabet. The rows with C3 A9 have six characters but
// seven bytes.
TEST(JoinCodes, Normalize) {
  struct Case {
    std::string text;
    std::optional<std::string> code;
  } cases[] = {
      {"  ab2c9z \t", "AB2C9Z"},
      {"\xE2\x80\x83HJKMNP\xC2\xA0", "HJKMNP"},  // Unicode blanks around
      {"ABCDEF", "ABCDEF"},
      {"ABCDE1", std::nullopt},
      {"ABCDE0", std::nullopt},
      {"ABCDEI", std::nullopt},
      {"ABCDEO", std::nullopt},
      {"abcdeo", std::nullopt},
      {"ABCDE", std::nullopt},
      {"ABCDEFG", std::nullopt},
      {"ABC DEF", std::nullopt},
      {"ABC\xC3\xA9"
       "EF",
       std::nullopt},  // a non-ASCII letter
      {"abcde\xC3\xA9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_join_code(c.text), c.code) << c.text;
}

}  // namespace
}  // namespace pq::sdk_server
