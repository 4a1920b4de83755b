/*
 * Runs the libcurl transport against real HTTP and TLS servers on the loopback address, so that
 * what goes over the wire is checked rather than assumed. A test registers its handlers on a
 * LoopbackServer, sends to an address from url(), and then compares the response with what the
 * handler recorded. The handlers run on the server's side, not on the test's thread, and share the
 * test's local variables by reference. The certificate tests go through one helper, fed either by
 * a server in the process or by one named in the environment.
 */
#include "platform_client/curl_transport.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "foundations/errors.h"
#include "platform_client/http_client.h"
#include "platform_client/test_support.h"

namespace kalvora::platform_client {
namespace {

using std::chrono::milliseconds;
using testing::HasSubstr;

// A loopback server on a free port, listening on its own thread.
template <class Server = httplib::Server>
class LoopbackServer {
 public:
  // The arguments go straight to the server's constructor, which is how the TLS variant gets its
  // certificate and key paths. The constructor returns only once the server reports that it is
  // running, so a test may send at once.
  template <class... Args>
  explicit LoopbackServer(Args&&... args) : server(std::forward<Args>(args)...) {
    // A proxy from the environment must not take loopback requests away.
#ifdef _WIN32
    _putenv_s("no_proxy", "127.0.0.1");
#else
    // The final 1 overwrites a no_proxy value already in the environment, and the setting stays
    // for the rest of the process.
    setenv("no_proxy", "127.0.0.1", 1);
#endif
    // Binding comes before the thread starts: the port is then fixed, and url() can read port_
    // without any locking.
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~LoopbackServer() { stop(); }
  // May be called more than once. After the join the thread is no longer joinable, so the
  // destructor does nothing when a test has already stopped the server.
  void stop() {
    if (thread_.joinable()) {
      server.stop();
      thread_.join();
    }
  }
  std::string url(std::string_view path) const {
    const char* scheme = std::is_same_v<Server, httplib::Server> ? "http" : "https";
    return fmt::format("{}://127.0.0.1:{}{}", scheme, port_, path);
  }

  Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

HttpRequest request_to(std::string url, std::string method = "GET", std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  request.timeout = milliseconds(5000);
  return request;
}

TEST(CurlTransport, SendsTheRequestAndClosesTheConnection) {
  LoopbackServer<> loopback;
  httplib::Request seen;
  loopback.server.Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
    seen = request;
    response.status = 201;
    response.set_content(R"({"ok":true})", "application/json");
  });

  auto transport = make_curl_transport();
  HttpRequest request = request_to(loopback.url("/echo?limit=1000&page=1"), "POST", R"({"a":1})");
  request.headers = {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}};
  HttpResponse response = transport->send(request);

  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"({"ok":true})");
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.get_param_value("limit"), "1000");
  EXPECT_EQ(seen.get_header_value("Connection"), "close");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.version, "HTTP/1.1");

  // The same client serves the next request, a GET without the old body.
  loopback.server.Get("/plain", [&](const httplib::Request& r, httplib::Response& response) {
    seen = r;
    response.set_content("[]", "application/json");
  });
  // This request has no headers of its own, so the checks below would catch a body, method or
  // Authorization header left on the reused handle by the POST.
  EXPECT_EQ(transport->send(request_to(loopback.url("/plain"))).body, "[]");
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.body, "");
  EXPECT_FALSE(seen.has_header("Authorization"));
}

TEST(CurlTransport, ARedirectIsAStatusFailure) {
  LoopbackServer<> loopback;
  int target_hits = 0;
  loopback.server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/target");
  });
  loopback.server.Get("/target", [&](const httplib::Request&, httplib::Response& response) {
    ++target_hits;
    response.set_content("{}", "application/json");
  });
  foundations::FakeClock clock;
  console::FakeTerminal terminal;
  console::Console console(terminal, clock);
  // The empty string means no extra roots. Going through a Session makes send_checked turn the
  // returned 302 into a StatusFailure.
  Session session(test_settings(), make_curl_transport_factory(""), console, clock);

  try {
    send_checked(session, request_to(loopback.url("/moved")));
    FAIL() << "no failure";
  } catch (const StatusFailure& failure) {
    EXPECT_EQ(failure.status(), 302);
    EXPECT_EQ(failure.url(), loopback.url("/moved"));
  }
  // The status alone would not prove that the target was left alone; the counter does.
  EXPECT_EQ(target_hits, 0);
}

