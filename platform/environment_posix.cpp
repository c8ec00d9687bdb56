/*
 * Sets and removes variables through setenv and unsetenv; setenv's last argument, 1, allows
 * overwriting.
 */
#include <stdlib.h>

#include "platform/environment.h"

namespace nalvex::platform {

void SetEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}
void UnsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace nalvex::platform
