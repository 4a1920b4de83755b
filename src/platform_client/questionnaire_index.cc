/*
 * Prepares both ends of the questionnaire request: the blocked versions to send with it, and the
 * index made from the answer. The two functions keep no state and do not call each other; both
 * read nested members through get_nested_value.
 */
#include "platform_client/questionnaire_index.h"

#include <fmt/format.h>

#include "foundations/nested_value.h"
#include "foundations/value_text.h"
#include "platform_client/errors.h"

namespace kalvora::platform_client {

using foundations::get_nested_value;
using foundations::is_no_data;
using foundations::Json;

Json blocked_questionnaire_versions(const Json& record) {
  if (record.is_null()) return nullptr;
  // The empty list stands in for a path that cannot be followed, so the test below turns it into
  // null too.
  Json versions = get_nested_value(
      record, Json::array({"record", "protocol_inclusions", 0, "blockedQcmVersions"}),
      Json::array());
  // The type checks come first because get_ref throws on a value that is not a text.
  const bool empty = versions.is_null() || is_no_data(versions) ||
                     ((versions.is_array() || versions.is_object()) && versions.empty()) ||
                     (versions.is_string() && versions.get_ref<const std::string&>().empty());
  return empty ? Json(nullptr) : versions;
}

Json build_questionnaire_index(const Json& answer, const std::string& url) {
  if (!answer.is_array()) {
    throw ResponseFormatError(fmt::format("The answer of {} is not a list", url));
  }
  Json index = Json::object();
  for (const Json& item : answer) {
    // get_nested_value reads a null item as "no data"; such an item has no id.
    if (!item.is_object()) continue;
    Json id = get_nested_value(item, Json::array({"questionnaire", "id"}));
    if (id.is_null() || (id.is_string() && id.get_ref<const std::string&>().empty())) continue;
    Json answers = get_nested_value(item, Json::array({"answers"}));
    if (answers.is_null()) answers = Json::object();

    // Built anew for each item, so a repeated id replaces the earlier entry whole instead of
    // merging with it.
    Json entry = Json::object();
    entry["questionnaire"] = Json::object();
    entry["questionnaire"]["id"] = id;
    entry["questionnaire"]["name"] = get_nested_value(item, Json::array({"questionnaire", "name"}));
    entry["questionnaire"]["category"] =
        get_nested_value(item, Json::array({"questionnaire", "category"}));
    entry["answers"] = std::move(answers);
    // Keys are texts; an id sent as a number is indexed by its text form.
    index[id.is_string() ? id.get<std::string>() : foundations::text_form(id)] = std::move(entry);
  }
  return index;
}

}  // namespace kalvora::platform_client
