#include "mapping/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <mutex>

namespace kalvora::mapping {
namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Only whether a pattern matches is read, so one ovector pair per thread
// serves every pattern. MinGW runs thread_local destructors after the
// thread's emulated TLS is freed (a crash at every pool thread's exit), so
// on Windows each match gets its own small block instead.
#ifdef _WIN32
std::unique_ptr<pcre2_match_data, MatchDataDeleter> match_data() {
  return std::unique_ptr<pcre2_match_data, MatchDataDeleter>(pcre2_match_data_create(1, nullptr));
}
#else
pcre2_match_data* thread_match_data() {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create(1, nullptr));
  return data.get();
}
#endif

}  // namespace

Pattern::Pattern(std::string_view text) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // Invalid UTF-8 in a platform text must not turn into a match error, and
  // \w or \d should mean what they mean for accented French words too.
  constexpr uint32_t kOptions = PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), kOptions,
                        &error_code, &error_offset, nullptr);
  if (code_ == nullptr) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(error_code, buffer, sizeof buffer);
    error_ = length > 0 ? std::string(reinterpret_cast<const char*>(buffer), length)
                        : "error " + std::to_string(error_code);
    return;
  }
  // JIT is an optimisation: where it is unavailable the interpreter runs.
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

Pattern::~Pattern() { pcre2_code_free(code_); }

bool Pattern::search(std::string_view subject) const {
  if (code_ == nullptr) return false;
  static constexpr char kEmpty[] = "";
  const char* data = subject.data() != nullptr ? subject.data() : kEmpty;
#ifdef _WIN32
  auto owned = match_data();
  pcre2_match_data* match = owned.get();
#else
  pcre2_match_data* match = thread_match_data();
#endif
  int rc =
      pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), 0, 0, match, nullptr);
  return rc >= 0;
}

const Pattern& PatternCache::get(std::string_view text) {
  {
    std::shared_lock lock(_patterns_lock);
    auto it = patterns_.find(text);
    if (it != patterns_.end()) return *it->second;
  }
  std::unique_lock lock(_patterns_lock);
  auto [it, inserted] = patterns_.try_emplace(std::string(text));
  if (inserted) it->second = std::make_unique<Pattern>(text);
  return *it->second;
}

}  // namespace kalvora::mapping
