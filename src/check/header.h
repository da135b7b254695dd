// Classification of the header at an offset of the header image.
//
// TError is the vocabulary of every check and repair. CheckHeader decides
// whether the bytes at an offset form a usable header and, if not, which
// fault comes first: offset, signature, text window, subfield area, line
// ends. A check is a question: it changes nothing and prints nothing; the
// caller holds the offset it asked about. (Reading the .jdt goes through the
// base's block cache, which is why the base is not const.)
//
// The lost-header search asks about many offsets, so rejecting an offset
// that holds no header costs two comparisons and a four-byte compare: no
// allocation, no copy, no text-file read.
#pragma once

#include <cstdint>

#include "base/base.h"
#include "base/crc.h"

namespace basvet {

enum class TError : uint8_t {
  Good = 0,
  BadJHROfs = 1,     // below 1024, or the fixed part is not wholly inside the file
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

// What the checks read: the base, the receiver-name CRC table, and the
// number of index position 1 (the base number the recovery decided on).
// Position n carries number n + base_num - 1, modulo 2^32 like the header's
// MsgNum field: a base numbered near the top of the range runs on past
// 2^31 - 1 (printed negative) and one numbered from 0xFFFFFFFF on from 0.
struct Checker {
  Checker(Base& b, const CrcTable& t) : base(b), crc(t) {}

  Base& base;
  const CrcTable& crc;
  uint32_t base_num = 1;

  // The message number that index position n carries (the sum wraps at
  // 2^32 on purpose, as the numbers do).
  int32_t MsgNumber(MsgPos n) const { return static_cast<int32_t>(n + base_num - 1); }
  // Whether position n's number lies within 0..2^31 - 1, the numbers a
  // reader can use (a position past them is surplus to the base).
  bool NumberFits(MsgPos n) const { return uint64_t{n} + base_num - 1 <= 0x7FFFFFFF; }
  // The position whose message carries number m, or 0 when no position
  // does: the exact inverse of MsgNumber, so the difference wraps at 2^32
  // on purpose too. Positions and the numbers they carry pair one to one,
  // so no number reaches a position but its own.
  MsgPos PositionOf(int32_t m) const {
    const uint32_t n = static_cast<uint32_t>(m) - base_num + 1;
    return n >= 1 && n <= base.jdx_num ? n : 0;
  }
};

TError CheckHeader(Base& base, uint32_t offset);

// IsWholeHeader but for the subfield walk: the fixed part inside the file,
// the signature, the text reference inside the .jdt. The walk, the costly
// part, is the caller's to answer (from an earlier walk of the same bytes).
bool IsWholeFixedPart(const Base& base, uint32_t offset);

// What CheckHeader says of a header IsWholeHeader holds for, from the line
// ends around its text alone (Good or NoTxtEol): the rest is known, and no
// second walk of its subfields is paid for.
TError CheckLineEndsOfWholeHeader(Base& base, uint32_t offset);

// Whether the bytes at `offset` are a whole header: CheckHeader would find
// nothing wrong but, perhaps, the line ends around its text, which this
// question does not read.
bool IsWholeHeader(const Base& base, uint32_t offset);

// The same, for the bytes at `offset` as they would be with the signature
// in place (whatever they hold): whether restoring it would make a usable
// header there.
TError CheckHeaderWithSignature(Base& base, uint32_t offset);

}  // namespace basvet
