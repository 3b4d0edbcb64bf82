// The per-launch token registry and lobby join codes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk_server/join_code.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::sdk_server {
namespace {

bool is_lower_hex_64(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(SdkTokens, TwoTokensForOneGameAreDifferentAndBothAccepted) {
  const std::string game = "tokens-two";
  std::string a = issue_sdk_token(game).value();
  std::string b = issue_sdk_token(game).value();
  EXPECT_TRUE(is_lower_hex_64(a)) << a;
  EXPECT_TRUE(is_lower_hex_64(b)) << b;
  EXPECT_NE(a, b);
  EXPECT_EQ(game_for_sdk_token(a), game);
  EXPECT_EQ(game_for_sdk_token(b), game);
  // The upper-case form is another text, so another digest.
  std::string upper = a;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(game_for_sdk_token(upper), std::nullopt);
  revoke_sdk_token(a);
  revoke_sdk_token(b);
}

TEST(SdkTokens, NinthIssueDropsOnlyTheOldestOfThatGame) {
  const std::string game = "tokens-nine";
  const std::string other = "tokens-nine-other";
  std::string other_token = issue_sdk_token(other).value();
  std::vector<std::string> tokens;
  for (int i = 0; i < 9; ++i) tokens.push_back(issue_sdk_token(game).value());
  EXPECT_EQ(game_for_sdk_token(tokens[0]), std::nullopt);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(game_for_sdk_token(tokens[i]), game) << i;
  EXPECT_EQ(game_for_sdk_token(other_token), other);
  // A tenth pushes out the second.
  tokens.push_back(issue_sdk_token(game).value());
  EXPECT_EQ(game_for_sdk_token(tokens[1]), std::nullopt);
  EXPECT_EQ(game_for_sdk_token(tokens[2]), game);
  for (const auto& t : tokens) revoke_sdk_token(t);
  revoke_sdk_token(other_token);
}

TEST(SdkTokens, RevokeTwiceOrUnknownChangesNothing) {
  std::string a = issue_sdk_token("tokens-revoke").value();
  std::string b = issue_sdk_token("tokens-revoke").value();
  revoke_sdk_token(a);
  revoke_sdk_token(a);
  revoke_sdk_token(std::string(64, '0'));
  revoke_sdk_token("");
  EXPECT_EQ(game_for_sdk_token(a), std::nullopt);
  EXPECT_EQ(game_for_sdk_token(b), "tokens-revoke");
  revoke_sdk_token(b);
}

TEST(SdkTokens, IssueLookupAndRevokeFromManyThreads) {
  constexpr int kThreads = 8, kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      const std::string game = "tokens-threads-" + std::to_string(t);
      std::vector<std::string> live;  // this game's registered tokens, oldest first
      for (int i = 0; i < kRounds; ++i) {
        std::string token = issue_sdk_token(game).value();
        if (game_for_sdk_token(token) != game) ++wrong;
        live.push_back(token);
        if (live.size() > 8) {
          if (game_for_sdk_token(live.front()).has_value()) ++wrong;
          live.erase(live.begin());
        }
        for (const auto& t : live)
          if (game_for_sdk_token(t) != game) ++wrong;
        if (i % 3 == 0) {
          revoke_sdk_token(token);
          live.pop_back();
          if (game_for_sdk_token(token).has_value()) ++wrong;
        }
      }
      for (const auto& t : live) revoke_sdk_token(t);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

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
