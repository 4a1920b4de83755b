/*
 * Answers HTTP requests on the loopback port through one handler that is registered for five
 * methods and every path. The handler copies the request, waits out the configured latency, may
 * draw a fault, takes its answer from the platform or makes a faulty one, and hands the outcome to
 * the log. It runs on pool threads, which share the platform, the fault injector and the log.
 * bind() has to come before run(), which keeps its thread busy until another thread calls stop();
 * the flag behind _stop_lock then also cuts short the waits of requests in progress.
 */
#include "simulator/http_server.h"

#include <httplib.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "simulator/request_checks.h"
#include "simulator/target.h"

namespace kalvora::simulator {

namespace {

constexpr char JSON_CONTENT_TYPE[] = "application/json; charset=utf-8";

// The library listens with a backlog of 5; eighty client threads opening
// connections at once would overflow it and wait for SYN retransmissions.
class WideBacklogServer : public httplib::Server {
 public:
  // A second listen() on a socket that already listens only replaces its backlog, so this has to
  // follow a successful bind.
  void widen_backlog() { ::listen(svr_sock_.load(), SOMAXCONN); }
};

bool is_auth_endpoint(Endpoint endpoint) {
  return endpoint == Endpoint::kLogin || endpoint == Endpoint::kConfigToken ||
         endpoint == Endpoint::kRefreshToken;
}

// The patient a request names in its body, for the request log; empty for
// other requests and for bodies that do not say.
std::string logged_subject(Endpoint endpoint, const std::string& body) {
  const char* member = endpoint == Endpoint::kRecord         ? "patientId"
                       : endpoint == Endpoint::kSurveys      ? "subject"
                       : endpoint == Endpoint::kSearchVisits ? "keywords"
                                                             : nullptr;
  if (member == nullptr) return {};
  // With exceptions switched off, a body that is not JSON gives a discarded value, which fails the
  // is_object() test below and so counts as naming nobody.
  Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains(member) || !parsed[member].is_string()) return {};
  return parsed[member].get<std::string>();
}

}  // namespace

class SimulatorServer::Impl {
 public:
  Impl(const Platform& platform, FaultInjector& faults, RequestLog* log,
       const ServerOptions& options)
      : platform_(platform), faults_(faults), log_(log), options_(options) {
    int threads = options.threads;
    // The library takes ownership of the pool. The lambda holds its own copy of the count because
    // it runs later, once the loop starts.
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_.set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      handle(req, res);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
  }

  int bind() {
    int port = options_.port;
    if (port == 0) {
      port = server_.bind_to_any_port("127.0.0.1");
      if (port < 0) throw std::runtime_error("cannot bind 127.0.0.1 to a free port");
    } else if (!server_.bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    }
    server_.widen_backlog();
    return port;
  }

  void run() {
    running_ = true;
    // running_ is set before stopping_ is read, while stop() sets stopping_ before it reads
    // running_. So either the loop is skipped here, or stop() sees running_ and waits until the
    // loop can be stopped.
    if (!stopping()) server_.listen_after_bind();
    running_ = false;
  }

  void stop() {
    {
      std::lock_guard lock(_stop_lock);
      stopping_ = true;
    }
    stopped_.notify_all();
    // The library ignores a stop that comes before its accept loop has
    // started, so wait for the loop when run() is on its way into it.
    while (running_ && !server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_.stop();
  }

 private:
  bool stopping() {
    std::lock_guard lock(_stop_lock);
    return stopping_;
  }

  // Waits, but returns at once when the server stops.
  void pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(_stop_lock);
    // The predicate covers spurious wake-ups and a stop that came before the wait began.
    stopped_.wait_for(lock, duration, [this] { return stopping_; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    auto started = std::chrono::steady_clock::now();
    auto wall_time = std::chrono::system_clock::now();
    Request request{req.method, req.target, req.get_header_value("Authorization"),
                    req.get_header_value("Content-Type"), req.body};
    std::string path = split_target(req.target).path;

    if (options_.latency_ms > 0) pause(std::chrono::milliseconds(options_.latency_ms));
    Endpoint endpoint = classify(request.method, path);
    FaultKind fault = FaultKind::kNone;
    if (is_data_endpoint(endpoint) ||
        (faults_.options().include_auth && is_auth_endpoint(endpoint))) {
      // The key leaves out the Authorization header, so a retry with a fresh token still counts as
      // the same request.
      fault = faults_.decide(request.method + " " + request.target + "\n" + request.body);
    }

    Response answer;
    try {
      if (fault == FaultKind::kFail) {
        answer = error_answer(faults_.options().fail_status, "Injected fault");
      } else if (fault == FaultKind::kGarbage) {
        answer = Response{200, std::string(garbage_body()), "text/html"};
      } else {
        // Timeout and cut faults come through here too: they spoil the delivery of a real answer,
        // not its content.
        answer = platform_.handle(request);
      }
    } catch (const std::exception& e) {
      answer = error_answer(500, e.what());
    }
    if (fault == FaultKind::kTimeout) pause(std::chrono::seconds(options_.delay_seconds));

    res.status = answer.status;
    std::string content_type =
        answer.content_type == "application/json" ? JSON_CONTENT_TYPE : answer.content_type;
    if (fault == FaultKind::kCut) {
      // The full length is announced and half the body sent; the failed
      // provider makes the library close the connection.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      // The provider runs after handle() has returned, so it shares ownership of the body. Of a
      // 101-byte body, 101 bytes are announced and 50 written.
      res.set_content_provider(body->size(), content_type,
                               [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(body->data(), body->size() / 2);
                                 return false;
                               });
    } else {
      res.set_content(std::move(answer.body), content_type.c_str());
    }

    if (log_ != nullptr) {
      std::chrono::duration<double, std::milli> elapsed =
          std::chrono::steady_clock::now() - started;
      std::string subject = logged_subject(endpoint, request.body);
      // Written before the library sends the answer, so a client that has its answer can already
      // count on the entry. The elapsed time includes latency and holds, but not the sending.
      log_->write({wall_time, request.method, path, answer.status, fault_name(fault),
                   elapsed.count(), subject});
    }
  }

  const Platform& platform_;
  FaultInjector& faults_;
  RequestLog* log_;
  ServerOptions options_;
  WideBacklogServer server_;
  std::mutex _stop_lock;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::atomic<bool> running_{false};
};

SimulatorServer::SimulatorServer(const Platform& platform, FaultInjector& faults, RequestLog* log,
                                 const ServerOptions& options)
    : impl_(std::make_unique<Impl>(platform, faults, log, options)) {}

SimulatorServer::~SimulatorServer() = default;

int SimulatorServer::bind() { return impl_->bind(); }
void SimulatorServer::run() { impl_->run(); }
void SimulatorServer::stop() { impl_->stop(); }

}  // namespace kalvora::simulator
