// The seven data requests of the research platform and the laboratory
// service.

#include <fmt/format.h>

#include <algorithm>

#include "foundations/constants.h"
#include "simulator/platform.h"
#include "simulator/request_checks.h"
#include "simulator/target.h"

namespace kalvora::simulator {

namespace {

// The answer for a listed centre that has no statistic of its own.
constexpr std::string_view ZERO_STATISTIC =
    R"({"statistic":{"totalInclusions":0,"preIncluded":0,"included":0,"prematurelyTerminated":0}})";

// Shared by statistics and search_inclusions. Call it after read_body has found "protocolId" to be
// text, because get_ref needs that.
std::optional<Response> check_protocol(const Json& body) {
  if (body["protocolId"].get_ref<const std::string&>() != foundations::RC_KALVORA_PROTOCOL_ID) {
    return error_answer(400, "Unknown protocolId");
  }
  return std::nullopt;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  // Folds single bytes; the cast keeps std::tolower away from negative values, for which it is
  // undefined.
  auto fold = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                        [&](char a, char b) { return fold(a) == fold(b); });
  return it != text.end();
}

}  // namespace

// Like each data request here, it begins with _check_access, so a caller without access learns
// nothing about the request itself. The list is answered as the text stored in the fixture.
Response Platform::organizations(const Request& request) const {
  if (auto denied = _check_access(request)) return *denied;
  return json_answer(fixture_.organizations_text);
}

Response Platform::statistics(const Request& request) const {
  if (auto denied = _check_access(request)) return *denied;
  Json body;
  if (auto error = read_body(request,
                             {{"protocolId", MemberKind::kText},
                              {"center", MemberKind::kText},
                              {"excludedCenters", MemberKind::kTextArray}},
                             body)) {
    return *error;
  }
  if (auto error = check_protocol(body)) return *error;
  const auto& center = body["center"].get_ref<const std::string&>();
  // Three outcomes: a stored statistic, zeros for a centre that is merely listed, and 404 for an
  // id that appears in neither place.
  auto it = fixture_.statistic_answers.find(center);
  if (it != fixture_.statistic_answers.end()) return json_answer(it->second);
  if (fixture_.organization_ids.count(center) != 0) return json_answer(std::string(ZERO_STATISTIC));
  return error_answer(404, "Unknown center");
}

// Pages through the inclusions of one centre, filtered by pseudonym when keywords are given. The
// query is checked before the body, so a bad limit is reported even when the body is bad too.
Response Platform::search_inclusions(const Request& request) const {
  if (auto denied = _check_access(request)) return *denied;
  Target target = split_target(request.target);
  // An absent parameter and one that parse_count cannot read both end as nullopt, and both are
  // refused below.
  auto param = [&](const char* name) -> std::optional<int> {
    auto it = target.params.find(name);
    if (it == target.params.end()) return std::nullopt;
    return parse_count(it->second);
  };
  auto limit = param("limit");
  auto page = param("page");
  if (!limit || *limit < 1) return error_answer(400, "limit must be a positive integer");
  if (!page || *page < 1) return error_answer(400, "page must be a positive integer");
  Json body;
  if (auto error = read_body(request,
                             {{"protocolId", MemberKind::kText},
                              {"center", MemberKind::kText},
                              {"keywords", MemberKind::kText}},
                             body)) {
    return *error;
  }
  if (auto error = check_protocol(body)) return *error;

  // The entries are kept as ready JSON text, so the answer is put together by joining them,
  // without building a document.
  std::string out = R"({"data":[)";
  auto it = fixture_.inclusions.find(body["center"].get_ref<const std::string&>());
  // A centre without inclusions is not an error: the list stays empty and the status is 200.
  if (it != fixture_.inclusions.end()) {
    const auto& entries = it->second;
    const auto& keywords = body["keywords"].get_ref<const std::string&>();
    std::size_t per_page = static_cast<std::size_t>(*limit);
    // Pages count from 1, so page 2 with limit 5 skips 5. Casting before multiplying keeps the
    // product in std::size_t. With ignore_page set, a caller gets the first page whatever it asks
    // for.
    std::size_t skip = options_.ignore_page ? 0 : static_cast<std::size_t>(*page - 1) * per_page;
    std::size_t taken = 0;
    // `taken` serves twice: it places the commas between entries and tells the loops when the page
    // is full.
    auto append = [&](const InclusionEntry& entry) {
      if (taken++ > 0) out.push_back(',');
      out += entry.text;
    };
    if (keywords.empty()) {
      // Without keywords the page starts directly at index `skip`; a start past the end yields
      // nothing.
      for (std::size_t i = skip; i < entries.size() && taken < per_page; ++i) append(entries[i]);
    } else {
      for (const InclusionEntry& entry : entries) {
        if (taken == per_page) break;
        if (!contains_ignoring_case(entry.pseudo, keywords)) continue;
        // Only matches use up `skip`, so paging runs over the filtered list. With "kv-big-24",
        // limit 5 and page 2, the first five matches are passed over and the sixth opens the page.
        if (skip > 0) {
          --skip;
          continue;
        }
        append(entry);
      }
    }
  }
  out += "]}";
  return json_answer(std::move(out));
}

