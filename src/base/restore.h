// Putting a base's backups back: the restore that undoes the last repair,
// or finishes undoing one that was killed while it wrote.
//
// The restore works on a base loaded for a repair (the writer lock held).
// ExamineRestore reads the manifest and the two backups and compares them,
// page by page, with the base files, and decides from that alone whether
// the backups may go back:
// - a file is as before the repair when it has the size and CRC-32 the
//   manifest gives for its backup, as after the repair when it has those of
//   the repaired image;
// - it is partly repaired when each of its pages is either as before (the
//   backup's bytes, up to where the file ends) or, among the pages the
//   repair changes, as the repair writes it (the page's CRC-32; for the page
//   a restore cut back at the old length, the CRC of that part), and its
//   length lies between the two: what a write-back or a restore that was
//   killed leaves;
// - anything else is a change a writer made since the repair.
// The backups vouch for nothing unless each matches the manifest's size
// and CRC-32 (--force uses them as they are). While it compares,
// ExamineRestore puts the backups' bytes into the images, so that what
// RestoreBackups writes is exactly what was checked against the manifest,
// and marks the pages where the files differ.
#pragma once

#include <cstdint>
#include <string>

#include "base/base.h"
#include "base/manifest.h"

namespace basvet {

// Where a base file departs from every state the manifest allows.
struct Difference {
  enum class Kind { kNone, kMissing, kLonger, kShorter, kChangedAt };
  Kind kind = Kind::kNone;
  uint64_t bytes = 0;   // kLonger, kShorter: how much, against the repaired length
  uint64_t offset = 0;  // kChangedAt: the first byte that differs from the backup
};

// One base file and its backup, compared.
struct FileExam {
  std::string path;    // the base file
  std::string backup;  // its backup
  bool backup_missing = false;
  uint64_t size = 0;  // of the file now (0 when it is missing)
  bool missing = false;
  uint64_t backup_size = 0;
  uint32_t crc = 0;         // CRC-32 of the file now
  uint32_t backup_crc = 0;  // and of its backup
  bool equals_backup = false;
  // With a manifest:
  bool backup_matches = false;  // the backup has the size and CRC-32 the manifest gives
  bool before = false;          // the file is as before the repair
  bool after = false;           // as after it
  bool partly = false;          // each page as before or as repaired (before and after included)
  Difference difference;        // when none of these
  PageMap restore_pages;        // the pages where the file differs from the backup
};

enum class RestoreCase {
  kRepaired,         // the base is as the repair left it
  kPartlyRepaired,   // partly repaired, partly as before: a killed write-back or restore
  kNotRepaired,      // as before the repair, or equal to its backups: nothing to restore
  kChanged,          // a writer changed a file since the repair
  kBackupMismatch,   // a backup is not what the manifest describes
  kNoManifest,       // no manifest beside the backups
  kDamagedManifest,  // one that cannot be trusted
  kNoBackup,         // a backup is missing or cannot be opened
};

struct RestoreExam {
  RestoreCase verdict = RestoreCase::kNoBackup;
  bool have_manifest = false;
  Manifest manifest;
  std::string manifest_path;
  std::string manifest_problem;  // kDamagedManifest: what is wrong with it
  FileExam jdx;
  FileExam jhr;
  // The file the verdict is about (kChanged, kBackupMismatch, kNoBackup).
  bool culprit_is_jhr = false;
  const FileExam& Culprit() const { return culprit_is_jhr ? jhr : jdx; }
};

// Whether the verdict lets the backups go back without --force.
inline bool RestoreIsSafe(RestoreCase c) { return c == RestoreCase::kRepaired || c == RestoreCase::kPartlyRepaired; }

// Examines the backups of a base loaded for a repair. The images hold the
// backups' bytes afterwards (and nothing else of use when a backup is
// missing). A failing read ends the run through the latch.
RestoreExam ExamineRestore(Base& base);

// Writes the backups' bytes into the base files where they differ, in
// place, the .jdx first, each file cut to its backup's length and flushed:
// a restore killed half-way leaves each file partly as before the repair
// and can be run again. Returns false, having written nothing, when a file
// changed since it was loaded (`changed` then names it). A failure ends
// the run through the latch.
bool RestoreBackups(Base& base, RestoreExam& exam, std::string* changed, const WriteBackLog& log = {});

}  // namespace basvet
