/*
 * Builds a JAM message base in memory for tests, damages it on request and writes it to disk. Add
 * appends a header with its subfields, an index record and a text, and notes in places_ where each
 * part lies; positions count from 1. The editing methods find a message's parts through that
 * table, mostly by way of Header and Record, which throw when the bytes are gone. Swapping headers
 * or texts and moving a text keep the table in step, while field setters, raw byte writes and cuts
 * leave it alone. Add refuses to run once the index size no longer matches the table.
 */
#include "jam_builder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "base/coding.h"

namespace basvet::testing {
namespace {

// The builder's own copy of the JAM offsets, written from the format and not
// taken from the tool.
constexpr uint32_t kInfoSize = 1024;
// Offsets inside the 1024-byte header-info block; the fields written here are 32 bits wide.
constexpr uint32_t kInfoDateCreated = 4;
constexpr uint32_t kInfoModCounter = 8;
constexpr uint32_t kInfoActiveMsgs = 12;
constexpr uint32_t kInfoPasswordCRC = 16;
constexpr uint32_t kInfoBaseMsgNum = 20;

// The fixed part of a header. After the 4-byte signature, Revision and Reserved take 16 bits each
// and every later field 32, with no gaps, so Cost at 72 ends exactly at 76, where the subfields
// begin.
constexpr uint32_t kFixedSize = 76;
constexpr uint32_t kOffRevision = 4;
constexpr uint32_t kOffReserved = 6;
constexpr uint32_t kOffSubfieldLen = 8;
constexpr uint32_t kOffTimesRead = 12;
constexpr uint32_t kOffMsgIdCRC = 16;
constexpr uint32_t kOffReplyCRC = 20;
constexpr uint32_t kOffReplyTo = 24;
constexpr uint32_t kOffReply1st = 28;
constexpr uint32_t kOffReplyNext = 32;
constexpr uint32_t kOffDateWritten = 36;
constexpr uint32_t kOffDateReceived = 40;
constexpr uint32_t kOffDateProcessed = 44;
constexpr uint32_t kOffMsgNum = 48;
constexpr uint32_t kOffAttribute = 52;
constexpr uint32_t kOffAttribute2 = 56;
constexpr uint32_t kOffTxtOffset = 60;
constexpr uint32_t kOffTxtLen = 64;
constexpr uint32_t kOffPasswordCRC = 68;
constexpr uint32_t kOffCost = 72;

// An index record is UserCRC in bytes 0 to 3 and HdrOffset in bytes 4 to 7.
constexpr uint32_t kRecordSize = 8;
// Stands for "no CRC" in the password, MSGID and reply fields, and fills both halves of a wiped
// index record.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// All dates are counted from this moment (14 Nov 2023), so the bytes never
// depend on when a test runs.
constexpr uint32_t kEpoch = 1700000000u;

// Sizes are added as size_t before they come here, so a sum above 32 bits throws instead of
// wrapping into a wrong but plausible offset.
uint32_t ToU32(size_t v) {
  if (v > 0xFFFFFFFFu) throw std::length_error("JAM files are limited to 32-bit offsets");
  return static_cast<uint32_t>(v);
}

void Append(std::vector<uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  out.insert(out.end(), b, b + 4);
}

// A small deterministic mix of a position, for the varied messages.
uint32_t Mix(uint32_t n) {
  // Unsigned arithmetic wraps modulo 2^32. Each step can be undone (odd multipliers, xor with a
  // right shift), so two different inputs never give the same result; AddMany relies on this for
  // distinct message ids.
  uint32_t h = n * 0x9E3779B1u + 0x7F4A7C15u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Fills the digits from the right and keeps leading zeros: 0x1A2B becomes "00001a2b".
std::string Hex8(uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 0xF];
  return s;
}

// The first match wins. The pointer leads into the vector and is good only while the vector is
// unchanged.
const Subfield* FindSubfield(const std::vector<Subfield>& sfs, uint16_t lo_id) {
  for (const Subfield& sf : sfs)
    if (sf.lo_id == lo_id) return &sf;
  return nullptr;
}

// A subfield head with `dat_len`, followed by `data` (whatever its size).
std::vector<uint8_t> EncodeSubfield(uint16_t lo_id, std::string_view data, uint16_t hi_id, int32_t dat_len) {
  // The length written in the head comes from dat_len and not from the data, so a caller can make
  // the two disagree.
  std::vector<uint8_t> b(8 + data.size());
  PutU16(&b[0], lo_id);
  PutU16(&b[2], hi_id);
  PutI32(&b[4], dat_len);
  std::copy(data.begin(), data.end(), b.begin() + 8);
  return b;
}

}  // namespace

// A reflected CRC-32 without the usual inversion at the end, so an empty name gives 0xFFFFFFFF,
// the same value as kNone. Only ASCII capitals are folded, by setting bit 0x20 ('A' 0x41 becomes
// 'a' 0x61); bytes above 127 count as they are. Add uses it for message ids too, so ids that
// differ only in case share a CRC.
uint32_t ReceiverCRC(std::string_view name) {
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : name) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b | 0x20);
    c ^= b;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c;
}

