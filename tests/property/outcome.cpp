/*
 * Turns the files a repair left behind into one verdict per message, by comparing them with the
 * sound base they came from. Evaluate has an Evaluator judge each message by its index record
 * first and its own header and text second, then scans the surviving records for bytes that belong
 * to other messages. Renumbered messages pass the first step as intact and are settled together
 * afterwards, because whether a new number is acceptable depends on what the other messages got.
 * The second run supplies only the flags and the report text.
 */
#include "outcome.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace basvet::testing {
namespace {

// Offsets from the start of a header. HeaderHarm compares them with its running byte index, so
// each must be the first byte of its field.
constexpr uint64_t kOffRevision = 4;
constexpr uint64_t kOffMsgNum = 48;
constexpr uint64_t kOffAttribute = 52;
constexpr uint32_t kDeletedBit = 0x80000000u;
constexpr uint32_t kNone = 0xFFFFFFFFu;

using Bytes = std::vector<uint8_t>;

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Both readers take the low byte first, so bytes 34 12 give 0x1234. Neither checks bounds: the
// caller must know that the whole field lies inside the file.
uint16_t U16(const Bytes& b, uint64_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t U32(const Bytes& b, uint64_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

// Both words must be all ones. A record with only one such word still counts as leading somewhere
// and is followed.
bool Wiped(const Bytes& jdx, const ByteRange& record) {
  return U32(jdx, record.from) == kNone && U32(jdx, record.from + 4) == kNone;
}

// A range past the end of either file is a difference, not an error. This holds for an empty range
// too: one at offset 900 fails once the file is cut to 800 bytes.
bool SameBytes(const Bytes& a, const Bytes& b, const ByteRange& r) {
  return r.to <= a.size() && r.to <= b.size() &&
         std::equal(a.begin() + static_cast<std::ptrdiff_t>(r.from), a.begin() + static_cast<std::ptrdiff_t>(r.to),
                    b.begin() + static_cast<std::ptrdiff_t>(r.from));
}

// What the run did to one message's own header, found where its record
// still leads: empty when it is as built save the field mends. The number
// it carries after the run is left in *number.
std::string HeaderHarm(const Bytes& built, const Bytes& after, const TruthMessage& m, const Switches& sw,
                       uint32_t* number) {
  const uint64_t h = m.header.from;
  // Each field branch advances i to the field's last byte and the loop steps past it, so a
  // four-byte field adds 3. The caller must have checked that the header lies inside both files.
  for (uint64_t i = h; i < m.header.to; ++i) {
    const uint64_t k = i - h;
    if (k == kOffRevision) {
      const uint16_t rev = U16(after, i);
      if (rev != U16(built, i) && rev != 1) return "Revision became " + std::to_string(rev);
      ++i;
    } else if (k == kOffMsgNum) {
      *number = U32(after, i);
      i += 3;
    } else if (k == kOffAttribute) {
      const uint32_t a = U32(after, i), b = U32(built, i);
      // With /U, 0x80000001 may become 0x00000001. Without it the same change is harm, as is a
      // change to any other bit in either mode.
      if (a != b && !(sw.undelete && a == (b & ~kDeletedBit))) return "Attribute became " + Hex(a);
      i += 3;
    } else if (after[i] != built[i]) {
      return "header byte " + std::to_string(k) + " changed from " + Hex(built[i]) + " to " + Hex(after[i]);
    }
  }
  return {};
}

// Good for one Run only, since results pile up in o_ and renumbered_. It keeps references to its
// arguments, so they must outlive it.
class Evaluator {
 public:
  Evaluator(const SoundBase& base, const Damage* damage, const InMemoryRun& first, const Switches& sw)
      : base_(base), damage_(damage), after_(first.after), sw_(sw) {}

  Outcome Run() {
    // A message is appended only after Judge returns, so during judging o_.messages.size() is the
    // index it is about to get. CompareOwnHeader relies on that.
    for (const TruthMessage& m : base_.truth.messages) o_.messages.push_back(Judge(m));
    CheckNumbering();
    CheckOthersBytes();
    return o_;
  }

 private:
  MessageOutcome Judge(const TruthMessage& m) {
    MessageOutcome mo{m.position, damage_ != nullptr && damage_->Touches(m), Fate::kIntact, {}};
    const bool has_record = m.record.to <= after_.jdx.size();
    // A record cut off with the .jdx counts as wiped, and testing that first keeps Wiped from
    // reading past the end.
    const bool wiped = !has_record || Wiped(after_.jdx, m.record);
    const auto fail = [&mo](Fate f, std::string why) {
      mo.fate = f;
      mo.why = std::move(why);
      return mo;
    };
    if (m.record_wiped) {
      // Its header and text stay where they are, for a later /U.
      if (wiped) return CompareOwnHeader(m, mo, false);
      const uint32_t hdr = U32(after_.jdx, m.record.from + 4);
      if (!sw_.undelete || hdr != m.hdr_offset)
        return fail(Fate::kHarmed, "its writer wiped its record, which now leads to " + Hex(hdr));
      return CompareOwnHeader(m, mo);
    }
    if (!has_record) return fail(Fate::kLost, "its record is gone");
    if (wiped) {
      if (m.deleted && !sw_.undelete) return CompareOwnHeader(m, mo, false);  // the re-deletion
      return fail(Fate::kLost, "its record was wiped");
    }
    const uint32_t hdr = U32(after_.jdx, m.record.from + 4);
    // A wrong offset is harm when a usable header lies there, since the record now shows something
    // else, and a loss when nothing readable does.
    if (hdr != m.hdr_offset) {
      const JudgedHeader h = ReadHeaderAt(after_.jhr, after_.jdt.size(), hdr);
      if (!h.usable) return fail(Fate::kLost, "its record leads to " + Hex(hdr) + ": " + h.why);
      return fail(Fate::kHarmed, "its record was re-pointed from " + Hex(m.hdr_offset) + " to " + Hex(hdr));
    }
    return CompareOwnHeader(m, mo);
  }

  // The message's own header, where its record leads (`indexed`) or where
  // it lies without a record.
  MessageOutcome CompareOwnHeader(const TruthMessage& m, MessageOutcome mo, bool indexed = true) {
    // Must come before HeaderHarm, which reads the whole header range unchecked.
    if (m.header.to > after_.jhr.size()) {
      mo.fate = Fate::kLost;
      mo.why = "its header was cut off with the .jhr";
      return mo;
    }
    const JudgedHeader h = ReadHeaderAt(after_.jhr, after_.jdt.size(), m.hdr_offset);
    if (!h.usable) {
      mo.fate = Fate::kLost;
      mo.why = "its header at " + Hex(m.hdr_offset) + " is no longer usable: " + h.why;
      return mo;
    }
    uint32_t number = 0;
    std::string harm = HeaderHarm(base_.files.jhr, after_.jhr, m, sw_, &number);
    // Without a live record there is no UserCRC to compare, so wiped messages skip this step.
    if (indexed && harm.empty()) {
      const uint32_t crc = U32(after_.jdx, m.record.from);
      if (crc != U32(base_.files.jdx, m.record.from) && crc != m.receiver_crc) harm = "UserCRC became " + Hex(crc);
    }
    if (harm.empty() && !SameBytes(base_.files.jdt, after_.jdt, m.text)) harm = "its text bytes are not all there";
    if (!harm.empty()) {
      mo.fate = Fate::kHarmed;
      mo.why = harm;
      return mo;
    }
    // The key is the base number that would explain the new number: 1004 at position 5 gives 1000.
    // The subtraction wraps modulo 2^32, so number 0 at position 3 gives 0xFFFFFFFE and still
    // groups with its neighbours.
    if (number != static_cast<uint32_t>(m.number))
      renumbered_[number - static_cast<uint32_t>(m.position) + 1u].push_back(o_.messages.size());
    return mo;
  }

  // A renumbering in place is a mend only in a base whose number the block
  // cannot hold, and only as one base number for all.
  void CheckNumbering() {
    if (renumbered_.empty()) return;
    size_t most = 0;
    uint32_t chosen = 0;
    // The largest group wins; on a tie the smallest key does, since the map is ordered and the
    // comparison strict.
    for (const auto& [b, list] : renumbered_)
      if (list.size() > most) {
        most = list.size();
        chosen = b;
      }
    for (const auto& [b, list] : renumbered_) {
      // With seven messages under key 1 and two under key 500, only the two are harmed, unless the
      // block holds the number: then all nine are.
      if (base_.truth.block_holds || b != chosen)
        for (const size_t i : list) {
          MessageOutcome& mo = o_.messages[i];
          mo.fate = Fate::kHarmed;
          mo.why = "renumbered to " +
                   std::to_string(static_cast<int32_t>(b + static_cast<uint32_t>(mo.position) - 1u)) +
                   (base_.truth.block_holds ? " in a base the block numbers" : ", not with the others");
        }
    }
  }

  // The other message whose bytes of kind `text` (or header) overlap `r`,
  // or 0.
  int OtherOwner(const ByteRange& r, int position, bool text) const {
    // Returns the first match in truth order, so a range over several messages names just one.
    // Zero can mean none because positions count from 1.
    for (const TruthMessage& m : base_.truth.messages) {
      if (m.position == position) continue;
      if (text) {
        if (m.text.Overlaps(r)) return m.position;
        for (const ByteRange& old : m.old_texts)
          if (old.Overlaps(r)) return m.position;
      } else if (m.header.Overlaps(r)) {
        return m.position;
      }
    }
    return 0;
  }

  void CheckOthersBytes() {
    // The division drops an incomplete record at the end: 20 bytes hold two.
    const size_t records = after_.jdx.size() / 8;
    for (size_t i = 0; i < records; ++i) {
      // Ownership goes by slot, not by content: if slot 2 now holds message 3's record, it is
      // reported as leading into message 3's header.
      const int p = static_cast<int>(i + 1);
      const ByteRange rec{8 * i, 8 * i + 8};
      if (Wiped(after_.jdx, rec)) continue;
      const uint32_t hdr = U32(after_.jdx, rec.from + 4);
      const JudgedHeader h = ReadHeaderAt(after_.jhr, after_.jdt.size(), hdr);
      if (!h.usable) continue;
      if (const int owner = OtherOwner(h.text, p, true); owner != 0)
        o_.others_text.push_back("record " + std::to_string(p) + " reads text " + std::to_string(h.text.from) + "+" +
                                 std::to_string(h.text.size()) + ", bytes of message " + std::to_string(owner) +
                                 "'s text");
      if (const int owner = OtherOwner(h.header, p, false); owner != 0)
        o_.others_header.push_back("record " + std::to_string(p) + " leads to a header at " + Hex(hdr) +
                                   " over message " + std::to_string(owner) + "'s header");
    }
  }

  const SoundBase& base_;
  const Damage* damage_;
  const BaseFiles& after_;
  const Switches& sw_;
  Outcome o_;
  std::map<uint32_t, std::vector<size_t>> renumbered_;  // B' -> indexes into o_.messages
};

// A report with nothing in it but the banner and a summary that found
// nothing (the notes of texts without their final line end aside).
bool ReportIsClean(const std::string& out) {
  // Works as a list of permitted lines, so one unknown line makes the report unclean, while an
  // empty report is clean.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line = line.substr(first);
    const auto ends = [&line](const std::string& tail) {
      return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    // A text without its final line end is legal; a check may still say so.
    const bool eol_note = line.rfind("Msg ", 0) == 0 && ends(": text EOL minor error");
    // The zero counts are matched as whole lines, because an ending match would also accept "10
    // messages undeleted."
    if (line.rfind("Basvet ", 0) == 0 || ends(" messages total in base.") || line == "0 messages undeleted." ||
        line == "0 corrupted headers in 0 chains." || eol_note)
      continue;
    return false;
  }
  return true;
}

}  // namespace

const char* FateName(Fate f) {
  switch (f) {
    case Fate::kIntact: return "intact";
    case Fate::kLost: return "lost";
    case Fate::kHarmed: return "harmed";
  }
  return "?";
}

Outcome Evaluate(const SoundBase& base, const Damage* damage, const InMemoryRun& first, const InMemoryRun& second,
                 const Switches& sw) {
  Outcome o = Evaluator(base, damage, first, sw).Run();
  // Any one sign is enough, so a rewrite that produced identical bytes still counts if it left a
  // backup or set the lowest status bit.
  o.second_run_wrote = second.has_jhr_bak || second.has_jdx_bak || second.after.jhr != first.after.jhr ||
                       second.after.jdx != first.after.jdx || (second.status & 1) != 0;
  o.second_run_unclean = !ReportIsClean(second.out) || (second.status & 4) != 0;
  o.second_run_report = second.out;
  return o;
}

}  // namespace basvet::testing
