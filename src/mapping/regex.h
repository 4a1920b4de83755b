#pragma once
// Patterns of the calculated fields, on PCRE2: case-insensitive, Unicode,
// matching anywhere in the text, JIT-compiled where the platform allows.

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

struct pcre2_real_code_8;

namespace kalvora::mapping {

class Pattern {
 public:
  // Compiles `text`; never throws. An invalid pattern keeps PCRE2's
  // description of the fault in error().
  explicit Pattern(std::string_view text);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  bool valid() const { return code_ != nullptr; }
  const std::string& error() const { return error_; }

  // True when the pattern matches somewhere in `subject`. Thread-safe; false
  // for an invalid pattern and for a subject that is not valid UTF-8 where
  // no valid part of it matches.
  bool search(std::string_view subject) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
  std::string error_;
};

// Compiled patterns by text, each compiled on first request and kept for the
// life of the cache. Thread-safe; returned references stay valid.
class PatternCache {
 public:
  const Pattern& get(std::string_view text);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::shared_mutex _patterns_lock;
  std::unordered_map<std::string, std::unique_ptr<Pattern>, TextHash, std::equal_to<>> patterns_;
};

}  // namespace kalvora::mapping
