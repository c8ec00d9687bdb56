#include "store/ado_database.h"

namespace nalvex {

// The text of data/schema.sql, embedded at build time.
const char* StoreSchemaSql() {
  return
#include "store_schema.inc"
      ;
}

}  // namespace nalvex
