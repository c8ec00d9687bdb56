// Placeholder until the export lands.
#include "export/export_table.h"

namespace nalvex {
ExportTable BuildExportTable(const std::vector<ContactRecord>&) { return {}; }
ExportFormat ExportFormatFor(const std::string&) { return ExportFormat::None; }
int ExportRecords(const std::vector<ContactRecord>&, const std::string&) { return 0; }
}  // namespace nalvex
