// Placeholder until the SQLite store lands.
#include "store/ado_database.h"

namespace nalvex {
CADODatabase::CADODatabase() = default;
CADODatabase::~CADODatabase() = default;
bool CADODatabase::Open() { return false; }
int CADODatabase::Execute(const std::string&, const std::vector<DbValue>&) { return 0; }
void CADODatabase::Close() {}
DatabaseSlot& ProcessDatabaseSlot() {
  static DatabaseSlot slot;
  return slot;
}
int OpenDatabase(DatabaseSlot&, const std::string&, const std::string&) { return 0; }
int InsertContact(DatabaseSlot*, const ContactRecord&) { return 0; }
}  // namespace nalvex
