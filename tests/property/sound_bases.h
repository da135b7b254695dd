// Random sound bases with every legal layout of a JAM base, each with its
// truth: where every message lies and what number it carries.
//
// A base is built with the base builder from a seed and a class; the same
// seed and class always give the same bytes, on every platform (the random
// numbers are the generator's own, not the standard library's
// distributions). Every call to the builder is written down as a line of a
// jambuild recipe too, so that a failing base can be built again by hand:
// `jambuild RECIPE out && basvet out /F`.
//
// The legal layouts: texts stored out of message order; unused bytes
// (zeros or garbage) before and between texts and between headers; a text
// without its final line end (also one whose origin line's carriage return
// lies after its end), and texts after it; empty texts; headers stored out
// of order; a message edited by its writer (its text moved to the end of
// the .jdt); deleted messages, with their records wiped or with only the
// deleted bit set; messages without a receiver; field mends (a Revision
// other than 1, a wrong UserCRC). The numberings: from 1, from a large
// number the header-info block can hold, and three the block cannot hold
// (0, 0xFFFFFFFF, and near the top of the range, the last numbers past
// 2^31 - 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jam_builder.h"
#include "layout_judge.h"

namespace basvet::testing {

// The generator's own random numbers (splitmix64).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  int Between(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint32_t>(hi - lo + 1))); }
  bool Percent(uint32_t p) { return Below(100) < p; }

 private:
  uint64_t state_;
};

// What a base is made of: each layout on its own, or all of them mixed.
enum class Layout {
  kPlain,
  kTextsOutOfOrder,
  kUnusedBytes,
  kNoFinalLineEnd,
  kEmptyTexts,
  kHeadersOutOfOrder,
  kEdited,
  kDeleted,
  kNoReceiver,
  kFieldMends,
  kEverything,
};
enum class Numbering { kOne, kLarge, kZero, kAllOnes, kNearTop };

const char* LayoutName(Layout l);
const char* NumberingName(Numbering n);

struct TruthMessage {
  int position = 0;  // n; also its record's position
  ByteRange record;  // [(n - 1) * 8, n * 8) in the .jdx
  uint32_t hdr_offset = 0;
  ByteRange header, fixed, subfields, text;
  std::vector<ByteRange> old_texts;  // what an edit left behind in the .jdt
  int32_t number = 0;                // MsgNum as built
  bool deleted = false;              // the header's deleted bit
  bool record_wiped = false;         // the writer wiped its record too
  uint32_t receiver_crc = 0xFFFFFFFFu;
};

struct Truth {
  uint32_t base = 1;                   // the number the headers count from, modulo 2^32
  bool block_holds = true;             // whether the header-info block can hold it
  std::vector<TruthMessage> messages;  // position n at [n - 1]
};

struct SoundBase {
  Layout layout = Layout::kPlain;
  Numbering numbering = Numbering::kOne;
  BaseBuilder builder;
  std::string recipe;  // jambuild lines that build the same bytes
  Truth truth;
  JamFiles files;  // the sound base, for comparisons after damage
};

// A base of 1 to 16 messages, or at least `min_messages`.
SoundBase GenerateSoundBase(uint64_t seed, Layout layout, Numbering numbering, int min_messages = 1);

// A recipe's text value: quoted, with the escapes jambuild reads.
std::string RecipeText(const std::string& bytes);

}  // namespace basvet::testing
