/*
 * Puts a base's backups back in place of its files, or says why that is not done. RestoreBase
 * drives it: it loads the base, takes a verdict from ExamineRestore, and turns that into printed
 * lines, an Outcome and, where allowed, a call of RestoreBackups. The helpers before it build text
 * from the same RestoreExam, which has to outlive them all. The text of RefusalReason also steers
 * the run, since an empty string lets the restore go ahead without --force.
 */
#include "driver/restore_run.h"

#include <new>

#include "base/restore.h"

namespace basvet {
namespace {

std::string RepairOf(const RestoreExam& exam) { return "the repair of " + UtcTime(exam.manifest.time); }

// Tells the two files apart by address, so `f` must be a member of `exam` itself: a copy of
// exam.jdx would get the entry of the .jhr. DifferenceText depends on the same thing.
const ManifestFile& EntryOf(const RestoreExam& exam, const FileExam& f) {
  return &f == &exam.jdx ? exam.manifest.jdx : exam.manifest.jhr;
}

// How a file departs from every state the manifest allows, in a sysop's
// words: "3 records longer than after the repair of ...".
std::string DifferenceText(const RestoreExam& exam, const FileExam& f) {
  const bool index = &f == &exam.jdx;
  const Difference& d = f.difference;
  switch (d.kind) {
    case Difference::Kind::kMissing: return "missing since " + RepairOf(exam);
    case Difference::Kind::kLonger:
    case Difference::Kind::kShorter: {
      // Whole index records are counted as records, anything else as bytes: with 8-byte records, a
      // .jdx 80 bytes short is "10 records shorter", one 5 bytes too long "5 bytes longer".
      const std::string amount = index && d.bytes % kJdxRecordSize == 0
                                     ? Count(d.bytes / kJdxRecordSize, "record", "records")
                                     : Count(d.bytes, "byte", "bytes");
      return amount + (d.kind == Difference::Kind::kLonger ? " longer" : " shorter") + " than after " + RepairOf(exam);
    }
    case Difference::Kind::kChangedAt:
      // Records are numbered from 1, byte offsets from 0: a change at offset 16 of the .jdx is in
      // record 16 / 8 + 1 = 3.
      if (index) return "record " + std::to_string(d.offset / kJdxRecordSize + 1) + " changed since " + RepairOf(exam);
      return "changed at byte " + std::to_string(d.offset) + " since " + RepairOf(exam);
    case Difference::Kind::kNone: break;
  }
  return "as " + RepairOf(exam) + " left it";
}

// Why the backups may not go back without --force; empty when they may.
std::string RefusalReason(const RestoreExam& exam) {
  const FileExam& f = exam.Culprit();
  switch (exam.verdict) {
    case RestoreCase::kChanged: return f.path + ": " + DifferenceText(exam, f);
    case RestoreCase::kBackupMismatch: {
      const ManifestFile& entry = EntryOf(exam, f);
      // The CRC-32 is given as the reason only when the sizes agree; a backup of the wrong length
      // is described by its length.
      const std::string why =
          f.backup_size != entry.before_size
              ? Count(f.backup_size, "byte", "bytes") + ", the manifest says " + std::to_string(entry.before_size)
              : "its CRC-32 is " + HexStr(8, f.backup_crc) + ", the manifest says " + HexStr(8, entry.before_crc);
      return f.backup + " does not match the manifest of " + RepairOf(exam) + " (" + why + ")";
    }
    case RestoreCase::kNoManifest: return "no manifest " + exam.manifest_path + " says which run made the backups";
    case RestoreCase::kDamagedManifest:
      return exam.manifest_path + " cannot be trusted (" + exam.manifest_problem + ")";
    // Also reached for kNoBackup and kNotRepaired, where nothing is to be written, so RestoreBase
    // has to deal with those two before it takes an empty reason as leave to restore.
    default: return "";
  }
}

// With --verbose, what was found in each file.
std::string FindingLine(const RestoreExam& exam, const FileExam& f) {
  // Without a manifest there is no repair to measure against, only the backup.
  if (!exam.have_manifest) return f.path + (f.equals_backup ? ": equals its backup" : ": differs from its backup");
  if (f.before) return f.path + ": as before " + RepairOf(exam);
  if (f.after) return f.path + ": as " + RepairOf(exam) + " left it";
  if (f.partly) return f.path + ": partly as " + RepairOf(exam) + " left it, partly as before it";
  return f.path + ": " + DifferenceText(exam, f);
}

// "t.jdx and t.jhr", or the one of them that differs from its backup.
std::string Overwritten(const RestoreExam& exam) {
  if (exam.jdx.equals_backup) return exam.jhr.path;
  if (exam.jhr.equals_backup) return exam.jdx.path;
  return exam.jdx.path + " and " + exam.jhr.path;
}

// The line for a base whose backups went back.
std::string RestoredLine(const RestoreExam& exam) {
  switch (exam.verdict) {
    case RestoreCase::kRepaired:
      return "The base was as " + RepairOf(exam) + " left it: restored the backups, the repair is undone.";
    case RestoreCase::kPartlyRepaired:
      return "The base was partly repaired (" + RepairOf(exam) + " stopped part-way): restored the backups.";
    // The verdicts that carry a refusal end here once --force has overridden them.
    default: return "Restored the backups.";
  }
}

// The --verbose lines of the files written, out once the restore has ended.
WriteBackLog VerboseLog(Console& out, const RestoreExam& exam) {
  WriteBackLog log;
  if (!out.verbose()) return log;
  // Holds references to the console and the exam, so the log must not outlive either. The size
  // handed on is the one the exam found, before the write.
  log.file_written = [&out, &exam](const std::string& path, uint32_t pages, uint64_t bytes, uint64_t length) {
    out.Line(WrittenLine(path, pages, bytes, length, path == exam.jdx.path ? exam.jdx.size : exam.jhr.size));
  };
  return log;
}

Outcome RestoreBase(const RunEnv& env, IoLatch& latch, Console& out, const Options& options, const BaseEntry& entry,
                    bool name_line) {
  // Taken before this base adds a line, so that Forget(keep) drops the base's own lines and leaves
  // the banner.
  const size_t keep = out.kept();  // the banner, while it is held back too
  if (options.quiet) out.Hold();
  if (name_line) out.Line("Base: " + entry.name);
  if (!entry.error.empty()) return CannotOpen(out, env.err, entry.error);
  Base base;
  std::string why;
  out.Flush();  // the lines so far show while a lock is waited for
  if (!Load(env, latch, entry.name, true, options.wait_s, &base, &why)) return CannotOpen(out, env.err, why);
  RestoreExam exam = ExamineRestore(base);
  // Has to come before Release: under --quiet a base with nothing to restore takes back even its
  // name line.
  if (exam.verdict == RestoreCase::kNotRepaired && out.holding()) {
    ReleaseBase(base);
    out.Forget(keep);
    return {};
  }
  out.Release();
  if (options.verbose && exam.verdict != RestoreCase::kNoBackup)
    for (const FileExam* f : {&exam.jdx, &exam.jhr}) out.Line(FindingLine(exam, *f));
  Outcome outcome;
  const std::string refusal = RefusalReason(exam);
  // Tested ahead of --force, which cannot replace a backup that is not there.
  if (exam.verdict == RestoreCase::kNoBackup) {
    out.Line("Cannot restore: " + exam.Culprit().backup + " is missing.");
    outcome = {kExitCannotLoad, kStatusNotDone};
  } else if (exam.verdict == RestoreCase::kNotRepaired) {
    // The repair is named only if the manifest confirms both backups; otherwise all that is known
    // is that base and backups are equal.
    const bool vouched = exam.have_manifest && exam.jdx.backup_matches && exam.jhr.backup_matches;
    out.Line(vouched ? "The base is as it was before " + RepairOf(exam) + ": nothing to restore."
                     : std::string("The base equals its backups: nothing to restore."));
  } else if (!refusal.empty() && !options.force) {
    out.Line("Refused: " + refusal + "; nothing was restored (--force restores the backups anyway).");
    outcome = {kExitRefused, kStatusRefused};
  } else {
    // With --force but no reason to refuse, the restore runs and reports like an ordinary one.
    if (!refusal.empty())
      out.Line("Forced (--force): " + refusal + "; overwriting " + Overwritten(exam) + " with the backups.");
    out.CheckIo();  // what is overwritten is said before anything is written
    std::string changed;
    if (!RestoreBackups(base, exam, &changed, VerboseLog(out, exam))) {
      ErrorLine(out, env.err, changed + ": changed by another program during the run; nothing was written.");
      return {kExitChanged, kStatusNotDone};
    }
    out.Line(RestoredLine(exam));
  }
  ReleaseBase(base);
  // The base is released first, so an output error raised here no longer finds it held.
  out.CheckIo();
  return outcome;
}

}  // namespace

Outcome RestoreOneBase(const RunEnv& env, IoLatch& latch, Console& out, const Options& options, const BaseEntry& entry,
                       bool name_line) {
  return EndingAtRuntimeErrors(env, latch, out,
                               [&] { return RestoreBase(env, latch, out, options, entry, name_line); });
}

}  // namespace basvet
