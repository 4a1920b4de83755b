#include "foundations/nested_value.h"

#include <optional>

namespace kalvora::foundations {
namespace {

bool is_wildcard(const Json& step) {
  return step.is_string() && step.get_ref<const std::string&>() == "*";
}

// One step of the walk; nullptr when the step cannot be taken. A null array
// element is returned as itself: only a further step turns it into a miss.
const Json* take_step(const Json& current, const Json& step) {
  if (current.is_object()) {
    if (!step.is_string()) return nullptr;
    auto it = current.find(step.get_ref<const std::string&>());
    if (it == current.end() || it->is_null()) return nullptr;
    return &*it;
  }
  if (current.is_array()) {
    if (!step.is_number_integer()) return nullptr;
    auto n = static_cast<std::int64_t>(current.size());
    std::int64_t i = step.is_number_unsigned()
                         ? (step.get<std::uint64_t>() > static_cast<std::uint64_t>(n)
                                ? n
                                : static_cast<std::int64_t>(step.get<std::uint64_t>()))
                         : step.get<std::int64_t>();
    if (i < -n || i >= n) return nullptr;
    if (i < 0) i += n;
    return &current[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

enum class Outcome { kFound, kMissed, kNoData };

struct Lookup {
  Outcome outcome;
  Json value;  // the value found, or the array of a wildcard lookup
};

Lookup lookup(const Json& data, const Json* steps, std::size_t count, const Json& fallback);

Lookup wildcard_lookup(const Json& data, const Json* steps, std::size_t count, std::size_t star,
                       const Json& fallback) {
  const Json* current = &data;
  for (std::size_t i = 0; i < star; ++i) {
    current = take_step(*current, steps[i]);
    if (current == nullptr || current->is_null()) return {Outcome::kMissed, nullptr};
  }
  if (!current->is_array()) return {Outcome::kMissed, nullptr};

  const Json* rest = steps + star + 1;
  std::size_t rest_count = count - star - 1;
  Json gathered = Json::array();
  for (const auto& element : *current) {
    Lookup found = lookup(element, rest, rest_count, fallback);
    if (found.outcome != Outcome::kFound) continue;
    if (is_no_data(found.value)) continue;
    // A found null can only be told from a miss when the default is not null.
    if (found.value.is_null() && fallback.is_null()) continue;
    if (found.value.is_array()) {
      for (auto& inner : found.value) gathered.push_back(std::move(inner));
    } else {
      gathered.push_back(std::move(found.value));
    }
  }
  return {Outcome::kFound, std::move(gathered)};
}

Lookup lookup(const Json& data, const Json* steps, std::size_t count, const Json& fallback) {
  if (data.is_null()) return {Outcome::kNoData, nullptr};
  if (count == 0) return {Outcome::kMissed, nullptr};
  for (std::size_t i = 0; i < count; ++i) {
    if (is_wildcard(steps[i])) return wildcard_lookup(data, steps, count, i, fallback);
  }
  const Json* current = &data;
  for (std::size_t i = 0; i < count; ++i) {
    current = take_step(*current, steps[i]);
    if (current == nullptr) return {Outcome::kMissed, nullptr};
  }
  return {Outcome::kFound, *current};
}

}  // namespace

bool is_no_data(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>() == NO_DATA_MARKER;
}

Json get_nested_value(const Json& data, const Json& path, const Json& fallback) {
  if (data.is_null()) return std::string(NO_DATA_MARKER);
  Lookup found;
  if (path.is_array()) {
    if (path.empty()) return fallback;
    found = lookup(data, &path[0], path.size(), fallback);
  } else if (path.is_null()) {
    return fallback;
  } else {
    found = lookup(data, &path, 1, fallback);  // a bare key reads as a one-step path
  }
  switch (found.outcome) {
    case Outcome::kFound: return std::move(found.value);
    case Outcome::kNoData: return std::string(NO_DATA_MARKER);
    case Outcome::kMissed: break;
  }
  return fallback;
}

}  // namespace kalvora::foundations