std::vector<uint8_t> EncodeRawHeader(const RawHeader& h) {
  std::vector<uint8_t> b(kFixedSize);
  // Every byte first gets a filler that depends on its offset, 0x80 up to 0xCB. The fields not set
  // below keep it, so a test can notice when a byte that should be left alone was changed or
  // moved.
  for (uint32_t k = 0; k < kFixedSize; ++k) b[k] = static_cast<uint8_t>(0x80u + k);
  const uint8_t signature[4] = {'J', 'A', 'M', 0};
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = h.signature ? signature[i] : 0;
  PutU16(&b[kOffRevision], h.revision);
  PutI32(&b[kOffSubfieldLen], h.subfield_len);
  PutI32(&b[kOffMsgNum], h.msg_num);
  PutU32(&b[kOffAttribute], h.attribute);
  PutI32(&b[kOffTxtOffset], h.txt_offset);
  PutI32(&b[kOffTxtLen], h.txt_len);
  return b;
}

// Each encoding is sized whole at once: appending to a small vector trips a
// false bounds warning of g++ 12 at -O3.
std::vector<uint8_t> EncodeSubfieldHead(uint16_t lo_id, int32_t dat_len, uint16_t hi_id) {
  // Only the 8-byte head comes back, so dat_len may be negative or promise data that does not
  // follow; nothing here checks it.
  return EncodeSubfield(lo_id, {}, hi_id, dat_len);
}

std::vector<uint8_t> EncodeSubfield(uint16_t lo_id, std::string_view data, uint16_t hi_id) {
  if (data.size() > 0x7FFFFFFFu) throw std::length_error("a subfield's DatLen is a signed 32-bit number");
  return EncodeSubfield(lo_id, data, hi_id, static_cast<int32_t>(data.size()));
}

std::vector<uint8_t> EncodeRecord(uint32_t user_crc, uint32_t hdr_offset) {
  std::vector<uint8_t> b(kRecordSize);
  PutU32(&b[0], user_crc);
  PutU32(&b[4], hdr_offset);
  return b;
}

BaseBuilder::BaseBuilder(uint32_t base_msg_num) : base_msg_num_(base_msg_num) {
  // A new base holds just the info block, so the first header lands at offset 1024.
  files_.jhr.assign(kInfoSize, 0);
  uint8_t* info = files_.jhr.data();
  info[0] = 'J';
  info[1] = 'A';
  info[2] = 'M';
  info[3] = 0;
  PutU32(info + kInfoDateCreated, kEpoch);
  PutU32(info + kInfoPasswordCRC, kNone);
  PutU32(info + kInfoBaseMsgNum, base_msg_num);
}

