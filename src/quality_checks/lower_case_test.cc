/*
 * Checks the lower-case mapping on whole strings, from plain capitals to special signs and
 * undecodable bytes.
 */
#include "quality_checks/lower_case.h"

#include <gtest/gtest.h>

namespace kalvora::quality_checks {
namespace {

TEST(LowerCase, MapsEveryCharacterWhoseLowerCaseIsLatin1) {
  struct Case {
    std::string_view text, expected;
  };
  // The last row ends in a lead byte without its continuation, which must not cause a read past
  // the end.
  const Case cases[] = {
      {"PRÉ-INCLUSE", "pré-incluse"},
      {"ÀÖØÞ×", "àöøþ×"},
      {"İNCLUSE", "i\u0307ncluse"},
      {"\u212Aelvin \u212B Ÿ \u1E9E", "kelvin å ÿ ß"},
      {"ΣΑ Ā", "ΣΑ Ā"},  // outside Latin-1 both ways: kept
      {"a\xff\xc3", "a\xff\xc3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower_case_for_latin1_match(c.text), c.expected);
  }
}

}  // namespace
}  // namespace kalvora::quality_checks
