#pragma once
// The text of a Windows error code, in English when the system has it, so
// that messages and logs read the same as on other systems.

#include <string>

namespace kalvora::foundations {

std::string describe_windows_error(unsigned long code);

}  // namespace kalvora::foundations
