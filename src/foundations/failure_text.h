#pragma once

#include <exception>
#include <string>

namespace kalvora::foundations {

// The failure's description, as users see it after "Exception: ".
std::string describe_failure(const std::exception_ptr& failure);

// What stands for a trace in the log: the failure's type and description.
std::string failure_trace(const std::exception_ptr& failure);

}  // namespace kalvora::foundations