int BaseBuilder::Add(const Message& m) {
  if (jdx_removed_) throw std::logic_error("Add after the index file was removed");
  // Record n must lie at (n - 1) * 8. Removing, inserting or cutting records breaks this count,
  // while swapping, shifting or wiping them does not.
  if (files_.jdx.size() != places_.size() * kRecordSize)
    throw std::logic_error("Add after the index was cut: new records would land at the wrong positions");
  const int n = count() + 1;
  const uint32_t un = static_cast<uint32_t>(n);
  // Numbers run on from the base number: with base 100 the third message gets 102. The sum is
  // unsigned, so a very high base wraps instead of overflowing.
  const int32_t num = static_cast<int32_t>(base_msg_num_ + un - 1);

  // Subfields, the standard ones first, in the order a tosser writes them.
  std::vector<Subfield> sfs;
  // An empty field gets no subfield at all. The entries of m.extra skip this test and are stored
  // even when empty.
  auto add_sf = [&sfs](uint16_t lo_id, const std::string& data) {
    if (!data.empty()) sfs.push_back({lo_id, data, 0});
  };
  add_sf(kSfOriginAddress, m.address);
  add_sf(kSfSender, m.from);
  add_sf(kSfReceiver, m.to);
  add_sf(kSfSubject, m.subject);
  add_sf(kSfMsgId, m.msgid);
  // At throws for an unknown parent before anything is written. A parent without a message id
  // yields no reply subfield, though ReplyTo is still set further down.
  if (m.reply_to != 0) add_sf(kSfReply, At(m.reply_to).msgid);
  sfs.insert(sfs.end(), m.extra.begin(), m.extra.end());

  std::vector<uint8_t> area;
  uint32_t last_sf = 0;
  for (const Subfield& sf : sfs) {
    const std::vector<uint8_t> bytes = EncodeSubfield(sf.lo_id, sf.data, sf.hi_id);
    area.insert(area.end(), bytes.begin(), bytes.end());
    // Overwritten on each turn, so it ends as the size of the last subfield with its 8-byte head,
    // or 0 when there are none.
    last_sf = ToU32(bytes.size());
  }

  std::string text = m.body;
  if (m.origin) {
    if (!text.empty() && text.back() != '\r') text += '\r';
    text += "--- \r * Origin: " + m.system + " (" + m.address + ")\r";
  }

  // The search covers m.extra as well, so an id or reply given only there still gets its CRC into
  // the header; one given through the message's own fields comes first and wins.
  const Subfield* msgid = FindSubfield(sfs, kSfMsgId);
  const Subfield* reply = FindSubfield(sfs, kSfReply);
  const uint32_t written = kEpoch + 86400u + un * 3671u;
  Place place{ToU32(files_.jhr.size()), 0,       ToU32(files_.jdt.size()),
              ToU32(text.size()),       last_sf, msgid ? msgid->data : std::string()};
  // The block runs from the fixed part to the end of the subfields: 76 bytes plus 40 bytes of
  // subfields at offset 1024 end at 1140.
  place.hdr_end = ToU32(size_t{place.hdr_off} + kFixedSize + area.size());

  std::array<uint8_t, kFixedSize> h{};
  h[0] = 'J';
  h[1] = 'A';
  h[2] = 'M';
  h[3] = 0;
  PutU16(&h[kOffRevision], 1);
  // The remaining fields get values that vary with the position, so headers differ from each other
  // in bytes a repair has no reason to touch. The cast keeps Reserved to 16 bits.
  PutU16(&h[kOffReserved], static_cast<uint16_t>(0x5100u + un));
  PutU32(&h[kOffSubfieldLen], ToU32(area.size()));
  PutU32(&h[kOffTimesRead], 1u + un % 4u);
  PutU32(&h[kOffMsgIdCRC], msgid ? ReceiverCRC(msgid->data) : kNone);
  PutU32(&h[kOffReplyCRC], reply ? ReceiverCRC(reply->data) : kNone);
  PutU32(&h[kOffReplyTo], m.reply_to != 0 ? static_cast<uint32_t>(MsgNum(m.reply_to)) : 0u);
  PutU32(&h[kOffDateWritten], written);
  PutU32(&h[kOffDateReceived], written + 97u);
  PutU32(&h[kOffDateProcessed], written + 131u);
  PutI32(&h[kOffMsgNum], num);
  // The deleted bit follows m.deleted alone; the same bit in m.attribute is dropped, which keeps
  // the header in line with the active count below.
  PutU32(&h[kOffAttribute], (m.attribute & ~kAttrDeletedBit) | (m.deleted ? kAttrDeletedBit : 0u));
  PutU32(&h[kOffAttribute2], 0x00010000u + un);
  PutU32(&h[kOffTxtOffset], place.txt_off);
  PutU32(&h[kOffTxtLen], place.txt_len);
  PutU32(&h[kOffPasswordCRC], kNone);
  PutU32(&h[kOffCost], un % 7u + 1u);

  // Linked before any file grows: when the parent's header was cut or its reply chain is broken,
  // the throw leaves the files and places_ as they were.
  if (m.reply_to != 0) LinkReply(m.reply_to, num);

  files_.jhr.insert(files_.jhr.end(), h.begin(), h.end());
  files_.jhr.insert(files_.jhr.end(), area.begin(), area.end());
  AppendU32(files_.jdx, ReceiverCRC(m.to));
  AppendU32(files_.jdx, place.hdr_off);
  Append(files_.jdt, text);
  places_.push_back(std::move(place));

  if (!m.deleted) ++active_;
  // The .jhr may have been cut short earlier, and the counters are written only when it is long
  // enough to hold the block.
  if (files_.jhr.size() >= kInfoSize) {
    PutU32(files_.jhr.data() + kInfoModCounter, un);
    PutU32(files_.jhr.data() + kInfoActiveMsgs, active_);
  }
  return n;
}

