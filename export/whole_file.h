// Files written whole or not at all, and the outcome every export reports.
//
// A WholeFile writes into a temporary file beside the target (same folder,
// so the final rename stays on one file system), checks every write, flushes
// and fsyncs the data, checks the close and only then renames the temporary
// file over the target. On any failure the target is left exactly as it was
// (missing, or the previous file), the temporary file is removed and the
// reason is kept. A process killed mid-write can leave a temporary file
// named ".nalvex-export-*.tmp" in the target's folder, never a cut target.
//
// A target that is a symbolic link to a file stays a link: the file it
// points to is replaced (the temporary file is made beside that file).
// An existing target that is neither a regular file nor a folder (a device
// such as /dev/null or /dev/full, a pipe) cannot be replaced; it is written
// in place, with the same checks on every write and on the close. A folder
// as target is refused.
//
// A WholeFile belongs to one thread at a time; it holds no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nalvex {

// A text longer than a workbook cell holds (32,767 characters), written cut
// to that length.
struct CutCell {
  std::string file;             // the file it is in (a part of a split export)
  std::int64_t record = 0;      // the record's number in the export, from 1
  std::int64_t row = 0;         // the sheet's row, from 1 (row 1 holds the titles)
  std::string column;           // the column's title (UTF-8)
  std::int64_t characters = 0;  // the text's length before the cut
  friend bool operator==(const CutCell&, const CutCell&) = default;
};

// What a writer of a whole file, or of an export, reports.
struct ExportResult {
  bool ok = false;
  // Empty when ok; otherwise a UTF-8 sentence for the user naming the file
  // and the reason, e.g. "cannot write /home/u/out.csv: No space left on
  // device". The path appears as given.
  std::string message;
  // Records written (data rows, the title row not counted); ExportWriter
  // fills it, the table writers leave it 0.
  std::int64_t records = 0;
  // Cells cut to what a workbook cell holds, in the order written: the
  // first kCutCellsListed of them, and how many there were in all. Empty
  // when nothing was cut, and when the export failed (nothing was written).
  static constexpr std::size_t kCutCellsListed = 20;
  std::vector<CutCell> cutCells;
  std::int64_t cutCellCount = 0;
  // Records the format left out (ExportWriter; a card file takes only
  // records with a mobile or telephone), and why (UTF-8, e.g. "没有手机号码
  // 或电话"); 0 and empty when it took every record.
  std::int64_t leftOut = 0;
  std::string leftOutReason;
  explicit operator bool() const { return ok; }
};

class WholeFile {
 public:
  WholeFile() = default;
  // An open file that was not committed is abandoned (see Abandon).
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Creates the temporary file beside path (mode 0666 less the umask, or the
  // mode of the file it will replace). false when that fails or path is a
  // folder; Error() then says why and nothing was created.
  bool Open(const std::string& path);

  // Appends bytes (buffered). false once any write has failed: the first
  // failure is kept in Error(), later calls write nothing.
  bool Write(std::string_view bytes);

  // For a library that writes the file by its name (the workbook writer):
  // the name to write, valid after a successful Open. The library's own
  // writes must be done and closed before Commit; Write must not be mixed in.
  const std::string& WorkingPath() const { return working_; }

  // Writes what is buffered, fsyncs and closes, without putting the file in
  // place yet (several files can so be completed before any replaces its
  // target). false on a failure, which abandons the file; Commit then
  // reports it. Commit seals a file not sealed yet.
  bool Seal();

  // Writes what is buffered, fsyncs, closes and renames over the target.
  // ok when the target now holds exactly what was written; otherwise the
  // temporary file is removed, the target untouched and the message says
  // why. A second Commit, or Commit after a failed Open, returns the first
  // failure again.
  ExportResult Commit();

  // Drops the temporary file; the target stays as it was. Safe to repeat.
  void Abandon();

  // Records a failure found by the caller (for instance a library's error);
  // Commit will then abandon the file and report this reason.
  void Fail(const std::string& reason);

  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  const std::string& Target() const { return target_; }

 private:
  bool Flush();
  void FailErrno(const char* what, int error);

  std::string target_;    // as given, for messages
  std::string replaced_;  // the file the rename replaces (a link's target for a link)
  std::string working_;   // the temporary file, or the target when written in place
  std::string buffer_;
  std::string error_;
  int fd_ = -1;
  bool inPlace_ = false;
  bool sealed_ = false;
  bool committed_ = false;
};

// Removes the temporary file of every WholeFile of this process that is
// neither in place nor abandoned yet, for a process about to end at once
// (a Ctrl-C that an export cannot answer in time, inside a library's
// close): it then leaves no temporary file, and every target as it was.
// Thread-safe; the WholeFiles concerned must not be used afterwards.
void RemoveUnfinishedFiles();

// True when writing out would overwrite the store at storePath or one of its
// companion files (storePath + "-wal", "-shm", "-journal"). Paths are compared
// after resolving ".", "..", and symbolic links (so "./s.db" and "s.db"
// match), and files that exist are also compared by device and inode (so a
// hard link to the store matches). An empty storePath matches nothing.
bool ExportTargetIsStore(const std::string& out, const std::string& storePath);

}  // namespace nalvex
