// The file an export is to go to (export --out, harvest and resume --out)
// and the store file a command opens, checked before anything is read or
// written, in the same words for every command.
#pragma once

#include <string>

namespace nalvex::cli {

// Empty when out can be written as a new file or replace a regular file;
// else why not (UTF-8, naming the path): its folder is missing or cannot
// take a new file, it is a folder, or it is something else than a regular
// file (a pipe nobody may ever read, a device), which an export would
// block on or could not replace whole. A link counts as what it points to.
std::string CheckOutTarget(const std::string& out);

// Empty unless the store file named (not a PostgreSQL URL) exists and is
// something else than a regular file (a pipe, a device), which the store
// would wait on for ever: then why it is refused (UTF-8, naming it).
std::string CheckStoreFile(const std::string& store);

}  // namespace nalvex::cli
