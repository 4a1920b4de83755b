/*
 * Guards the token pair, the client registry and the thread positions with a mutex each, so work
 * on one does not block the others. Clients and positions are looked up by the calling thread's
 * id, which means a thread can reach or clear only its own client.
 */
#include "platform_client/session.h"

#include <algorithm>

namespace kalvora::platform_client {

Session::Session(foundations::Settings settings, TransportFactory transport_factory,
                 console::Console& console, foundations::Clock& clock)
    : settings_(std::move(settings)),
      transport_factory_(std::move(transport_factory)),
      console_(console),
      clock_(clock),
      tokens_(std::make_shared<const TokenPair>()) {}

// The pair is built before locking, so the lock covers just the pointer swap. Readers holding the
// old pair keep it alive.
void Session::set_tokens(TokenPair tokens) {
  auto pair = std::make_shared<const TokenPair>(std::move(tokens));
  std::lock_guard lock(_tokens_lock);
  tokens_ = std::move(pair);
}

HttpTransport& Session::get_http_client() {
  std::lock_guard lock(_clients_lock);
  auto& client = clients_[std::this_thread::get_id()];
  // If the factory throws, the empty entry stays and the next call tries again.
  if (client == nullptr) client = transport_factory_();
  return *client;
}

void Session::clear_http_client() {
  std::unique_ptr<HttpTransport> closing;
  std::lock_guard lock(_clients_lock);
  auto it = clients_.find(std::this_thread::get_id());
  if (it == clients_.end()) return;
  closing = std::move(it->second);
  clients_.erase(it);
  // `closing` is destroyed after the lock is released (it was declared
  // first), so a slow close never holds up another thread's registry access.
}

int Session::get_thread_position() {
  std::lock_guard lock(_threads_list_lock);
  const auto id = std::this_thread::get_id();
  auto it = std::find(threads_list_.begin(), threads_list_.end(), id);
  if (it == threads_list_.end()) {
    threads_list_.push_back(id);
    return static_cast<int>(threads_list_.size()) - 1;
  }
  return static_cast<int>(it - threads_list_.begin());
}

}  // namespace kalvora::platform_client
