// An independent reading of a JAM base: for every index position, whether
// the message there is sound, and where its bytes lie.
//
// Like the base builder, the judge is written from the JAM layout alone: it
// has its own offsets and field reads and the builder's ReceiverCRC, and it
// calls nothing of the tool. The fuzz invariants and the property tests use
// it to decide which messages a repair must leave alone, so that a fault in
// the tool's own classification cannot hide behind the same fault in the
// tests.
//
// Given a base number B, the message at index position n is a candidate
// when
//   1. record n's HdrOffset h >= 1024 and h + 76 <= the .jhr size;
//   2. the four bytes at h are "JAM" and a zero byte;
//   3. MsgNum = n + B - 1 (modulo 2^32: a base numbered near the top of the
//      range carries its last numbers as negative MsgNums, and reads as one
//      numbering all the same);
//   4. SubfieldLen s >= 0, h + 76 + s <= the .jhr size, and whole subfields
//      tile [h + 76, h + 76 + s) exactly: each head (LoID, HiID, DatLen) has
//      DatLen >= 0, lies with its data inside the area, and does not start
//      with the four signature bytes;
//   5. TxtOffset >= 0, TxtLen >= 0 and TxtOffset + TxtLen <= the .jdt size.
//      Line ends are not required: a text without its final line end, and
//      the text stored after it, are legal.
// A header that passes 1, 2, 4 and 5 is "usable", whatever its number. A
// candidate is sound when its header range [h, h + 76 + s) overlaps no
// other candidate's header range and its text range (when TxtLen > 0)
// overlaps no other candidate's text range. Revision, UserCRC and the
// deleted bit do not decide soundness: a repair mends them in place.
//
// The base number: the header-info block's BaseMsgNum when the block has
// its signature and BaseMsgNum + records - 1 <= 2^31 - 1 (0 included: a
// writer may number from 0, and a base so numbered keeps it);
// but when more than half of the usable headers, and at least two, agree
// on another value of MsgNum - n + 1, that value (a single header is no
// more of a witness than the block, save where that number has lost its
// value: no header a record leads to carries its position's number under
// the block, and no header in the file carries the block's number). The headers that vote are the live
// ones, a deleted message's only where no live one votes, and with /U
// (`undelete`) every one: each is live after the run, and votes in the
// next. When the block cannot give the number and no value has such a
// majority, the base number is undecided and no message is a candidate. A
// caller that knows the truth passes the number in instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace basvet::testing {

// A half-open range of byte offsets [from, to) in one file.
struct ByteRange {
  uint64_t from = 0, to = 0;
  bool empty() const { return to <= from; }
  uint64_t size() const { return empty() ? 0 : to - from; }
  // Whether the two share a byte; an empty range shares none.
  bool Overlaps(const ByteRange& o) const { return !empty() && !o.empty() && from < o.to && o.from < to; }
  bool Contains(uint64_t at) const { return from <= at && at < to; }
  bool operator==(const ByteRange&) const = default;
};

struct JudgedSubfield {
  uint16_t lo_id = 0, hi_id = 0;
  ByteRange head;  // the 8 bytes LoID, HiID, DatLen
  ByteRange data;
};

// The header at one .jhr offset, read field by field.
struct JudgedHeader {
  uint32_t offset = 0;
  bool usable = false;  // conditions 1, 2, 4 and 5 hold
  // The header is whole but perhaps for its text (conditions 1, 2 and 4):
  // it votes on the base number, since a .jdt cut short must not silence
  // the headers whose texts it lost.
  bool votes = false;
  std::string why;  // when not usable: the first condition that fails
  // The fields below are read when the fixed part lies in the file.
  uint16_t revision = 0;
  int32_t subfield_len = 0;
  int32_t msg_num = 0;
  uint32_t attribute = 0;
  int32_t txt_offset = 0;
  int32_t txt_len = 0;
  // Valid when usable.
  ByteRange fixed;      // [h, h + 76)
  ByteRange subfields;  // [h + 76, h + 76 + s)
  ByteRange header;     // [h, h + 76 + s)
  ByteRange text;       // [TxtOffset, TxtOffset + TxtLen) in the .jdt
  std::vector<JudgedSubfield> subfield_list;
  // The UserCRC its record should carry: ReceiverCRC of the data of the
  // first receiver subfield (LoID 3) when that holds 1 to 255 bytes, else
  // 0xFFFFFFFF (no receiver).
  uint32_t receiver_crc = 0xFFFFFFFFu;
  bool deleted() const { return (attribute & 0x80000000u) != 0; }
};

// Reads the header at `offset` of `jhr`, its text checked against a .jdt of
// `jdt_size` bytes.
JudgedHeader ReadHeaderAt(const std::vector<uint8_t>& jhr, uint64_t jdt_size, uint32_t offset);

struct JudgedMessage {
  uint32_t position = 0;  // n, 1-based
  ByteRange record;       // its 8 bytes in the .jdx
  uint32_t user_crc = 0, hdr_offset = 0;
  bool wiped() const { return user_crc == 0xFFFFFFFFu && hdr_offset == 0xFFFFFFFFu; }
  JudgedHeader header;     // what the record leads to
  bool candidate = false;  // usable and carrying number n + B - 1
  bool sound = false;      // a candidate that overlaps no other
  std::string why;         // when not sound: what the judge found
};

struct Judgement {
  std::optional<uint32_t> base;         // B modulo 2^32; none when undecided
  std::string base_reason;              // where B comes from
  std::vector<JudgedMessage> messages;  // index position n at [n - 1]
  const JudgedMessage& at(uint32_t n) const { return messages.at(n - 1); }
  size_t SoundCount() const;
  // One line per message, for a failure message or a replay.
  std::string Describe() const;
};

// The judgement of a base; the base number decided as above, or given.
Judgement JudgeBase(const std::vector<uint8_t>& jhr, const std::vector<uint8_t>& jdx, const std::vector<uint8_t>& jdt,
                    bool undelete = false);
Judgement JudgeBaseNumberedFrom(const std::vector<uint8_t>& jhr, const std::vector<uint8_t>& jdx,
                                const std::vector<uint8_t>& jdt, uint32_t base);

// The base number the header-info block can hold for a base of `records`
// index records, if any.
std::optional<uint32_t> BlockBaseNumber(const std::vector<uint8_t>& jhr, uint64_t records);

}  // namespace basvet::testing
