// The calendar time of a moment in the user's time zone. Thread-safe.
#pragma once

#include <ctime>

namespace nalvex::platform {

std::tm LocalTime(std::time_t t);

}  // namespace nalvex::platform
