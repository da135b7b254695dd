// The survey of the index: what one walk over the records reads of the
// headers they lead to (header_info.h).
#pragma once

#include <cstdint>
#include <vector>

#include "base/base.h"
#include "recover/position_set.h"

namespace basvet {

// What one walk over the index records reads of the headers they lead
// to, without checking them: the base-number decision and the search for
// lost records both start from it, so a sound base pays for one walk.
struct IndexSurvey {
  // Where the furthest of those headers whose subfield area lies inside the
  // file ends: lost headers were written after it. 1024 when there is none.
  uint64_t end = kHeaderInfoSize;
  // By position (index 0 unused): the record leads to a whole fixed part
  // whose deleted bit is clear. The re-deletion need not look again at such
  // a record while neither it nor that header's attribute has been written.
  std::vector<bool> undeleted;
  // By position: the record is in the wiped form (all eight bytes 0xFF).
  PositionSet wiped;
  // By position: the record leads to a header with its signature whose
  // subfields agree with its SubfieldLen (one walk, which the base-number
  // vote and the sound core ask again; see Recovery::whole_subfields).
  std::vector<bool> whole_subfields;
  // By position, read from the header the record leads to when its fixed
  // part lies inside the file and has the signature (0 and false
  // otherwise): its MsgNum, its deleted bit, and whether the fixed part is
  // whole (IsWholeFixedPart). Kept only where the records lead to headers
  // far from file order (empty otherwise): the vote, the realignment and
  // the return of records then read them here rather than in headers that
  // lie all over the .jhr.
  std::vector<int32_t> msg_num;
  std::vector<bool> deleted;
  std::vector<bool> whole_fixed_part;
  // How many of those headers have a text that begins far (more than a
  // large .jdt block) from where the text of the header before them ends:
  // texts stored far from index order, whose tests read a block each.
  uint64_t far_texts = 0;
};

}  // namespace basvet
