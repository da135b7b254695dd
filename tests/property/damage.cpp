/*
 * Damages a built base in one chosen way, at random places, and reports what was done. DamageBase
 * gives the base to a Damager, whose Run picks the operation for the kind. The operation draws its
 * place and size from the random source, changes the base through its builder, adds the same
 * change to the recipe text and notes the byte ranges or record positions it reached.
 * Damage::Touches later holds those notes against a message's own ranges. The builder is changed
 * in place, so the caller's base is the damaged one afterwards.
 */
#include "damage.h"

#include <algorithm>
#include <cstdio>

namespace basvet::testing {
namespace {

constexpr uint64_t kInfoSize = 1024;
// ZeroSector works in this unit; the 1024-byte info block is exactly sectors 0 and 1.
constexpr uint64_t kSector = 512;
// Four bytes of CRC, then four of header offset, as InsertRecord reads them.
constexpr uint64_t kRecordSize = 8;

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

const char* FileName(JamFile f) { return f == JamFile::kJhr ? "jhr" : f == JamFile::kJdx ? "jdx" : "jdt"; }

// Does the damage of one kind; every operation goes to the builder, the
// recipe and the record of touched bytes at once.
class Damager {
 public:
  // Keeps references, so the base and the random source must outlive it. The kind is stored at
  // once, so an operation that finds nothing to damage still returns it, with an empty recipe.
  Damager(SoundBase& base, DamageKind kind, Rng& r) : s_(base), b_(base.builder), r_(r) { d_.kind = kind; }

  // Meant for one call per object: d_ only grows, so a second call would add to the first one's
  // record.
  Damage Run() {
    switch (d_.kind) {
      case DamageKind::kBitFlips:
        for (int i = r_.Between(1, 4); i > 0; --i) FlipBit();
        break;
      case DamageKind::kZeroedSector: ZeroSector(); break;
      case DamageKind::kOverwrittenRun: OverwriteRun(); break;
      case DamageKind::kTruncateJhr: Truncate(JamFile::kJhr); break;
      case DamageKind::kTruncateJdx: Truncate(JamFile::kJdx); break;
      case DamageKind::kTruncateJdt: Truncate(JamFile::kJdt); break;
      case DamageKind::kWipedRecords:
        for (int i = r_.Between(1, 3); i > 0; --i) WipeRecord();
        break;
      case DamageKind::kSwappedRecords: SwapRecords(); break;
      case DamageKind::kShiftedRecords: ShiftRecords(); break;
      case DamageKind::kRemovedRecord: RemoveRecord(); break;
      case DamageKind::kInsertedRecord: InsertRecord(); break;
      case DamageKind::kInfoBlockDamaged: DamageInfoBlock(); break;
      case DamageKind::kBaseNumberChanged: ChangeBaseNumber(); break;
      case DamageKind::kFixedPartCopied: CopyFixedPart(); break;
      case DamageKind::kJdtCutInsideText: CutInsideText(); break;
    }
    return d_;
  }

 private:
  void Line(const std::string& s) { d_.recipe += s + "\n"; }
  size_t Size(JamFile f) const {
    return f == JamFile::kJhr   ? b_.files().jhr.size()
           : f == JamFile::kJdx ? b_.files().jdx.size()
                                : b_.files().jdt.size();
  }
  // The division drops a partial last record: 20 bytes count as 2 records.
  size_t Records() const { return b_.files().jdx.size() / kRecordSize; }
  std::vector<ByteRange>& Touched(JamFile f) {
    return f == JamFile::kJhr ? d_.jhr : f == JamFile::kJdx ? d_.jdx : d_.jdt;
  }
  // Ranges are half-open: `to` is the first byte after the damage.
  void Touch(JamFile f, uint64_t from, uint64_t to) { Touched(f).push_back({from, to}); }
  // Positions count from 1: record 3 is bytes 16 to 24, the end excluded. A position of 0 would
  // wrap around.
  static ByteRange RecordRange(int n) {
    return {kRecordSize * static_cast<uint64_t>(n - 1), kRecordSize * static_cast<uint64_t>(n)};
  }

  // A file for byte damage: mostly the headers or the texts.
  JamFile AnyFile() {
    // One draw decides: 45 in 100 for the .jhr, 15 for the .jdx, 40 for the .jdt.
    const uint32_t p = r_.Below(100);
    return p < 45 ? JamFile::kJhr : p < 60 ? JamFile::kJdx : JamFile::kJdt;
  }
  // An offset inside file f, in the .jhr mostly past the header-info block.
  uint64_t AnyOffset(JamFile f) {
    // For a .jhr of 3000 bytes, nine draws in ten give 1024 to 2999, and the others 0 to 2999.
    const uint64_t size = Size(f);
    if (f == JamFile::kJhr && size > kInfoSize && r_.Percent(90))
      return kInfoSize + r_.Below(static_cast<uint32_t>(size - kInfoSize));
    return r_.Below(static_cast<uint32_t>(size));
  }

