// UTF-8 and the wide strings of Windows' own calls. Windows only, and only
// inside platform/.
#pragma once

#include <string>
#include <string_view>

namespace nalvex::platform::wide {

// A UTF-8 text (a path) as UTF-16; invalid bytes become U+FFFD.
std::wstring FromUtf8(std::string_view utf8);
// UTF-16 (as the system gives it) to UTF-8.
std::string ToUtf8(std::wstring_view text);
// A path as the system takes it: UTF-16, '/' kept (Windows reads both).
inline std::wstring Path(const std::string& utf8) { return FromUtf8(utf8); }

}  // namespace nalvex::platform::wide
