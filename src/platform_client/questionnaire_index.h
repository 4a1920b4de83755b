#pragma once

#include <string>

#include "foundations/json.h"

namespace kalvora::platform_client {

// The record's blocked questionnaire versions, to be sent with the
// questionnaire request; null when there are none to send (null record, no
// value, an empty list or text).
foundations::Json blocked_questionnaire_versions(const foundations::Json& record);

// The questionnaire answer (a list of items) as an index: questionnaire id ->
// {"questionnaire": {"id", "name", "category"}, "answers": ...}. Ids in order
// of first occurrence; a repeated id takes the later item's content at the
// earlier place; an item without an id (absent, null, empty) is left out.
// Missing name or category read null, missing or null answers {}. Throws
// ResponseFormatError naming `url` when the answer is not a list.
foundations::Json build_questionnaire_index(const foundations::Json& answer,
                                            const std::string& url);

}  // namespace kalvora::platform_client
