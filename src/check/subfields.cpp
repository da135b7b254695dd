#include "check/subfields.h"

namespace basvet {
namespace {

// The walk over the area of the header at `offset` with the bytes before
// `limit`, on a SubfieldLen of `length`. Returns whether the area is
// consistent; with `repair`, `*length` becomes the bytes walked wherever the
// walk found the area inconsistent. 64-bit arithmetic throughout: no sum
// below can wrap.
bool Walk(const Base& base, uint32_t offset, int64_t limit, bool repair, int32_t* length, bool* no_room) {
  int64_t avail = limit - offset - kHeaderSize;
  *no_room = avail < 0;
  if (avail < 0) avail = 0;

  bool ok = true;
  if (*length < 0 || *length > avail) {
    ok = false;
    if (!repair) return false;
    *length = static_cast<int32_t>(avail);  // the clamp
  }

  int64_t d = *length;  // declared bytes not yet walked
  uint64_t p = uint64_t{offset} + kHeaderSize;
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
      if (repair) *length = static_cast<int32_t>(*length - d);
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
  // SubfieldLen the bytes walked, so that every repair changes the header
  // and the repair always makes progress.
  if (d == 0) return ok;
  if (repair) *length = static_cast<int32_t>(*length - d);
  return false;
}

}  // namespace

bool SubfieldsConsistent(const Base& base, uint32_t offset, int64_t limit) {
  int32_t length = base.Header(offset).SubfieldLen();
  bool no_room = false;
  return Walk(base, offset, limit, false, &length, &no_room);
}

SubfieldRepair SubfieldRepairOf(const Base& base, uint32_t offset, int32_t limit) {
  SubfieldRepair r;
  r.length = base.Header(offset).SubfieldLen();
  r.consistent = Walk(base, offset, limit, true, &r.length, &r.no_room);
  return r;
}

std::string_view FindSubField(const Base& base, uint32_t offset, uint16_t kind) {
  int64_t a = base.Header(offset).SubfieldLen();
  if (a < 0 || a + kHeaderSize > int64_t{base.jhr_size} - offset) return {};
  uint64_t p = uint64_t{offset} + kHeaderSize;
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
