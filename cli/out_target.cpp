#include "cli/out_target.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/folders.h"
#include "platform/paths.h"

namespace nalvex::cli {

std::string CheckOutTarget(const std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path parent = platform::FsPath(out).parent_path();
  if (!parent.empty() && !fs::is_directory(parent, ec))
    return "导出文件所在的目录不存在：" + platform::Utf8(parent) + "（" + out + "）";
  const fs::file_status status = fs::status(platform::FsPath(out), ec);
  if (fs::is_directory(status)) return "导出文件的路径是一个目录：" + out;
  // Opening a pipe to write waits for a reader that may never come, and a
  // device cannot be replaced by a whole file: refused before either.
  if (fs::exists(status) && !fs::is_regular_file(status))
    return "导出文件不是普通文件（是管道、设备或套接字）：" + out + "，不会写入它。";
  // The export is written beside its target and renamed over it: the
  // folder must take a new file.
  const std::string folder = parent.empty() ? std::string(".") : platform::Utf8(parent);
  if (!platform::FolderIsWritable(folder))
    return "无法在导出文件所在的目录中写入文件：" + folder + "（" + std::strerror(errno) + "）";
  return {};
}

std::string CheckStoreFile(const std::string& store) {
  namespace fs = std::filesystem;
  if (store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0) return {};
  std::error_code ec;
  const fs::file_status status = fs::status(platform::FsPath(store), ec);
  if (!fs::exists(status) || fs::is_regular_file(status)) return {};
  return "数据库不是普通文件（是目录、管道、设备或套接字）：" + store + "，不会打开它。";
}

}  // namespace nalvex::cli
