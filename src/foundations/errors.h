#pragma once

#include <stdexcept>
#include <string>

namespace kalvora::foundations {

// A fault in the program's settings or configuration files that ends the run.
// what() is the message shown to the user as it stands.
class ConfigurationError : public std::runtime_error {
 public:
  explicit ConfigurationError(const std::string& message) : std::runtime_error(message) {}
};

// A failure to read or write a file on disk; what() names the file.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kalvora::foundations
