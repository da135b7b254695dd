#include "base/crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "jam_builder.h"

namespace basvet {
namespace {

uint32_t CrcOf(const CrcTable& table, const std::string& s) {
  return NameCRC(table, reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
}

TEST(CrcTest, TableIsTheReflectedCrc32Table) {
  const CrcTable table = MakeCRCTable();
  EXPECT_EQ(table[0], 0x00000000u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[128], 0xEDB88320u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
}

TEST(CrcTest, NameCrcIsTheComplementOfCrc32) {
  const CrcTable table = MakeCRCTable();
  const struct {
    std::string bytes;
    uint32_t crc;
  } cases[] = {
      {"", 0xFFFFFFFFu},  // the empty name gives the "no CRC" value
      {"abc", 0xCADBBE3Du},
      {"a", 0x174841BCu},
      {"123456789", 0x340BC6D9u},
      {"sysop", 0x754FADB6u},
      {"\xC1\xDA\xFF", 0xC6061882u},  // bytes from 0x80 up count as they are
  };
  for (const auto& c : cases) EXPECT_EQ(CrcOf(table, c.bytes), c.crc) << '"' << c.bytes << '"';
  // All 256 byte values in one name: no byte is dropped or sign-extended.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(CrcOf(table, all), 0xD6FA738Cu);
}

TEST(CrcTest, UserCrcOfAnUpperCaseNameIsThatOfTheLowerCaseName) {
  const CrcTable table = MakeCRCTable();
  std::string name = "ABC";
  StrLower(name);
  EXPECT_EQ(name, "abc");
  EXPECT_EQ(CrcOf(table, name), 0xCADBBE3Du);
}

TEST(CrcTest, AgreesWithTheBuildersOwnCrcForEverySingleByteAndMixedNames) {
  // The builder computes the CRC bit by bit, without a table.
  const CrcTable table = MakeCRCTable();
  for (int b = 0; b < 256; ++b) {
    std::string name(1, static_cast<char>(b));
    const uint32_t expected = testing::ReceiverCRC(name);
    StrLower(name);
    EXPECT_EQ(CrcOf(table, name), expected) << "byte " << b;
  }
  for (std::string name : {"All", "Sysop", "John Doe", "M\xFCller Z\xC4", "[Area]@Node"}) {
    const uint32_t expected = testing::ReceiverCRC(name);
    StrLower(name);
    EXPECT_EQ(CrcOf(table, name), expected) << name;
  }
}

TEST(CrcTest, EightBytesAStepAgreeWithTheBuilderAtEveryLengthAndOnEveryByte) {
  // Lengths around the eight-byte steps, and every byte value at every
  // place of a step: the lower-cased CRC is the builder's CRC of the name.
  const CrcTable table = MakeCRCTable();
  std::string name;
  for (int i = 0; i < 300; ++i) name += static_cast<char>((i * 37 + 11) % 256);
  for (uint32_t len = 0; len <= 255; len += (len < 24 ? 1 : 29)) {
    const std::string part = name.substr(0, len);
    EXPECT_EQ(LowerNameCRC(table, reinterpret_cast<const uint8_t*>(part.data()), len), testing::ReceiverCRC(part))
        << "length " << len;
  }
  for (int b = 0; b < 256; ++b)
    for (size_t at = 0; at < 9; ++at) {
      std::string s = "jOHN dOe";
      s.insert(at, 1, static_cast<char>(b));
      EXPECT_EQ(LowerNameCRC(table, reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size())),
                testing::ReceiverCRC(s))
          << "byte " << b << " at " << at;
    }
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  EXPECT_EQ(LowerNameCRC(table, reinterpret_cast<const uint8_t*>(upper.data()), 26), testing::ReceiverCRC(upper));
}

TEST(StrLowerTest, OnlyAsciiCapitalsChange) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"ABCXYZ", "abcxyz"},
      {"AZ", "az"},
      {"@[`{", "@[`{"},  // 0x40, 0x5B, 0x60, 0x7B border A..Z and a..z
      {"already lower 123", "already lower 123"},
      {std::string("A\0B", 3), std::string("a\0b", 3)},  // the length is kept
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    StrLower(s);
    EXPECT_EQ(s, c.out) << '"' << c.in << '"';
  }
  // Every byte from 0x80 up stays, even those whose low seven bits are A..Z.
  std::string high;
  for (int b = 0x80; b < 0x100; ++b) high += static_cast<char>(b);
  std::string lowered = high;
  StrLower(lowered);
  EXPECT_EQ(lowered, high);
}

