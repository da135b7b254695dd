#include "layout_judge.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>

#include "jam_builder.h"

namespace basvet::testing {
namespace {

// The judge's own copy of the JAM offsets, written from the format.
constexpr uint64_t kInfoSize = 1024;
constexpr uint64_t kInfoBaseMsgNum = 20;
constexpr uint64_t kFixedSize = 76;
constexpr uint64_t kOffRevision = 4;
constexpr uint64_t kOffSubfieldLen = 8;
constexpr uint64_t kOffMsgNum = 48;
constexpr uint64_t kOffAttribute = 52;
constexpr uint64_t kOffTxtOffset = 60;
constexpr uint64_t kOffTxtLen = 64;
constexpr uint64_t kSubfieldHead = 8;
constexpr uint64_t kRecordSize = 8;
constexpr uint16_t kReceiverLoId = 3;
constexpr uint64_t kLongestName = 255;
constexpr int64_t kLargestNumber = 0x7FFFFFFF;

using Bytes = std::vector<uint8_t>;

uint16_t ReadU16(const Bytes& b, uint64_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t ReadU32(const Bytes& b, uint64_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
int32_t ReadI32(const Bytes& b, uint64_t at) { return static_cast<int32_t>(ReadU32(b, at)); }

bool SignatureAt(const Bytes& b, uint64_t at) {
  return at + 4 <= b.size() && b[at] == 'J' && b[at + 1] == 'A' && b[at + 2] == 'M' && b[at + 3] == 0;
}

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Condition 4: the subfields tile [from, to) exactly. Invariant of the
// loop: `p` is the start of a subfield, from <= p <= to.
bool TileSubfields(const Bytes& jhr, uint64_t from, uint64_t to, JudgedHeader& h) {
  for (uint64_t p = from; p < to;) {
    if (p + kSubfieldHead > to) {
      h.why = "a subfield head at " + Hex(p) + " runs past the subfield area";
      return false;
    }
    if (SignatureAt(jhr, p)) {
      h.why = "a subfield at " + Hex(p) + " starts with the signature";
      return false;
    }
    const int32_t dat_len = ReadI32(jhr, p + 4);
    if (dat_len < 0 || p + kSubfieldHead + static_cast<uint64_t>(dat_len) > to) {
      h.why = "the subfield at " + Hex(p) + " has DatLen " + std::to_string(dat_len) + ", past the subfield area";
      return false;
    }
    const uint64_t data_end = p + kSubfieldHead + static_cast<uint64_t>(dat_len);
    h.subfield_list.push_back(
        {ReadU16(jhr, p), ReadU16(jhr, p + 2), {p, p + kSubfieldHead}, {p + kSubfieldHead, data_end}});
    p = data_end;
  }
  return true;
}

uint32_t ReceiverCrcOf(const Bytes& jhr, const JudgedHeader& h) {
  for (const JudgedSubfield& sf : h.subfield_list) {
    if (sf.lo_id != kReceiverLoId) continue;
    // Only the first receiver subfield counts; an empty or overlong name is none.
    if (sf.data.empty() || sf.data.size() > kLongestName) return 0xFFFFFFFFu;
    return ReceiverCRC(std::string_view(reinterpret_cast<const char*>(jhr.data() + sf.data.from), sf.data.size()));
  }
  return 0xFFFFFFFFu;
}

// Whether each range overlaps another of the list; `ranges` holds
// (range, index) pairs, and only non-empty ranges take part.
std::vector<bool> OverlapsAnother(std::vector<std::pair<ByteRange, size_t>> ranges, size_t count) {
  std::vector<bool> hit(count, false);
  ranges.erase(std::remove_if(ranges.begin(), ranges.end(), [](const auto& r) { return r.first.empty(); }),
               ranges.end());
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first.from < b.first.from; });
  // Sorted by start: a range overlaps an earlier one exactly when the
  // furthest end before it lies past its start, and a later one exactly
  // when the next range starts before its end.
  uint64_t furthest = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const ByteRange& r = ranges[i].first;
    if ((i > 0 && furthest > r.from) || (i + 1 < ranges.size() && ranges[i + 1].first.from < r.to))
      hit[ranges[i].second] = true;
    furthest = std::max(furthest, r.to);
  }
  return hit;
}

// The base number from the headers: the value of MsgNum - n + 1 that more
// than half of the live headers that vote (whole but perhaps for the text)
// carry, if there is one, and how many
// carry it. A deleted message's header does not vote, unless no live one
// does (then every usable header does) or the run undeletes it.
struct Majority {
  uint32_t value;
  size_t votes;
  std::map<uint32_t, size_t> all;  // every value voted for, with its votes
};
std::optional<Majority> HeadersMajority(const std::vector<JudgedMessage>& messages, bool undelete) {
  bool any_live = false;
  for (const JudgedMessage& m : messages) any_live = any_live || (m.header.votes && !m.header.deleted());
  std::map<uint32_t, size_t> votes;
  size_t voters = 0;
  for (const JudgedMessage& m : messages) {
    if (!m.header.votes || (any_live && m.header.deleted() && !undelete)) continue;
    ++voters;
    // Modulo 2^32 on purpose, as condition 3 compares.
    ++votes[static_cast<uint32_t>(m.header.msg_num) - m.position + 1u];
  }
  for (const auto& [value, count] : votes)
    if (2 * count > voters) return Majority{value, count, votes};
  return std::nullopt;
}

// Whether some fixed part in the .jhr, from the end of the header-info block
// on, starts with the signature and carries `number`, whether a record leads
// to it or not.
bool SomeHeaderCarries(const Bytes& jhr, uint32_t number) {
  for (uint64_t at = kInfoSize; at + kFixedSize <= jhr.size(); ++at)
    if (SignatureAt(jhr, at) && static_cast<uint32_t>(ReadI32(jhr, at + kOffMsgNum)) == number) return true;
  return false;
}

// The same for a usable header (conditions 1, 2, 4 and 5).
bool SomeUsableHeaderCarries(const Bytes& jhr, uint64_t jdt_size, uint32_t number) {
  for (uint64_t at = kInfoSize; at + kFixedSize <= jhr.size(); ++at)
    if (SignatureAt(jhr, at) && static_cast<uint32_t>(ReadI32(jhr, at + kOffMsgNum)) == number &&
        ReadHeaderAt(jhr, jdt_size, static_cast<uint32_t>(at)).usable)
      return true;
  return false;
}

// Whether the block's number has lost its value: no header a record leads
// to (usable or not, deleted or not) carries its position's number under
// the block, and no header in the file carries the block's own number.
bool BlockLostItsValue(const Bytes& jhr, const std::vector<JudgedMessage>& messages, uint32_t block) {
  for (const JudgedMessage& m : messages) {
    const uint64_t at = m.hdr_offset;
    if (at < kInfoSize || at + kFixedSize > jhr.size() || !SignatureAt(jhr, at)) continue;
    if (static_cast<uint32_t>(ReadI32(jhr, at + kOffMsgNum)) - m.position + 1u == block) return false;  // mod 2^32
  }
  return !SomeHeaderCarries(jhr, block);
}

// Whether the block's numbering explains the headers better than their
// majority, as records shifted against them: the majority lies a few
// numbers from the block, and either it lies below the block (records added
// before the first message), some header in the file (its signature at
// least, a record leading to it or not) carries the block's own number and
// no voting header carries a number from the majority up to the block, or
// it lies above (records lost from the start), and the first message's
// header is left: a usable header carries the block's number. Modulo 2^32.
bool HeadersFitTheBlock(const Bytes& jhr, uint64_t jdt_size, const std::vector<JudgedMessage>& messages,
                        uint32_t majority, uint32_t block) {
  const uint32_t below = block - majority;  // modulo 2^32 on purpose
  const uint32_t above = majority - block;
  if (below == 0) return false;
  const bool majority_below = below <= messages.size();
  if (!majority_below && above > messages.size()) return false;
  for (const JudgedMessage& m : messages) {
    const auto number = static_cast<uint32_t>(m.header.msg_num);
    if (majority_below && m.header.votes && number - majority < below) return false;  // in [majority, block)
  }
  return majority_below ? SomeHeaderCarries(jhr, block) : SomeUsableHeaderCarries(jhr, jdt_size, block);
}

Judgement Judge(const Bytes& jhr, const Bytes& jdx, const Bytes& jdt, std::optional<uint32_t> given, bool undelete) {
  Judgement j;
  const uint64_t records = jdx.size() / kRecordSize;
  j.messages.resize(records);
  for (uint64_t i = 0; i < records; ++i) {
    JudgedMessage& m = j.messages[i];
    m.position = static_cast<uint32_t>(i + 1);
    m.record = {i * kRecordSize, (i + 1) * kRecordSize};
    m.user_crc = ReadU32(jdx, m.record.from);
    m.hdr_offset = ReadU32(jdx, m.record.from + 4);
    m.header = ReadHeaderAt(jhr, jdt.size(), m.hdr_offset);
  }

  if (given) {
    j.base = given;
    j.base_reason = "given";
  } else {
    const std::optional<uint32_t> block = BlockBaseNumber(jhr, records);
    const std::optional<Majority> majority = HeadersMajority(j.messages, undelete);
    // A sound block is one witness: a single header does not outvote it,
    // nor do headers whose disagreement with it reads as records shifted
    // against them (HeadersFitTheBlock): records added before the first
    // message, or lost from the start.
    // One header that agrees with the block is a second witness for it.
    // A single header outvotes it only where the block's number has lost
    // its value (BlockLostItsValue).
    const bool block_explains =
        block && majority &&
        (majority->all.count(*block) != 0 || HeadersFitTheBlock(jhr, jdt.size(), j.messages, majority->value, *block));
    if (majority && !block_explains &&
        (!block ||
         (majority->value != *block && (majority->votes >= 2 || BlockLostItsValue(jhr, j.messages, *block))))) {
      j.base = majority->value;
      j.base_reason = "the headers' majority";
    } else if (block) {
      j.base = block;
      j.base_reason = "the header-info block";
    } else {
      j.base_reason = "undecided: the block cannot hold it and the headers have no majority";
    }
  }

  std::vector<std::pair<ByteRange, size_t>> headers, texts;
  for (size_t i = 0; i < j.messages.size(); ++i) {
    JudgedMessage& m = j.messages[i];
    if (!m.header.usable) {
      m.why = m.header.why;
      continue;
    }
    const uint32_t want = j.base ? *j.base + m.position - 1u : 0;  // modulo 2^32, as condition 3 says
    if (!j.base || static_cast<uint32_t>(m.header.msg_num) != want) {
      m.why = "MsgNum " + std::to_string(m.header.msg_num) + " is not the number of position " +
              std::to_string(m.position) + (j.base ? "" : " (no base number)");
      continue;
    }
    m.candidate = true;
    headers.push_back({m.header.header, i});
    texts.push_back({m.header.text, i});
  }
  const std::vector<bool> header_hit = OverlapsAnother(headers, j.messages.size());
  const std::vector<bool> text_hit = OverlapsAnother(texts, j.messages.size());
  for (size_t i = 0; i < j.messages.size(); ++i) {
    JudgedMessage& m = j.messages[i];
    if (!m.candidate) continue;
    if (header_hit[i]) {
      m.why = "its header overlaps another candidate's header";
    } else if (text_hit[i]) {
      m.why = "its text overlaps another candidate's text";
    } else {
      m.sound = true;
    }
  }
  return j;
}

}  // namespace

