// Texts that come from outside (job names, keywords, a keywords file, text
// read back from a shared store) before they reach a terminal: control
// characters refused on the way in and escaped on the way out, so that no
// name can forge a line or send an escape sequence to whoever lists jobs.
#pragma once

#include <string>
#include <string_view>

namespace nalvex {

// True when utf8 holds a control character: C0 (U+0000-U+001F), DEL
// (U+007F) or C1 (U+0080-U+009F).
bool HasControlCharacter(std::string_view utf8);

// valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// text for a terminal: control characters as \n, \t, \r, \e or \xHH (C1:
// \u0080…), bytes that are not UTF-8 as \xHH, and a backslash doubled;
// everything else as it is.
std::string Escaped(std::string_view text);

}  // namespace nalvex
