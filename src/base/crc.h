// The receiver-name CRC stored in every index record (UserCRC).
//
// It is the reflected CRC-32 with polynomial 0xEDB88320 and initial value
// 0xFFFFFFFF, without the final inversion, over the name's bytes after ASCII
// lower-casing. The empty name gives 0xFFFFFFFF, the "no CRC" value.
//
// Every header of a base is checked, so the CRC runs eight bytes a step
// ("slicing by eight": slice k maps a byte to its CRC followed by k zero
// bytes), with the lower-casing done on the way rather than in a copy.
//
// The same table gives the standard CRC-32 (that of zip, gzip and PNG: the
// register inverted at the end), which the manifest beside the backups
// records for whole files and for their 4 KiB pages. A file's CRC-32 can be
// put together from the CRC-32s of its pieces (Crc32Combine), so that one
// pass over an image gives the CRC of every page and of the whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The standard CRC-32 of `count` bytes following bytes whose CRC-32 is
// `crc` (0 for none): Crc32Update(t, Crc32Update(t, 0, a), b) is the CRC-32
// of a followed by b.
uint32_t Crc32Update(const CrcTable& table, uint32_t crc, const uint8_t* bytes, size_t count);

// The CRC-32 of every 4 KiB page of the `size` bytes at `bytes` (the last
// page shorter when `size` is no multiple of 4096), page p at (*crcs)[p].
// Four pages are taken at a time: their registers do not wait on one
// another, so the processor overlaps their table lookups, which makes a
// pass over an image nearly twice as fast as one page after another.
void PageCrc32s(const CrcTable& table, const uint8_t* bytes, uint64_t size, std::vector<uint32_t>* crcs);

// What appending `length` bytes does to a CRC-32, as a factor for
// Crc32Combine: x^(8 * length) modulo the CRC polynomial.
uint32_t Crc32LengthFactor(uint64_t length);

// The CRC-32 of A followed by B, from the CRC-32 of A, that of B and the
// length factor of B.
uint32_t Crc32Combine(uint32_t crc_a, uint32_t crc_b, uint32_t length_factor_b);

// Lower-cases A..Z in place; every other byte, 0x80 and up included, stays.
void StrLower(uint8_t* bytes, size_t count);
void StrLower(std::string& s);

}  // namespace basvet
