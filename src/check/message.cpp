#include "check/message.h"

#include "check/subfields.h"

namespace basvet {

MessageCheck CheckMessage(const Checker& chk, MsgPos n) {
  return CheckMessageOfHeader(chk, n, CheckHeader(chk.base, chk.base.HdrOffset(n)));
}

MessageCheck CheckMessageOfHeader(const Checker& chk, MsgPos n, TError header) {
  const Base& base = chk.base;
  MessageCheck m;
  m.hdr = base.HdrOffset(n);
  m.result = header;
  if (IsUsable(m.result) && base.Header(m.hdr).MsgNum() != chk.MsgNumber(n)) m.result = TError::BadMsgNum;
  if (m.result != TError::Good) return m;

  m.revision_wrong = base.Header(m.hdr).Revision() != 1;
  const std::string_view name = FindSubField(base, m.hdr, kSubfieldReceiver);
  if (name.empty()) m.result = TError::NoReceiver;
  m.crc = LowerNameCRC(chk.crc, reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size()));
  m.crc_wrong = base.UserCRC(n) != m.crc;
  m.crc_reported = m.crc_wrong && base.UserCRC(n) != kNoCRC && m.result == TError::Good;
  return m;
}

}  // namespace basvet
