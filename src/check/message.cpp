#include "check/message.h"

#include <cstring>

#include "check/subfields.h"

namespace basvet {

TError CheckMessage(Checker& chk, MsgPos n) {
  Base& base = chk.base;
  TError r = CheckHeader(chk, base.HdrOffset(n));
  if (IsUsable(r) && chk.Cur().MsgNum() != base.MsgNumber(n)) r = TError::BadMsgNum;
  if (r != TError::Good) return r;

  const HeaderRef h = chk.Cur();
  if (h.Revision() != 1) {
    chk.Report(Problem::kRevision, n);
    h.SetRevision(1);
  }

  // The name is lower-cased in a fixed buffer: no allocation per message.
  const std::string_view name = FindSubField(chk, kSubfieldReceiver);
  if (name.empty()) r = TError::NoReceiver;
  uint8_t lowered[255];
  if (!name.empty()) std::memcpy(lowered, name.data(), name.size());
  StrLower(lowered, name.size());
  const uint32_t crc = NameCRC(chk.crc, lowered, static_cast<uint32_t>(name.size()));

  if (base.UserCRC(n) != crc) {
    if (base.UserCRC(n) != kNoCRC && r == TError::Good) chk.Report(Problem::kIndexCrc, n);
    base.SetUserCRC(n, crc);
  }
  return r;
}

}  // namespace basvet
