#include "driver/run.h"

#include <new>
#include <optional>
#include <utility>

#include "base/base.h"
#include "base/crc.h"
#include "check/header.h"
#include "check/quick_check.h"
#include "driver/base_list.h"
#include "driver/options.h"
#include "driver/preen.h"
#include "driver/restore_run.h"
#include "driver/run_parts.h"
#include "recover/changes.h"
#include "recover/header_info.h"
#include "recover/passes.h"
#include "report/console.h"
#include "report/events.h"
#include "report/problems.h"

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
    "  --preen     - write only the repairs that are safe unattended (the",
    "                receiver CRC, the revision, ...); leave the rest for /F",
    "  --recursive - a directory stands for every base below it (also -r)",
    "  --quiet     - print nothing for a base that needs nothing",
    "  --verbose   - also every changed index record, the files written,",
    "                and the count of each kind of problem",
    "  --wait=SECS - with /F, --preen or --restore, wait up to SECS s for a lock",
    "  --restore   - undo the last /F from the backups, when its manifest shows it",
    "                is safe (status bits: 4 refused, 8 not done)",
    "  --force     - with --restore: restore the backups also when it is not safe",
    "  --help      - this text; --version - the version",
};

// The most of a base's report --preen --quiet keeps back while it does not
// know yet whether the base needs a look; a longer report is printed.
constexpr size_t kPreenHoldBytes = 4u << 20;

