#include "foundations/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "foundations/atomic_file.h"
#include "foundations/log_capture.h"
#include "foundations/test_dir.h"

namespace kalvora::foundations {
namespace {

TEST(Log, WritesWarningAndAboveInTheLineFormat) {
  LogCapture capture;
  log().info("hidden");
  log().warning("Login Error : 401 for Url https://x/api");
  log().error("Error fetching request data for patient None: boom");
  log().critical("Arrêt\ndeux", "trace line 1\ntrace line 2");
  std::string text = capture.text();
  std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - (WARNING|ERROR|CRITICAL) - .*)");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 5u) << text;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
  EXPECT_EQ(capture.messages()[0], "WARNING - Login Error : 401 for Url https://x/api");
  EXPECT_EQ(capture.messages()[2], "CRITICAL - Arrêt deux");
  EXPECT_EQ(lines[3], "trace line 1");
}

TEST(Log, FormatsLocalTimeWithMilliseconds) {
#ifdef _WIN32
  // The Windows C library takes no zone name from TZ, only an offset.
  _putenv_s("TZ", "UTC0");
  _tzset();
  EXPECT_EQ(format_log_time(1765785787123), "2025-12-15 08:03:07,123");
  EXPECT_EQ(format_log_time(1751360400005), "2025-07-01 09:00:00,005");
  _putenv_s("TZ", "");
  _tzset();
#else
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  EXPECT_EQ(format_log_time(1765785787123), "2025-12-15 09:03:07,123");
  EXPECT_EQ(format_log_time(1751360400005), "2025-07-01 11:00:00,005");
  unsetenv("TZ");
  tzset();
#endif
}

TEST(Log, OpenEmptiesTheFileAndLinesFromManyThreadsStayWhole) {
  TestDir dir;
  std::string path = dir.file("dashboard.log");
  write_file_atomically(path, "old content\n");
  log().open(path);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log().warning("thread " + std::to_string(t) + " line");
    });
  }
  for (auto& th : threads) th.join();
  log().set_sink(nullptr);
  std::string text = read_file(path);
  EXPECT_EQ(text.find("old content"), std::string::npos);
  std::istringstream in(text);
  int count = 0;
  for (std::string l; std::getline(in, l); ++count) {
    ASSERT_TRUE(std::regex_match(l, std::regex(R"(.* - WARNING - thread \d line)"))) << l;
  }
  EXPECT_EQ(count, 1600);
}

TEST(Log, OpenFailureNamesTheFile) {
  EXPECT_THROW(
      {
        try {
          log().open("/nonexistent-dir/dashboard.log");
        } catch (const std::exception& e) {
          EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/dashboard.log"),
                    std::string::npos);
          throw;
        }
      },
      std::exception);
}

}  // namespace
}  // namespace kalvora::foundations
