#include "check/quick_check.h"

#include "check/header.h"
#include "check/subfields.h"

namespace basvet {
namespace {

// The number of index position 1 the header-info block gives, when its
// numbering holds every position: false otherwise.
bool BlockNumbersEveryPosition(const Base& base, uint32_t* base_num) {
  if (base.jhr_size < kHeaderInfoSize || !IsSignature(base.jhr.data())) return false;
  *base_num = GetU32(base.jhr.data() + kHeaderInfoBaseMsgNum);
  return uint64_t{*base_num} + base.jdx_num - 1 <= 0x7FFFFFFF;  // 64 bits: no wrap
}

// Whether the header at `h`, whose fixed part (with the signature and a text
// inside the .jdt) and SubfieldLen bytes are in, is whole: its subfields
// agree with SubfieldLen. They are walked up to the end SubfieldLen
// declares: a walk that would need a byte past it finds the area
// inconsistent whatever that byte holds, and so that byte is never read.
bool WholeHeader(const Base& base, uint32_t h, uint64_t end) {
  return SubfieldsConsistent(base, h, static_cast<int64_t>(end));
}

// The line ends around the text of the whole header at `h` are read as the
// passes read them, so that a .jdt that cannot be read is found as it was;
// what they say does not matter: a message whose header is whole and in its
// place is sound without them (an empty text, or one without its final line
// end, is what writers leave), and no pass changes it for want of them.
bool TextReadable(Base& base, uint32_t h) {
  CheckLineEndsOfWholeHeader(base, h);
  return base.latch->pending() == 0;
}

// The records as the base holds them.
struct RecordsAsTheyAre {
  static constexpr bool kHeadersTile = false;
  const Base& base;
  bool Led(MsgPos) const { return false; }
  uint32_t Hdr(MsgPos n) const { return base.HdrOffset(n); }
  bool Wiped(MsgPos n) const { return base.RecordWiped(n); }
  bool HoldsCRC(MsgPos n, uint32_t name_crc) const { return base.UserCRC(n) == name_crc; }
};

// The records with some led to other headers (QuickCheckLedElsewhere).
struct RecordsLed {
  static constexpr bool kHeadersTile = true;
  const Base& base;
  const std::vector<uint32_t>& led;
  bool Led(MsgPos n) const { return led[n] != kNoHeader; }
  uint32_t Hdr(MsgPos n) const { return Led(n) ? led[n] : base.HdrOffset(n); }
  bool Wiped(MsgPos n) const { return !Led(n) && RecordsAsTheyAre{base}.Wiped(n); }
  bool HoldsCRC(MsgPos n, uint32_t name_crc) const { return RecordsAsTheyAre{base}.HoldsCRC(n, name_crc); }
};

// Whether message n, whose header at `h` is whole, needs no mend: its
// position's number, Revision 1, and either the deleted bit clear and the
// record holding the CRC of the receiver's name (0xFFFFFFFF for a header
// that names none), or (`deleted`) the bit set and the record wiped, as a
// writer deletes a message.
template <class Records>
bool NeedsNoMend(const Base& base, const CrcTable& crc, const Records& records, MsgPos n, uint32_t h, uint32_t base_num,
                 bool deleted) {
  const HeaderView v = base.Header(h);
  // Position n carries number n + base_num - 1 (no wrap: the numbering
  // holds every position).
  if (v.MsgNum() != static_cast<int32_t>(n + base_num - 1) || v.Revision() != 1) return false;
  if (((v.Attribute() & kAttrDeleted) != 0) != deleted) return false;
  // A record led elsewhere takes its CRC from its new header: the mend its
  // message's check makes.
  if (deleted || records.Led(n)) return true;
  const std::string_view name = FindSubField(base, h, kSubfieldReceiver);
  return records.HoldsCRC(
      n, LowerNameCRC(crc, reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size())));
}

// The pass itself; a .jdt read that fails makes it false.
template <class Records>
bool EveryMessageInOrder(Base& base, const CrcTable& crc, bool undelete, const JhrBytesIn& bytes_in,
                         const Records& records) {
  if (base.jdx_missing || base.jdx_stamp.size % kJdxRecordSize != 0 || base.jdx_num == 0) return false;
  if (!bytes_in(kHeaderInfoSize)) return false;
  uint32_t base_num = 0;
  if (!BlockNumbersEveryPosition(base, &base_num)) return false;
  uint64_t next_header = kHeaderInfoSize;  // where message n's header may begin
  uint64_t text_end = 0;                   // the end of the text before message n's
  // Invariant: every message before n passed, their headers lie in order
  // from the block's end up to next_header, and their texts in order before
  // text_end. Bytes between two headers are no one's: with every record
  // resolved, no search for a lost header looks there.
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    // A wiped record is a deleted message's when the next header is its
    // own, deleted; /U would undelete it.
    const bool wiped = records.Wiped(n);
    if (wiped && undelete) return false;
    const uint64_t h = wiped ? next_header : records.Hdr(n);
    if (h < next_header || !base.FixedPartFits(h) || !bytes_in(h + kHeaderSize)) return false;
    if (Records::kHeadersTile && h != next_header) return false;
    const HeaderView v = base.Header(static_cast<uint32_t>(h));
    if (!IsWholeFixedPart(base, static_cast<uint32_t>(h)) || v.SubfieldLen() < 0) return false;
    const uint64_t end = h + kHeaderSize + static_cast<uint64_t>(v.SubfieldLen());
    if (end > base.jhr_size || !bytes_in(end)) return false;
    if (static_cast<uint64_t>(v.TxtOffset()) < text_end) return false;  // TxtOffset >= 0: the fixed part is whole
    if (!WholeHeader(base, static_cast<uint32_t>(h), end) || !TextReadable(base, static_cast<uint32_t>(h)))
      return false;
    if (!NeedsNoMend(base, crc, records, n, static_cast<uint32_t>(h), base_num, wiped)) return false;
    next_header = end;
    text_end = static_cast<uint64_t>(v.TxtOffset()) + static_cast<uint64_t>(v.TxtLen());
  }
  return next_header == base.jhr_size;
}

