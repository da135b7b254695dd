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

// Whether the text reference of the header at `offset` lies inside the
// .jdt (an empty text at its very end included).
bool TextInsideFile(const Base& base, uint32_t offset) {
  const HeaderView h = base.Header(offset);
  const int64_t txt_offset = h.TxtOffset();
  const int64_t txt_len = h.TxtLen();
  const int64_t jdt_size = base.jdt_size;
  return txt_len >= 0 && txt_offset >= 0 && txt_offset <= jdt_size && txt_offset + txt_len <= jdt_size;
}

// The tests after the signature's, on the header at `offset` (whose fixed
// part fits the file).
TError CheckAfterSignature(Base& base, uint32_t offset) {
  if (!TextInsideFile(base, offset)) return TError::BadTxtOfs;
  if (!SubfieldsConsistent(base, offset, base.jhr_size)) return TError::BadSubFields;
  return CheckLineEndsOfWholeHeader(base, offset);
}

}  // namespace

TError CheckLineEndsOfWholeHeader(Base& base, uint32_t offset) {
  const HeaderView h = base.Header(offset);
  const int64_t txt_offset = h.TxtOffset();
  const int64_t txt_len = h.TxtLen();

  // An empty text (a message with a subject and no body) has no line ends to
  // test: usable, not clean; whether it is in place is for its neighbours to
  // say.
  if (txt_len == 0) return TError::NoTxtEol;

  // A text that starts the file counts as preceded by a line end.
  if (txt_offset != 0 && !IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(txt_offset - 1)))) return TError::NoTxtEol;
  if (!IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(txt_offset + txt_len - 1)))) return TError::NoTxtEol;
  return TError::Good;
}

TError CheckHeader(Base& base, uint32_t offset) {
  if (!base.FixedPartFits(offset)) return TError::BadJHROfs;
  if (!base.Header(offset).HasSignature()) return TError::NoJAMSign;
  return CheckAfterSignature(base, offset);
}

bool IsWholeFixedPart(const Base& base, uint32_t offset) {
  return base.FixedPartFits(offset) && base.Header(offset).HasSignature() && TextInsideFile(base, offset);
}

bool IsWholeHeader(const Base& base, uint32_t offset) {
  return IsWholeFixedPart(base, offset) && SubfieldsConsistent(base, offset, base.jhr_size);
}

TError CheckHeaderWithSignature(Base& base, uint32_t offset) {
  if (!base.FixedPartFits(offset)) return TError::BadJHROfs;
  return CheckAfterSignature(base, offset);
}

}  // namespace basvet
