#pragma once
// Test helper: a session on a fake server, a fake terminal, virtual time and
// a captured log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fake_terminal.h"
#include "foundations/fake_clock.h"
#include "foundations/log_capture.h"
#include "platform_client/fake_transport.h"
#include "platform_client/session.h"

namespace kalvora::platform_client {

inline foundations::Settings test_settings() {
  foundations::Settings settings;
  settings.iam_url = "https://iam.test";
  settings.rc_url = "https://rc.test";
  settings.gdd_url = "https://gdd.test";
  settings.rc_app_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  return settings;
}

inline HttpResponse answer(long status, std::string body = "{}") {
  return {status, std::move(body)};
}

class ClientTest : public testing::Test {
 protected:
  explicit ClientTest(foundations::Settings settings = test_settings())
      : session(std::move(settings), server.factory(), console, clock) {
    session.set_tokens({"access-1", "refresh-1"});
  }

  // The console's lines (the fake terminal is not a terminal: plain text).
  std::vector<std::string> printed() const {
    std::vector<std::string> lines;
    std::istringstream in(terminal.output());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  foundations::LogCapture log;
  FakeServer server;
  console::FakeTerminal terminal;
  foundations::FakeClock clock;
  console::Console console{terminal, clock};
  Session session;
};

}  // namespace kalvora::platform_client
