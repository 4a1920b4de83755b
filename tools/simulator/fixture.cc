/*
 * Turns a fixture document into the prepared answers that the simulated services hand out.
 * load_fixture reads and parses the file, then index_fixture checks the document and fills one
 * Fixture section by section through the index_ helpers. Bad input ends in a FixtureError at the
 * first misfit, and the half-filled Fixture is dropped with it. Ids are not compared across
 * sections, so a record may belong to a patient that no inclusion names.
 */
#include "simulator/fixture.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace kalvora::simulator {

namespace {

// The result refers into document, which must outlive it. The kind must match exactly: neither
// null nor an empty array passes for an object.
const Json& member(const Json& document, const char* name, Json::value_t kind) {
  auto it = document.find(name);
  if (it == document.end()) throw FixtureError(fmt::format("fixture has no \"{}\"", name));
  if (it->type() != kind) {
    throw FixtureError(fmt::format("fixture member \"{}\" has the wrong kind ({})", name,
                                   it->type_name()));
  }
  return *it;
}

void index_users(const Json& users, Fixture& out) {
  for (const auto& user : users) {
    auto text = [&](const char* name) {
      if (!user.is_object() || !user.contains(name) || !user[name].is_string()) {
        throw FixtureError(fmt::format("every user needs a text \"{}\"", name));
      }
      return user[name].get<std::string>();
    };
    // Braces evaluate left to right, so a user lacking several texts is reported by the first one
    // missing in this order.
    out.users.push_back({text("username"), text("password"), text("userId")});
  }
}

void index_organizations(const Json& document, Fixture& out) {
  const Json& organizations = member(document, "organizations", Json::value_t::array);
  out.organizations_text = to_wire_text(organizations);
  for (const auto& organization : organizations) {
    // An organization without a text id stays in organizations_text but does not enter
    // organization_ids.
    if (organization.is_object() && organization.contains("id") && organization["id"].is_string()) {
      out.organization_ids.insert(organization["id"].get<std::string>());
    }
  }
  for (const auto& [id, statistic] : member(document, "statistics", Json::value_t::object).items()) {
    out.statistic_answers[id] = to_wire_text(Json{{"statistic", statistic}});
  }
}

void index_inclusions(const Json& document, Fixture& out) {
  for (const auto& [organization_id, list] :
       member(document, "inclusions", Json::value_t::object).items()) {
    if (!list.is_array()) {
      throw FixtureError(fmt::format("inclusions of \"{}\" are not an array", organization_id));
    }
    // operator[] creates the entry even for an empty list, so a centre without inclusions is still
    // found in the map.
    auto& entries = out.inclusions[organization_id];
    entries.reserve(list.size());
    for (const auto& inclusion : list) {
      InclusionEntry entry{to_wire_text(inclusion), {}};
      if (inclusion.is_object()) {
        auto pseudo = inclusion.find("pseudo");
        if (pseudo != inclusion.end() && pseudo->is_string()) entry.pseudo = pseudo->get<std::string>();
        auto id = inclusion.find("id");
        if (id != inclusion.end() && id->is_string()) {
          // emplace keeps the first centre when a patient id occurs twice.
          out.patient_organization.emplace(id->get<std::string>(), organization_id);
        }
      }
      entries.push_back(std::move(entry));
    }
  }
}

void index_patient_sources(const Json& document, Fixture& out) {
  for (const auto& [id, record] : member(document, "records", Json::value_t::object).items()) {
    out.record_answers[id] = to_wire_text(record);
  }
  for (const auto& [id, items] : member(document, "questionnaires", Json::value_t::object).items()) {
    if (!items.is_array()) {
      throw FixtureError(fmt::format("questionnaires of \"{}\" are not an array", id));
    }
    out.questionnaire_answers[id] = to_wire_text(items);
  }
  for (const auto& [pseudo, by_order] : member(document, "visits", Json::value_t::object).items()) {
    if (!by_order.is_object()) {
      throw FixtureError(fmt::format("visits of \"{}\" are not an object", pseudo));
    }
    for (const auto& [order, visit] : by_order.items()) {
      long long number = 0;
      // Text without digits, a number out of range and trailing characters all reach the one
      // handler below, because invalid_argument and out_of_range both derive from logic_error.
      try {
        std::size_t used = 0;
        number = std::stoll(order, &used);
        // stoll stops at the first character it cannot use, so "6a" would otherwise pass as 6.
        if (used != order.size()) throw std::invalid_argument(order);
      } catch (const std::logic_error&) {
        throw FixtureError(fmt::format("visit order \"{}\" of \"{}\" is not a number", order, pseudo));
      }
      // Keys that give the same number, such as "6" and "06", share a slot and the later one wins.
      out.visit_answers[pseudo][number] = to_wire_text(Json{{"data", Json::array({visit})}});
    }
  }
  for (const auto& [tube, request] : member(document, "lab_requests", Json::value_t::object).items()) {
    out.lab_answers[tube] = to_wire_text(request);
  }
}

}  // namespace

std::string to_wire_text(const Json& value) {
  // With replace, invalid UTF-8 is written as U+FFFD, where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Fixture index_fixture(const Json& document) {
  if (!document.is_object()) throw FixtureError("a fixture is a JSON object");
  Fixture out;
  index_users(member(document, "users", Json::value_t::array), out);
  index_organizations(document, out);
  index_inclusions(document, out);
  index_patient_sources(document, out);
  return out;
}

Json read_fixture_document(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FixtureError(fmt::format("cannot open fixture \"{}\"", path));
  std::stringstream text;
  text << in.rdbuf();
  try {
    // Parse errors become FixtureError with the path added, so both failures of this function
    // reach the caller as one type.
    return foundations::parse_json(text.str());
  } catch (const foundations::JsonParseError& e) {
    throw FixtureError(fmt::format("fixture \"{}\" is not JSON: {}", path, e.what()));
  }
}

Fixture load_fixture(const std::string& path) { return index_fixture(read_fixture_document(path)); }

}  // namespace kalvora::simulator
