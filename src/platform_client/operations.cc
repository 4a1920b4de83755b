/*
 * Carries out the data operations on the two services whose base addresses are in the session's
 * settings. Each single call builds its address and body inside a function handed to
 * api_call_with_retry, and passes through send_json, which builds, sends, checks and parses. Two
 * functions build on those calls: get_organization_counters writes the statistics into an
 * organization, and fetch_all_inclusions pages through its inclusions. The counters should be
 * filled in first, because patients_count sets how many pages may be fetched.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundations/constants.h"
#include "foundations/log.h"
#include "foundations/value_text.h"
#include "platform_client/http_client.h"
#include "platform_client/platform_client.h"
#include "platform_client/questionnaire_index.h"

namespace kalvora::platform_client {
namespace {

using foundations::API_GDD_GET_REQUEST_BY_TUBE_ID_ENDPOINT;
using foundations::API_RC_GET_ALL_ORGANIZATIONS_ENDPOINT;
using foundations::API_RC_GET_RECORD_BY_PATIENT_ENDPOINT;
using foundations::API_RC_GET_SURVEYS_ENDPOINT;
using foundations::API_RC_INCLUSION_STATISTICS_ENDPOINT;
using foundations::API_RC_SEARCH_INCLUSIONS_ENDPOINT;
using foundations::API_RC_SEARCH_VISITS_ENDPOINT;
using foundations::log;
using foundations::RC_KALVORA_EXCLUDED_CENTERS;
using foundations::RC_KALVORA_PROTOCOL_ID;

constexpr std::chrono::milliseconds API_TIMEOUT = foundations::API_TIMEOUT;
constexpr std::chrono::milliseconds ORGANIZATIONS_TIMEOUT = foundations::ORGANIZATIONS_TIMEOUT;

std::string rc(Session& session, std::string_view path) {
  return session.settings().rc_url + std::string(path);
}

// One attempt: the access token is read as the request is built, so a retry
// after a refresh goes out with the new one.
Json send_json(Session& session, std::string_view method, const std::string& url, const Json& body,
               std::chrono::milliseconds timeout) {
  HttpRequest request =
      make_json_request(method, url, body, session.tokens()->access_token, timeout);
  return parse_answer(send_checked(session, request), url);
}

// The most pages an organization of `patients_count` inclusions can need:
// one more than its counter asks for, so that inclusions added since the
// statistic are still reached.
std::int64_t page_limit(const Json& patients_count) {
  // A counter that is missing, null or not a number counts as 0, which leaves a limit of one page.
  double count = patients_count.is_number() ? patients_count.get<double>() : 0.0;
  // Written as a negation so that NaN, for which every comparison is false, becomes 0 as well as a
  // negative count.
  if (!(count > 0.0)) count = 0.0;
  // No real centre comes near; the bound only keeps the arithmetic finite.
  count = std::min(count, 1e12);
  // The division is in floating point and rounds up. With a page size of 100, for example, 250
  // patients give 3 + 1 = 4 pages, and 200 give 2 + 1 = 3.
  return static_cast<std::int64_t>(std::ceil(count / foundations::INCLUSIONS_PAGE_SIZE)) + 1;
}

Json excluded_centers() {
  Json centers = Json::array();
  for (std::string_view id : RC_KALVORA_EXCLUDED_CENTERS) centers.push_back(id);
  return centers;
}

}  // namespace

Json get_all_organizations(Session& session) {
  return api_call_with_retry(session, "get_all_organizations", [&] {
    auto spinner =
        session.console().start_spinner("Getting Organizations...", console::Style::kBoldGreen);
    // The clock starts inside the attempt, so the time printed covers this attempt alone, parsing
    // included, and not earlier failures.
    const auto start = session.clock().now();
    Json organizations =
        send_json(session, "GET", rc(session, API_RC_GET_ALL_ORGANIZATIONS_ENDPOINT), nullptr,
                  ORGANIZATIONS_TIMEOUT);
    const std::chrono::duration<double> elapsed = session.clock().now() - start;
    spinner->stop();
    session.console().print(fmt::format("Organizations loaded. ({:.2f}s)", elapsed.count()),
                            console::Style::kGreen);
    return organizations;
  });
}

Json _get_organization_statistics(Session& session, const Json& organization_id) {
  return api_call_with_retry(session, "_get_organization_statistics", [&] {
    Json body = Json::object();
    body["protocolId"] = RC_KALVORA_PROTOCOL_ID;
    body["center"] = organization_id;
    body["excludedCenters"] = excluded_centers();
    const std::string url = rc(session, API_RC_INCLUSION_STATISTICS_ENDPOINT);
    // member_of returns a reference into the temporary answer. The lambda has no declared return
    // type, so it returns a Json by value, and the copy is made before the temporary goes.
    // Declaring a reference return type would leave it dangling.
    return member_of(send_json(session, "POST", url, body, API_TIMEOUT), "statistic", url);
  });
}

Json get_organization_inclusions(Session& session, const Json& organization_id, int limit,
                                 int page) {
  return api_call_with_retry(session, "get_organization_inclusions", [&] {
    Json body = Json::object();
    body["protocolId"] = RC_KALVORA_PROTOCOL_ID;
    body["center"] = organization_id;
    body["keywords"] = "";
    // The paging values travel in the query and the filter in the body. The address with its query
    // also serves as the name of the request in failure texts.
    const std::string url = fmt::format(
        "{}?limit={}&page={}", rc(session, API_RC_SEARCH_INCLUSIONS_ENDPOINT), limit, page);
    return member_of(send_json(session, "POST", url, body, API_TIMEOUT), "data", url);
  });
}

// Each page is fetched through its own retried call, so a failure on one page does not fetch the
// earlier ones again. Paging ends at a page that is not full, at a later page with no new id, at
// the page limit, or at a later page that comes back null; the last three log a warning and keep
// what was collected.
Json fetch_all_inclusions(Session& session, const Json& organization) {
  // An organization that is not an object, or lacks a member, yields null here instead of
  // throwing.
  const Json id = organization.is_object() ? organization.value("id", Json()) : Json();
  const Json counter =
      organization.is_object() ? organization.value("patients_count", Json()) : Json();
  const std::string name =
      fmt::format("{} ({})",
                  foundations::text_form(
                      organization.is_object() ? organization.value("name", Json()) : Json()),
                  foundations::text_form(id));
  const std::int64_t max_pages = page_limit(counter);
  constexpr auto PAGE_SIZE = static_cast<std::size_t>(foundations::INCLUSIONS_PAGE_SIZE);

  Json all = Json::array();
  // As JSON text the number 1 and the string "1" stay different ids.
  std::unordered_set<std::string> seen;  // the ids fetched, as JSON text
  for (int page = 1;; ++page) {
    Json inclusions =
        get_organization_inclusions(session, id, foundations::INCLUSIONS_PAGE_SIZE, page);
    // Only a later page may be null. On page 1 there is nothing to keep, so null falls through to
    // the check below and throws.
    if (inclusions.is_null() && page > 1) {
      log().warning(fmt::format(
          "Inclusions of organization {}: page {} was skipped by the user; keeping the {} "
          "inclusion(s) of the pages before",
          name, page, all.size()));
      return all;
    }
    if (!inclusions.is_array()) {
      throw ResponseFormatError(fmt::format("No inclusion list for organization {} (page {})",
                                            foundations::text_form(id), page));
    }
    // The size is taken before duplicates are dropped, because the test for the last page needs
    // the number the platform sent.
    const std::size_t size = inclusions.size();
    Json fresh = Json::array();
    std::size_t new_ids = 0;
    std::size_t repeated = 0;
    for (auto& inclusion : inclusions) {
      auto inclusion_id = inclusion.is_object() ? inclusion.find("id") : inclusion.end();
      // An inclusion without a usable id cannot be compared with others, so it is kept, but it
      // does not count as new.
      if (inclusion.is_object() && inclusion_id != inclusion.end() && !inclusion_id->is_null()) {
        if (!seen.insert(inclusion_id->dump()).second) {
          ++repeated;
          continue;
        }
        ++new_ids;
      }
      // Entries gather in `fresh` first, so that a page judged to be a repeat below adds nothing
      // to `all`.
      fresh.push_back(std::move(inclusion));
    }
    // A page past the first that brings nothing new is the platform answering
    // the same page again: following it would never end.
    if (page > 1 && size > 0 && new_ids == 0) {
      log().warning(fmt::format(
          "Inclusions of organization {}: page {} brought no inclusion not already fetched (the "
          "platform may ignore the page number); paging stopped with {} inclusion(s)",
          name, page, all.size()));
      return all;
    }
    if (repeated > 0) {
      log().warning(
          fmt::format("Inclusions of organization {}: {} inclusion(s) of page {} were already "
                      "fetched and are kept once",
                      name, repeated, page));
    }
    for (auto& inclusion : fresh) all.push_back(std::move(inclusion));
    // A page that is not full is the last. When the total is an exact multiple of the page size,
    // one more request is needed, and its empty page ends the loop here; the extra page in
    // page_limit leaves room for it.
    if (size < PAGE_SIZE) return all;
    // Reached only after a full page that brought something new, so more inclusions may exist on
    // the platform than are returned.
    if (page >= max_pages) {
      log().warning(fmt::format(
          "Inclusions of organization {}: paging stopped after {} page(s), the most that its "
          "patients_count of {} allows; {} inclusion(s) kept",
          name, page, foundations::text_form(counter), all.size()));
      return all;
    }
  }
}

// The answer is returned whole, and its shape is not checked here.
Json get_record_by_patient_id(Session& session, const Json& patient_id,
                              const Json& organization_id) {
  return api_call_with_retry(session, "get_record_by_patient_id", [&] {
    Json body = Json::object();
    body["center"] = organization_id;
    body["patientId"] = patient_id;
    body["mode"] = "exchange";
    body["state"] = "ongoing";
    body["includeVexoParcour"] = false;
    body["sourceClient"] = "pro_prm";
    return send_json(session, "POST", rc(session, API_RC_GET_RECORD_BY_PATIENT_ENDPOINT), body,
                     API_TIMEOUT);
  });
}

Json get_request_by_tube_id(Session& session, const Json& tube_id) {
  return api_call_with_retry(session, "get_request_by_tube_id", [&] {
    // The tube id is encoded as a single path segment, so an id such as "a/b" goes out as "a%2Fb"
    // and cannot change the path. The query is fixed text, "undefined" included.
    const std::string url =
        fmt::format("{}{}/{}?isAdmin=true&organization=undefined", session.settings().gdd_url,
                    API_GDD_GET_REQUEST_BY_TUBE_ID_ENDPOINT,
                    encode_path_segment(foundations::text_form(tube_id)));
    return send_json(session, "GET", url, nullptr, API_TIMEOUT);
  });
}

Json search_visit_by_pseudo_and_order(Session& session, const Json& pseudo, int visit_order) {
  // The return type is spelled out because the branches return both nullptr and a Json, from which
  // none could be deduced.
  return api_call_with_retry(session, "search_visit_by_pseudo_and_order", [&]() -> Json {
    Json body = Json::object();
    body["visitOrder"] = visit_order;
    body["keywords"] = pseudo;
    Json answer =
        send_json(session, "POST", rc(session, API_RC_SEARCH_VISITS_ENDPOINT), body, API_TIMEOUT);
    // An answer without a usable, filled "data" list means that no visit was found: the result is
    // null, not a failure. Of several matches only the first is returned.
    if (!answer.is_object()) return nullptr;
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_array() || data->empty()) return nullptr;
    return data->front();
  });
}

Json get_all_questionnaires_by_patient(Session& session, const Json& patient_id,
                                       const Json& record) {
  return api_call_with_retry(session, "get_all_questionnaires_by_patient", [&] {
    Json body = Json::object();
    body["context"] = "clinic_research";
    body["subject"] = patient_id;
    // The member is left out altogether when there is nothing to block, rather than sent as null.
    if (Json blocked = blocked_questionnaire_versions(record); !blocked.is_null()) {
      body["blockedQcmVersions"] = std::move(blocked);
    }
    const std::string url = rc(session, API_RC_GET_SURVEYS_ENDPOINT);
    Json answer = send_json(session, "POST", url, body, API_TIMEOUT);
    // Valid JSON of another shape is this patient's data fault, not the
    // platform's: the patient's questionnaire fields read "undefined" and the
    // run goes on.
    if (!answer.is_array()) {
      Json pseudo = "Unknown";
      // The context's pseudonym is used only when its id matches this patient; otherwise the
      // warning says "Unknown" rather than naming someone else.
      if (auto context = current_patient_context(); context && context->id == patient_id) {
        pseudo = context->pseudo;
      }
      log().warning(fmt::format(
          "The questionnaire answer for Patient {} ({}) is not a list; the patient is taken as "
          "having no questionnaire",
          foundations::text_form(patient_id), foundations::text_form(pseudo)));
      // Returning an empty index, not throwing, also ends the attempt as a success, so the call is
      // not repeated.
      return Json::object();
    }
    return build_questionnaire_index(answer, url);
  });
}

// Changes the caller's organization in place and returns the same object. The statistic is fetched
// and checked before the first write, so a failure there leaves the organization as it was.
Json& get_organization_counters(Session& session, Json& organization) {
  const Json id = organization.is_object() ? organization.value("id", Json()) : Json();
  const Json statistic = _get_organization_statistics(session, id);
  if (!statistic.is_object()) {
    throw ResponseFormatError(
        fmt::format("No inclusion statistic for organization {}", foundations::text_form(id)));
  }
  // A counter missing from the statistic becomes 0; one that is present but null stays null.
  auto count = [&](const char* member) { return statistic.value(member, Json(0)); };
  organization["patients_count"] = count("totalInclusions");
  organization["preincluded_count"] = count("preIncluded");
  organization["included_count"] = count("included");
  organization["prematurely_terminated_count"] = count("prematurelyTerminated");
  return organization;
}

}  // namespace kalvora::platform_client
