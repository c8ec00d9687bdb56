// Which kind of system this build runs on, for the few callers (tests
// above all) that must choose between two forms of the same check.
#pragma once

namespace nalvex::platform {

#ifdef _WIN32
inline constexpr bool kPosix = false;
inline constexpr const char* kSystemName = "Windows";
#else
inline constexpr bool kPosix = true;
inline constexpr const char* kSystemName = "POSIX";
#endif

}  // namespace nalvex::platform