std::string RefusalOf(const std::string& arg) {
  if (arg == "--force") return "\"--force\": only with --restore";
  if (arg == "--restore") return "\"--restore\": not with /F or --preen (a restore undoes a repair)";
  if (arg == "--preen") return "\"--preen\": not with /F or /U (--preen is /F restricted to the safe repairs)";
  if (!arg.empty() && arg[0] == '/')
    return "\"" + arg +
           "\": no such switch, and no base or directory of that name (switches are two bytes each: /U /F)";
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

void PrintSummary(Console& out, const Options& options, const Base& base, const Recovery& rec,
                  const ReportPrinter& printer) {
  out.LineEnd();
  out.CheckIo();
  SummaryLine(out, static_cast<int32_t>(base.jdx_num), " messages total in base.");
  if (options.undelete) SummaryLine(out, rec.counters.undeleted, " messages undeleted.");
  if (printer.InvalidIndices() > 0) SummaryLine(out, printer.InvalidIndices(), " indices are invalid.");
  out.WriteNum(rec.counters.corrupted_headers, 10);
  out.Text(" corrupted headers in ");
  out.WriteNum(rec.counters.corrupted_chains, 0);
  out.Text(" chains.");
  out.LineEnd();
  out.CheckIo();
  if (!out.verbose()) return;
  // One line per kind that was reported, in the order of the table.
  for (const ProblemInfo& info : ProblemTable()) {
    const int32_t count = printer.counts()[info.kind];
    if (count > 0) SummaryLine(out, count, " reported: " + std::string(info.name));
  }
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

// Learns whether the repair changes the files and with /F writes what it
// changes; returns the base's status bits for that. `changed` is set, and
// nothing written, when a file changed during the run. With --preen the
// changes are learnt first and judged (`verdict`); only a repair preen may
// make goes on to be written, exactly as /F writes it.
int WriteOrCompare(Base& base, const Options& options, Console& out, ReportPrinter& printer, std::string* changed,
                   PreenVerdict* verdict) {
  if (base.jdx_stamp.size % kJdxRecordSize != 0) printer.Emit(Event{.kind = Problem::kPartialRecord});
  if (!options.fix && !options.preen) return AnyChanges(base) ? kStatusNeedsRepair : 0;
  out.CheckIo();  // the report so far is out before a file is touched
  if (options.preen) {
    const BaseChanges changes = FindChanges(base);
    *verdict = JudgeForPreen(printer.counts(), changes);
    if (!verdict->may_write) return changes.Any() ? kStatusNeedsRepair : 0;
  }
  const WriteBackResult result = WriteBack(base, changed, VerboseLog(out, base));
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
// Whether a base's report is left out under --quiet: it needs nothing (its
// status bits are 0 and no line was printed after loading), or with --preen
// every problem it had was mended and written, and no line of --verbose is
// to be shown.
bool LeavesNoTrace(const Options& options, int bits, bool lines_after_load, const PreenVerdict& verdict) {
  if (bits == 0 && !lines_after_load) return true;
  return options.preen && (bits & ~kStatusWritten) == 0 && verdict.all_mendable &&
         !(options.verbose && lines_after_load);
}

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
  // The quick check follows the read of the .jhr: its checks run while the
  // rest of the file comes in.
  // A base it leaves to the passes has its index surveyed the same way.
  QuickVerdict quick = QuickVerdict::kNotAsked;
  std::optional<IndexSurvey> survey;
  const auto check_while_reading = [&](BaseLoad& load) {
    const auto bytes_in = [&load](uint64_t end) { return load.JhrBytesIn(end); };
    quick = QuickCheck(base, crc, options.undelete, bytes_in);
    if (quick != QuickVerdict::kNeedsTheRecovery) return;
    bool whole = false;
    IndexSurvey s = SurveyIndex(base, bytes_in, &whole);
    if (whole) survey = std::move(s);
  };
  if (!Load(env, latch, entry.name, options.fix || options.preen, options.wait_s, &base, &why, check_while_reading))
    return CannotOpen(out, env.err, why);
  if (options.debug) PrintSizeLine(out, base);
  // --preen --quiet keeps the whole report back until it is known whether
  // the base needs a look; else the first line after loading releases it.
  if (!options.preen) out.ReleaseOnNextLine();
  const size_t opening = out.kept();

  Checker chk(base, crc);
  ReportPrinter printer(out);
  Changes log(latch, printer);
  Recovery rec(chk, log, options.undelete, options.debug);
  rec.quick = quick;
  rec.survey_at_load = std::move(survey);
  RecoverBase(rec);
  FreeWorkingState(rec);
  std::string changed;
  PreenVerdict verdict;
  int bits = WriteOrCompare(base, options, out, printer, &changed, &verdict);
  if (!changed.empty()) {
    out.Release();
    ErrorLine(out, env.err, changed + ": changed by another program during the run; nothing was written.");
    return {kExitChanged, kStatusNotExamined};
  }
  // A message that could not be made usable needs a look, repaired or not.
  if (printer.counts()[Problem::kUnusableWiped] > 0 || printer.counts()[Problem::kTextDropped] > 0)
    bits |= kStatusNeedsRepair;
  ReleaseBase(base);
  if (out.holding() && LeavesNoTrace(options, bits, out.kept() > opening, verdict)) {
    out.Forget(keep);
    return {kExitOk, bits};
  }
  out.Release();
  PrintSummary(out, options, base, rec, printer);
  if (options.preen && !verdict.may_write && (bits & kStatusNeedsRepair) != 0) {
    out.Line(PreenRefusalLine(verdict));
    out.CheckIo();
  }
  out.LineEnd();
  out.CheckIo();
  return {kExitOk, bits};
}

// RunBase, with a run-time error ending the base's run (not the whole
// run): its report, and the error code as the base's status.
Outcome RunOneBase(const RunEnv& env, IoLatch& latch, Console& out, const Options& options, const BaseEntry& entry,
                   bool name_line) {
  return EndingAtRuntimeErrors(env, latch, out, [&] { return RunBase(env, latch, out, options, entry, name_line); });
}

// What an argument of the command line names on disk.
Names WhatNamed(FileSystem& fs, const std::string& arg) {
  if (NamesExistingBase(fs, arg)) return Names::kBase;
  return fs.KindOf(arg) == PathKind::kDirectory ? Names::kDirectory : Names::kNothing;
}

int RunAll(const std::vector<std::string>& args, const RunEnv& env, IoLatch& latch, Console& out) {
  Options options;
  const ParseResult parsed = ParseCommandLine(
      args, [&env](const std::string& arg) { return WhatNamed(env.fs, arg); }, &options);
  if (parsed == ParseResult::kRun && options.quiet) out.Hold();
  if (options.preen) out.LimitHold(kPreenHoldBytes);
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

  const BaseList list = ExpandBaseNames(env.fs, options.base_names, options.recursive);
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
