// The mends of a message check, applied: a Revision other than 1 set to 1,
// and the index record's UserCRC set to the CRC of the receiver's name, each
// reported as it is made (a CRC that was missing, or that no receiver name
// backs any more, with a line that only --verbose shows).
//
// The passes classify a message with CheckAndMend where they settle it, so
// that a message is mended once, when the run first finds it Good; every
// question about a message (is this header another's? would this one be
// usable?) asks CheckMessage, which changes nothing.
#pragma once

#include "check/message.h"
#include "recover/recovery.h"

namespace basvet {

void ApplyMends(Recovery& rec, MsgPos n, const MessageCheck& m);

inline MessageCheck CheckAndMend(Recovery& rec, MsgPos n) {
  const MessageCheck m = CheckMessage(rec.chk, n);
  ApplyMends(rec, n, m);
  return m;
}

inline MessageCheck CheckAndMendOfHeader(Recovery& rec, MsgPos n, TError header) {
  const MessageCheck m = CheckMessageOfHeader(rec.chk, n, header);
  ApplyMends(rec, n, m);
  return m;
}

}  // namespace basvet
