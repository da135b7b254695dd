// Damage done to a sound base, with a record of exactly which bytes of
// which file it touched, and so which messages it touched.
//
// A message is touched when any byte of its record, of its header with its
// subfields, or of its text is written or cut off, or when its record is
// removed, moved or has another moved over it; an empty text is touched
// when the .jdt is cut before it. Bytes count as touched when the damage
// writes them, whether or not their value changes. Every damage is also
// written as jambuild lines (after a `damage` line of the recipe).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sound_bases.h"

namespace basvet::testing {

enum class DamageKind {
  kBitFlips,
  kZeroedSector,  // 512 bytes at a 512-byte boundary
  kOverwrittenRun,
  kTruncateJhr,
  kTruncateJdx,
  kTruncateJdt,
  kWipedRecords,
  kSwappedRecords,
  kShiftedRecords,
  kRemovedRecord,  // the .jdx 8 bytes shorter, the records behind moved up
  kInsertedRecord,
  kInfoBlockDamaged,
  kBaseNumberChanged,
  kFixedPartCopied,   // one header's 76 bytes copied over another's
  kJdtCutInsideText,  // the .jdt ends inside a text
};
inline constexpr DamageKind kEveryDamage[] = {
    DamageKind::kBitFlips,          DamageKind::kZeroedSector,    DamageKind::kOverwrittenRun,
    DamageKind::kTruncateJhr,       DamageKind::kTruncateJdx,     DamageKind::kTruncateJdt,
    DamageKind::kWipedRecords,      DamageKind::kSwappedRecords,  DamageKind::kShiftedRecords,
    DamageKind::kRemovedRecord,     DamageKind::kInsertedRecord,  DamageKind::kInfoBlockDamaged,
    DamageKind::kBaseNumberChanged, DamageKind::kFixedPartCopied, DamageKind::kJdtCutInsideText,
};
const char* DamageName(DamageKind k);
void PrintTo(DamageKind k, std::ostream* os);  // for test names

struct Damage {
  DamageKind kind = DamageKind::kBitFlips;
  std::string recipe;                    // jambuild lines
  std::vector<ByteRange> jhr, jdx, jdt;  // bytes written or cut off, at their offsets in the sound base
  std::optional<uint64_t> jdt_cut;       // the .jdt's new size, when cut
  std::set<int> moved_records;           // positions whose record was removed, moved or replaced

  bool Touches(const TruthMessage& m) const;
};

// Damages the base in place (its builder and files), as the seed says.
Damage DamageBase(SoundBase& base, DamageKind kind, Rng& r);

}  // namespace basvet::testing
