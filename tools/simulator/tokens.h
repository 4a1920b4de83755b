#pragma once
// Tokens of the simulated identity service and research platform. Access and
// master tokens expire after a fixed time; a refresh token is valid until it
// is used, when it is replaced together with a new access token. An access
// token stays valid until it expires even after a refresh, as bearer tokens
// of real services do, so requests already under way on other threads are
// not refused. Thread-safe.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kalvora::simulator {

using SteadyTime = std::chrono::steady_clock::time_point;
using NowFunction = std::function<SteadyTime()>;

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

class TokenService {
 public:
  explicit TokenService(std::chrono::seconds ttl, NowFunction now = std::chrono::steady_clock::now);

  // The identity service's token, good only for obtaining a pair.
  std::string issue_master(const std::string& user_id);
  // The user id that an unexpired master token was issued to.
  std::optional<std::string> master_user(std::string_view token) const;

  TokenPair issue_pair(const std::string& user_id);
  bool access_valid(std::string_view token) const;

  // Answers a new pair when `refresh_token` is current and `access_token` was
  // issued to the same user (expired or not); the old refresh token is then
  // no longer current.
  std::optional<TokenPair> refresh(std::string_view access_token, std::string_view refresh_token);

 private:
  enum class Kind { kMaster, kAccess, kRefresh };
  struct Entry {
    Kind kind;
    std::string user_id;
    SteadyTime expires;  // unused for refresh tokens
  };

  std::string _new_token_locked(Kind kind, const std::string& user_id);
  TokenPair _issue_pair_locked(const std::string& user_id);

  std::chrono::seconds ttl_;
  NowFunction now_;
  mutable std::shared_mutex _tokens_lock;
  std::unordered_map<std::string, Entry> tokens_;
};

}  // namespace kalvora::simulator