TEST(CurlTransport, ARefusedConnectionIsATransportFailure) {
  LoopbackServer<> loopback;
  const std::string url = loopback.url("/gone");
  // Stopping the server after the address is built leaves a port on which it no longer listens, so
  // the connection is refused.
  loopback.stop();
  auto transport = make_curl_transport();
  try {
    transport->send(request_to(url));
    FAIL() << "no failure";
  } catch (const TransportFailure& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("127.0.0.1"));
  }
}

TEST(CurlTransport, EachRequestHasItsOwnTimeout) {
  LoopbackServer<> loopback;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  loopback.server.Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex);
    // The wait ends on release or after 5 seconds, far beyond the client's 200 ms, so the time-out
    // comes first and the handler still cannot hang for ever.
    released.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
    response.set_content("{}", "application/json");
  });

  HttpRequest request = request_to(loopback.url("/slow"));
  request.timeout = milliseconds(200);
  EXPECT_THROW(make_curl_transport()->send(request), TransportFailure);
  {
    // The flag changes under the mutex, so the handler cannot test it, miss the notification and
    // then go to sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
}

// The failure must mention a certificate; a refused connection is a TransportFailure too and would
// otherwise pass for a refusal of trust.
void expect_refused_as_untrusted(const std::string& url, const std::string& ca_bundle) {
  SCOPED_TRACE("CA_BUNDLE=" + ca_bundle);
  try {
    make_curl_transport_factory(ca_bundle)()->send(request_to(url));
    FAIL() << "an unknown certificate was trusted";
  } catch (const TransportFailure& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("certificate"));
  }
}

// Wine's Schannel accepts any server certificate when no roots are given;
// Windows checks it against the certificate store.
bool schannel_checks_the_store() {
#ifdef _WIN32
  // Wine's ntdll exports wine_get_version and the one of Windows does not, so a null result means
  // real Windows.
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr;
#else
  return true;
#endif
}

// A server whose root is unknown is refused, also when CA_BUNDLE holds
// other roots; it is trusted once its root comes in the CA_BUNDLE file.
void expect_only_known_roots_trusted(const std::string& url) {
  const std::string testdata = KALVORA_TESTDATA_DIR;
  // Only the case without a bundle depends on the store, so the other two checks run under Wine as
  // well.
  if (schannel_checks_the_store()) expect_refused_as_untrusted(url, "");
  expect_refused_as_untrusted(url, testdata + "/other_root_cert.pem");
  // The bundle is the very certificate that the server presents, so it acts as its own root here.
  EXPECT_EQ(
      make_curl_transport_factory(testdata + "/loopback_cert.pem")()->send(request_to(url)).status,
      200);
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
TEST(CurlTransport, TrustsOnlyKnownRootsAndThoseOfTheCaBundle) {
  const std::string cert = std::string(KALVORA_TESTDATA_DIR) + "/loopback_cert.pem";
  const std::string key = std::string(KALVORA_TESTDATA_DIR) + "/loopback_key.pem";
  LoopbackServer<httplib::SSLServer> loopback(cert.c_str(), key.c_str());
  loopback.server.Get("/ping", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  expect_only_known_roots_trusted(loopback.url("/ping"));
}
#else
// Without OpenSSL (the Windows build) cpp-httplib has no TLS server, so the
// Windows test run serves the same certificate from outside, answering 200 to
// any GET (scripts/tls_test_server.py).
TEST(CurlTransport, TrustsOnlyKnownRootsAndThoseOfTheCaBundle) {
  const char* url = getenv("KALVORA_TEST_TLS_URL");
  // A variable that is set but empty counts as not set, and the test is skipped rather than
  // failed.
  if (url == nullptr || *url == '\0') {
    GTEST_SKIP() << "no TLS test server: KALVORA_TEST_TLS_URL is not set";
  }
  expect_only_known_roots_trusted(url);
}
#endif

// The factory is never called here: the exception has to come while it is being made, before there
// is any client.
TEST(CurlTransportFactory, RefusesAnUnreadableCaBundle) {
  EXPECT_THROW(make_curl_transport_factory("/nonexistent/extra-roots.pem"),
               foundations::ConfigurationError);
  EXPECT_NO_THROW(make_curl_transport_factory(""));
}

}  // namespace
}  // namespace kalvora::platform_client