  void FlipBit() {
    const JamFile f = AnyFile();
    if (Size(f) == 0) return;
    // Place and bit are drawn in separate statements because C++ leaves the order of evaluating
    // call arguments open; drawn inside the call, the same random state could give different
    // damage.
    const uint64_t at = AnyOffset(f);
    const int bit = static_cast<int>(r_.Below(8));
    b_.FlipBit(f, at, bit);
    Line(std::string("flip-bit-") + FileName(f) + " " + std::to_string(at) + " " + std::to_string(bit));
    Touch(f, at, at + 1);
  }

  void ZeroSector() {
    const uint32_t p = r_.Below(100);
    const JamFile f = p < 60 ? JamFile::kJhr : p < 95 ? JamFile::kJdt : JamFile::kJdx;
    const uint64_t size = Size(f);
    if (size == 0) return;
    // Rounded up so that a short last sector counts too. A .jhr of 1300 bytes has 3 sectors;
    // starting at sector 2 gives offset 1024, and the length is cut to the 276 bytes left.
    const uint64_t sectors = (size + kSector - 1) / kSector;
    // Mostly skips the info block. The test for more than 2 sectors keeps at least one to choose
    // from after the skip.
    const uint64_t first = f == JamFile::kJhr && sectors > 2 && r_.Percent(90) ? 2 : 0;
    const uint64_t from = kSector * (first + r_.Below(static_cast<uint32_t>(sectors - first)));
    const uint64_t len = std::min(kSector, size - from);
    b_.Fill(f, from, len, 0);
    Line(std::string("zero-") + FileName(f) + " " + std::to_string(from) + " " + std::to_string(len));
    Touch(f, from, from + len);
  }

  void OverwriteRun() {
    const JamFile f = AnyFile();
    if (Size(f) == 0) return;
    const uint64_t at = AnyOffset(f);
    // Cut at the end of the file, so the run never makes it longer: at offset 900 of 1000 bytes,
    // at most 100 remain. The offset lies inside the file, so the length is at least 1.
    const uint64_t len = std::min<uint64_t>(static_cast<uint64_t>(r_.Between(1, 300)), Size(f) - at);
    if (r_.Percent(30)) {
      // The recipe shows this value in decimal, 255 or 32, since std::to_string takes the byte as
      // an int.
      const auto byte = static_cast<uint8_t>(r_.Percent(50) ? 0xFF : ' ');
      b_.Fill(f, at, len, byte);
      Line(std::string("fill-") + FileName(f) + " " + std::to_string(at) + " " + std::to_string(len) + " " +
           std::to_string(byte));
    } else {
      std::string bytes;
      for (uint64_t i = 0; i < len; ++i) bytes += static_cast<char>(r_.Below(256));
      b_.PutBytes(f, at, std::vector<uint8_t>(bytes.begin(), bytes.end()));
      Line(std::string("raw-bytes ") + FileName(f) + " " + std::to_string(at) + " " + RecipeText(bytes));
    }
    Touch(f, at, at + len);
  }

  void Truncate(JamFile f) {
    const uint64_t size = Size(f);
    if (size == 0) return;
    // Below the old size, so at least one byte is cut off; 0 empties the file.
    uint64_t to = r_.Below(static_cast<uint32_t>(size));
    // AnyOffset favours places past the info block itself, so in about 81 of 100 cases the cut is
    // sure to spare that block.
    if (f == JamFile::kJhr && size > kInfoSize && r_.Percent(90)) to = AnyOffset(f);
    if (f == JamFile::kJhr) b_.TruncateJhr(to);
    if (f == JamFile::kJdx) b_.TruncateJdx(to);
    if (f == JamFile::kJdt) {
      b_.TruncateJdt(to);
      // Kept besides the touched range for messages with an empty text, which have no bytes that a
      // range could overlap.
      d_.jdt_cut = to;
    }
    Line(std::string("truncate-") + FileName(f) + " " + std::to_string(to));
    // The size was read before the cut, so the range covers the bytes that are gone.
    Touch(f, to, size);
  }

  // Needs at least one record; callers check that first.
  int AnyPosition() { return r_.Between(1, static_cast<int>(Records())); }

  void WipeRecord() {
    if (Records() == 0) return;
    const int n = AnyPosition();
    b_.WipeIndex(n);
    Line("wipe-index " + std::to_string(n));
    const ByteRange rec = RecordRange(n);
    Touch(JamFile::kJdx, rec.from, rec.to);
  }

