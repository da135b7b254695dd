#include "check/message.h"

#include "check/subfields.h"

namespace basvet {

TError CheckMessage(Checker& chk, MsgPos n) {
  return CheckMessageOfHeader(chk, n, CheckHeader(chk, chk.base.HdrOffset(n)));
}

TError CheckMessageOfHeader(Checker& chk, MsgPos n, TError header) {
  Base& base = chk.base;
  TError r = header;
  if (IsUsable(r) && chk.Cur().MsgNum() != base.MsgNumber(n)) r = TError::BadMsgNum;
  if (r != TError::Good) return r;

  const HeaderRef h = chk.Cur();
  if (h.Revision() != 1) {
    chk.Report(Problem::kRevision, n);
    h.SetRevision(1);
  }

  const std::string_view name = FindSubField(chk, kSubfieldReceiver);
  if (name.empty()) r = TError::NoReceiver;
  const uint32_t crc =
      LowerNameCRC(chk.crc, reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size()));

  if (base.UserCRC(n) != crc) {
    if (base.UserCRC(n) != kNoCRC && r == TError::Good) chk.Report(Problem::kIndexCrc, n);
    base.SetUserCRC(n, crc);
  }
  return r;
}

}  // namespace basvet
