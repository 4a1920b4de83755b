#pragma once
// Test helper: a scripted server behind clients that record what they send.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform_client/errors.h"
#include "platform_client/http_transport.h"

namespace kalvora::platform_client {

class FakeServer {
 public:
  // Answers one request; throws TransportFailure to play a request that got
  // no response. Called from the sending thread, without the server's lock.
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  void set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  TransportFactory factory() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++clients_made_;
      return std::make_unique<Client>(*this);
    };
  }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int clients_made() const {
    std::lock_guard lock(mutex_);
    return clients_made_;
  }
  int clients_closed() const {
    std::lock_guard lock(mutex_);
    return clients_closed_;
  }

 private:
  class Client : public HttpTransport {
   public:
    explicit Client(FakeServer& server) : server_(server) {}
    ~Client() override {
      std::lock_guard lock(server_.mutex_);
      ++server_.clients_closed_;
    }
    HttpResponse send(const HttpRequest& request) override {
      Handler handler;
      {
        std::lock_guard lock(server_.mutex_);
        server_.requests_.push_back(request);
        handler = server_.handler_;
      }
      if (!handler) throw TransportFailure("no handler");
      return handler(request);
    }

   private:
    FakeServer& server_;
  };

  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
  int clients_made_ = 0;
  int clients_closed_ = 0;
};

// The value of header `name` in `request`, or "" when absent.
inline std::string header_of(const HttpRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace kalvora::platform_client
