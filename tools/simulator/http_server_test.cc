// The server over real loopback connections: what only the HTTP layer does
// (ports, cut connections, garbage bodies, the request log, many
// connections at once, stopping).

#include "simulator/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace kalvora::simulator {
namespace {

using namespace std::chrono_literals;

// Sent as clientId when sign_in() trades the first token for the pair.
constexpr char CLIENT_ID[] = "2f1e0d9c-8b7a-4654-9382-716a5b4c3d2e";
// Must match the user in small_study.json; the log test also searches the log for it.
constexpr char PASSWORD[] = "kalvora";

// Removes its file at scope end.
struct TemporaryFile {
  // Only a reference, so the path has to be declared before this object and outlive it.
  const std::filesystem::path& path;
  ~TemporaryFile() {
    // The overload with an error code does not throw, which matters in a destructor; a file that
    // is already gone is no error either.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// A complete simulator on a thread of its own for the length of a scope. The server refers to the
// platform, the fault injector and the log, so it is declared after them and destroyed before
// them.
class RunningServer {
 public:
  explicit RunningServer(FaultOptions faults = {}, ServerOptions options = {})
      : fixture_(load_fixture(KALVORA_TESTDATA_DIR "/small_study.json")),
        tokens_(60s),
        platform_(fixture_, tokens_),
        faults_(faults),
        log_path_(std::filesystem::temp_directory_path() /
                  ("simulator_log_" + std::to_string(::getpid()) + "_" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".jsonl")),
        log_(log_path_.string()),
        server_(platform_, faults_, &log_, options) {
    // Binding happens on the calling thread, so the port is known and clients can connect as soon
    // as the constructor returns, even if run() has not yet begun to accept. The process id and
    // object address in the log's name keep parallel servers apart.
    port_ = server_.bind();
    thread_ = std::thread([this] { server_.run(); });
  }
  // The log file is removed by `log_file_`, after `log_` has closed it:
  // Windows does not delete a file that is still open.
  ~RunningServer() { stop(); }

  void stop() {
    // Makes a second call harmless, as when a test stops the server and the destructor then does
    // so again.
    if (!thread_.joinable()) return;
    server_.stop();
    // run() returns only after the library has shut down its worker pool, so the flush below
    // covers the entries of all handled requests.
    thread_.join();
    log_.flush();
  }

  // Closing after every request gives each one a new connection and frees its worker at once,
  // instead of leaving the worker waiting on an idle connection.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(5, 0);
    c.set_default_headers({{"Connection", "close"}});
    return c;
  }

  // Signs in over HTTP and answers the access token.
  std::string sign_in() const {
    // Takes two requests: the login yields a first token, which is then exchanged for the pair
    // whose access token is returned. Tests that count log lines must allow for both.
    auto c = client();
    auto login = c.Post("/api/auth/brantel-pro/login",
                        R"({"username":"datamanager","password":")" + std::string(PASSWORD) + "\"}",
                        "application/json");
    EXPECT_TRUE(login && login->status == 200);
    auto master = Json::parse(login->body);
    httplib::Headers bearer = {{"Authorization", "Bearer " + master["access_token"].get<std::string>()}};
    Json body = {{"userId", master["userId"]}, {"clientId", CLIENT_ID}, {"userAgent", "test"}};
    auto pair = c.Post("/api/auth/config-token", bearer, body.dump(), "application/json");
    EXPECT_TRUE(pair && pair->status == 200);
    return Json::parse(pair->body)["access_token"];
  }

