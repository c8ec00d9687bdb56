#include <stdlib.h>

#include "platform/environment.h"

namespace nalvex::platform {

// The narrow environment is UTF-8 under the program's manifest.
void SetEnvironment(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}
// An empty value removes the name.
void UnsetEnvironment(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

}  // namespace nalvex::platform
