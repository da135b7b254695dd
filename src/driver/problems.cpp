/*
 * Holds one fixed row per problem kind and uses it to count and print problems. A kind's numeric
 * value indexes both the table and the counters, so the two must follow the enumeration.
 */
#include "driver/problems.h"

#include <numeric>

namespace basvet {
namespace {

// Numbered rows start with a colon because the message number goes in front: kTextOffset for
// message 7 prints "Msg 7: invalid text offset". The other rows hold the whole line.
constexpr std::array<ProblemInfo, kProblemKinds> kTable = {{
    {Problem::kRevision, "revision", ": revision minor error", true, false},
    {Problem::kIndexCrc, "index-crc", ": index CRC minor error", true, false},
    {Problem::kSubfieldFailure, "subfield-failure", "CheckJHRSubFields: FAILURE. Please report to author!", false,
     false},
    {Problem::kCorruptedHeader, "corrupted-header", ": corrupted header", true, false},
    {Problem::kInvalidIndex, "invalid-index", ": invalid index", true, false},
    {Problem::kInvalidMsgNum, "invalid-msgnum", ": invalid message number", true, false},
    {Problem::kTextOffset, "text-offset", ": invalid text offset", true, false},
    {Problem::kSubfieldLength, "subfield-length", ": invalid length of subfields", true, true},
    {Problem::kTextEol, "text-eol", ": text EOL minor error", true, true},
    {Problem::kUnusableWiped, "unusable-wiped", ": cannot be repaired, index record wiped", true, false},
    {Problem::kHeaderInfo, "header-info", "Header-info block: signature missing, block rebuilt", false, false},
    {Problem::kTextLength, "text-length", ": invalid text length", true, false},
    {Problem::kRecordAdded, "record-added", ": lost index record added", true, false},
    {Problem::kRecordAddedEmpty, "record-added-empty", ": lost index record added, without a header", true, false},
}};

// The rows stand in the order of the enumeration, so a kind is its index.
constexpr bool RowsInOrder() {
  for (size_t i = 0; i < kTable.size(); ++i)
    if (static_cast<size_t>(kTable[i].kind) != i) return false;
  return true;
}
// Swapping two rows stops the build here; otherwise InfoOf would return another kind's text.
static_assert(RowsInOrder(), "the problem table must list the kinds in the order of the enumeration");

}  // namespace

const ProblemInfo& InfoOf(Problem p) { return kTable[static_cast<size_t>(p)]; }

const std::array<ProblemInfo, kProblemKinds>& ProblemTable() { return kTable; }

// Sums occurrences, not kinds: two wrong CRCs and one Revision give 3.
int32_t ProblemCounts::Total() const { return std::accumulate(by_kind.begin(), by_kind.end(), int32_t{0}); }

void ReportProblem(Console& out, ProblemCounts& counts, Problem p, int32_t msg_number) {
  const ProblemInfo& info = InfoOf(p);
  // Counted before printing, so the total includes the problem even when a pending I/O error
  // suppresses its line.
  ++counts.by_kind[static_cast<size_t>(p)];
  if (info.numbered)
    out.WriteMsgLine(msg_number, info.text);
  else
    out.Line(info.text);
  // Checked after the line is written, so a failure in writing it also ends the run here.
  if (info.check_io) out.CheckIo();
}

}  // namespace basvet