// The answer becomes the last one in the parent's thread: Reply1st of the
// parent when it has none, else ReplyNext of its last answer.
void BaseBuilder::LinkReply(int parent, int32_t child_num) {
  // With base 1, message 3 answering message 1 goes into Reply1st of 1. When message 5 answers it
  // too, the walk reads 3, steps to ReplyNext of message 3, finds 0 there and writes 5.
  uint8_t* link = Header(parent) + kOffReply1st;
  for (int guard = 0; GetU32(link) != 0; ++guard) {
    // A chain without a loop cannot have more links than there are messages.
    if (guard > count()) throw std::logic_error("reply links form a loop");
    // Turns a message number back into a position. In 64 bits a link below the base number comes
    // out below 1 and is rejected: base 100 and link 50 give -49.
    const int64_t sibling = int64_t{GetU32(link)} - base_msg_num_ + 1;
    if (sibling < 1 || sibling > count()) throw std::out_of_range("reply link to an unknown message");
    link = Header(static_cast<int>(sibling)) + kOffReplyNext;
  }
  PutU32(link, static_cast<uint32_t>(child_num));
}

int BaseBuilder::AddMany(int count_to_add) {
  static constexpr const char* kNames[] = {"Sysop",          "All",           "Ivan Petrov", "Anna Schmidt", "John Doe",
                                           "Marja Virtanen", "Kees de Vries", "PAUL SMITH",  "Moderator",    "Li Wei",
                                           "o'Brien",        "Jose Garcia"};
  static constexpr const char* kSubjects[] = {
      "Welcome",      "Re: Welcome",      "Nodelist segment",  "Echo rules", "Modem settings", "Re: Modem settings",
      "Weekly stats", "Point setup help", "Files for request", "Off topic",  "Uplink change",  "Re: Uplink change"};
  static constexpr const char* kLines[] = {
      "Hello everybody.",
      "The nodelist segment for this week is out.",
      "Please keep the discussion on topic.",
      "My uplink will be down for maintenance on Saturday night.",
      "Does anybody still run a modem at 2400 baud?",
      "Thanks for the help, it works now.",
      "The file area has new uploads, see the list below.",
      "> Quoted line from the previous message",
      "Regards,",
      ("A line long enough to matter: the quick brown fox jumps over the lazy dog, again and "
       "again, until the line is well past the width of an old terminal screen and then some."),
  };
  // These counts are the divisors for the picks below, so adding or removing a string changes the
  // contents and sizes of generated bases.
  constexpr uint32_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);
  constexpr uint32_t kSubjectCount = sizeof(kSubjects) / sizeof(kSubjects[0]);
  constexpr uint32_t kLineCount = sizeof(kLines) / sizeof(kLines[0]);

  int last = count();
  for (int i = 0; i < count_to_add; ++i) {
    // The content depends on the position and not on the call, so adding 3 and then 2 messages
    // generates the same five as adding 5 at once.
    const uint32_t n = static_cast<uint32_t>(count() + 1);
    const uint32_t h = Mix(n);
    Message m;
    m.from = kNames[h % kNameCount];
    m.to = kNames[(h >> 4) % kNameCount];
    m.subject = kSubjects[(h >> 8) % kSubjectCount];
    // The offset gives the id a hash input apart from the one that picks the names. About one
    // message in three gets no id here.
    if ((h >> 12) % 3 != 0) m.msgid = m.address + " " + Hex8(Mix(n + 0x10000u));
    // Mostly short texts, now and then one of several chunks.
    const uint32_t lines = (h >> 16) % 9 == 0 ? 12 + (h >> 20) % 8 : 1 + (h >> 20) % 5;
    m.body.clear();
    for (uint32_t l = 0; l < lines; ++l) m.body += std::string(kLines[Mix(n * 31u + l) % kLineCount]) + "\r";
    if ((h >> 24) % 4 == 0) m.extra.push_back({kSfPid, "JamBuilder 1.0", 0});
    if ((h >> 26) % 3 == 0) m.extra.push_back({kSfKludge, "TZUTC: 0300", 0});
    // The parent is two positions back, so n must be at least 3 for it to exist.
    if (n > 2 && (h >> 28) % 5 == 0) m.reply_to = static_cast<int>(n - 2);
    last = Add(m);
  }
  return last;
}

