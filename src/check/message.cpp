#include "check/message.h"

#include "check/subfields.h"

namespace basvet {

namespace {

// The mends of message n, whose header `m` names carries n's number and is
// whole: its Revision, and its record's UserCRC against the receiver's name.
void FindMends(const Checker& chk, MsgPos n, MessageCheck& m) {
  const Base& base = chk.base;
  m.revision_wrong = base.Header(m.hdr).Revision() != 1;
  const std::string_view name = FindSubField(base, m.hdr, kSubfieldReceiver);
  m.crc = LowerNameCRC(chk.crc, reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size()));
  m.crc_wrong = base.UserCRC(n) != m.crc;
  m.crc_reported = m.crc_wrong && base.UserCRC(n) != kNoCRC && !name.empty();
  if (m.result == TError::Good && name.empty()) m.result = TError::NoReceiver;
}

}  // namespace

MessageCheck CheckMessage(const Checker& chk, MsgPos n) {
  return CheckMessageOfHeader(chk, n, CheckHeader(chk.base, chk.base.HdrOffset(n)));
}

MessageCheck CheckMessageOfHeader(const Checker& chk, MsgPos n, TError header) {
  const Base& base = chk.base;
  MessageCheck m;
  m.hdr = base.HdrOffset(n);
  m.result = header;
  if (IsUsable(m.result) && base.Header(m.hdr).MsgNum() != chk.MsgNumber(n)) m.result = TError::BadMsgNum;
  if (m.result == TError::Good || m.result == TError::NoTxtEol) FindMends(chk, n, m);
  return m;
}

}  // namespace basvet
