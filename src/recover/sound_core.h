// The sound core: the messages no repair touches.
//
// A message is sound when its index record leads to a whole header (the
// fixed part after the header-info block and inside the file, the
// signature, the message's own number, subfields that agree with its
// SubfieldLen) whose text reference lies inside the .jdt, and neither that
// header (with its subfields) nor that text shares a byte with another such
// message's. Line ends are not asked for: a text without its final line
// end, the text after it, an empty text and unused bytes between texts or
// headers are what writers leave, and a message that only looks odd to the
// line-end test is as sound as any.
//
// Where two such messages share bytes, the bytes decide when they can: of
// two texts, the one whose start and end fall where texts begin and end
// (after and at line ends, the close of an origin line, another text's
// edge) keeps its place against one whose ends fall inside lines (its
// reference or length was damaged); a header inside another's subfield
// area loses to that header (whose subfields tile around its bytes); and
// otherwise neither is sound. An unsound message is left to the repair,
// which does not take a sound message's bytes for it.
//
// Decided once, after the base number and the index records are settled
// and before any repair. Every pass then treats the sound messages as
// fixed: their records are never re-pointed or wiped (save the re-deletion
// of a deleted message's record), their headers never renumbered, their
// subfield lengths and text references never changed, and no other message
// is given their bytes. Only the mends a check makes (the Revision, the
// receiver CRC) touch them.
//
// The core knows its headers ordered by where the headers and their texts
// lie, so that a repair can ask whether bytes it would use are a sound
// message's. The spans are read from those headers, whose subfield lengths
// and text references no pass changes. In a base stored in index order
// (the common case) that order is the index's own, and the core keeps only
// the sound positions, a bit each, reading each header's offset from its
// record: ten million messages cost it 2.5 MB where two lists of offsets
// took 75. Elsewhere it lists the offsets, sorted. The re-deletion wipes
// the record of a deleted sound message, and so asks the core to list its
// offsets first (KeepOffsets).
#pragma once

#include <cstdint>
#include <vector>

#include "base/base.h"
#include "recover/position_bits.h"

namespace basvet {

struct Recovery;
struct SoundOrder;  // the sound headers in one order (sound_core.cpp)

class SoundCore {
 public:
  // Decides the core of the base as the recovery sees it now.
  void Find(Recovery& rec);

  bool Has(MsgPos n) const { return sound_.Has(n); }
  size_t size() const { return static_cast<size_t>(sound_.count()); }

  // Whether the bytes [from, to) of the .jhr share a byte with a sound
  // message's header or subfields; of the .jdt, with a sound text.
  bool OverlapsHeader(uint64_t from, uint64_t to) const;
  bool OverlapsText(uint64_t from, uint64_t to) const;
  // Where the first sound text that begins at or after `from` begins, or
  // `none` when no sound text does.
  uint64_t NextTextStart(uint64_t from, uint64_t none) const;
  // Whether the header at `offset`, which must have a fixed part inside the
  // file, or its text takes a byte of a sound message's header or text
  // (a sound header takes only its own).
  bool TakenBy(uint32_t offset) const;
  // The nearest sound header strictly before `offset`, and the first
  // strictly after it; false when there is none.
  bool HeaderBefore(uint32_t offset, uint32_t* found) const;
  bool HeaderAfter(uint32_t offset, uint32_t* found) const;
  // Calls `visit(offset)` for every sound header, in ascending order.
  template <typename Visit>
  void ForEachHeader(Visit visit) const;

  // Called before a sound message's record is wiped: from then on the core
  // lists its headers' offsets instead of reading them from the records.
  // The answers stay as they were.
  void KeepOffsets();

 private:
  bool FindInOrder(Recovery& rec, std::vector<bool>* sound);
  SoundOrder Headers() const;
  SoundOrder Texts() const;

  const Base* base_ = nullptr;
  PositionBits sound_;  // by position, n at [n]
  // In index order (listed_ false): the sound positions with a text of a
  // byte or more, when some sound text is empty (else the texts are
  // sound_'s members).
  PositionBits with_text_;
  bool listed_ = false;              // the offsets are listed:
  std::vector<uint32_t> by_header_;  // the sound headers' offsets, ascending
  std::vector<uint32_t> by_text_;    // those with a text of a byte or more, by text offset
  bool texts_as_headers_ = false;    // in index order: sound_ lists the texts too; listed: by_header_ does
  // Where the last search of each order ended, for the next to start from
  // (they change no answer, only where the search looks first).
  mutable uint64_t header_hint_ = 0;
  mutable uint64_t text_hint_ = 0;
};

template <typename Visit>
void SoundCore::ForEachHeader(Visit visit) const {
  if (base_ == nullptr) return;
  if (listed_) {
    for (const uint32_t h : by_header_) visit(h);
    return;
  }
  for (uint64_t n = sound_.AtOrAfter(0); n != PositionBits::kNone; n = sound_.AtOrAfter(n + 1))
    visit(base_->HdrOffset(static_cast<MsgPos>(n)));
}

}  // namespace basvet
