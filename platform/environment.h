// Changing this process's environment (tests above all). Values are UTF-8.
// Not thread-safe against other threads reading the environment.
#pragma once

#include <string>

namespace nalvex::platform {

// Sets name to value, replacing any value it had.
void SetEnvironment(const std::string& name, const std::string& value);
// Removes name from the environment.
void UnsetEnvironment(const std::string& name);

}  // namespace nalvex::platform
