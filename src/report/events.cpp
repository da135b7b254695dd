/*
 * Turns recovery events into console output: problems go through ReportProblem, which also counts
 * them, while /D entry lines are written here and end with CheckIo.
 */
#include "report/events.h"

namespace basvet {

void ReportPrinter::Emit(const Event& e) {
  if (e.type == Event::Type::kProblem) {
    ReportProblem(out_, counts_, e.kind, e.number);
    return;
  }
  out_.Text(" entry: JDX: ");
  out_.Text(HexStr(8, e.entry[0]));
  out_.Text(" JHR: ");
  out_.Text(HexStr(8, e.entry[1]));
  out_.Text(" JDT: ");
  out_.Text(HexStr(8, e.entry[2]));
  out_.Text("..");
  out_.Text(HexStr(8, e.entry[3]));
  out_.LineEnd();
  out_.CheckIo();
}

}  // namespace basvet
