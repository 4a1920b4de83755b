/*
 * Runs the platform operations against a scripted server and checks the request sent, the JSON
 * returned and the log lines left behind. A test of the fixture installs a handler on the server,
 * calls an operation with the session, then compares what the server recorded and what the log
 * holds. Requests and messages pile up over the cases of a table, so the loops take the counts
 * beforehand and look just at what came later. Answers to the retry question are queued on the
 * terminal before the call. The blocked versions and the questionnaire index are tested as plain
 * JSON functions, without a server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform_client/platform_client.h"
#include "platform_client/questionnaire_index.h"
#include "platform_client/test_support.h"

namespace kalvora::platform_client {
namespace {

using foundations::Json;
using std::chrono::milliseconds;

// A member without its braces: the expected bodies put "{" in front and go on with a comma. Bodies
// are compared as text, so its spacing and its place as first member count.
constexpr std::string_view kProtocol = R"("protocolId":"3c7bcb4d-91ed-4e9f-b93f-99d8447a276e")";

class OperationsTest : public ClientTest {
 protected:
  // The log's messages after the first `first` ones.
  std::vector<std::string> messages_since(std::size_t first) const {
    // A copy of the messages, so that both iterators below belong to the same container. `first`
    // must not exceed its size; a count taken earlier in the same test meets this.
    auto messages = log.messages();
    return {messages.begin() + static_cast<long>(first), messages.end()};
  }
};

TEST_F(OperationsTest, EachOperationSendsItsRequestAndReadsItsResult) {
  struct Case {
    const char* name;
    std::function<Json(Session&)> call;
    std::string method, url, body;
    milliseconds timeout;
    std::string answer, result;
  };
  // Follows the path that blocked_questionnaire_versions reads, down to the first protocol
  // inclusion. The last case captures this value by reference, so it has to be declared before the
  // table and outlive it.
  const Json record =
      Json::parse(R"({"record": {"protocol_inclusions": [{"blockedQcmVersions": ["q1:v2"]}]}})");
  // Results show what an operation strips: "statistics" drops the member "x" beside the statistic,
  // "inclusions" drops "total", and "visit" returns the first of two visits, while "record" keeps
  // the whole answer. The organization list has a timeout of 1,200,000 ms (20 minutes), the other
  // operations 60 seconds. A null patient id is still sent, as null. In the slash case
  // "../records/x?y" becomes "..%2Frecords%2Fx%3Fy", so the id can neither change the path nor
  // start the query.
  const Case cases[] = {
      {"organizations", [](Session& s) { return get_all_organizations(s); }, "GET",
       "https://rc.test/api/inclusions/getAllOrganizations", "", milliseconds(1200000),
       R"([{"id": "o1", "name": "Lyon"}])", R"([{"id":"o1","name":"Lyon"}])"},
      {"statistics", [](Session& s) { return _get_organization_statistics(s, "o1"); }, "POST",
       "https://rc.test/api/inclusions/inclusion-statistics",
       "{" + std::string(kProtocol) +
           R"(,"center":"o1","excludedCenters":["e18e7487-60d5-4110-b465-b4156fe0e7f3",)"
           R"("5582bd75-12fd-4d8e-bfd6-d63c43667a99","e053512f-d989-4564-8a73-b3d2d1b38fec"]})",
       milliseconds(60000), R"({"statistic": {"included": 2}, "x": 1})", R"({"included":2})"},
      {"inclusions", [](Session& s) { return get_organization_inclusions(s, "o1", 1000, 1); },
       "POST", "https://rc.test/api/inclusions/search?limit=1000&page=1",
       "{" + std::string(kProtocol) + R"(,"center":"o1","keywords":""})", milliseconds(60000),
       R"({"data": [{"id": "p1", "pseudo": "KV-1"}], "total": 1})",
       R"([{"id":"p1","pseudo":"KV-1"}])"},
      {"record", [](Session& s) { return get_record_by_patient_id(s, "p1", "o1"); }, "POST",
       "https://rc.test/api/records/byPatient",
       R"({"center":"o1","patientId":"p1","mode":"exchange","state":"ongoing",)"
       R"("includeVexoParcour":false,"sourceClient":"pro_prm"})",
       milliseconds(60000), R"({"record": {"a": 1}})", R"({"record":{"a":1}})"},
      {"record of a patient without id",
       [](Session& s) { return get_record_by_patient_id(s, nullptr, "o1"); }, "POST",
       "https://rc.test/api/records/byPatient",
       R"({"center":"o1","patientId":null,"mode":"exchange","state":"ongoing",)"
       R"("includeVexoParcour":false,"sourceClient":"pro_prm"})",
       milliseconds(60000), "{}", "{}"},
      {"lab request", [](Session& s) { return get_request_by_tube_id(s, "T-0042"); }, "GET",
       "https://gdd.test/api/requests/by-tube-id/T-0042?isAdmin=true&organization=undefined", "",
       milliseconds(60000), R"({"tube": "T-0042"})", R"({"tube":"T-0042"})"},
      {"lab request of an unknown tube",
       [](Session& s) { return get_request_by_tube_id(s, "undefined"); }, "GET",
       "https://gdd.test/api/requests/by-tube-id/undefined?isAdmin=true&organization=undefined", "",
       milliseconds(60000), "{}", "{}"},
      {"lab request of a tube id with a slash",
       [](Session& s) { return get_request_by_tube_id(s, "../records/x?y"); }, "GET",
       "https://gdd.test/api/requests/by-tube-id/..%2Frecords%2Fx%3Fy"
       "?isAdmin=true&organization=undefined",
       "", milliseconds(60000), "{}", "{}"},
      {"visit", [](Session& s) { return search_visit_by_pseudo_and_order(s, "KV-1", 2); }, "POST",
       "https://rc.test/api/visits/visits/search", R"({"visitOrder":2,"keywords":"KV-1"})",
       milliseconds(60000), R"({"data": [{"order": 2, "n": 1}, {"n": 2}]})",
       R"({"order":2,"n":1})"},
      {"questionnaires without record",
       [](Session& s) { return get_all_questionnaires_by_patient(s, "p1", nullptr); }, "POST",
       "https://rc.test/api/surveys/filter/with-answers",
       R"({"context":"clinic_research","subject":"p1"})", milliseconds(60000), "[]", "{}"},
      {"questionnaires with blocked versions",
       [&](Session& s) { return get_all_questionnaires_by_patient(s, "p1", record); }, "POST",
       "https://rc.test/api/surveys/filter/with-answers",
       R"({"context":"clinic_research","subject":"p1","blockedQcmVersions":["q1:v2"]})",
       milliseconds(60000), "[]", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.requests().size();
    // The handler holds `c` by reference, so it has to be replaced at the start of a case, before
    // the operation is called.
    server.set_handler([&](const HttpRequest&) { return answer(200, c.answer); });

    EXPECT_EQ(c.call(session).dump(), c.result);

    auto requests = server.requests();
    // One more request than before means that the first attempt was enough. This is an ASSERT
    // because with a wrong count back() could be the request of an earlier case, and the checks
    // below would compare the wrong one.
    ASSERT_EQ(requests.size(), before + 1);
    const HttpRequest& sent = requests.back();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.url, c.url);
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.timeout, c.timeout);
    EXPECT_EQ(header_of(sent, "Authorization"), "Bearer access-1");
  }
  // A failed attempt logs a warning in api_call_with_retry, so an empty log confirms that no case
  // went through the retry path.
  EXPECT_EQ(log.text(), "");
}

// These answers have status 200 but unusable content. ResponseFormatError passes through the
// handlers of api_call_with_retry, so it arrives after a single request, with no wait, no question
// to the user and no log line.
TEST_F(OperationsTest, AnAnswerWithoutItsMemberFailsAtOnce) {
  struct Case {
    const char* name;
    std::function<Json(Session&)> call;
    std::string answer;
  };
  const Case cases[] = {
      {"statistic", [](Session& s) { return _get_organization_statistics(s, "o1"); },
       R"({"stats": {}})"},
      {"inclusions", [](Session& s) { return get_organization_inclusions(s, "o1", 1000, 1); },
       R"({"items": []})"},
      {"inclusions not an object",
       [](Session& s) { return get_organization_inclusions(s, "o1", 1000, 1); }, "[]"},
      {"questionnaires not JSON",
       [](Session& s) { return get_all_questionnaires_by_patient(s, "p1", nullptr); },
       "<html>maintenance</html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.requests().size();
    server.set_handler([&](const HttpRequest&) { return answer(200, c.answer); });
    EXPECT_THROW(c.call(session), ResponseFormatError);
    EXPECT_EQ(server.requests().size(), before + 1);
  }
  EXPECT_EQ(log.text(), "");
}

// The bodies are valid JSON of the other kinds: objects, a number, a text, null and a boolean. A
// list wrapped in "data" is not unwrapped and counts as no list too. build_questionnaire_index
// itself throws for such answers; the operation gives an empty index and one warning instead,
// whereas an answer that is not JSON still fails, as the test before shows.
TEST_F(OperationsTest, AQuestionnaireAnswerThatIsNotAListHoldsNoQuestionnaire) {
  for (std::string body :
       {"{}", R"({"data": [{"questionnaire": {"id": "q1"}}]})", "3", R"("none")", "null", "true"}) {
    SCOPED_TRACE(body);
    const std::size_t logged = log.messages().size();
    server.set_handler([&](const HttpRequest&) { return answer(200, body); });

    // Declared outside the thread, which writes it; join() comes before the first read, so the two
    // cannot overlap.
    Json index;
    std::thread([&] {  // a thread of its own: a patient context cannot be unset
      set_patient_context({"p1", "KV-NIM-0001"});
      index = get_all_questionnaires_by_patient(session, "p1", nullptr);
    })
        .join();

    EXPECT_EQ(index, Json::object());

    // ElementsAre with one text also requires that this is the sole message of the case.
    EXPECT_THAT(messages_since(logged),
                testing::ElementsAre(
                    "WARNING - The questionnaire answer for Patient p1 (KV-NIM-0001) is not a "
                    "list; the patient is taken as having no questionnaire"));
  }
}

// One page of the inclusion search: inclusions "p<first>" to "p<first + count - 1>".
std::string inclusions_page(int first, int count) {
  Json data = Json::array();
  // A count of 0 skips the loop and gives {"data":[]}, the empty page. With first 990 and count
  // 1000 the ids run from p990 to p1989.
  for (int n = first; n < first + count; ++n) {
    data.push_back({{"id", "p" + std::to_string(n)}, {"pseudo", "KV-" + std::to_string(n)}});
  }
  return Json{{"data", std::move(data)}}.dump();
}

// Reads the page number at the end of a search URL: "...?limit=1000&page=3" gives 3, the 6 being
// the length of "&page=". It is for search URLs alone: without that text find() gives npos, the
// sum wraps round to 5, and stoi throws on what stands there.
int page_of(const HttpRequest& request) {
  return std::stoi(request.url.substr(request.url.find("&page=") + 6));
}

TEST_F(OperationsTest, InclusionPagingStopsWhateverThePlatformDoesWithThePage) {
  struct Case {
    const char* name;
    // Null means that the organization record gets no "patients_count" member; the warning then
    // shows the counter as None.
    Json patients_count;
    std::function<std::string(int page)> platform;
    std::size_t pages_asked, inclusions;
    std::string warning;  // "" for none
  };
  // The page limit is ceil(patients_count / 1000) + 1: 4 pages for 2500 and 2100, 3 for 2000 and
  // 1500, 1 without a counter. The extra page matters for 2000: page 2 is full, so it takes an
  // empty page 3 to see the end. In the clamped case page 3 repeats p1000 to p1999; it is also the
  // last page allowed, yet the warning is the one about repeats, so that check has to come before
  // the limit.
  const Case cases[] = {
      {"pages until a short one", 2500,
       [](int page) { return inclusions_page((page - 1) * 1000, page < 3 ? 1000 : 500); }, 3, 2500,
       ""},
      {"an exact multiple ends on an empty page", 2000,
       [](int page) { return inclusions_page((page - 1) * 1000, page < 3 ? 1000 : 0); }, 3, 2000,
       ""},
      {"the page number ignored", 2500, [](int) { return inclusions_page(0, 1000); }, 2, 1000,
       "WARNING - Inclusions of organization Lyon (o1): page 2 brought no inclusion not already "
       "fetched (the platform may ignore the page number); paging stopped with 1000 "
       "inclusion(s)"},
      {"the page number clamped to the last full page", 2000,
       [](int page) { return inclusions_page(page == 1 ? 0 : 1000, 1000); }, 3, 2000,
       "WARNING - Inclusions of organization Lyon (o1): page 3 brought no inclusion not already "
       "fetched (the platform may ignore the page number); paging stopped with 2000 "
       "inclusion(s)"},
      {"full pages beyond the counter", 1500,
       [](int page) { return inclusions_page((page - 1) * 1000, 1000); }, 3, 3000,
       "WARNING - Inclusions of organization Lyon (o1): paging stopped after 3 page(s), the most "
       "that its patients_count of 1500 allows; 3000 inclusion(s) kept"},
      {"no counter", nullptr, [](int page) { return inclusions_page((page - 1) * 1000, 1000); }, 1,
       1000,
       "WARNING - Inclusions of organization Lyon (o1): paging stopped after 1 page(s), the most "
       "that its patients_count of None allows; 1000 inclusion(s) kept"},
      {"a page overlapping the one before", 2100,
       [](int page) {
         // Page 2 holds p990 to p1989: 10 repeats and 990 new ids. Page 3 adds p1990 to p2099, so
         // 1000 + 990 + 110 = 2100 are kept. The walk must judge a short page by the 1000 items
         // received, not by the 990 kept, or it would end before page 3.
         return page == 1   ? inclusions_page(0, 1000)
                : page == 2 ? inclusions_page(990, 1000)
                            : inclusions_page(1990, 110);
       },
       3, 2100,
       "WARNING - Inclusions of organization Lyon (o1): 10 inclusion(s) of page 2 were already "
       "fetched and are kept once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t logged = log.messages().size();
    const std::size_t before = server.requests().size();
    // The answer depends on the page in the URL, not on how many calls came before, so a walk that
    // asked for a wrong page would get that page's content.
    server.set_handler(
        [&](const HttpRequest& request) { return answer(200, c.platform(page_of(request))); });
    Json organization = {{"id", "o1"}, {"name", "Lyon"}};
    if (!c.patients_count.is_null()) organization["patients_count"] = c.patients_count;

    Json inclusions = fetch_all_inclusions(session, organization);

    auto requests = server.requests();
    // Guards the indexing in the loop below, which checks that pages are asked from 1 upwards
    // without a gap.
    ASSERT_EQ(requests.size(), before + c.pages_asked);
    for (std::size_t n = 0; n < c.pages_asked; ++n) {
      EXPECT_EQ(requests[before + n].url,
                "https://rc.test/api/inclusions/search?limit=1000&page=" + std::to_string(n + 1));
    }
    // Stops the test on a wrong size, so that front() below is not called on an empty list.
    ASSERT_EQ(inclusions.size(), c.inclusions);
    // A set keeps equal ids once, so its size matches the list's size just when no id repeats.
    std::set<std::string> ids;
    for (const auto& inclusion : inclusions) ids.insert(inclusion["id"].get<std::string>());
    EXPECT_EQ(ids.size(), inclusions.size()) << "no patient twice";
    EXPECT_EQ(inclusions.front()["id"], "p0");
    if (c.warning.empty()) {
      EXPECT_THAT(messages_since(logged), testing::IsEmpty());
    } else {
      EXPECT_THAT(messages_since(logged), testing::ElementsAre(c.warning));
    }
  }
}

// Repeats are recognized by id alone. The two {"pseudo":"KV-1"} entries are equal, yet both stay,
// since a missing or null id cannot show that two inclusions are the same patient. Four items are
// fewer than a full page, so the walk ends after page 1.
TEST_F(OperationsTest, InclusionsWithoutIdAreKeptAndNeverTakenForRepeats) {
  server.set_handler([](const HttpRequest&) {
    return answer(
        200, R"({"data": [{"pseudo": "KV-1"}, {"id": null}, {"id": "p1"}, {"pseudo": "KV-1"}]})");
  });
  Json inclusions = fetch_all_inclusions(session, {{"id", "o1"}, {"patients_count", 4}});
  EXPECT_EQ(inclusions.dump(), R"([{"pseudo":"KV-1"},{"id":null},{"id":"p1"},{"pseudo":"KV-1"}])");
  EXPECT_EQ(log.text(), "");
}

TEST_F(OperationsTest, IgnoringALaterInclusionPageKeepsThePagesBefore) {
  server.set_handler([](const HttpRequest& request) -> HttpResponse {
    if (page_of(request) == 2) return answer(503, R"({"error": "busy"})");
    return answer(200, inclusions_page(0, 1000));
  });
  // Queued before the call, since the question comes up inside it once the automatic batches for
  // page 2 are used up. The choices are retry, ignore, stop, so "2" is Ignore.
  terminal.add_line("2");  // Ignore

  // A count of 1800 allows ceil(1.8) + 1 = 3 pages, so the walk does get to page 2.
  Json inclusions =
      fetch_all_inclusions(session, {{"id", "o1"}, {"name", "Lyon"}, {"patients_count", 1800}});

  EXPECT_EQ(inclusions.size(), 1000u);
  // Contains rather than ElementsAre, because the failed attempts, the batches and the Ignore
  // answer log their own messages before this one.
  EXPECT_THAT(log.messages(),
              testing::Contains("WARNING - Inclusions of organization Lyon (o1): page 2 was "
                                "skipped by the user; keeping the 1000 inclusion(s) of the pages "
                                "before"));
}

// An ignored request gives null, and on page 1 there is nothing earlier to keep. An empty list
// would look like an organization without patients; the exception keeps the two apart.
TEST_F(OperationsTest, IgnoringTheFirstInclusionPageLeavesTheOrganizationUnwalked) {
  server.set_handler([](const HttpRequest&) { return answer(503, R"({"error": "busy"})"); });
  terminal.add_line("2");  // Ignore
  EXPECT_THROW(fetch_all_inclusions(session, {{"id", "o1"}, {"patients_count", 10}}),
               ResponseFormatError);
}

TEST_F(OperationsTest, AVisitSearchWithoutAVisitGivesNull) {
  // Half of the bodies are not objects, among them a list whose item has a "data" member; the
  // other half are objects whose "data" is empty, missing, null or not a list. Finding no visit is
  // a normal result here, so it gives null without an exception or a log line, unlike an inclusion
  // page without "data".
  for (std::string body : {R"({"data": []})", "[]", R"([{"data": [1]}])", R"({"other": 1})",
                           R"({"data": null})", R"({"data": {"a": 1}})", R"("none")", "null"}) {
    SCOPED_TRACE(body);
    server.set_handler([&](const HttpRequest&) { return answer(200, body); });
    EXPECT_EQ(search_visit_by_pseudo_and_order(session, "KV-1", 2), nullptr);
  }
  EXPECT_EQ(log.text(), "");
}

TEST(BlockedQuestionnaireVersions, EmptyOnesAreNotSent) {
  struct Case {
    const char* name;
    const char* record;
  };
  // With an empty "protocol_inclusions" the path has no first item to follow, and with {} it lacks
  // its last step; both end in the same null as a value that is present but empty.
  const Case cases[] = {
      {"null record", "null"},
      {"no protocol inclusion", R"({"record": {"protocol_inclusions": []}})"},
      {"no member", R"({"record": {"protocol_inclusions": [{}]}})"},
      {"null", R"({"record": {"protocol_inclusions": [{"blockedQcmVersions": null}]}})"},
      {"empty list", R"({"record": {"protocol_inclusions": [{"blockedQcmVersions": []}]}})"},
      {"empty text", R"({"record": {"protocol_inclusions": [{"blockedQcmVersions": ""}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blocked_questionnaire_versions(Json::parse(c.record)), nullptr);
  }
  EXPECT_EQ(blocked_questionnaire_versions(Json::parse(
                R"({"record": {"protocol_inclusions": [{"blockedQcmVersions": ["a"]}]}})")),
            Json::array({"a"}));
}

TEST(BuildQuestionnaireIndex, KeepsFirstPlacesAndLaterContent) {
  // q1 comes twice: its entry keeps the first place but takes "New", "d" and [3] from the later
  // item. The item without an id, those with an empty or null id, and the null item are left out.
  // The id 7 is indexed under the text "7" but stays a number inside its entry.
  const Json answer = Json::parse(R"([
    {"questionnaire": {"id": "q1", "name": "Old", "category": "c"}, "answers": {"a": 1}},
    {"questionnaire": {"id": "q2", "name": "Pain"}, "answers": null},
    {"questionnaire": {"name": "No id"}, "answers": {}},
    {"questionnaire": {"id": ""}, "answers": {}},
    {"questionnaire": {"id": null}},
    null,
    {"questionnaire": {"id": "q1", "name": "New", "category": "d"}, "answers": [3]},
    {"questionnaire": {"id": 7}}
  ])");
  const Json expected = Json::parse(R"({
    "q1": {"questionnaire": {"id": "q1", "name": "New", "category": "d"}, "answers": [3]},
    "q2": {"questionnaire": {"id": "q2", "name": "Pain", "category": null}, "answers": {}},
    "7": {"questionnaire": {"id": 7, "name": null, "category": null}, "answers": {}}
  })");
  // Compared as text, so that the order of the keys counts as well as their content.
  EXPECT_EQ(build_questionnaire_index(answer, "u").dump(), expected.dump());
}

TEST_F(OperationsTest, CountersComeFromTheStatistic) {
  server.set_handler([](const HttpRequest&) {
    return answer(200, R"({"statistic": {"totalInclusions": 12, "included": 9,
                                         "prematurelyTerminated": 1}})");
  });
  // "included_count" is already there with -1, to show that the new value 9 overwrites it in
  // place, while the three other counters are appended after "Center_Name". The statistic has no
  // pre-included number, so that counter becomes 0.
  Json organization = Json::parse(R"({"id": "o1", "included_count": -1, "name": "Lyon",
                                      "Center_Name": "C1"})");

  Json& result = get_organization_counters(session, organization);

  // Comparing addresses shows that the caller's own record was changed and returned, not a copy.
  EXPECT_EQ(&result, &organization);
  EXPECT_EQ(organization.dump(),
            R"({"id":"o1","included_count":9,"name":"Lyon","Center_Name":"C1",)"
            R"("patients_count":12,"preincluded_count":0,"prematurely_terminated_count":1})");
  EXPECT_THAT(server.requests().at(0).body, testing::HasSubstr(R"("center":"o1")"));
}

TEST_F(OperationsTest, CountersWithoutAStatisticFail) {
  server.set_handler([](const HttpRequest&) { return answer(200, R"({"statistic": null})"); });
  Json organization = Json::parse(R"({"id": "o1"})");
  EXPECT_THROW(get_organization_counters(session, organization), ResponseFormatError);
  // The record is unchanged after the failure, so the statistic has to be checked before the first
  // counter is written.
  EXPECT_EQ(organization.dump(), R"({"id":"o1"})");
}

// Builds its own objects because the terminal needs the option output_is_terminal. The order
// matters: the console is built on the terminal and the clock, and the session on the console and
// the clock.
TEST(GetAllOrganizations, SpinsDuringTheRequestAndTellsTheTime) {
  foundations::LogCapture log;
  FakeServer server;
  console::FakeTerminal terminal(console::FakeTerminal::Options{.output_is_terminal = true});
  foundations::FakeClock clock;
  console::Console console(terminal, clock);
  Session session(test_settings(), server.factory(), console, clock);
  server.set_handler([&](const HttpRequest&) {
    // Time passes while the request is being answered, so the 1234 ms fall inside the measured
    // span and show as 1.23s.
    clock.advance(milliseconds(1234));
    return answer(200, "[]");
  });

  EXPECT_EQ(get_all_organizations(session), Json::array());

  EXPECT_THAT(terminal.output(), testing::HasSubstr("Getting Organizations..."));
  EXPECT_THAT(terminal.screen(), testing::Contains("Organizations loaded. (1.23s)"));
}

}  // namespace
}  // namespace kalvora::platform_client
