// GBK at the window's edge: the engine speaks GBK bytes, Qt speaks Unicode.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace nalvex::app {

// GBK bytes to text; bytes that are not GBK show as U+FFFD.
QString FromGbk(std::string_view gbk);

// Text to GBK bytes; nullopt when the text holds a character GBK cannot
// hold. firstBad, when given, receives that character.
std::optional<std::string> ToGbk(const QString& text, QString* firstBad = nullptr);

}  // namespace nalvex::app
