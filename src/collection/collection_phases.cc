#include "collection/collection_phases.h"

#include <fmt/format.h>

#include "collection/shared_walk.h"
#include "foundations/constants.h"
#include "foundations/failure_text.h"
#include "foundations/log.h"
#include "foundations/nested_value.h"
#include "foundations/value_text.h"
#include "platform_client/platform_client.h"

namespace kalvora::collection {

namespace pc = platform_client;
using console::Style;
using foundations::describe_failure;
using foundations::failure_trace;
using foundations::log;

namespace {

// Pads or cuts `text` to `width` characters (not bytes: names carry accents).
std::string fit_characters(const std::string& text, std::size_t width, bool cut) {
  std::size_t chars = 0, i = 0;
  for (; i < text.size(); ++chars) {
    if (cut && chars == width) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  std::string out = text.substr(0, std::min(i, text.size()));
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

std::string padded(std::string_view text) {
  return fit_characters(std::string(text), foundations::BAR_DESCRIPTION_WIDTH, false);
}

}  // namespace

std::string organization_bar_description(int index, int count, const Json& name) {
  std::string position = fmt::format("{}/{}", index, count);
  std::string name_text = name.is_string() ? name.get<std::string>() : foundations::text_form(name);
  return fit_characters(position, 9, false) + " - " + fit_characters(name_text, 40, true);
}

std::vector<Json> run_counters_phase(CollectionContext& context, std::vector<Json> organizations,
                                     int threads) {
  ThreadPool pool(threads);
  CompletionQueue<Json> queue(pool);
  for (auto& organization : organizations) {
    queue.submit([&context, organization = std::move(organization)]() mutable {
      pc::get_organization_counters(context.session, organization);
      return std::move(organization);
    });
  }
  auto bar = context.console.open_bar({padded("Fetching Organizations Counters"), "orgs.",
                                       static_cast<std::int64_t>(queue.size()), 0, true});
  std::vector<Json> result;
  result.reserve(queue.size());
  for (std::size_t done = 0; done < queue.size(); ++done) {
    std::size_t index = queue.next();
    try {
      result.push_back(queue.get(index));
    } catch (...) {
      auto failure = std::current_exception();
      context.console.print();
      context.console.print("CRITICAL ERROR while fetching counters: " + describe_failure(failure));
      pool.stop(true);
      throw;
    }
    bar->advance();
  }
  bar->close();
  return result;
}

std::vector<Json> run_collection_phase(CollectionContext& context,
                                       const std::vector<Json>& organizations, int threads,
                                       std::int64_t inclusions_total) {
  auto overall =
      context.console.open_bar({padded("Overall Progress"), "incl.", inclusions_total, 0, true});
  {
    std::lock_guard lock(context._global_pbar_lock);
    context.global_pbar = overall.get();
  }
  const int count = static_cast<int>(organizations.size());
  SharedWalk::Steps steps;
  steps.fetch_inclusions = [&](std::size_t i) {
    // Its counters (set by the counters phase) bound the paging.
    return pc::fetch_all_inclusions(context.session, organizations[i]);
  };
  steps.open_bar = [&](std::size_t i, std::size_t inclusions) {
    // A worker keeps its line for every organization it owns.
    int line = context.session.get_thread_position() + 2;
    const Json& organization = organizations[i];
    Json name = organization.contains("name") ? organization["name"] : Json("");
    return context.console.open_bar(
        {organization_bar_description(static_cast<int>(i) + 1, count, name), "Incl.",
         static_cast<std::int64_t>(inclusions), line, false});
  };
  steps.process_inclusion = [&](std::size_t i, const Json& inclusion) {
    return _process_inclusion_data(context, inclusion, organizations[i]);
  };
  steps.inclusion_done = [&context] {
    std::lock_guard lock(context._global_pbar_lock);
    if (context.global_pbar != nullptr) context.global_pbar->advance();
  };

  std::vector<Json> output;
  {
    SharedWalk walk(organizations.size(), threads, context.share_work, std::move(steps));
    for (int done = 0; done < count; ++done) {
      SharedWalk::Ended ended = walk.next_ended();
      if (ended.failure) {
        std::string description = describe_failure(ended.failure);
        std::string trace = failure_trace(ended.failure);
        log().critical("Arrêt dû à une exception critique dans un worker: " + description, trace);
        context.console.print();
        context.console.print("ERREUR CRITIQUE dans un thread de traitement, arrêt du processus:");
        context.console.print("Exception: " + description);
        context.console.print("Traceback original du worker:");
        context.console.print(trace);
        context.console.print(
            "Signal d'arrêt envoyé au pool principal avec tentative d'annulation des tâches en "
            "attente...");
        walk.stop();
        walk.join();
        overall->close();
        std::lock_guard lock(context._global_pbar_lock);
        context.global_pbar = nullptr;
        std::rethrow_exception(ended.failure);
      }
      for (auto& record : ended.records) output.push_back(std::move(record));
    }
  }
  overall->close();
  std::lock_guard lock(context._global_pbar_lock);
  context.global_pbar = nullptr;
  return output;
}

Json _process_inclusion_data(CollectionContext& context, const Json& inclusion,
                             const Json& organization) {
  pc::Session& session = context.session;
  Json patient_id = inclusion.contains("id") ? inclusion["id"] : Json();
  Json pseudo = inclusion.contains("pseudo") ? inclusion["pseudo"] : Json("Unknown");
  pc::PatientContext patient{patient_id, pseudo};
  pc::set_patient_context(patient);

  // Both sub-tasks are always waited for, even when this inclusion fails, so
  // that none outlives the run's session.
  std::future<Json> visit, lab;
  struct WaitForSubtasks {
    std::future<Json>& visit;
    std::future<Json>& lab;
    ~WaitForSubtasks() {
      if (visit.valid()) visit.wait();
      if (lab.valid()) lab.wait();
    }
  } wait_for_subtasks{visit, lab};

  visit = context.subtasks.submit([&session, patient, pseudo] {
    return pc::run_with_context(
        [&session](const Json& p) {
          return pc::search_visit_by_pseudo_and_order(session, p,
                                                      foundations::SIX_MONTH_VISIT_ORDER);
        },
        patient, pseudo);
  });

  Json inclusion_data = inclusion;
  inclusion_data["organization_id"] = organization.contains("id") ? organization["id"] : Json();
  inclusion_data["organization_name"] =
      organization.contains("name") ? organization["name"] : Json();
  if (organization.contains("Center_Name")) {
    inclusion_data["center_name"] = organization["Center_Name"];
  }

  Json organization_id = organization.contains("id") ? organization["id"] : Json();
  Json record = pc::get_record_by_patient_id(session, patient_id, organization_id);
  static const Json TUBE_PATH = foundations::parse_json(
      R"(["record", "clinicResearchData", 0, "requestMetaData", "tubeId"])");
  Json tube_id = record.is_null() ? Json("undefined")
                                  : foundations::get_nested_value(record, TUBE_PATH, "undefined");

  lab = context.subtasks.submit([&session, patient, tube_id] {
    return pc::run_with_context(
        [&session](const Json& tube) { return pc::get_request_by_tube_id(session, tube); }, patient,
        tube_id);
  });

  Json questionnaires = pc::get_all_questionnaires_by_patient(session, patient_id, record);

  Json request;
  try {
    request = lab.get();
  } catch (...) {
    log().error("Error fetching request data for patient " + foundations::text_form(patient_id) +
                ": " + describe_failure(std::current_exception()));
  }
  Json six_month_visit;
  try {
    six_month_visit = visit.get();
  } catch (...) {
    log().error("Error searching 6-month visit for patient " + foundations::text_form(pseudo) +
                ": " + describe_failure(std::current_exception()));
  }

  Json output = Json::object();
  mapping::process_inclusions_mapping(context.mapping, output, inclusion_data, record, request,
                                      questionnaires, six_month_visit);
  return output;
}

}  // namespace kalvora::collection
