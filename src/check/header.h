// Classification of the header at an offset of the header image.
//
// TError is the vocabulary of every check and repair. CheckHeader decides
// whether the bytes at an offset form a usable header and, if not, which
// fault comes first: offset, signature, text window, subfield area, line
// ends. It also moves CurHdr, the current header through which the other
// routines read and change a header's fields.
//
// The lost-header search calls CheckHeader at every byte of large windows,
// so rejecting an offset that holds no header costs two comparisons and a
// four-byte compare: no allocation, no copy, no text-file read.
#pragma once

#include <cstdint>

#include "base/base.h"
#include "base/crc.h"
#include "report/console.h"
#include "report/problems.h"

namespace basvet {

enum class TError : uint8_t {
  Good = 0,
  BadJHROfs = 1,     // offset 0, or the fixed part is not wholly inside the file
  NoJAMSign = 2,     // no signature at the offset
  BadMsgNum = 3,     // MsgNum differs from the index position (CheckMessage only)
  BadTxtOfs = 4,     // a negative text length, or a text not inside the text file
  BadSubFields = 5,  // the subfield area is inconsistent
  NoTxtEol = 6,      // the text is not bounded by line ends, or is empty
  NoReceiver = 7,    // no usable receiver name (CheckMessage only)
};

// Bit v stands for value v.
inline constexpr uint8_t kUsableSet = 0xC1;  // Good, NoTxtEol, NoReceiver
inline constexpr uint8_t kCleanSet = 0x81;   // Good, NoReceiver

inline bool IsUsable(TError e) { return (kUsableSet >> static_cast<unsigned>(e)) & 1u; }
inline bool IsClean(TError e) { return (kCleanSet >> static_cast<unsigned>(e)) & 1u; }

const char* TErrorName(TError e);

// What the checks share during a run: the base, the report, the CRC table,
// the current header and the problems reported so far.
struct Checker {
  Checker(Base& b, Console& c, const CrcTable& t) : base(b), console(c), crc(t) {}

  Base& base;
  Console& console;
  const CrcTable& crc;
  // CurHdr: offset of the header CheckHeader last accepted at its first
  // test. Meaningful once has_cur is set.
  uint32_t cur_hdr = 0;
  bool has_cur = false;
  ProblemCounts problems;

  HeaderRef Cur() { return base.Header(cur_hdr); }
  // Reports problem p of the message at position n (see ReportProblem).
  void Report(Problem p, MsgPos n) { ReportProblem(console, problems, p, base.MsgNumber(n)); }
  // Index records reported wrong: a receiver CRC that did not match, or a
  // record that led nowhere useful.
  int32_t InvalidIndices() const { return problems[Problem::kIndexCrc] + problems[Problem::kInvalidIndex]; }
};

TError CheckHeader(Checker& chk, uint32_t offset);

}  // namespace basvet
