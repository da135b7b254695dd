#include "check/header.h"

#include "check/subfields.h"

namespace basvet {

const char* TErrorName(TError e) {
  switch (e) {
    case TError::Good: return "Good";
    case TError::BadJHROfs: return "BadJHROfs";
    case TError::NoJAMSign: return "NoJAMSign";
    case TError::BadMsgNum: return "BadMsgNum";
    case TError::BadTxtOfs: return "BadTxtOfs";
    case TError::BadSubFields: return "BadSubFields";
    case TError::NoTxtEol: return "NoTxtEol";
    case TError::NoReceiver: return "NoReceiver";
  }
  return "?";
}

namespace {

bool IsLineEnd(uint8_t b) { return b == 0x0D || b == 0x0A; }

}  // namespace

TError CheckHeader(Checker& chk, uint32_t offset) {
  Base& base = chk.base;
  // The header-info block holds no message header. The sum is formed in 64
  // bits so that an offset near 0xFFFFFFFF does not wrap to a small number.
  if (offset < kHeaderInfoSize || uint64_t{offset} + kHeaderSize > base.jhr_size) return TError::BadJHROfs;
  chk.cur_hdr = offset;
  chk.has_cur = true;
  const HeaderRef h = base.Header(offset);
  if (!h.HasSignature()) return TError::NoJAMSign;

  const int64_t txt_offset = h.TxtOffset();
  const int64_t txt_len = h.TxtLen();
  const int64_t jdt_size = base.jdt_size;
  if (txt_len < 0 || txt_offset < 0 || txt_offset > jdt_size || txt_offset + txt_len > jdt_size)
    return TError::BadTxtOfs;

  if (!CheckJHRSubFields(chk, static_cast<int32_t>(base.jhr_size), false)) return TError::BadSubFields;

  // An empty text (a message with a subject and no body) has no line ends to
  // test: usable, not clean; whether it is in place is for its neighbours to
  // say.
  if (txt_len == 0) return TError::NoTxtEol;

  // A text that starts the file counts as preceded by a line end.
  if (txt_offset != 0 && !IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(txt_offset - 1)))) return TError::NoTxtEol;
  if (!IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(txt_offset + txt_len - 1)))) return TError::NoTxtEol;
  return TError::Good;
}

}  // namespace basvet