// Finds a record by patient, then makes sure that the centre in the body is the patient's own.
Response Platform::record(const Request& request) const {
  if (auto denied = _check_access(request)) return *denied;
  Json body;
  if (auto error = read_body(request,
                             {{"center", MemberKind::kText},
                              {"patientId", MemberKind::kText},
                              {"mode", MemberKind::kText},
                              {"state", MemberKind::kText},
                              {"includeVexoParcour", MemberKind::kBoolean},
                              {"sourceClient", MemberKind::kText}},
                             body)) {
    return *error;
  }
  const auto& patient = body["patientId"].get_ref<const std::string&>();
  auto found = fixture_.record_answers.find(patient);
  if (found == fixture_.record_answers.end()) return error_answer(404, "Record not found");
  auto organization = fixture_.patient_organization.find(patient);
  // The centre is compared only when the fixture knows the patient's organization; otherwise the
  // record is answered for any centre.
  if (organization != fixture_.patient_organization.end() &&
      organization->second != body["center"].get_ref<const std::string&>()) {
    return error_answer(404, "Record not found in this center");
  }
  return json_answer(found->second);
}

Response Platform::surveys(const Request& request) const {
  if (auto denied = _check_access(request)) return *denied;
  Json body;
  // "blockedQcmVersions" is marked with false as optional: it may be left out, but must be an
  // array when sent.
  if (auto error = read_body(request,
                             {{"context", MemberKind::kText},
                              {"subject", MemberKind::kText},
                              {"blockedQcmVersions", MemberKind::kArray, false}},
                             body)) {
    return *error;
  }
  auto found = fixture_.questionnaire_answers.find(body["subject"].get_ref<const std::string&>());
  // A subject without questionnaires gets an empty list, not a 404.
  if (found == fixture_.questionnaire_answers.end()) return json_answer("[]");
  return json_answer(found->second);
}

Response Platform::search_visits(const Request& request) const {
  if (auto denied = _check_access(request)) return *denied;
  Json body;
  if (auto error = read_body(
          request, {{"visitOrder", MemberKind::kWholeNumber}, {"keywords", MemberKind::kText}}, body)) {
    return *error;
  }
  // Here the keywords are an exact key, unlike in search_inclusions: part of a pseudonym or
  // another case finds nothing.
  auto by_pseudo = fixture_.visit_answers.find(body["keywords"].get_ref<const std::string&>());
  if (by_pseudo != fixture_.visit_answers.end()) {
    // The whole-number check in read_body has already refused values such as 2.0 or "2".
    auto visit = by_pseudo->second.find(body["visitOrder"].get<long long>());
    if (visit != by_pseudo->second.end()) return json_answer(visit->second);
  }
  // Reached for an unknown pseudonym as well as for an unknown visit order.
  return json_answer(R"({"data":[]})");
}

Response Platform::lab_request(const Request& request) const {
  if (auto denied = _check_access(request)) return *denied;
  Target target = split_target(request.target);
  // Only the presence of the two parameters counts; their values are not read.
  if (target.params.count("isAdmin") == 0 || target.params.count("organization") == 0) {
    return error_answer(400, "isAdmin and organization are required");
  }
  // Everything after the endpoint's "/" is the tube id: an id holding a '/'
  // arrives either encoded or as is, and is the same tube either way.
  std::size_t prefix = foundations::API_GDD_GET_REQUEST_BY_TUBE_ID_ENDPOINT.size() + 1;
  // substr throws when the path is shorter than the prefix, so this handler must be called only
  // for paths that begin with the endpoint and its "/". Decoding turns "TB%202024%2F00003" into
  // "TB 2024/00003"; a cut-off escape such as "%2" gives no value and a 400.
  auto tube_id = percent_decode(std::string_view(target.path).substr(prefix));
  if (!tube_id) return error_answer(400, "Malformed tube id");
  auto found = fixture_.lab_answers.find(*tube_id);
  // A tube without a lab request (or the text "undefined" sent for a patient
  // without a tube) is answered with null, not an error: every collection
  // asks for it, and an error would be retried and put to the user each time.
  if (found == fixture_.lab_answers.end()) return json_answer("null");
  return json_answer(found->second);
}

}  // namespace kalvora::simulator
