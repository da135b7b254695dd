#include "base/crc.h"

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
