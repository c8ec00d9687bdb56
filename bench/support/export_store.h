// The store the export benchmarks read: data.mdb in a temporary folder
// named from tag, with kRecords rows of realistic texts, half of them linked
// to job 1 (keyword 机床). Made once per process, on first use.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/ado_database.h"

namespace nalvex::bench {

namespace fs = std::filesystem;

inline constexpr int kRecords = 100000;

inline const std::string& Folder(const char* tag) {
  static const std::string folder = [tag] {
    std::string pattern = (fs::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

// data.mdb with kRecords rows; half of them linked to job 1 (keyword 机床).
inline const std::string& Store(const char* tag) {
  static const std::string path = [tag] {
    const std::string p = Folder(tag) + "/data.mdb";
    if (nalvex::CreateStore(p) != 1) std::abort();
    sqlite3* db = nullptr;
    if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "INSERT INTO jobs (id, name, created, last_activity) VALUES (1, 'bench', 0, 0);"
                 "INSERT INTO job_searches (job_id, seq, keyword) VALUES (1, 0, '机床')",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* data = nullptr;
    sqlite3_stmt* link = nullptr;
    sqlite3_stmt* entry = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO data (CAMPANY, REGTIME, CAP, ADDR, PERSON, SEX, JOB, TEL, MOBILE, FAX) "
        "VALUES (?, '2015-06-18', '500万元人民币', '浙江省杭州市西湖区文三路 90 号东部软件园', "
        "'王经理', 1, '销售经理', ?, ?, '0571-88886667')",
        -1, &data, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO data_links (data_id, job_id, contact_url, stored_at) VALUES (?, 1, ?, ?)",
                       -1, &link, nullptr);
    sqlite3_prepare_v2(
        db,
        "INSERT INTO job_entries (job_id, search_seq, ref_seq, page, company, kind, contact_url, "
        "capital, reg_time, state) VALUES (1, 0, 0, 1, '', 1, ?, '', '', 'harvested')",
        -1, &entry, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      const std::string company = "杭州第" + std::to_string(i % 70000) + "机械设备有限公司";
      const std::string local = "8" + std::to_string(1000000 + i);
      const std::string tel = (i % 5 == 0 ? "86-571-" : "0571-") + local;
      std::string mobile = "13" + std::to_string(900000000 + i);
      if (i % 7 == 0) mobile = mobile.substr(0, 3) + " " + mobile.substr(3, 4) + " " + mobile.substr(7);
      sqlite3_bind_text(data, 1, company.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(data, 2, tel.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(data, 3, mobile.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(data);
      sqlite3_reset(data);
      if (i % 2 == 0) {
        const std::string url = "http://127.0.0.1/c/" + std::to_string(i);
        sqlite3_bind_int64(link, 1, sqlite3_last_insert_rowid(db));
        sqlite3_bind_text(link, 2, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(link, 3, 1700000000000LL + i);
        sqlite3_step(link);
        sqlite3_reset(link);
        sqlite3_bind_text(entry, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(entry);
        sqlite3_reset(entry);
      }
    }
    sqlite3_finalize(data);
    sqlite3_finalize(link);
    sqlite3_finalize(entry);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
    return p;
  }();
  return path;
}

}  // namespace nalvex::bench
