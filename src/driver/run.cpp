#include "driver/run.h"

#include <new>

#include "base/base.h"
#include "base/crc.h"
#include "check/header.h"
#include "driver/options.h"
#include "driver/report.h"
#include "recover/passes.h"

namespace basvet {
namespace {

constexpr const char* kUsage[] = {
    "Usage: Basvet.Exe BaseName [/H] [/U] [/F]",
    "  BaseName - name of JAM base w/o ext",
    "  /U       - undelete all deleted messages",
    "  /F       - fix errors",
    "  /D       - debug output",
};

// One line on standard error. Nothing more can be done when it fails.
void ErrorLine(OutputStream& err, const std::string& text) {
  const std::string line = text + "\r\n";
  err.Write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

void PrintSizeLine(Console& out, const Base& base) {
  out.Text("JDXnum = ");
  out.WriteNum(static_cast<int32_t>(base.JDXnum), 0);
  out.Text(" JHRSize = ");
  out.Text(HexStr(8, base.JHRSize));
  out.Text(" JDTSize = ");
  out.Text(HexStr(8, base.JDTSize));
  out.LineEnd();
  out.CheckIo();
}

void SummaryLine(Console& out, int32_t count, const char* text) {
  out.WriteNum(count, 10);
  out.Text(text);
  out.LineEnd();
  out.CheckIo();
}

void PrintSummary(Console& out, const Options& options, const Base& base, const Recovery& rec) {
  out.LineEnd();
  out.CheckIo();
  SummaryLine(out, static_cast<int32_t>(base.JDXnum), " messages total in base.");
  if (options.undelete) SummaryLine(out, rec.counters.Undeleted, " messages undeleted.");
  if (rec.chk.InvalidIndices() > 0) SummaryLine(out, rec.chk.InvalidIndices(), " indices are invalid.");
  out.WriteNum(rec.counters.CorruptedHeaders, 10);
  out.Text(" corrupted headers in ");
  out.WriteNum(rec.counters.CorruptedChains, 0);
  out.Text(" chains.");
  out.LineEnd();
  out.CheckIo();
}

int RunSequence(const std::vector<std::string>& args, const RunEnv& env, IoLatch& latch, Console& out) {
  out.Line(kBanner);
  Options options;
  switch (ParseCommandLine(args, &options)) {
    case ParseResult::kUsage:
      for (const char* line : kUsage) out.Line(line);
      return kExitOk;
    case ParseResult::kWrongOption:
      out.Line("Wrong option.");
      return kExitWrongOption;
    case ParseResult::kRun:
      break;
  }

  const CrcTable crc = MakeCRCTable();
  Base base;
  std::string why;
  // A console write that failed before loading (standard output on a full
  // device) is no failure of the base: it is set aside while the base is
  // loaded, and pending again afterwards, so that the run ends at the next
  // CheckIo with the run-time error report.
  const int console_error = latch.pending();
  const std::string console_where = latch.where();
  latch.Take();
  const bool loaded = LoadBase(env.fs, latch, options.base_name, options.fix, &base, &why);
  if (console_error != 0) latch.Fail(console_error, console_where);
  if (!loaded) {
    out.Line("Can't open JAM base files.");
    ErrorLine(env.err, why);
    return kExitCannotLoad;
  }
  if (options.debug) PrintSizeLine(out, base);

  Checker chk(base, out, crc);
  Recovery rec(chk, options.undelete, options.debug);
  RecoverBase(rec);

  if (options.fix) {
    std::string changed;
    if (WriteBack(base, &changed) == WriteBackResult::kChanged) {
      ErrorLine(env.err, changed + ": changed by another program during the run; nothing was written.");
      return kExitChanged;
    }
  }
  ReleaseBase(base);
  PrintSummary(out, options, base, rec);
  FreeChains(rec);
  out.LineEnd();
  out.CheckIo();
  return kExitOk;
}

}  // namespace

int Run(const std::vector<std::string>& args, const RunEnv& env) {
  IoLatch latch;
  Console out(env.out, latch);
  int code;
  std::string where;
  try {
    return RunSequence(args, env, latch, out);
  } catch (const RunEnd& end) {
    code = end.code;
    where = end.where;
  } catch (const std::bad_alloc&) {
    code = kOutOfMemory;
    where = "allocating memory";
  }
  ErrorLine(env.err, "Runtime error " + std::to_string(code) + " at " + where + ": " + ReasonText(code));
  return code;
}

}  // namespace basvet