JudgedHeader ReadHeaderAt(const Bytes& jhr, uint64_t jdt_size, uint32_t offset) {
  JudgedHeader h;
  h.offset = offset;
  const uint64_t at = offset;
  if (at < kInfoSize || at + kFixedSize > jhr.size()) {
    h.why = "HdrOffset " + Hex(at) + " leaves no room for a header";
    return h;
  }
  h.revision = ReadU16(jhr, at + kOffRevision);
  h.subfield_len = ReadI32(jhr, at + kOffSubfieldLen);
  h.msg_num = ReadI32(jhr, at + kOffMsgNum);
  h.attribute = ReadU32(jhr, at + kOffAttribute);
  h.txt_offset = ReadI32(jhr, at + kOffTxtOffset);
  h.txt_len = ReadI32(jhr, at + kOffTxtLen);
  if (!SignatureAt(jhr, at)) {
    h.why = "no signature at " + Hex(at);
    return h;
  }
  if (h.subfield_len < 0 || at + kFixedSize + static_cast<uint64_t>(h.subfield_len) > jhr.size()) {
    h.why = "SubfieldLen " + std::to_string(h.subfield_len) + " reaches past the .jhr";
    return h;
  }
  const uint64_t end = at + kFixedSize + static_cast<uint64_t>(h.subfield_len);
  if (!TileSubfields(jhr, at + kFixedSize, end, h)) return h;
  h.votes = true;
  if (h.txt_offset < 0 || h.txt_len < 0 ||
      static_cast<uint64_t>(h.txt_offset) + static_cast<uint64_t>(h.txt_len) > jdt_size) {
    h.why = "text " + std::to_string(h.txt_offset) + "+" + std::to_string(h.txt_len) + " lies outside the .jdt";
    return h;
  }
  h.fixed = {at, at + kFixedSize};
  h.subfields = {at + kFixedSize, end};
  h.header = {at, end};
  h.text = {static_cast<uint64_t>(h.txt_offset),
            static_cast<uint64_t>(h.txt_offset) + static_cast<uint64_t>(h.txt_len)};
  h.receiver_crc = ReceiverCrcOf(jhr, h);
  h.usable = true;
  return h;
}