int32_t BaseBuilder::MsgNum(int n) const {
  // Called only for its range check. The result is worked out from the position and does not show
  // a number changed by SetMsgNum.
  At(n);
  return static_cast<int32_t>(base_msg_num_ + static_cast<uint32_t>(n) - 1);
}

const BaseBuilder::Place& BaseBuilder::At(int n) const {
  if (n < 1 || n > count()) throw std::out_of_range("no message at position " + std::to_string(n));
  return places_[static_cast<size_t>(n - 1)];
}

// These answers come from places_, not from the bytes, so they still give the true layout after
// SetHdrOffset, SetTxtLen and the like have put wrong values in the files.
uint32_t BaseBuilder::HeaderOffset(int n) const { return At(n).hdr_off; }
uint32_t BaseBuilder::HeaderEnd(int n) const { return At(n).hdr_end; }
uint32_t BaseBuilder::TextOffset(int n) const { return At(n).txt_off; }
uint32_t BaseBuilder::TextLen(int n) const { return At(n).txt_len; }
uint32_t BaseBuilder::SubfieldLen(int n) const { return At(n).hdr_end - At(n).hdr_off - kFixedSize; }
uint32_t BaseBuilder::LastSubfieldSize(int n) const { return At(n).last_sf; }

uint8_t* BaseBuilder::Header(int n) {
  // Only the 76 fixed bytes are sure to be there; the subfields may have been cut. The pointer is
  // good until the .jhr changes size.
  const Place& p = At(n);
  if (size_t{p.hdr_off} + kFixedSize > files_.jhr.size())
    throw std::out_of_range("header " + std::to_string(n) + " was cut from the .jhr");
  return files_.jhr.data() + p.hdr_off;
}

uint8_t* BaseBuilder::Record(int n) {
  At(n);
  // The record is found by its position and not by what it points to: position 3 is bytes 16 to
  // 23, whatever was swapped or shifted into them.
  const size_t off = size_t{static_cast<uint32_t>(n) - 1} * kRecordSize;
  if (off + kRecordSize > files_.jdx.size())
    throw std::out_of_range("index record " + std::to_string(n) + " was cut from the .jdx");
  return files_.jdx.data() + off;
}

void BaseBuilder::WipeIndex(int n) {
  uint8_t* r = Record(n);
  for (uint32_t i = 0; i < kRecordSize; ++i) r[i] = 0xFF;
}
void BaseBuilder::SetUserCRC(int n, uint32_t v) { PutU32(Record(n), v); }
void BaseBuilder::SetHdrOffset(int n, uint32_t v) { PutU32(Record(n) + 4, v); }

