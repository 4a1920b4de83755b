#pragma once

#include <stdexcept>
#include <string>

namespace kalvora::xlsx {

// A workbook that cannot be read: not an xlsx package, damaged, hostile, or
// too large. what() names the file and says what is wrong with it.
class XlsxError : public std::runtime_error {
 public:
  explicit XlsxError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kalvora::xlsx
