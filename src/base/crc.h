// The receiver-name CRC stored in every index record (UserCRC).
//
// It is the reflected CRC-32 with polynomial 0xEDB88320 and initial value
// 0xFFFFFFFF, without the final inversion, over the name's bytes after ASCII
// lower-casing. The empty name gives 0xFFFFFFFF, the "no CRC" value.
//
// Every header of a base is checked, so the CRC runs eight bytes a step
// ("slicing by eight": slice k maps a byte to its CRC followed by k zero
// bytes), with the lower-casing done on the way rather than in a copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace basvet {

struct CrcTable {
  std::array<std::array<uint32_t, 256>, 8> slice{};
  // The classic one-byte table.
  uint32_t operator[](size_t i) const { return slice[0][i]; }
};

// Builds the table once per run; it never changes afterwards.
CrcTable MakeCRCTable();

// CRC of `count` bytes starting at `bytes` (count 0 allowed).
uint32_t NameCRC(const CrcTable& table, const uint8_t* bytes, uint32_t count);

// CRC of the same bytes lower-cased as StrLower does, leaving them as they are.
uint32_t LowerNameCRC(const CrcTable& table, const uint8_t* bytes, uint32_t count);

// Lower-cases A..Z in place; every other byte, 0x80 and up included, stays.
void StrLower(uint8_t* bytes, size_t count);
void StrLower(std::string& s);

}  // namespace basvet
