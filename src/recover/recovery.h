// The state of one recovery: what the passes share while they work through
// a base, passed to each of them explicitly.
//
// The base and the checks' context (Checker), the one record of what the
// recovery reports and changes (Changes), the chains of unresolved
// messages, the run's counters, the census of the header file, the memos of
// the .jdt searches, and a few facts by index position that the passes
// look up instead of deciding again.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "check/header.h"
#include "check/quick_check.h"
#include "check/subfields.h"
#include "recover/census.h"
#include "recover/chains.h"
#include "recover/changes.h"
#include "recover/index_survey.h"
#include "recover/position_set.h"
#include "recover/sound_core.h"

namespace basvet {

// The run's recovery counters (32-bit signed).
struct RunCounters {
  int32_t unresolved = 0;         // messages not yet resolved
  int32_t corrupted_chains = 0;   // chains that hold corrupted headers after the lost-header search
  int32_t corrupted_headers = 0;  // unresolved at the same moment
  int32_t undeleted = 0;          // headers the lost-header search attached
};

// What the last search for one pattern in the .jdt found: the first
// occurrence at or after `from` lies at `found`, or there is none (`hit`
// false). Searches run forward, so this answers every later search that
// starts between `from` and `found` without reading the file again.
struct TextSearchMemo {
  std::string pattern;
  bool valid = false;
  uint32_t from = 0;
  uint32_t found = 0;
  bool hit = false;
};

// The texts of messages resolved outside the sound core, as disjoint spans
// (overlapping or touching ones are joined): a text rebuilt from a window
// stops before them, as before a sound text. A message resolved out of place
// narrows no window, so without this a window could hold its text.
//
// In a few sorted runs: each pass resolves messages mostly in the order of
// their texts, so a span is nearly always added at the end of the newest
// run (or joined to its last span); one that is not starts a new run, and
// past kMaxRuns runs they are merged into one. A question asks every run.
// Six bytes a span, its start and its length kept apart (offsets of the
// .jdt stay below 2^32); a span longer than 65,535 bytes is kept as pieces
// one after another. The ten-million-message base with 10% damage places
// 670,000 texts that no two join, where a pair of offsets each took 5.4 MB.
class PlacedTexts {
 public:
  // Adds the text [from, to); an empty one takes nothing.
  void Add(uint64_t from, uint64_t to);
  // Whether a placed text takes a byte of [from, to).
  bool Overlaps(uint64_t from, uint64_t to) const;
  // The first byte at or after `from` that a placed text takes, or `none`.
  uint64_t NextStart(uint64_t from, uint64_t none) const;
  // The spans kept (a long one counts its pieces).
  size_t spans() const;

 private:
  static constexpr uint64_t kMaxLen = 0xFFFF;
  // Ascending, disjoint. A deque grows in small blocks, without the spare
  // half and the copy a vector's growth costs.
  struct Run {
    std::deque<uint32_t> from;
    std::deque<uint16_t> len;
    size_t size() const { return from.size(); }
    bool empty() const { return from.empty(); }
    uint64_t End(size_t i) const { return uint64_t{from[i]} + len[i]; }
    uint64_t LastEnd() const { return End(size() - 1); }
    // Adds [f, t), which starts at or after the last span's start: joined
    // to the last span when it overlaps or touches it.
    void Take(uint64_t f, uint64_t t);
    // Adds [f, t), which starts at or after the last span's end.
    void Append(uint64_t f, uint64_t t);
    // Makes the last span end at t, past where it ends.
    void ExtendLast(uint64_t t);
  };
  static constexpr size_t kMaxRuns = 8;
  void Merge();
  std::vector<Run> runs_;
};

struct Recovery {
  Recovery(Checker& c, Changes& l, bool undelete_flag, bool debug_flag)
      : chk(c), base(c.base), log(l), undelete(undelete_flag), debug(debug_flag), chains(c.base, sound) {}

  Checker& chk;
  Base& base;  // chk.base
  Changes& log;
  bool undelete;  // /U
  bool debug;     // /D
  // The headers outvoted the header-info block on the base number.
  bool base_num_from_headers = false;
  // What the quick check said, when the run asked it while the base loaded.
  QuickVerdict quick = QuickVerdict::kNotAsked;
  // The survey of the index, when the run took it while the base loaded
  // (after the quick check left the base to the passes).
  std::optional<IndexSurvey> survey_at_load;
  SoundCore sound;  // the messages no repair touches
  // The core is decided for the rest of the run: no pass finds it again.
  bool sound_settled = false;
  PlacedTexts placed_texts;
  ChainList chains;
  RunCounters counters;
  Census census;                              // taken when first asked for (CensusOf)
  std::array<TextSearchMemo, 2> search_memo;  // one per pattern in use
  // The offsets of the headers whose signature the repair restored: such a
  // header is made of what was left, not a header the message kept.
  OffsetSet signatures_restored;
  // Whether the .jdt lost its tail (JdtLostItsTail), once asked.
  enum class Tail { kUnknown, kLost, kKept } jdt_lost_tail = Tail::kUnknown;
  // By index position (n at [n]):
  // resolved where they are, out of place, without narrowing the windows of
  // the chain that still holds them;
  PositionSet resolved;
  // the record led to a whole header without the deleted bit before any
  // pass ran (IndexSurvey::undeleted);
  std::vector<bool> undeleted_at_start;
  // the record was in the wiped form before any pass ran.
  PositionSet wiped_at_start;
  // The survey's whole_subfields, whole_fixed_part, deleted and msg_num
  // (IndexSurvey), while no pass has moved a record since: a pass that
  // moves records clears them, and one that renumbers headers msg_num.
  std::vector<bool> whole_subfields;
  std::vector<bool> whole_fixed_part;
  std::vector<bool> deleted;
  std::vector<int32_t> msg_num;
  // The messages the snapshot took for deleted (records wiped, headers not
  // found), each with the index of its chain among the chains then and
  // whether that chain counted as corrupted: one the repair then made
  // usable was a corrupted header after all.
  struct PresumedDeleted {
    MsgPos n;
    uint32_t chain;
    bool chain_counted;
  };
  std::vector<PresumedDeleted> presumed_deleted;