TEST(StrLowerTest, ChangesOnlyTheCountedBytes) {
  uint8_t bytes[] = {'A', 'B', 'C', 'D'};
  StrLower(bytes, 2);
  EXPECT_EQ(bytes[0], 'a');
  EXPECT_EQ(bytes[1], 'b');
  EXPECT_EQ(bytes[2], 'C');
  EXPECT_EQ(bytes[3], 'D');
}

// The standard CRC-32 of the check string and of nothing; pieces carried on
// with Crc32Update, and put together with Crc32Combine, give the CRC-32 of
// the whole, at every split and for pieces longer than a page.
TEST(Crc32Test, UpdateAndCombineGiveTheCrcOfTheWhole) {
  const CrcTable table = MakeCRCTable();
  const auto crc = [&](const std::vector<uint8_t>& b, size_t from, size_t to) {
    return Crc32Update(table, 0, b.data() + from, to - from);
  };
  const std::string check = "123456789";
  EXPECT_EQ(Crc32Update(table, 0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(table, 0, nullptr, 0), 0u);
  std::vector<uint8_t> bytes(3 * 4096 + 17);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  const uint32_t whole = crc(bytes, 0, bytes.size());
  for (const size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{4095}, size_t{4096}, size_t{9000},
                           bytes.size() - 1, bytes.size()}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const uint32_t a = crc(bytes, 0, cut);
    EXPECT_EQ(Crc32Update(table, a, bytes.data() + cut, bytes.size() - cut), whole);
    EXPECT_EQ(Crc32Combine(a, crc(bytes, cut, bytes.size()), Crc32LengthFactor(bytes.size() - cut)), whole);
  }
  // Page by page, as the manifest is made.
  uint32_t pages = 0;
  for (size_t from = 0; from < bytes.size(); from += 4096) {
    const size_t to = std::min(bytes.size(), from + 4096);
    pages = Crc32Combine(pages, crc(bytes, from, to), Crc32LengthFactor(to - from));
  }
  EXPECT_EQ(pages, whole);
  EXPECT_EQ(Crc32LengthFactor(0), 1u << 31) << "nothing appended: the factor 1";
}

// The CRCs of the pages, taken four at a time, are those of each page
// alone, whatever the number of pages and the length of the last.
TEST(Crc32Test, PageCrcsAreThoseOfEachPage) {
  const CrcTable table = MakeCRCTable();
  std::vector<uint8_t> bytes(9 * 4096 + 100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 29 + (i >> 12));
  for (const size_t size : {size_t{0}, size_t{100}, size_t{4096}, size_t{3 * 4096}, size_t{4 * 4096},
                            size_t{4 * 4096 + 1}, size_t{8 * 4096}, bytes.size()}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    std::vector<uint32_t> crcs = {1, 2, 3};  // what was there goes
    PageCrc32s(table, bytes.data(), size, &crcs);
    ASSERT_EQ(crcs.size(), (size + 4095) / 4096);
    for (size_t p = 0; p < crcs.size(); ++p)
      EXPECT_EQ(crcs[p], Crc32Update(table, 0, bytes.data() + p * 4096, std::min<size_t>(4096, size - p * 4096)))
          << "page " << p;
  }
}

}  // namespace
}  // namespace basvet