void BaseBuilder::BreakSignature(int n) {
  uint8_t* h = Header(n);
  for (int i = 0; i < 4; ++i) h[i] = 0;
}
void BaseBuilder::SetRevision(int n, uint16_t v) { PutU16(Header(n) + kOffRevision, v); }
void BaseBuilder::SetSubfieldLen(int n, int32_t v) { PutI32(Header(n) + kOffSubfieldLen, v); }
void BaseBuilder::SetMsgNum(int n, int32_t v) { PutI32(Header(n) + kOffMsgNum, v); }
void BaseBuilder::SetAttribute(int n, uint32_t v) { PutU32(Header(n) + kOffAttribute, v); }
void BaseBuilder::SetTxtOffset(int n, int32_t v) { PutI32(Header(n) + kOffTxtOffset, v); }
void BaseBuilder::SetTxtLen(int n, int32_t v) { PutI32(Header(n) + kOffTxtLen, v); }

void BaseBuilder::MoveTextToEnd(int n) {
  // Header also checks n, so the table lookup below is in range. The pointer leads into the .jhr
  // and survives the growth of the .jdt.
  uint8_t* h = Header(n);
  Place& p = places_[static_cast<size_t>(n - 1)];
  if (size_t{p.txt_off} + p.txt_len > files_.jdt.size())
    throw std::out_of_range("text " + std::to_string(n) + " was cut from the .jdt");
  const uint32_t to = ToU32(files_.jdt.size());
  // Copied out first, because inserting into a vector from its own range is not allowed. The old
  // bytes stay where they were: a 50-byte text at 100 in a 400-byte file gets offset 400, and the
  // file grows to 450.
  const std::vector<uint8_t> text(files_.jdt.begin() + p.txt_off, files_.jdt.begin() + p.txt_off + p.txt_len);
  files_.jdt.insert(files_.jdt.end(), text.begin(), text.end());
  PutU32(h + kOffTxtOffset, to);
  p.txt_off = to;
}

namespace {
void Cut(std::vector<uint8_t>& file, size_t size, const char* what) {
  // Without this check resize would lengthen the file with zeros.
  if (size > file.size())
    throw std::invalid_argument(std::string("cannot cut the ") + what + " to more than its " +
                                std::to_string(file.size()) + " bytes");
  file.resize(size);
}
}  // namespace

void BaseBuilder::TruncateJhr(size_t size) { Cut(files_.jhr, size, ".jhr"); }
void BaseBuilder::TruncateJdx(size_t size) { Cut(files_.jdx, size, ".jdx"); }
void BaseBuilder::TruncateJdt(size_t size) { Cut(files_.jdt, size, ".jdt"); }

void BaseBuilder::SwapRecords(int n, int m) { std::swap_ranges(Record(n), Record(n) + kRecordSize, Record(m)); }

void BaseBuilder::ShiftRecords(int from, int to) {
  if (from > to) throw std::invalid_argument("shift-records needs FROM <= TO");
  Record(to);  // every record from..to is there
  // Going upwards, each record is read before it is overwritten. For 2 to 4, record 3 moves to 2
  // and 4 to 3, the old record 2 is lost and slot 4 is wiped; the file keeps its length, unlike
  // with RemoveRecord.
  for (int n = from; n < to; ++n) std::copy_n(Record(n + 1), kRecordSize, Record(n));
  WipeIndex(to);
}

void BaseBuilder::RemoveRecord(int n) {
  // Counts the whole records in the file, not the messages, so an inserted record can be removed
  // as well. Later records move down one position, and Add throws until the count matches again.
  const size_t records = files_.jdx.size() / kRecordSize;
  if (n < 1 || static_cast<size_t>(n) > records)
    throw std::out_of_range("no index record " + std::to_string(n) + " to remove");
  const auto at = static_cast<std::ptrdiff_t>(size_t{static_cast<uint32_t>(n) - 1} * kRecordSize);
  files_.jdx.erase(files_.jdx.begin() + at, files_.jdx.begin() + at + kRecordSize);
}

