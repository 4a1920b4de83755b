#include "simulator/tokens.h"

#include <random>

namespace kalvora::simulator {

namespace {

// 256 bits from the system's entropy source, so that a token cannot be
// guessed from another one or from the fault seed.
std::string random_token() {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  out.reserve(64);
  for (int i = 0; i < 8; ++i) {
    std::uint32_t word = device();
    for (int j = 0; j < 8; ++j) {
      out.push_back(DIGITS[word & 0xF]);
      word >>= 4;
    }
  }
  return out;
}

}  // namespace

TokenService::TokenService(std::chrono::seconds ttl, NowFunction now)
    : ttl_(ttl), now_(std::move(now)) {}

std::string TokenService::_new_token_locked(Kind kind, const std::string& user_id) {
  std::string token;
  do {
    token = random_token();
  } while (tokens_.count(token) != 0);
  tokens_.emplace(token, Entry{kind, user_id, now_() + ttl_});
  return token;
}

TokenPair TokenService::_issue_pair_locked(const std::string& user_id) {
  TokenPair pair;
  pair.access_token = _new_token_locked(Kind::kAccess, user_id);
  pair.refresh_token = _new_token_locked(Kind::kRefresh, user_id);
  return pair;
}

std::string TokenService::issue_master(const std::string& user_id) {
  std::unique_lock lock(_tokens_lock);
  return _new_token_locked(Kind::kMaster, user_id);
}

std::optional<std::string> TokenService::master_user(std::string_view token) const {
  std::shared_lock lock(_tokens_lock);
  auto it = tokens_.find(std::string(token));
  if (it == tokens_.end() || it->second.kind != Kind::kMaster) return std::nullopt;
  if (now_() >= it->second.expires) return std::nullopt;
  return it->second.user_id;
}

TokenPair TokenService::issue_pair(const std::string& user_id) {
  std::unique_lock lock(_tokens_lock);
  return _issue_pair_locked(user_id);
}

bool TokenService::access_valid(std::string_view token) const {
  std::shared_lock lock(_tokens_lock);
  auto it = tokens_.find(std::string(token));
  return it != tokens_.end() && it->second.kind == Kind::kAccess && now_() < it->second.expires;
}

std::optional<TokenPair> TokenService::refresh(std::string_view access_token,
                                               std::string_view refresh_token) {
  std::unique_lock lock(_tokens_lock);
  auto access = tokens_.find(std::string(access_token));
  auto refresh = tokens_.find(std::string(refresh_token));
  if (access == tokens_.end() || access->second.kind != Kind::kAccess) return std::nullopt;
  if (refresh == tokens_.end() || refresh->second.kind != Kind::kRefresh) return std::nullopt;
  if (access->second.user_id != refresh->second.user_id) return std::nullopt;
  std::string user_id = refresh->second.user_id;
  tokens_.erase(refresh);
  return _issue_pair_locked(user_id);
}

}  // namespace kalvora::simulator
