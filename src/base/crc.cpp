#include "base/crc.h"

#include <algorithm>

namespace basvet {
namespace {

uint8_t Lower(uint8_t b) { return b >= 0x41 && b <= 0x5A ? static_cast<uint8_t>(b | 0x20) : b; }

uint8_t AsIs(uint8_t b) { return b; }

// The CRC register after `count` bytes, each passed through `map` first,
// starting from the register `c`.
template <uint8_t (*map)(uint8_t)>
uint32_t Crc(const CrcTable& table, const uint8_t* bytes, size_t count, uint32_t c = 0xFFFFFFFFu) {
  const auto& t = table.slice;
  for (; count >= 8; count -= 8, bytes += 8) {
    // Little-endian words assembled byte by byte: the same on every host.
    const uint32_t lo = c ^ (uint32_t{map(bytes[0])} | uint32_t{map(bytes[1])} << 8 | uint32_t{map(bytes[2])} << 16 |
                             uint32_t{map(bytes[3])} << 24);
    const uint32_t hi = uint32_t{map(bytes[4])} | uint32_t{map(bytes[5])} << 8 | uint32_t{map(bytes[6])} << 16 |
                        uint32_t{map(bytes[7])} << 24;
    c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^ t[3][hi & 0xFFu] ^
        t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
  }
  for (; count > 0; --count, ++bytes) c = (c >> 8) ^ t[0][(c ^ map(*bytes)) & 0xFFu];
  return c;
}

// The little-endian word at `b`, assembled byte by byte.
uint32_t Word(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The registers of four blocks of `length` bytes each, eight bytes a step
// as Crc does, the four steps of a round independent of one another.
void Crc4(const CrcTable& table, const uint8_t* const blocks[4], size_t length, uint32_t registers[4]) {
  const auto& t = table.slice;
  size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    for (int i = 0; i < 4; ++i) {
      const uint32_t lo = registers[i] ^ Word(blocks[i] + at);
      const uint32_t hi = Word(blocks[i] + at + 4);
      registers[i] = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
                     t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    }
  }
  for (int i = 0; i < 4; ++i)
    for (size_t k = at; k < length; ++k)
      registers[i] = (registers[i] >> 8) ^ t[0][(registers[i] ^ blocks[i][k]) & 0xFFu];
}

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected: bit 31 stands for x^0

// a * b modulo the polynomial, in the reflected bit order of the CRC (the
// carry-less product of two polynomials over GF(2), reduced).
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;  // b * x
  }
  return product;
}

}  // namespace

uint32_t Crc32Update(const CrcTable& table, uint32_t crc, const uint8_t* bytes, size_t count) {
  return ~Crc<AsIs>(table, bytes, count, ~crc);
}

void PageCrc32s(const CrcTable& table, const uint8_t* bytes, uint64_t size, std::vector<uint32_t>* crcs) {
  constexpr uint64_t kPage = 4096;
  const uint64_t pages = (size + kPage - 1) / kPage;
  crcs->resize(static_cast<size_t>(pages));
  const uint64_t whole = size / kPage;  // pages of full length
  uint64_t p = 0;
  for (; p + 4 <= whole; p += 4) {
    const uint8_t* const blocks[4] = {bytes + p * kPage, bytes + (p + 1) * kPage, bytes + (p + 2) * kPage,
                                      bytes + (p + 3) * kPage};
    uint32_t registers[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    Crc4(table, blocks, kPage, registers);
    for (int i = 0; i < 4; ++i) (*crcs)[static_cast<size_t>(p) + static_cast<size_t>(i)] = ~registers[i];
  }
  for (; p < pages; ++p) {
    const uint64_t from = p * kPage;
    (*crcs)[static_cast<size_t>(p)] =
        Crc32Update(table, 0, bytes + from, static_cast<size_t>(std::min(size, from + kPage) - from));
  }
}

// x^(8 * length) by squaring: x^8 is 1 << 23 in the reflected order, and the
// factor of 2^k bytes is the square of that of 2^(k-1) bytes.
uint32_t Crc32LengthFactor(uint64_t length) {
  uint32_t factor = 1u << 31;  // x^0
  uint32_t power = 1u << 23;   // x^8: one byte
  for (; length != 0; length >>= 1) {
    if ((length & 1) != 0) factor = MultiplyModP(power, factor);
    power = MultiplyModP(power, power);
  }
  return factor;
}

// The register's start and end inversions cancel out between the two
// pieces, so the CRC of A followed by B is that of A moved on by B's length,
// plus that of B.
uint32_t Crc32Combine(uint32_t crc_a, uint32_t crc_b, uint32_t length_factor_b) {
  return MultiplyModP(length_factor_b, crc_a) ^ crc_b;
}

CrcTable MakeCRCTable() {
  CrcTable table;
  auto& t = table.slice;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (size_t k = 1; k < t.size(); ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return table;
}

uint32_t NameCRC(const CrcTable& table, const uint8_t* bytes, uint32_t count) { return Crc<AsIs>(table, bytes, count); }

uint32_t LowerNameCRC(const CrcTable& table, const uint8_t* bytes, uint32_t count) {
  return Crc<Lower>(table, bytes, count);
}

void StrLower(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = Lower(bytes[i]);
}

void StrLower(std::string& s) { StrLower(reinterpret_cast<uint8_t*>(s.data()), s.size()); }

}  // namespace basvet
