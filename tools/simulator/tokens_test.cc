#include "simulator/tokens.h"

#include <gtest/gtest.h>

namespace kalvora::simulator {
namespace {

using namespace std::chrono_literals;

class TokenServiceTest : public ::testing::Test {
 protected:
  SteadyTime now_{};
  TokenService tokens_{30s, [this] { return now_; }};
};

TEST_F(TokenServiceTest, AccessTokenExpiresAfterItsLifetime) {
  TokenPair pair = tokens_.issue_pair("user-1");
  EXPECT_TRUE(tokens_.access_valid(pair.access_token));
  now_ += 29s;
  EXPECT_TRUE(tokens_.access_valid(pair.access_token));
  now_ += 1s;
  EXPECT_FALSE(tokens_.access_valid(pair.access_token));
}

TEST_F(TokenServiceTest, TokensAreRandomAndOfTheirOwnKind) {
  TokenPair a = tokens_.issue_pair("user-1");
  TokenPair b = tokens_.issue_pair("user-1");
  std::string master = tokens_.issue_master("user-1");
  EXPECT_NE(a.access_token, b.access_token);
  EXPECT_EQ(a.access_token.size(), 64u);
  EXPECT_FALSE(tokens_.access_valid(a.refresh_token));
  EXPECT_FALSE(tokens_.access_valid(master));
  EXPECT_FALSE(tokens_.master_user(a.access_token));
  EXPECT_EQ(tokens_.master_user(master), "user-1");
  EXPECT_FALSE(tokens_.access_valid("unknown"));
}

TEST_F(TokenServiceTest, RefreshRotatesThePairAndAcceptsAnExpiredAccessToken) {
  TokenPair first = tokens_.issue_pair("user-1");
  now_ += 45s;
  ASSERT_FALSE(tokens_.access_valid(first.access_token));

  auto second = tokens_.refresh(first.access_token, first.refresh_token);
  ASSERT_TRUE(second);
  EXPECT_TRUE(tokens_.access_valid(second->access_token));
  EXPECT_NE(second->refresh_token, first.refresh_token);
  // The old refresh token is spent; the new one works once more.
  EXPECT_FALSE(tokens_.refresh(second->access_token, first.refresh_token));
  EXPECT_TRUE(tokens_.refresh(second->access_token, second->refresh_token));
}

TEST_F(TokenServiceTest, AnAccessTokenOutlivesTheRefreshThatReplacedIt) {
  TokenPair first = tokens_.issue_pair("user-1");
  ASSERT_TRUE(tokens_.refresh(first.access_token, first.refresh_token));
  EXPECT_TRUE(tokens_.access_valid(first.access_token));
}

TEST_F(TokenServiceTest, RefreshRefusesTokensOfAnotherUserOrKind) {
  TokenPair mine = tokens_.issue_pair("user-1");
  TokenPair theirs = tokens_.issue_pair("user-2");
  EXPECT_FALSE(tokens_.refresh(theirs.access_token, mine.refresh_token));
  EXPECT_FALSE(tokens_.refresh(mine.refresh_token, mine.refresh_token));
  EXPECT_FALSE(tokens_.refresh("unknown", mine.refresh_token));
  EXPECT_TRUE(tokens_.refresh(mine.access_token, mine.refresh_token));
}

TEST_F(TokenServiceTest, MasterTokenExpiresToo) {
  std::string master = tokens_.issue_master("user-1");
  now_ += 30s;
  EXPECT_FALSE(tokens_.master_user(master));
}

}  // namespace
}  // namespace kalvora::simulator
