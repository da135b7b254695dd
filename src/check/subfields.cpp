#include "check/subfields.h"

namespace basvet {

bool CheckJHRSubFields(Checker& chk, int32_t limit, bool fix) {
  Base& base = chk.base;
  const uint32_t off = chk.cur_hdr;
  const HeaderRef h = chk.Cur();

  // 64-bit arithmetic throughout: no sum below can wrap.
  int64_t avail = int64_t{limit} - off - kHeaderSize;
  if (avail < 0) {
    ReportProblem(chk.console, chk.problems, Problem::kSubfieldFailure, 0);
    avail = 0;
  }

  bool ok = true;
  if (h.SubfieldLen() < 0 || h.SubfieldLen() > avail) {
    ok = false;
    if (!fix) return false;
    h.SetSubfieldLen(static_cast<int32_t>(avail));  // the clamp
  }

  int64_t d = h.SubfieldLen();  // declared bytes not yet walked
  uint64_t p = uint64_t{off} + kHeaderSize;
  while (avail > 0) {
    // The limit never lies beyond the image, so with 8 bytes available the
    // subfield head at p is inside it; fewer than 8 bytes is a stop anyway.
    bool stop = avail < kSubfieldHeadSize || p + kSubfieldHeadSize > base.jhr_size;
    int64_t dat_len = 0;
    if (!stop) {
      const uint8_t* at = base.jhr.data() + p;
      dat_len = GetI32(at + kSfDatLen);
      stop = IsSignature(at) || d == 0 || dat_len < 0 || dat_len + kSubfieldHeadSize > avail;
    }
    if (stop) {
      if (fix) h.SetSubfieldLen(static_cast<int32_t>(h.SubfieldLen() - d));
      return ok && d == 0;
    }
    const int64_t s = dat_len + kSubfieldHeadSize;
    d -= s;
    avail -= s;
    p += static_cast<uint64_t>(s);
  }

  // The walk ran out of available bytes. When it walked past the declared
  // end (d < 0), the last subfield crosses that end: the area is not
  // consistent, whatever the bytes beyond it hold (a header written there
  // later must not make this one unusable), and the repair makes
  // SubfieldLen the bytes walked, so that every repair call changes the
  // header and the repair always makes progress.
  if (d == 0) return ok;
  if (fix) h.SetSubfieldLen(static_cast<int32_t>(h.SubfieldLen() - d));
  return false;
}

std::string_view FindSubField(Checker& chk, uint16_t kind) {
  Base& base = chk.base;
  const uint32_t off = chk.cur_hdr;
  int64_t a = chk.Cur().SubfieldLen();
  if (a < 0 || a + kHeaderSize > int64_t{base.jhr_size} - off) return {};
  uint64_t p = uint64_t{off} + kHeaderSize;
  while (a > 0) {
    // The check that accepted this area walked every subfield visited here;
    // the guards below only keep a damaged area from being misread.
    if (p + kSubfieldHeadSize > base.jhr_size) return {};
    const uint8_t* at = base.jhr.data() + p;
    const int64_t dat_len = GetI32(at + kSfDatLen);
    if (GetU16(at + kSfLoID) == kind) {
      if (dat_len < 1 || dat_len > 255 || p + kSubfieldHeadSize + dat_len > base.jhr_size) return {};
      return std::string_view(reinterpret_cast<const char*>(at + kSubfieldHeadSize), static_cast<size_t>(dat_len));
    }
    if (dat_len < 0) return {};
    a -= dat_len + kSubfieldHeadSize;
    p += static_cast<uint64_t>(dat_len) + kSubfieldHeadSize;
  }
  return {};
}

bool SubfieldsTile(const Base& base, uint64_t from, uint64_t to) {
  while (from < to) {
    if (from + kSubfieldHeadSize > to) return false;
    const int64_t dat_len = GetI32(base.jhr.data() + from + kSfDatLen);
    if (dat_len < 0 || from + kSubfieldHeadSize + static_cast<uint64_t>(dat_len) > to) return false;
    from += kSubfieldHeadSize + static_cast<uint64_t>(dat_len);
  }
  return true;
}

}  // namespace basvet