std::optional<uint32_t> BlockBaseNumber(const Bytes& jhr, uint64_t records) {
  if (jhr.size() < kInfoSize || !SignatureAt(jhr, 0)) return std::nullopt;
  const uint32_t number = ReadU32(jhr, kInfoBaseMsgNum);
  const int64_t last = int64_t{number} + static_cast<int64_t>(records) - 1;
  if (last > kLargestNumber) return std::nullopt;  // 0 is a number a writer may start from
  return number;
}

Judgement JudgeBase(const Bytes& jhr, const Bytes& jdx, const Bytes& jdt, bool undelete) {
  return Judge(jhr, jdx, jdt, std::nullopt, undelete);
}

Judgement JudgeBaseNumberedFrom(const Bytes& jhr, const Bytes& jdx, const Bytes& jdt, uint32_t base) {
  return Judge(jhr, jdx, jdt, base, false);
}

size_t Judgement::SoundCount() const {
  return static_cast<size_t>(
      std::count_if(messages.begin(), messages.end(), [](const JudgedMessage& m) { return m.sound; }));
}

std::string Judgement::Describe() const {
  std::string s = "base number " + (base ? std::to_string(*base) : std::string("none")) + " (" + base_reason + ")\n";
  for (const JudgedMessage& m : messages) {
    s += "  record " + std::to_string(m.position) + ": HdrOffset " + Hex(m.hdr_offset) + ", UserCRC " + Hex(m.user_crc);
    if (m.wiped()) {
      s += ", wiped\n";
      continue;
    }
    if (m.header.usable)
      s += ", header " + Hex(m.header.header.from) + ".." + Hex(m.header.header.to) + " MsgNum " +
           std::to_string(m.header.msg_num) + ", text " + std::to_string(m.header.text.from) + "+" +
           std::to_string(m.header.text.size()) + (m.header.deleted() ? ", deleted" : "");
    s += m.sound ? ": sound\n" : ": not sound, " + m.why + "\n";
  }
  return s;
}

}  // namespace basvet::testing
