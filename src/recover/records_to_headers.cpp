#include "recover/records_to_headers.h"

#include <optional>
#include <utility>
#include <vector>

#include "check/message.h"
#include "check/quick_check.h"
#include "recover/mends.h"
#include "recover/passes.h"

namespace basvet {
namespace {

// What the return asks of the header each record leads to: after the load
// from the recovery (its survey, or the header), while the base loads from
// the survey taken then. Both read the same bytes the same way.
struct FactsOfRecovery {
  const Recovery& rec;
  bool Whole(MsgPos n) const { return LeadsToWholeHeader(rec, n); }
  int32_t Number(MsgPos n) const { return NumberAt(rec, n); }
};
struct FactsOfSurvey {
  const Base& base;
  const IndexSurvey& survey;
  bool Whole(MsgPos n) const {
    const bool fixed_part = survey.whole_fixed_part.empty() ? IsWholeFixedPart(base, base.HdrOffset(n))
                                                            : static_cast<bool>(survey.whole_fixed_part[n]);
    return fixed_part && survey.whole_subfields[n];
  }
  int32_t Number(MsgPos n) const {
    return survey.msg_num.empty() ? base.Header(base.HdrOffset(n)).MsgNum() : survey.msg_num[n];
  }
};

// Whether every record is wiped or leads to a whole header that carries the
// number of a position, some of them not their own: a base the walk of the
// headers may settle. Asked first, from the survey, so that a base with any
// other damage costs no walk.
template <typename Facts>
bool RecordsOnlyLostTheirHeaders(const Base& base, const Checker& chk, const Facts& facts) {
  bool any_lost = false;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    if (base.RecordWiped(n)) {
      any_lost = true;
      continue;
    }
    if (!facts.Whole(n)) return false;
    const MsgPos p = chk.PositionOf(facts.Number(n));
    if (p == 0) return false;
    any_lost = any_lost || p != n;
  }
  return any_lost;
}

// The header record n is to be led to, or kNoHeader to leave it, given
// its own header `own`: a displaced record's own, or a wiped one's when it
// is a live message's (a deleted message's wiped record is as a writer
// leaves it).
uint32_t LeadTo(const Base& base, uint32_t own, MsgPos n) {
  if (base.HdrOffset(n) == own) return kNoHeader;
  if (base.RecordWiped(n) && (base.Header(own).Attribute() & kAttrDeleted) != 0) return kNoHeader;
  return own;
}

// By position, the header its record is to be led to (LeadTo), or
// kNoHeader, from a walk of the headers in file order, each taken to end
// where its SubfieldLen says; empty when they do not tile the .jhr so, each
// with the number of a position no other carries. Whether each is whole is
// the quick check's to say: it walks the same headers, since it asks them
// to tile the file too.
// The walk reads no header byte before `bytes_in` says it is in (see
// QuickCheck).
std::vector<uint32_t> RecordsToLead(const Base& base, const Checker& chk, const JhrBytesIn& bytes_in) {
  std::vector<uint32_t> led(size_t{base.jdx_num} + 1, kNoHeader);
  std::vector<bool> found(size_t{base.jdx_num} + 1, false);  // a header carries the position's number
  uint64_t h = kHeaderInfoSize;
  // Invariant: the headers before h tile the file from the block's end.
  while (h < base.jhr_size) {
    if (!base.FixedPartFits(h) || !bytes_in(h + kHeaderSize)) return {};
    if (!base.Header(static_cast<uint32_t>(h)).HasSignature()) return {};
    const HeaderView v = base.Header(static_cast<uint32_t>(h));
    const MsgPos p = chk.PositionOf(v.MsgNum());
    if (v.SubfieldLen() < 0 || p == 0 || found[p]) return {};
    found[p] = true;
    led[p] = LeadTo(base, static_cast<uint32_t>(h), p);
    h += kHeaderSize + static_cast<uint64_t>(v.SubfieldLen());
  }
  return led;
}

// The numbering the quick check gives a base: its block's. The return asks
// for it, since the quick check is its last test.
bool BlockNumbers(const Base& base, uint32_t base_num) {
  return !base.jdx_missing && base.jhr_size >= kHeaderInfoSize && IsSignature(base.jhr.data()) &&
         GetU32(base.jhr.data() + kHeaderInfoBaseMsgNum) == base_num;
}

// The decision, on the numbering `chk` gives.
template <typename Facts>
ReturnPlan Plan(Base& base, const Checker& chk, bool undelete, const Facts& facts, const JhrBytesIn& bytes_in) {
  ReturnPlan plan;
  plan.base_num = chk.base_num;
  if (!RecordsOnlyLostTheirHeaders(base, chk, facts)) return plan;
  plan.led = RecordsToLead(base, chk, bytes_in);
  // The quick check leaves a record that leads to a header that is not its
  // own's, or two records that lead to one header, unpassed.
  plan.returns = !plan.led.empty() &&
                 QuickCheckLedElsewhere(base, chk.crc, undelete, plan.led, bytes_in) == QuickVerdict::kNeedsNothing;
  if (!plan.returns) std::vector<uint32_t>().swap(plan.led);
  return plan;
}

// Whether the decision taken while the base loaded is the one to be taken
// now: on the base number decided, with not a byte written since.
bool PlanHolds(const Recovery& rec) {
  return rec.return_at_load && rec.return_at_load->base_num == rec.chk.base_num && !rec.base.jhr_pages.AnyWritten() &&
         !rec.base.jdx_pages.AnyWritten();
}

}  // namespace

std::optional<ReturnPlan> PlanReturnWhileLoading(Base& base, const CrcTable& crc, bool undelete,
                                                 const IndexSurvey& survey, const JhrBytesIn& bytes_in) {
  if (!bytes_in(kHeaderInfoSize) || base.jhr_size < kHeaderInfoSize || !IsSignature(base.jhr.data()))
    return std::nullopt;
  Checker chk(base, crc);
  chk.base_num = GetU32(base.jhr.data() + kHeaderInfoBaseMsgNum);
  if (!BlockNumbers(base, chk.base_num)) return std::nullopt;
  return Plan(base, chk, undelete, FactsOfSurvey{base, survey}, bytes_in);
}

bool ReturnRecordsToTheirHeaders(Recovery& rec) {
  Base& base = rec.base;
  // The quick check numbers the base from its block; the passes would
  // number it from rec.chk.base_num.
  if (!BlockNumbers(base, rec.chk.base_num)) {
    rec.return_at_load.reset();
    return false;
  }
  ReturnPlan plan = PlanHolds(rec) ? std::move(*rec.return_at_load)
                                   : Plan(base, rec.chk, rec.undelete, FactsOfRecovery{rec},
                                          [&base](uint64_t end) { return end <= base.jhr.size(); });
  rec.return_at_load.reset();
  if (!plan.returns) return false;
  const std::vector<uint32_t>& led = plan.led;
  // As the lost-header search attaches them, in the order of their headers
  // (which is the index order here), each with the mend of its CRC.
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    const uint32_t h = led[n];
    if (h == kNoHeader) continue;
    Attach(rec, n, h);
    // The header is whole and its text readable (the quick check read its
    // line ends): what those say changes no mend.
    ApplyMends(rec, n, CheckMessageOfHeader(rec.chk, n, TError::Good));
  }
  return true;
}

}  // namespace basvet