  // Problem `kind` of the message at position n (its line shows n's number).
  void Report(Problem kind, MsgPos n) { log.Report(kind, n, chk.MsgNumber(n)); }
};

// The census of the header file, taken at the first call: beside the
// sound core once that is settled.
inline const Census& CensusOf(Recovery& rec) {
  if (!rec.census.taken()) {
    if (rec.sound_settled)
      rec.census.TakeBeside(rec.base, rec.sound);
    else
      rec.census.Take(rec.base);
  }
  return rec.census;
}

// Whether a sound or placed text takes a byte of [from, to).
inline bool TextTaken(const Recovery& rec, uint64_t from, uint64_t to) {
  return rec.sound.OverlapsText(from, to) || rec.placed_texts.Overlaps(from, to);
}

// The first byte at or after `from` that a sound or placed text takes, or
// `none`.
inline uint64_t NextTakenText(const Recovery& rec, uint64_t from, uint64_t none) {
  return std::min(rec.sound.NextTextStart(from, none), rec.placed_texts.NextStart(from, none));
}

// Whether record n leads to a header with its signature whose subfields
// agree with its SubfieldLen: from the survey's walk while that holds, else
// walked now.
inline bool SubfieldsWholeAt(const Recovery& rec, MsgPos n) {
  if (n < rec.whole_subfields.size()) return rec.whole_subfields[n];
  const uint32_t h = rec.base.HdrOffset(n);
  return rec.base.FixedPartFits(h) && rec.base.Header(h).HasSignature() &&
         SubfieldsConsistent(rec.base, h, rec.base.jhr_size);
}

// IsWholeFixedPart of the header record n leads to: from the survey while
// that holds, else read now.
inline bool FixedPartWholeAt(const Recovery& rec, MsgPos n) {
  if (n < rec.whole_fixed_part.size()) return rec.whole_fixed_part[n];
  return IsWholeFixedPart(rec.base, rec.base.HdrOffset(n));
}

// IsWholeHeader of the header record n leads to, the walk answered by
// SubfieldsWholeAt.
inline bool LeadsToWholeHeader(const Recovery& rec, MsgPos n) {
  return FixedPartWholeAt(rec, n) && SubfieldsWholeAt(rec, n);
}

// The MsgNum and the deleted bit of the header record n leads to, whose
// fixed part lies inside the file with its signature: from the survey
// while that holds, else read now.
inline int32_t NumberAt(const Recovery& rec, MsgPos n) {
  if (n < rec.msg_num.size()) return rec.msg_num[n];
  return rec.base.Header(rec.base.HdrOffset(n)).MsgNum();
}
inline bool DeletedAt(const Recovery& rec, MsgPos n) {
  if (n < rec.deleted.size()) return rec.deleted[n];
  return (rec.base.Header(rec.base.HdrOffset(n)).Attribute() & kAttrDeleted) != 0;
}

// Forgets the survey's answers (a pass moved records).
inline void ForgetSurvey(Recovery& rec) {
  std::vector<bool>().swap(rec.whole_subfields);
  std::vector<bool>().swap(rec.whole_fixed_part);
  std::vector<bool>().swap(rec.deleted);
  std::vector<int32_t>().swap(rec.msg_num);
}

// Whether the text of the header record n leads to takes bytes of a text
// resolved before it outside the sound core.
inline bool TextOfPlacedMessage(const Recovery& rec, MsgPos n) {
  const HeaderView h = rec.base.Header(rec.base.HdrOffset(n));
  const auto txt = static_cast<uint64_t>(h.TxtOffset());
  return h.TxtLen() > 0 && rec.placed_texts.Overlaps(txt, txt + static_cast<uint64_t>(h.TxtLen()));
}

inline bool IsResolved(const Recovery& rec, MsgPos n) {
  return n < rec.resolved.universe() && rec.resolved.Contains(n);
}

// Whether record n held the wiped form before the passes, or did not exist
// (a record the run added past the end of the index).
inline bool WipedAtStart(const Recovery& rec, MsgPos n) {
  return n >= rec.wiped_at_start.universe() || rec.wiped_at_start.Contains(n);
}

}  // namespace basvet
