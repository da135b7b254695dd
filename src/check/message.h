// The check of message n against its index record.
//
// CheckMessage locates the header that index record n points to, tests that
// it carries n's message number and, for a usable header (Good, or with a
// text not bounded by line ends, which a sound message may have), finds the
// two minor faults the mends of a message put right: a Revision other than
// 1, and a UserCRC that does not match the receiver's name (a problem
// counted among the invalid index records, except that the no-CRC value
// 0xFFFFFFFF is replaced silently). The check changes nothing; the
// recovery applies the mends it names, in that order, with their lines.
#pragma once

#include <cstdint>

#include "check/header.h"

namespace basvet {

struct MessageCheck {
  TError result = TError::BadJHROfs;
  uint32_t hdr = 0;  // record n's HdrOffset: the header examined
  // Only for a usable header that carries n's number (Good, NoTxtEol or
  // NoReceiver):
  bool revision_wrong = false;  // its Revision is not 1
  bool crc_wrong = false;       // the record's UserCRC is not `crc`
  bool crc_reported = false;    // and that is a problem: the record had a CRC, and a receiver is named
  uint32_t crc = kNoCRC;        // the CRC of the receiver's name (0xFFFFFFFF without one)
  bool Usable() const { return IsUsable(result); }
};

// n is an index position, 1 <= n <= jdx_num.
MessageCheck CheckMessage(const Checker& chk, MsgPos n);

// The same, for a caller that has just checked the header record n leads
// to: `header` is what CheckHeader said of it.
MessageCheck CheckMessageOfHeader(const Checker& chk, MsgPos n, TError header);

}  // namespace basvet
