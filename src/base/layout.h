// Byte layouts of the three JAM files, as this tool reads and writes them.
//
// .jhr  a 1024-byte header-info block, then message headers: a fixed part of
//       76 bytes followed by SubfieldLen bytes of subfields.
// .jdx  one 8-byte record per message number, no file header: UserCRC, then
//       HdrOffset. Record n (1-based) starts at byte (n - 1) * 8.
// .jdt  message texts, no structure.
//
// Only the fields named here are interpreted. Every other byte is carried
// through unchanged, so the accessors below touch exactly their own bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/coding.h"
#include "base/page_map.h"

namespace basvet {

// The header-info block that starts every .jhr file.
inline constexpr uint32_t kHeaderInfoSize = 1024;
inline constexpr uint32_t kHeaderInfoBaseMsgNum = 20;  // unsigned 32-bit

// The fixed part of a message header.
inline constexpr uint32_t kHeaderSize = 76;
inline constexpr uint32_t kHdrSignature = 0;    // "JAM" and a zero byte
inline constexpr uint32_t kHdrRevision = 4;     // unsigned 16-bit, expected 1
inline constexpr uint32_t kHdrSubfieldLen = 8;  // signed 32-bit
inline constexpr uint32_t kHdrMsgNum = 48;      // signed 32-bit
inline constexpr uint32_t kHdrAttribute = 52;   // bit set, bit 31 = deleted
inline constexpr uint32_t kHdrTxtOffset = 60;   // signed 32-bit
inline constexpr uint32_t kHdrTxtLen = 64;      // signed 32-bit

inline constexpr uint32_t kAttrDeleted = 0x80000000u;

// One subfield: LoID (16-bit), HiID (16-bit, never read), DatLen (signed
// 32-bit), then DatLen data bytes.
inline constexpr uint32_t kSubfieldHeadSize = 8;
inline constexpr uint32_t kSfLoID = 0;
inline constexpr uint32_t kSfDatLen = 4;
inline constexpr uint16_t kSubfieldReceiver = 3;

// One index record.
inline constexpr uint32_t kJdxRecordSize = 8;
inline constexpr uint32_t kJdxUserCRC = 0;
inline constexpr uint32_t kJdxHdrOffset = 4;

// UserCRC 0xFFFFFFFF means "no CRC"; HdrOffset 0xFFFFFFFF means "no header".
// A wiped record holds 0xFF in all eight bytes.
inline constexpr uint32_t kNoCRC = 0xFFFFFFFFu;
inline constexpr uint32_t kNoHeader = 0xFFFFFFFFu;

inline constexpr uint8_t kSignature[4] = {'J', 'A', 'M', 0};

inline bool IsSignature(const uint8_t* p) { return p[0] == 'J' && p[1] == 'A' && p[2] == 'M' && p[3] == 0; }

inline void PutSignature(uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = kSignature[i];
}

// Lines of a text end with CR or LF.
inline bool IsLineEnd(uint8_t b) { return b == 0x0D || b == 0x0A; }

// A read-only view of one header's fixed part inside the header image. It
// owns nothing; the caller guarantees that the 76 bytes at `offset` lie
// inside the image.
class HeaderView {
 public:
  HeaderView(const uint8_t* image, uint32_t offset) : p_(image + offset), offset_(offset) {}

  uint32_t offset() const { return offset_; }
  const uint8_t* bytes() const { return p_; }
  bool HasSignature() const { return IsSignature(p_); }
  uint16_t Revision() const { return GetU16(p_ + kHdrRevision); }
  int32_t SubfieldLen() const { return GetI32(p_ + kHdrSubfieldLen); }
  int32_t MsgNum() const { return GetI32(p_ + kHdrMsgNum); }
  uint32_t Attribute() const { return GetU32(p_ + kHdrAttribute); }
  int32_t TxtOffset() const { return GetI32(p_ + kHdrTxtOffset); }
  int32_t TxtLen() const { return GetI32(p_ + kHdrTxtLen); }

 private:
  const uint8_t* p_;
  uint32_t offset_;
};

// The same header, to be written. Every setter marks the page its bytes lie
// in (when the view has a page map), so that the end of the run knows which
// parts of the image were written.
class HeaderRef : public HeaderView {
 public:
  HeaderRef(uint8_t* image, uint32_t offset, PageMap* pages)
      : HeaderView(image, offset), w_(image + offset), pages_(pages) {}

  void SetSignature() const {
    PutSignature(w_);
    Written(kHdrSignature, 4);
  }
  void SetRevision(uint16_t v) const {
    PutU16(w_ + kHdrRevision, v);
    Written(kHdrRevision, 2);
  }
  void SetSubfieldLen(int32_t v) const { Put32(kHdrSubfieldLen, v); }
  void SetMsgNum(int32_t v) const { Put32(kHdrMsgNum, v); }
  void SetAttribute(uint32_t v) const { Put32(kHdrAttribute, static_cast<int32_t>(v)); }
  void SetTxtOffset(int32_t v) const { Put32(kHdrTxtOffset, v); }
  void SetTxtLen(int32_t v) const { Put32(kHdrTxtLen, v); }

 private:
  void Put32(uint32_t field, int32_t v) const {
    PutI32(w_ + field, v);
    Written(field, 4);
  }
  void Written(uint32_t field, uint32_t length) const {
    if (pages_ != nullptr) pages_->Mark(offset() + field, length);
  }

  uint8_t* w_;
  PageMap* pages_;
};

}  // namespace basvet