void BaseBuilder::InsertRecord(int n, uint32_t user_crc, uint32_t hdr_offset) {
  const size_t records = files_.jdx.size() / kRecordSize;
  // Position records + 1 is allowed and puts the new record after the last whole one.
  if (n < 1 || static_cast<size_t>(n) > records + 1)
    throw std::out_of_range("no index position " + std::to_string(n) + " to insert a record at");
  const std::vector<uint8_t> record = EncodeRecord(user_crc, hdr_offset);
  const auto at = static_cast<std::ptrdiff_t>(size_t{static_cast<uint32_t>(n) - 1} * kRecordSize);
  files_.jdx.insert(files_.jdx.begin() + at, record.begin(), record.end());
}

void BaseBuilder::SwapTexts(int n, int m) {
  if (m != n + 1 && n != m + 1) throw std::invalid_argument("swap-texts needs two adjacent messages");
  uint8_t* header_n = Header(n);
  uint8_t* header_m = Header(m);
  Place* first = &places_[static_cast<size_t>(n - 1)];
  Place* second = &places_[static_cast<size_t>(m - 1)];
  uint8_t* first_header = header_n;
  uint8_t* second_header = header_m;
  // From here on `first` is the text stored first, whichever message it belongs to, and its header
  // pointer goes with it.
  if (second->txt_off < first->txt_off) {
    std::swap(first, second);
    std::swap(first_header, second_header);
  }
  if (first->txt_off + first->txt_len != second->txt_off)
    throw std::logic_error("the two texts are not stored next to each other");
  if (size_t{second->txt_off} + second->txt_len > files_.jdt.size())
    throw std::out_of_range("text " + std::to_string(std::max(n, m)) + " was cut from the .jdt");
  // Rotating the two texts puts the second one first.
  std::rotate(files_.jdt.begin() + first->txt_off, files_.jdt.begin() + second->txt_off,
              files_.jdt.begin() + second->txt_off + second->txt_len);
  // The order of these two lines matters, as the second uses the new offset. Texts at 100 (30
  // bytes) and 130 (50 bytes) end with the second at 100 and the first at 150.
  second->txt_off = first->txt_off;
  first->txt_off = second->txt_off + second->txt_len;
  PutU32(first_header + kOffTxtOffset, first->txt_off);
  PutU32(second_header + kOffTxtOffset, second->txt_off);
}

void BaseBuilder::SwapHeaders(int n, int m) {
  if (m != n + 1 && n != m + 1) throw std::invalid_argument("swap-headers needs two adjacent messages");
  At(n);
  At(m);
  Record(n);  // both records are there to be pointed at the new places
  Record(m);
  // `first` is the block stored first, whichever message it belongs to.
  int lower = n, upper = m;
  if (places_[static_cast<size_t>(upper - 1)].hdr_off < places_[static_cast<size_t>(lower - 1)].hdr_off)
    std::swap(lower, upper);
  Place& first = places_[static_cast<size_t>(lower - 1)];
  Place& second = places_[static_cast<size_t>(upper - 1)];
  if (first.hdr_end != second.hdr_off) throw std::logic_error("the two headers are not stored next to each other");
  if (second.hdr_end > files_.jhr.size())
    throw std::out_of_range("header " + std::to_string(upper) + " was cut from the .jhr");
  // Rotating the two blocks puts the second one first.
  std::rotate(files_.jhr.begin() + first.hdr_off, files_.jhr.begin() + second.hdr_off,
              files_.jhr.begin() + second.hdr_end);
  // Start and sizes are taken before the places are overwritten. Blocks 1024 to 1200 and 1200 to
  // 1300 become 1024 to 1124 for the second and 1124 to 1300 for the first.
  const uint32_t start = first.hdr_off;
  const uint32_t second_size = second.hdr_end - second.hdr_off;
  const uint32_t first_size = first.hdr_end - first.hdr_off;
  second.hdr_off = start;
  second.hdr_end = start + second_size;
  first.hdr_off = second.hdr_end;
  first.hdr_end = first.hdr_off + first_size;
  // Each record follows its own message, so the index stays right while the headers are stored in
  // the other order.
  SetHdrOffset(lower, first.hdr_off);
  SetHdrOffset(upper, second.hdr_off);
}

