// GBK at the window's edge: the engine speaks GBK bytes, Qt speaks Unicode.
// Both directions go through the core's own GBK tables (core/gbk.h), so the
// window shows and sends exactly what the store, the exports and the
// command line do, on every system, with no converter from Qt or ICU.
// Pure functions, safe from any thread.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace nalvex::app {

// GBK bytes to text; a GB18030 four-byte form (how the core keeps a
// character GBK lacks) shows as its character; bytes that are not GBK show
// as U+FFFD, one per offending byte.
QString FromGbk(std::string_view gbk);

// Text to GBK bytes; nullopt when the text holds a character GBK cannot
// hold (or half a surrogate pair). firstBad, when given, receives the first
// such character (a whole pair when it is one).
std::optional<std::string> ToGbk(const QString& text, QString* firstBad = nullptr);

}  // namespace nalvex::app
