#include "export/export_table.h"

#include <string_view>

#include "core/gbk.h"
#include "export/csv_serialize.h"
#include "export/export_writer.h"

namespace nalvex {

using namespace gbk_literals;

ExportTable BuildExportTable(const std::vector<ContactRecord>& records) {
  ExportTable table;
  table[0] = {
      std::string("公司"_gbk),     std::string("手机号码"_gbk), std::string("姓名"_gbk),
      std::string("性别"_gbk),     std::string("职位"_gbk),     std::string("传真"_gbk),
      std::string("注册资金"_gbk), std::string("注册时间"_gbk), std::string("地址"_gbk),
  };
  std::int32_t row = 0;
  for (const ContactRecord& r : records) {
    table[++row] = {
        r.company, r.mobile,  r.person,  std::string(r.sex == 1 ? "男"_gbk : "女"_gbk), r.job, r.fax,
        r.capital, r.regTime, r.address,
    };
  }
  return table;
}

std::string_view ExportExtension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

ExportFormat ExportFormatFor(const std::string& path) {
  const std::string_view extension = ExportExtension(path);
  if (extension == "txt") return ExportFormat::Text;
  if (extension == "csv") return ExportFormat::Csv;
  if (extension == "xlsx") return ExportFormat::Xlsx;
  return ExportFormat::None;
}

int ExportRecords(const std::vector<ContactRecord>& records, const std::string& path) {
  return ExportRecords(records, path, ExportOptions{}).ok ? 1 : 0;
}

int WriteTextTable(const ExportTable& table, const std::string& path, ExportResult* outcome) {
  FileSerialize::LineMap lines;
  for (const auto& [row, cells] : table) {
    std::string& line = lines[row];
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += ',';
      line += cells[i];
    }
  }
  return FileSerialize::WriteLines(lines, path, outcome);
}

}  // namespace nalvex
