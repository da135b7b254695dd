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
// Where two such messages share bytes, the bytes decide when they can: a
// text whose start a line end precedes keeps its place against a text that
// runs over it (that one's length grew), a header inside another's subfield
// area loses to that header (whose subfields tile around its bytes), and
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
// The core keeps its sound positions ordered by where their headers and
// texts lie, so that a repair can ask whether bytes it would use are a
// sound message's. The offsets are read from the images: a sound message's
// record and fields do not change while the passes ask (the re-deletion,
// which may wipe a sound record, asks nothing).
#pragma once

#include <cstdint>
#include <vector>

#include "base/base.h"

namespace basvet {

struct Recovery;

class SoundCore {
 public:
  // Decides the core of the base as the recovery sees it now.
  void Find(Recovery& rec);

  bool Has(MsgPos n) const { return n < sound_.size() && sound_[n]; }
  size_t size() const { return by_header_.size(); }

  // Whether the bytes [from, to) of the .jhr share a byte with a sound
  // message's header or subfields; of the .jdt, with a sound text.
  bool OverlapsHeader(uint64_t from, uint64_t to) const;
  bool OverlapsText(uint64_t from, uint64_t to) const;
  // Where the first sound text that begins at or after `from` begins, or
  // `none` when no sound text does.
  uint64_t NextTextStart(uint64_t from, uint64_t none) const;

 private:
  const Base* base_ = nullptr;
  std::vector<bool> sound_;        // by position, n at [n]
  std::vector<MsgPos> by_header_;  // the sound positions, by header offset
  std::vector<MsgPos> by_text_;    // those with a text of a byte or more, by text offset
};

}  // namespace basvet