  void SwapRecords() {
    if (Records() < 2) return;
    const int n = AnyPosition();
    int m = AnyPosition();
    // Takes the next position, wrapping at the end: with 5 records, 2 becomes 3 and 5 becomes 1.
    // With two or more records this always differs from n.
    if (m == n) m = n % static_cast<int>(Records()) + 1;
    b_.SwapRecords(n, m);
    Line("swap-records " + std::to_string(n) + " " + std::to_string(m));
    // Noted as positions, not bytes: Touches looks a message's position up in this set.
    d_.moved_records.insert({n, m});
  }

  void ShiftRecords() {
    if (Records() < 2) return;
    // Stops one short of the last record so that a later `to` exists: with 4 records, `from` is 1
    // to 3.
    const int from = r_.Between(1, static_cast<int>(Records()) - 1);
    const int to = r_.Between(from + 1, static_cast<int>(Records()));
    b_.ShiftRecords(from, to);
    Line("shift-records " + std::to_string(from) + " " + std::to_string(to));
    for (int n = from; n <= to; ++n) d_.moved_records.insert(n);
  }

  // One record taken out, mostly from the middle.
  void RemoveRecord() {
    const int records = static_cast<int>(Records());
    if (records == 0) return;
    const int n = records >= 3 && r_.Percent(80) ? r_.Between(2, records - 1) : AnyPosition();
    b_.RemoveRecord(n);
    Line("remove-record " + std::to_string(n));
    // Uses the count from before the removal, as each later record moves up one place: taking
    // record 3 out of 5 marks 3, 4 and 5.
    for (int k = n; k <= records; ++k) d_.moved_records.insert(k);
  }

  // One record put in: wiped, a copy of another, or garbage.
  void InsertRecord() {
    const int records = static_cast<int>(Records());
    // One past the last record means appending; the loop at the end then marks no position, as
    // none of the old records moved.
    const int n = r_.Between(1, records + 1);
    uint32_t crc = 0xFFFFFFFFu, hdr = 0xFFFFFFFFu;
    const uint32_t p = r_.Below(100);
    const Bytes& jdx = b_.files().jdx;
    // 30 in 100 copy a record, the next 30 make garbage and the rest keep the wiped values. In an
    // empty index the copy is impossible, and its share falls through to garbage.
    if (p < 30 && records > 0) {
      const uint64_t at = RecordRange(AnyPosition()).from;
      crc = U32(jdx, at);
      hdr = U32(jdx, at + 4);
    } else if (p < 60) {
      crc = static_cast<uint32_t>(r_.Next());
      hdr = static_cast<uint32_t>(AnyOffset(JamFile::kJhr));
    }
    b_.InsertRecord(n, crc, hdr);
    Line("insert-record " + std::to_string(n) + " " + Hex(crc) + " " + Hex(hdr));
    for (int k = n; k <= records; ++k) d_.moved_records.insert(k);
  }

  void DamageInfoBlock() {
    const uint32_t p = r_.Below(100);
    if (p < 40) {
      b_.BreakInfoSignature();
      Line("break-info-signature");
      Touch(JamFile::kJhr, 0, 4);
    } else if (p < 70) {
      b_.Fill(JamFile::kJhr, 0, kInfoSize, 0);
      Line("zero-jhr 0 1024");
      Touch(JamFile::kJhr, 0, kInfoSize);
    } else {
      // Start and length together stay within the block: from 999, the length is 1 to 25.
      const uint64_t at = r_.Below(1000);
      const uint64_t len = static_cast<uint64_t>(r_.Between(1, static_cast<int>(kInfoSize - at)));
      std::string bytes;
      for (uint64_t i = 0; i < len; ++i) bytes += static_cast<char>(r_.Below(256));
      b_.PutBytes(JamFile::kJhr, at, std::vector<uint8_t>(bytes.begin(), bytes.end()));
      Line("raw-bytes jhr " + std::to_string(at) + " " + RecipeText(bytes));
      Touch(JamFile::kJhr, at, at + len);
    }
  }

  void ChangeBaseNumber() {
    const uint32_t base = s_.truth.base;
    // Unsigned arithmetic wraps: base 1 minus 3 gives 0xFFFFFFFE. Each random choice is drawn
    // whichever one is used, so the number of draws does not depend on the pick.
    const uint32_t choices[] = {0u,
                                1u,
                                base + static_cast<uint32_t>(r_.Between(1, 5)),
                                base - static_cast<uint32_t>(r_.Between(1, 5)),
                                static_cast<uint32_t>(r_.Next()),
                                0xFFFFFFFFu,
                                0x7FFFFFFFu};
    uint32_t v = choices[r_.Below(7)];
    // Makes sure the number changes: base 1 with the choice 1 becomes 2.
    if (v == base) v = base + 1;
    b_.SetInfo(InfoField::kBaseMsgNum, v);
    Line("set-info basemsgnum " + Hex(v));
    Touch(JamFile::kJhr, 20, 24);
  }

