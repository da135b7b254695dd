#include "base/crc.h"

namespace basvet {

CrcTable MakeCRCTable() {
  CrcTable table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}

uint32_t NameCRC(const CrcTable& table, const uint8_t* bytes, uint32_t count) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < count; ++i) c = (c >> 8) ^ table[(c ^ bytes[i]) & 0xFFu];
  return c;
}

void StrLower(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] >= 0x41 && bytes[i] <= 0x5A) bytes[i] |= 0x20;
}

void StrLower(std::string& s) { StrLower(reinterpret_cast<uint8_t*>(s.data()), s.size()); }

}  // namespace basvet
