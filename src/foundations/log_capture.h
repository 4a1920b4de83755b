#pragma once
// Test helper: routes the process-wide log into memory for the scope.

#include <sstream>
#include <string>
#include <vector>

#include "foundations/log.h"

namespace kalvora::foundations {

class LogCapture {
 public:
  LogCapture() { log().set_sink(&stream_); }
  ~LogCapture() { log().set_sink(nullptr); }
  std::string text() const { return stream_.str(); }
  // The lines without their time stamp: "WARNING - message".
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) {
      if (line.size() > 26 && line[4] == '-' && line.compare(23, 3, " - ") == 0) {
        out.push_back(line.substr(26));
      } else {
        out.push_back(line);
      }
    }
    return out;
  }

 private:
  std::ostringstream stream_;
};

}  // namespace kalvora::foundations