void BaseBuilder::SetInfo(InfoField field, uint32_t v) {
  // The enum value is itself the byte offset in the block.
  const auto at = static_cast<uint32_t>(field);
  if (files_.jhr.size() < at + 4) throw std::out_of_range("the header-info block was cut from the .jhr");
  PutU32(files_.jhr.data() + at, v);
}

void BaseBuilder::BreakInfoSignature() { Fill(JamFile::kJhr, 0, 4, 0); }

void BaseBuilder::RemoveJdx() {
  files_.jdx.clear();
  // The flag tells a missing index from an empty one: after TruncateJdx(0) WriteFiles still writes
  // a 0-byte file, after this it deletes the file.
  jdx_removed_ = true;
}

std::vector<uint8_t>& BaseBuilder::File(JamFile f) {
  switch (f) {
    case JamFile::kJhr: return files_.jhr;
    case JamFile::kJdx: return files_.jdx;
    case JamFile::kJdt: return files_.jdt;
  }
  // Reached only by a value cast from outside the enum.
  throw std::invalid_argument("no such file");
}

namespace {
// The bytes from..from+len of `file`, which must all be there.
void NeedBytes(const std::vector<uint8_t>& file, size_t from, size_t len) {
  // Compared by subtraction, since from + len could wrap around for huge values.
  if (from > file.size() || len > file.size() - from)
    throw std::out_of_range("bytes " + std::to_string(from) + "+" + std::to_string(len) + " lie past the end of a " +
                            std::to_string(file.size()) + "-byte file");
}
}  // namespace

void BaseBuilder::Fill(JamFile f, size_t from, size_t len, uint8_t byte) {
  PutBytes(f, from, std::vector<uint8_t>(len, byte));
}

void BaseBuilder::Poke(JamFile f, size_t at, uint8_t byte) { PutBytes(f, at, {byte}); }

void BaseBuilder::FlipBit(JamFile f, size_t at, int bit) {
  if (bit < 0 || bit > 7) throw std::out_of_range("a bit is numbered 0 to 7");
  std::vector<uint8_t>& file = File(f);
  // A bit can only be flipped in a byte that exists, whereas Fill and Poke may lengthen the file.
  NeedBytes(file, at, 1);
  file[at] = static_cast<uint8_t>(file[at] ^ (1u << bit));
}

void BaseBuilder::Copy(JamFile f, size_t from, size_t to, size_t len) {
  std::vector<uint8_t>& file = File(f);
  NeedBytes(file, from, len);
  // A copy first, so that overlapping ranges and a growing file are alike.
  const std::vector<uint8_t> bytes(file.begin() + static_cast<std::ptrdiff_t>(from),
                                   file.begin() + static_cast<std::ptrdiff_t>(from + len));
  PutBytes(f, to, bytes);
}

void BaseBuilder::PutBytes(JamFile f, size_t at, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t>& file = File(f);
  if (at + bytes.size() > 0xFFFFFFFFu) throw std::length_error("JAM files are limited to 32-bit offsets");
  // Bytes are overwritten in place, and a write past the end fills the gap with zeros: 4 bytes at
  // 12 in a 10-byte file make it 16 long, with bytes 10 and 11 zero.
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
}

void BaseBuilder::WriteFiles(const std::string& base_path) const {
  const std::pair<const char*, const std::vector<uint8_t>*> parts[] = {
      {".jhr", &files_.jhr}, {".jdx", &files_.jdx}, {".jdt", &files_.jdt}};
  for (const auto& [ext, bytes] : parts) {
    const std::string path = base_path + ext;
    if (jdx_removed_ && bytes == &files_.jdx) {
      std::remove(path.c_str());  // a stale index from an earlier build; none is fine too
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // Closed before the test, so that a failure to flush the last bytes is reported too.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace basvet::testing