  std::vector<std::string> log_lines() {
    // The file is read back through a separate stream, which sees only what has left the log's own
    // buffer.
    log_.flush();
    std::ifstream in(log_path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  int port() const { return port_; }

 private:
  Fixture fixture_;
  TokenService tokens_;
  Platform platform_;
  FaultInjector faults_;
  std::filesystem::path log_path_;
  TemporaryFile log_file_{log_path_};  // destroyed after `log_`
  RequestLog log_;
  SimulatorServer server_;
  int port_ = 0;
  std::thread thread_;
};

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

TEST(SimulatorServer, ServesTheServicesOnAFreeLoopbackPort) {
  RunningServer server;
  EXPECT_GT(server.port(), 0);
  std::string token = server.sign_in();
  auto c = server.client();
  auto organizations = c.Get("/api/inclusions/getAllOrganizations", bearer(token));
  ASSERT_TRUE(organizations);
  EXPECT_EQ(organizations->status, 200);
  EXPECT_EQ(organizations->get_header_value("Content-Type"), "application/json; charset=utf-8");
  // The accented name shows that UTF-8 text survives the trip from the fixture to the client.
  EXPECT_EQ(Json::parse(organizations->body)[2]["name"], "Hôpital Édouard-Herriot");

  // The tube id is "TB 2024/00003". Its slash has to stay encoded until the path has been split,
  // or the id would fall into two segments.
  auto lab = c.Get("/api/requests/by-tube-id/TB%202024%2F00003?isAdmin=true&organization=undefined",
                   bearer(token));
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->status, 200);
  // The same request as above but without a token, so the 401 comes from the missing header alone.
  EXPECT_EQ(c.Get("/api/inclusions/getAllOrganizations")->status, 401);
}

TEST(SimulatorServer, InjectsEachFaultKindAndLetsTheNextAttemptThrough) {
  struct Case {
    const char* name;
    // A pointer to the one rate that the case raises to 1; the others keep their defaults.
    double FaultOptions::*rate;
    std::function<void(const httplib::Result&)> check_fault;
  };
  // A failed or garbage answer still arrives as a complete response. A cut one ends before its
  // announced length, so the client reports an error and the result is empty.
  const Case cases[] = {
      {"fail", &FaultOptions::fail_rate,
       [](const httplib::Result& r) { ASSERT_TRUE(r); EXPECT_EQ(r->status, 503); }},
      {"garbage", &FaultOptions::garbage_rate,
       [](const httplib::Result& r) {
         ASSERT_TRUE(r);
         EXPECT_EQ(r->status, 200);
         EXPECT_TRUE(Json::parse(r->body, nullptr, false).is_discarded());
       }},
      {"cut", &FaultOptions::cut_rate, [](const httplib::Result& r) { EXPECT_FALSE(r); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultOptions faults;
    faults.*(c.rate) = 1;
    // With a rate of 1 every draw is a fault, so only this limit lets the second attempt through.
    // The retry has to repeat method, target and body exactly, since these identify the request.
    faults.max_consecutive = 1;
    RunningServer server(faults);
    std::string token = server.sign_in();  // sign-in is spared
    auto client = server.client();
    c.check_fault(client.Get("/api/inclusions/getAllOrganizations", bearer(token)));
    auto retry = client.Get("/api/inclusions/getAllOrganizations", bearer(token));
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->status, 200);
  }
}

TEST(SimulatorServer, LogsOneLinePerRequestWithoutSecrets) {
  RunningServer server;
  std::string token = server.sign_in();
  auto c = server.client();
  c.Post("/api/inclusions/search?limit=1000&page=1", bearer(token),
         R"({"protocolId":"3c7bcb4d-91ed-4e9f-b93f-99d8447a276e","center":"x","keywords":""})",
         "application/json");
  std::vector<std::string> lines = server.log_lines();
  // Two lines from signing in and one from the search.
  ASSERT_EQ(lines.size(), 3u);
  Json search = Json::parse(lines[2]);
  EXPECT_EQ(search["method"], "POST");
  EXPECT_EQ(search["path"], "/api/inclusions/search");
  EXPECT_EQ(search["status"], 200);
  EXPECT_EQ(search["fault"], "none");
  // 19 characters of date and time, 4 for the point and milliseconds, and 1 for the Z make 24.
  EXPECT_EQ(search["time"].get<std::string>().size(), 24u);  // 2024-05-17T09:14:03.123Z
  // The login body carried the password and the search header the token, so both have passed
  // through the server by now.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(token), std::string::npos);
    EXPECT_EQ(line.find(PASSWORD), std::string::npos);
  }
}

TEST(SimulatorServer, LogsThePatientThatARequestNames) {
  RunningServer server;
  std::string token = server.sign_in();
  auto c = server.client();
  c.Post("/api/records/byPatient", bearer(token),
         R"({"center":"x","patientId":"p-nim-1","mode":"exchange","state":"ongoing",)"
         R"("includeVexoParcour":true,"sourceClient":"x"})",
         "application/json");
  c.Post("/api/surveys/filter/with-answers", bearer(token),
         R"({"context":"clinic","subject":"p-nim-2"})", "application/json");
  c.Post("/api/visits/visits/search", bearer(token), R"({"visitOrder":2,"keywords":"KV-LYO-0001"})",
         "application/json");
  c.Post("/api/records/byPatient", bearer(token), "not json", "application/json");
  std::vector<std::string> lines = server.log_lines();
  // Two sign-in requests, then the four posts above in the order they were sent.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_FALSE(Json::parse(lines[1]).contains("subject"));  // config-token
  EXPECT_EQ(Json::parse(lines[2])["subject"], "p-nim-1");
  EXPECT_EQ(Json::parse(lines[3])["subject"], "p-nim-2");
  EXPECT_EQ(Json::parse(lines[4])["subject"], "KV-LYO-0001");
  // A body that cannot be parsed still gets its line, only without a subject.
  EXPECT_FALSE(Json::parse(lines[5]).contains("subject"));
}

TEST(SimulatorServer, AnswersEightyClientsAtOnce) {
  RunningServer server;
  std::string token = server.sign_in();
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 80; ++i) {
    clients.emplace_back([&] {
      auto c = server.client();
      for (int j = 0; j < 5; ++j) {
        auto r = c.Post("/api/visits/visits/search", bearer(token),
                        R"({"visitOrder":2,"keywords":"KV-LYO-0001"})", "application/json");
        // Adds 1 for a 200 and 0 otherwise; a failed connection gives an empty result, which is
        // tested before its status is read.
        ok += r && r->status == 200;
      }
    });
  }
  for (auto& t : clients) t.join();
  // 80 clients with 5 requests each, every request on a new connection.
  EXPECT_EQ(ok.load(), 400);
}

TEST(SimulatorServer, StopsPromptlyEvenWhileHoldingATimedOutAnswer) {
  FaultOptions faults;
  faults.timeout_rate = 1;
  ServerOptions options;
  options.delay_seconds = 60;
  RunningServer server(faults, options);
  std::string token = server.sign_in();
  std::thread held([&] {
    auto c = server.client();
    c.set_read_timeout(10, 0);
    c.Get("/api/inclusions/getAllOrganizations", bearer(token));
  });
  // Gives the request time to reach the server and enter its 60-second hold before the stop.
  std::this_thread::sleep_for(200ms);
  auto started = std::chrono::steady_clock::now();
  server.stop();
  held.join();
  // The hold would last 60 seconds and the client gives up after 10, so finishing within 5 is
  // possible only if stop() wakes the held request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace kalvora::simulator
