#include "driver/run.h"

#include <new>

#include "base/base.h"
#include "base/crc.h"
#include "check/header.h"
#include "driver/base_list.h"
#include "driver/options.h"
#include "driver/restore_run.h"
#include "driver/run_parts.h"
#include "recover/passes.h"
#include "report/console.h"

namespace basvet {
namespace {

constexpr const char* kUsage[] = {
    "Usage: Basvet.Exe BaseName [/H] [/U] [/F]",
    "  BaseName - name of JAM base w/o ext",
    "  /U       - undelete all deleted messages",
    "  /F       - fix errors",
    "  /D       - debug output",
    "  More base names may follow; a directory stands for every base in it,",
    "  @FILE for the base names listed in FILE, one a line.",
    "  --status    - exit status as bits: 1 repairs written, 4 repairs needed,",
    "                8 a base not examined, 16 a wrong option",
    "  --quiet     - print nothing for a base that needs nothing",
    "  --verbose   - also every changed index record, the files written,",
    "                and the count of each kind of problem",
    "  --wait=SECS - with /F, wait up to SECS seconds for another program's lock",
    "  --restore   - undo the last /F from the backups, when its manifest shows it",
    "                is safe (status bits: 4 refused, 8 not done)",
    "  --force     - with --restore: restore the backups also when it is not safe",
    "  --help      - this text; --version - the version",
};

std::string RefusalOf(const std::string& arg) {
  if (arg == "--force") return "\"--force\": only with --restore";
  if (arg == "--restore") return "\"--restore\": not with /F (a restore undoes a repair)";
  if (arg.rfind("--wait", 0) == 0)
    return "\"" + arg + "\": give --wait=SECONDS, a whole number of seconds up to " + std::to_string(kMaxWaitSeconds);
  return "\"" + arg + "\": no such switch or option (\"basvet --help\" lists them)";
}

void PrintSizeLine(Console& out, const Base& base) {
  out.Text("JDXnum = ");
  out.WriteNum(static_cast<int32_t>(base.jdx_num), 0);
  out.Text(" JHRSize = ");
  out.Text(HexStr(8, base.jhr_size));
  out.Text(" JDTSize = ");
  out.Text(HexStr(8, base.jdt_size));
  out.LineEnd();
  out.CheckIo();
}

void SummaryLine(Console& out, int32_t count, std::string_view text) {
  out.WriteNum(count, 10);
  out.Text(text);
  out.LineEnd();
  out.CheckIo();
}

void PrintSummary(Console& out, const Options& options, const Base& base, const Recovery& rec) {
  out.LineEnd();
  out.CheckIo();
  SummaryLine(out, static_cast<int32_t>(base.jdx_num), " messages total in base.");
  if (options.undelete) SummaryLine(out, rec.counters.undeleted, " messages undeleted.");
  if (rec.chk.InvalidIndices() > 0) SummaryLine(out, rec.chk.InvalidIndices(), " indices are invalid.");
  out.WriteNum(rec.counters.corrupted_headers, 10);
  out.Text(" corrupted headers in ");
  out.WriteNum(rec.counters.corrupted_chains, 0);
  out.Text(" chains.");
  out.LineEnd();
  out.CheckIo();
  if (!out.verbose()) return;
  // One line per kind that was reported, in the order of the table.
  for (const ProblemInfo& info : ProblemTable()) {
    const int32_t count = rec.chk.problems[info.kind];
    if (count > 0) SummaryLine(out, count, " reported: " + std::string(info.name));
  }
}

// What became of index record n, whose file bytes were `before`, in the
// terms of the problem table.
Problem RecordChangeOf(const Recovery& rec, MsgPos n, const uint8_t* before) {
  const Base& base = rec.chk.base;
  const uint32_t old_crc = GetU32(before + kJdxUserCRC);
  const uint32_t old_hdr = GetU32(before + kJdxHdrOffset);
  const uint32_t crc = base.UserCRC(n);
  const uint32_t hdr = base.HdrOffset(n);
  if (crc == kNoCRC && hdr == kNoHeader) return Problem::kDeletedRecordWiped;
  if (old_hdr == kNoHeader && hdr != kNoHeader) return Problem::kLostHeaderAttached;
  if (old_hdr != hdr) return Problem::kRecordRepointed;
  if (old_crc == kNoCRC) return Problem::kCrcFilled;
  if (crc == kNoCRC) return Problem::kCrcCleared;
  return Problem::kCrcCorrected;
}

// The lines --verbose prints while /F writes. Those of the backups and the
// base wait in the console's buffer until the write-back has ended (none
// goes out in the middle: a closed or full standard output never stops a
// write-back between its two backups, or between its two files); the
// buffer is empty when the first old backup is removed, and these few
// lines never fill it.
WriteBackLog VerboseLog(Console& out, const Base& base) {
  WriteBackLog log;
  if (!out.verbose()) return log;
  log.leftover_removed = [&out](const std::string& path) {
    out.Line("Removed a temporary file left by an interrupted run: " + path);
    out.CheckIo();
  };
  log.backup_saved = [&out](const std::string& backup) { out.Line("Saved the backup " + backup); };
  log.manifest_saved = [&out](const std::string& manifest) { out.Line("Saved the manifest " + manifest); };
  log.file_written = [&out, &base](const std::string& path, uint32_t pages, uint64_t bytes, uint64_t length) {
    out.Line(
        WrittenLine(path, pages, bytes, length, path == base.JdxPath() ? base.jdx_stamp.size : base.jhr_stamp.size));
  };
  return log;
}

// Learns what the repair changes in the files (naming every changed index
// record) and with /F writes it; returns the base's status bits for that.
// `changed` is set, and nothing written, when a file changed during the run.
int WriteOrCompare(Base& base, Recovery& rec, const Options& options, Console& out, std::string* changed) {
  Checker& chk = rec.chk;
  if (base.jdx_stamp.size % kJdxRecordSize != 0) ReportProblem(out, chk.problems, Problem::kPartialRecord, 0);
  // A record wiped because its message cannot be made usable has its line
  // in the default report already.
  const RecordChanged on_record = [&](MsgPos n, const uint8_t* before) {
    if (!WipedUnusable(rec, n)) chk.Report(RecordChangeOf(rec, n, before), n);
  };
  if (!options.fix) return AnyChanges(base, on_record) ? kStatusNeedsRepair : 0;
  out.CheckIo();  // the report so far is out before a file is touched
  const WriteBackResult result = WriteBack(base, changed, on_record, VerboseLog(out, base));
  out.CheckIo();  // the lines of the write-back, once it has ended
  switch (result) {
    case WriteBackResult::kWritten: return kStatusWritten;
    case WriteBackResult::kNothingToWrite: return 0;
    case WriteBackResult::kChanged: return kStatusNotExamined;
  }
  return 0;
}

// The whole run of one base. With --quiet its first lines are held back
// until something is to be said about the base; a base whose status bits
// are 0 and that printed nothing else leaves no line at all.
Outcome RunBase(const RunEnv& env, IoLatch& latch, Console& out, const Options& options, const BaseEntry& entry,
                bool name_line) {
  const size_t keep = out.kept();  // the banner, while it is held back too
  if (options.quiet) out.Hold();
  if (name_line) out.Line("Base: " + entry.name);
  if (!entry.error.empty()) return CannotOpen(out, env.err, entry.error);

  const CrcTable crc = MakeCRCTable();
  Base base;
  std::string why;
  out.Flush();  // the lines so far show while a lock is waited for
  if (!Load(env, latch, entry.name, options.fix, options.wait_s, &base, &why)) return CannotOpen(out, env.err, why);
  if (options.debug) PrintSizeLine(out, base);
  out.ReleaseOnNextLine();

  Checker chk(base, out, crc);
  Recovery rec(chk, options.undelete, options.debug);
  RecoverBase(rec);
  std::string changed;
  int bits = WriteOrCompare(base, rec, options, out, &changed);
  if (!changed.empty()) {
    out.Release();
    ErrorLine(out, env.err, changed + ": changed by another program during the run; nothing was written.");
    return {kExitChanged, kStatusNotExamined};
  }
  if (rec.counters.unusable > 0) bits |= kStatusNeedsRepair;
  ReleaseBase(base);
  if (out.holding() && bits == 0) {
    out.Forget(keep);
    FreeChains(rec);
    return {kExitOk, 0};
  }
  out.Release();
  PrintSummary(out, options, base, rec);
  FreeChains(rec);
  out.LineEnd();
  out.CheckIo();
  return {kExitOk, bits};
}

// RunBase, with a run-time error ending the base's run (not the whole
// run): its report, and the error code as the base's status.
Outcome RunOneBase(const RunEnv& env, IoLatch& latch, Console& out, const Options& options, const BaseEntry& entry,
                   bool name_line) {
  int code;
  std::string where;
  try {
    return RunBase(env, latch, out, options, entry, name_line);
  } catch (const RunEnd& end) {
    code = end.code;
    where = end.where;
  } catch (const std::bad_alloc&) {
    code = kOutOfMemory;
    where = "allocating memory";
  }
  return RuntimeErrorOutcome(out, env.err, latch, code, where);
}

int RunAll(const std::vector<std::string>& args, const RunEnv& env, IoLatch& latch, Console& out) {
  Options options;
  const ParseResult parsed = ParseCommandLine(
      args, [&env](const std::string& arg) { return NamesExistingBase(env.fs, arg); }, &options);
  if (parsed == ParseResult::kRun && options.quiet) out.Hold();
  out.Line(kBanner);
  switch (parsed) {
    case ParseResult::kVersion: return kExitOk;
    case ParseResult::kUsage:
    case ParseResult::kNoBase:
      for (const char* line : kUsage) out.Line(line);
      if (parsed == ParseResult::kUsage) return kExitOk;
      return options.status ? kStatusUsage : kExitWrongOption;
    case ParseResult::kWrongOption:
      out.Line("Wrong option.");
      ErrorLine(out, env.err, RefusalOf(options.refused));
      return options.status ? kStatusUsage : kExitWrongOption;
    case ParseResult::kRun: break;
  }
  out.set_verbose(options.verbose);

  const BaseList list = ExpandBaseNames(env.fs, options.base_names);
  const bool name_lines = list.entries.size() > 1 || list.expanded;
  int first_failure = kExitOk;
  int bits = 0;
  for (const BaseEntry& entry : list.entries) {
    const Outcome o = options.restore ? RestoreOneBase(env, latch, out, options, entry, name_lines)
                                      : RunOneBase(env, latch, out, options, entry, name_lines);
    if (first_failure == kExitOk) first_failure = o.exit;
    bits |= o.bits;
    if (out.failed()) break;  // standard output is gone: nothing more can be reported
  }
  return options.status ? bits : first_failure;
}

}  // namespace

int Run(const std::vector<std::string>& args, const RunEnv& env) {
  IoLatch latch;
  Console out(env.out, latch);
  const int status = RunAll(args, env, latch, out);
  out.Flush();
  return status;
}

}  // namespace basvet