  void CopyFixedPart() {
    const int count = static_cast<int>(s_.truth.messages.size());
    if (count < 2) return;
    const int from = r_.Between(1, count);
    int to = r_.Between(1, count);
    if (to == from) to = from % count + 1;
    const uint64_t src = s_.truth.messages[static_cast<size_t>(from - 1)].hdr_offset;
    const uint64_t dst = s_.truth.messages[static_cast<size_t>(to - 1)].hdr_offset;
    // 76 bytes are the fixed part of a JAM header. The destination keeps its own subfields after
    // it, and only the destination is noted as touched.
    b_.Copy(JamFile::kJhr, src, dst, 76);
    Line("copy-jhr " + std::to_string(src) + " " + std::to_string(dst) + " 76");
    Touch(JamFile::kJhr, dst, dst + 76);
  }

  // The .jdt cut inside the text of a message, or anywhere when no text has
  // two bytes.
  void CutInsideText() {
    // Two bytes are the least that a cut can split, and the text must still lie wholly inside the
    // file.
    std::vector<const TruthMessage*> long_texts;
    for (const TruthMessage& m : s_.truth.messages)
      if (m.text.size() >= 2 && m.text.to <= Size(JamFile::kJdt)) long_texts.push_back(&m);
    if (long_texts.empty()) return Truncate(JamFile::kJdt);
    const TruthMessage& m = *long_texts[r_.Below(static_cast<uint32_t>(long_texts.size()))];
    const uint64_t size = Size(JamFile::kJdt);
    // Leaves at least one byte of the text and removes at least one: for a text from 100 to 110
    // the cut falls at 101 to 109.
    const uint64_t to = m.text.from + static_cast<uint64_t>(r_.Between(1, static_cast<int>(m.text.size()) - 1));
    b_.TruncateJdt(to);
    d_.jdt_cut = to;
    Line("truncate-jdt " + std::to_string(to));
    Touch(JamFile::kJdt, to, size);
  }

  using Bytes = std::vector<uint8_t>;
  // Reads little-endian, so 78 56 34 12 gives 0x12345678. Widening before the shift keeps a high
  // top byte out of the sign bit of an int. The caller must make sure that four bytes exist at
  // `at`.
  static uint32_t U32(const Bytes& b, uint64_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
  }

  SoundBase& s_;
  BaseBuilder& b_;
  Rng& r_;
  Damage d_;
};

bool AnyOverlap(const std::vector<ByteRange>& ranges, const ByteRange& r) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const ByteRange& t) { return t.Overlaps(r); });
}

}  // namespace

const char* DamageName(DamageKind k) {
  switch (k) {
    case DamageKind::kBitFlips: return "bit_flips";
    case DamageKind::kZeroedSector: return "zeroed_sector";
    case DamageKind::kOverwrittenRun: return "overwritten_run";
    case DamageKind::kTruncateJhr: return "jhr_truncated";
    case DamageKind::kTruncateJdx: return "jdx_truncated";
    case DamageKind::kTruncateJdt: return "jdt_truncated";
    case DamageKind::kWipedRecords: return "records_wiped";
    case DamageKind::kSwappedRecords: return "records_swapped";
    case DamageKind::kShiftedRecords: return "records_shifted";
    case DamageKind::kRemovedRecord: return "record_removed";
    case DamageKind::kInsertedRecord: return "record_inserted";
    case DamageKind::kInfoBlockDamaged: return "info_block_damaged";
    case DamageKind::kBaseNumberChanged: return "base_number_changed";
    case DamageKind::kFixedPartCopied: return "fixed_part_copied";
    case DamageKind::kJdtCutInsideText: return "jdt_cut_inside_a_text";
  }
  return "?";
}

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of a
// number.
void PrintTo(DamageKind k, std::ostream* os) { *os << DamageName(k); }

// Tells whether the damage reached the message, not whether a byte changed: an overwrite with
// equal bytes counts too. Index position and record come first, then header, then text.
bool Damage::Touches(const TruthMessage& m) const {
  if (moved_records.count(m.position) != 0 || AnyOverlap(jdx, m.record)) return true;
  if (AnyOverlap(jhr, m.header)) return true;
  // An empty text counts as reached only when the .jdt now ends before its offset: for offset 60,
  // a cut at 50 does and a cut at 60 does not.
  if (m.text.empty()) return jdt_cut && *jdt_cut < m.text.from;
  return AnyOverlap(jdt, m.text);
}

Damage DamageBase(SoundBase& base, DamageKind kind, Rng& r) { return Damager(base, kind, r).Run(); }

}  // namespace basvet::testing
