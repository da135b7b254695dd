// Every problem the tool reports, in one table.
//
// A problem is a fault the checks and the repair find in a base. Each kind
// has one row in the table: the text of its line, whether the line names a
// message, whether the run may end right after it (a CheckIo follows,
// so that an I/O error left pending by a read of the .jdt ends the run
// there), whether only --verbose shows it, and whether --preen may mend it
// unattended (the manual lists the kinds and says which, from this table). ReportProblem is the only way a problem
// reaches the console: it prints the line the row describes and counts the problem by kind, so the summary and the
// run's status can say what a run found. No problem text is written anywhere else.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "report/console.h"

namespace basvet {

enum class Problem : uint8_t {
  kRevision,          // a Revision other than 1, set to 1
  kIndexCrc,          // an index record's receiver CRC is wrong; mended
  kSubfieldFailure,   // the subfield repair was given no room for a fixed part
  kCorruptedHeader,   // a header's signature is gone; restored
  kInvalidIndex,      // an index record leads nowhere useful; pointed at the window
  kInvalidMsgNum,     // a header carries another message's number; renumbered
  kTextOffset,        // a text reference rebuilt from the text window
  kSubfieldLength,    // SubfieldLen disagrees with the subfields; corrected
  kTextEol,           // a text not bounded by line ends, left as it is
  kUnusableWiped,     // a message that cannot be made usable: its record wiped
  kHeaderInfo,        // the header-info block lost its signature; rebuilt
  kTextLength,        // a text cut back or extended to where the next one begins
  kRecordAdded,       // a header past the end of the index got its record back
  kRecordAddedEmpty,  // a position between such headers got a wiped record
  kIndexMissing,      // the .jdx does not exist: rebuilt from the headers
  kHeaderInfoNumber,  // the header-info block's BaseMsgNum disagrees with the headers; set
  kRenumbered,        // the headers carry numbers no base can hold; renumbered in place
  kTextCut,           // a text the end of the .jdt cuts off; it ends there
  kTextGone,          // a text that began beyond the end of the .jdt; the header kept without one
  kRecordRealigned,   // an index record moved to the position its header's number names
  kRecordsDropped,    // records the realignment left empty at the end of the index, dropped
  kTextDropped,       // a text no window gives back, or another's: the header kept without one
  // Changes to the index that no line of the default report names; shown
  // with --verbose only.
  kLostHeaderAttached,  // a wiped record leads again to its message's header
  kDeletedRecordWiped,  // the record of a message marked deleted was wiped
  kCrcFilled,           // a record without a receiver CRC got one
  kCrcCleared,          // a record's receiver CRC became the no-CRC value
  kPartialRecord,       // the index ends in a partial record, which /F leaves out
};
inline constexpr size_t kProblemKinds = 27;

struct ProblemInfo {
  Problem kind;
  std::string_view name;  // a short name for counts and the manual
  std::string_view text;  // after "Msg N" when numbered, else the whole line
  bool numbered;          // the line is "Msg " + the message number + text
  bool check_io;          // the run may end right after the line
  bool verbose_only;      // the default report does not show the line (--verbose does)
  // --preen may mend the problem without a human: the receiver CRC, the
  // Revision, a deleted message's record wiped again, the records of a torn
  // append whose headers are whole. These follow from bytes that are sound
  // (the receiver name, the header, the deleted flag), cost no message
  // anything and are what JAM writers leave every day; every other kind
  // means damage whose repair a human should see first.
  bool preen_mends;
};

const ProblemInfo& InfoOf(Problem p);
// The whole table, in the order of the enumeration.
const std::array<ProblemInfo, kProblemKinds>& ProblemTable();

// How many problems of each kind a run reported.
struct ProblemCounts {
  std::array<int32_t, kProblemKinds> by_kind{};
  int32_t operator[](Problem p) const { return by_kind[static_cast<size_t>(p)]; }
  int32_t Total() const;
};

// Prints the line of problem `p` for the message numbered `msg_number`
// (ignored for a line without a number), then CheckIo when the table asks
// for it, and counts the problem. The count goes up even while an I/O error
// keeps the line from being printed, and for a line that only --verbose
// shows.
void ReportProblem(Console& out, ProblemCounts& counts, Problem p, int32_t msg_number);

}  // namespace basvet