// A failure pending already is the run's to report: the check leaves it,
// and the latch, alone. A .jdt read that fails in the check is met again by
// the recovery's own reads: it is theirs to report, where they make it.
template <class Records>
QuickVerdict Verdict(Base& base, const CrcTable& crc, bool undelete, const JhrBytesIn& bytes_in,
                     const Records& records) {
  if (base.latch == nullptr || base.latch->pending() != 0) return QuickVerdict::kNeedsTheRecovery;
  const bool nothing = EveryMessageInOrder(base, crc, undelete, bytes_in, records);
  if (base.latch->pending() != 0) {
    base.latch->Take();
    return QuickVerdict::kNeedsTheRecovery;
  }
  return nothing ? QuickVerdict::kNeedsNothing : QuickVerdict::kNeedsTheRecovery;
}

bool WholeImage(const Base& base, uint64_t end) { return end <= base.jhr.size(); }

}  // namespace

QuickVerdict QuickCheck(Base& base, const CrcTable& crc, bool undelete, const JhrBytesIn& bytes_in) {
  return Verdict(base, crc, undelete, bytes_in, RecordsAsTheyAre{base});
}

QuickVerdict QuickCheck(Base& base, const CrcTable& crc, bool undelete) {
  return QuickCheck(base, crc, undelete, [&base](uint64_t end) { return WholeImage(base, end); });
}

QuickVerdict QuickCheckLedElsewhere(Base& base, const CrcTable& crc, bool undelete, const std::vector<uint32_t>& led) {
  return Verdict(
      base, crc, undelete, [&base](uint64_t end) { return WholeImage(base, end); }, RecordsLed{base, led});
}

}  // namespace basvet
