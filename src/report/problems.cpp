/*
 * Holds the constant table that describes each problem kind and the one function that acts on it.
 * ReportProblem looks up the row by the kind's numeric value, raises that kind's counter in the
 * caller's ProblemCounts, and lets the row's flags decide whether and how the line is printed. The
 * table never changes at run time; the counts and the console belong to the caller.
 */
#include "report/problems.h"

#include <numeric>

namespace basvet {
namespace {

// After the text, the four flags of a row are numbered, check_io, verbose_only and preen_mends, in
// that order. A new kind needs its enumerator, a row at the same place and a larger kProblemKinds,
// because lookups index the array without a bounds check.
constexpr std::array<ProblemInfo, kProblemKinds> kTable = {{
    {Problem::kRevision, "revision", ": revision minor error", true, false, false, true},
    {Problem::kIndexCrc, "index-crc", ": index CRC minor error", true, false, false, true},
    {Problem::kSubfieldFailure, "subfield-failure", "CheckJHRSubFields: FAILURE. Please report to author!", false,
     false, false, false},
    {Problem::kCorruptedHeader, "corrupted-header", ": corrupted header", true, false, false, false},
    {Problem::kInvalidIndex, "invalid-index", ": invalid index", true, false, false, false},
    {Problem::kInvalidMsgNum, "invalid-msgnum", ": invalid message number", true, false, false, false},
    {Problem::kTextOffset, "text-offset", ": invalid text offset", true, false, false, false},
    {Problem::kSubfieldLength, "subfield-length", ": invalid length of subfields", true, true, false, false},
    {Problem::kTextEol, "text-eol", ": text EOL minor error", true, true, false, false},
    {Problem::kUnusableWiped, "unusable-wiped", ": cannot be repaired, index record wiped", true, false, false, false},
    {Problem::kHeaderInfo, "header-info", "Header-info block: signature missing, block rebuilt", false, false, false,
     false},
    {Problem::kTextLength, "text-length", ": invalid text length", true, false, false, false},
    {Problem::kRecordAdded, "record-added", ": lost index record added", true, false, false, true},
    {Problem::kRecordAddedEmpty, "record-added-empty", ": lost index record added, without a header", true, false,
     false, false},
    {Problem::kIndexMissing, "index-missing", "Index file missing: rebuilt from the headers", false, false, false,
     false},
    {Problem::kHeaderInfoNumber, "header-info-number",
     "Header-info block: base message number set to the one the headers carry", false, false, false, false},
    {Problem::kRenumbered, "renumbered",
     "Headers numbered beyond what a message base can hold: each renumbered from its position", false, false, false,
     false},
    {Problem::kTextCut, "text-cut", ": text cut off by the end of the text file, ends there", true, false, false,
     false},
    {Problem::kTextGone, "text-gone", ": text lost with the end of the text file, header kept without one", true, false,
     false, false},
    {Problem::kRecordRealigned, "record-realigned", ": index record realigned with its header's number", true, false,
     false, false},
    {Problem::kRecordsDropped, "records-dropped", "Index records left empty at its end by the realignment dropped",
     false, false, false, false},
    {Problem::kTextDropped, "text-dropped", ": text is another message's, header kept without one", true, false, false,
     false},
    {Problem::kLostHeaderAttached, "lost-header-attached", ": lost header attached to its index record", true, false,
     true, false},
    {Problem::kDeletedRecordWiped, "deleted-record-wiped", ": index record of a deleted message wiped", true, false,
     true, true},
    {Problem::kCrcFilled, "crc-filled", ": receiver CRC filled in", true, false, true, true},
    {Problem::kCrcCleared, "crc-cleared", ": receiver CRC cleared, no receiver name", true, false, true, true},
    {Problem::kPartialRecord, "partial-record", "Index file ends in a partial record: left out by /F", false, false,
     true, false},
}};

// The rows stand in the order of the enumeration, so a kind is its index.
constexpr bool RowsInOrder() {
  for (size_t i = 0; i < kTable.size(); ++i)
    if (static_cast<size_t>(kTable[i].kind) != i) return false;
  return true;
}
// This also catches a row left out at the end: the array fills the gap with a zeroed entry whose
// kind is kRevision (0), which does not match index 26.
static_assert(RowsInOrder(), "the problem table must list the kinds in the order of the enumeration");

}  // namespace

const ProblemInfo& InfoOf(Problem p) { return kTable[static_cast<size_t>(p)]; }

const std::array<ProblemInfo, kProblemKinds>& ProblemTable() { return kTable; }

// Includes the kinds whose lines were hidden: two kCrcFilled and one kRevision give 3, whether or
// not --verbose was on.
int32_t ProblemCounts::Total() const { return std::accumulate(by_kind.begin(), by_kind.end(), int32_t{0}); }

void ReportProblem(Console& out, ProblemCounts& counts, Problem p, int32_t msg_number) {
  const ProblemInfo& info = InfoOf(p);
  // Counting comes before the early return below, so a hidden problem still reaches the summary.
  ++counts.by_kind[static_cast<size_t>(p)];
  if (info.verbose_only && !out.verbose()) return;
  if (info.numbered)
    out.WriteMsgLine(msg_number, info.text);
  else
    out.Line(info.text);
  // Comes after the line so that the problem is written before a pending error can end the run. A
  // hidden line has already returned and makes no check; the two kinds that ask for one,
  // kSubfieldLength and kTextEol, are not verbose-only.
  if (info.check_io) out.CheckIo();
}

}  // namespace basvet
