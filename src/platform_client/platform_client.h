#pragma once
// The research-platform client: sign-in, token refresh, the retry wrapper and
// the seven requests of a collection run.
//
// A Session (session.h) is the shared state; the run driver creates one with
// make_curl_transport_factory(settings.ca_bundle) and passes it to every call.
// Every call may run on any thread: each thread sends on a client of its own
// (Session::get_http_client), reads the token pair whole at the moment it
// builds a request, and asks the user through the one console.
//
// The seven operations below are wrapped by api_call_with_retry: transport
// and status failures are retried there and, when the user chooses Ignore,
// the operation returns null. What leaves them: TransportFailure for the
// user's Stop or a persistent refresh failure; ResponseFormatError at once
// for a success answer that is not JSON or lacks a member that is read.
//
// Tokens and the password never appear in a log line, a console line, a
// failure's text or a file.

#include "foundations/json.h"
#include "platform_client/auth.h"
#include "platform_client/curl_transport.h"
#include "platform_client/errors.h"
#include "platform_client/retry.h"
#include "platform_client/session.h"
#include "platform_client/thread_context.h"

namespace kalvora::platform_client {

using foundations::Json;

// The organization list (a list of records), with a "Getting Organizations..."
// spinner during each attempt and "Organizations loaded. (<s>s)" after it.
Json get_all_organizations(Session& session);

// The "statistic" member of the organization's inclusion statistics.
Json _get_organization_statistics(Session& session, const Json& organization_id);

// The "data" member of one page of the organization's inclusion search.
Json get_organization_inclusions(Session& session, const Json& organization_id, int limit,
                                 int page);

// Every inclusion of the organization record, asked page after page
// (INCLUSIONS_PAGE_SIZE each) until a short page. A platform that ignores or
// clamps the page number must not keep the walk going: it stops, with a log
// warning, at a page that brings no inclusion id not already fetched, or
// after ceil("patients_count" / page size) + 1 pages. An id already fetched
// is dropped, so no patient comes twice. Ignore (null) on page 2 or later
// keeps the pages before, with a warning; on page 1 the organization cannot
// be walked: ResponseFormatError, like a page that is not a list.
Json fetch_all_inclusions(Session& session, const Json& organization);

// The patient's whole record answer.
Json get_record_by_patient_id(Session& session, const Json& patient_id,
                              const Json& organization_id);

// The laboratory request of a tube; the tube id (its text form when not a
// text) is sent as one percent-encoded path segment.
Json get_request_by_tube_id(Session& session, const Json& tube_id);

// The first visit found for the pseudonym and visit order; null when the
// answer is not an object or its "data" is not a non-empty list.
Json search_visit_by_pseudo_and_order(Session& session, const Json& pseudo, int visit_order);

// The patient's questionnaires as an index (questionnaire_index.h), asked
// with the blocked versions of `record` (null for none). An answer that is
// JSON but not a list holds no questionnaire: an empty index, and a log
// warning naming the patient.
Json get_all_questionnaires_by_patient(Session& session, const Json& patient_id,
                                       const Json& record);

// Sets the organization's "patients_count", "preincluded_count",
// "included_count" and "prematurely_terminated_count" from its statistic
// (0 for a member the statistic lacks; a counter already present keeps its
// place) and returns the same record. Throws ResponseFormatError when the
// statistic is not an object (the user ignored the request included).
Json& get_organization_counters(Session& session, Json& organization);

}  // namespace kalvora::platform_client
