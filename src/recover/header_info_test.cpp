#include "recover/header_info.h"

#include <gtest/gtest.h>

#include <functional>

#include "check/message.h"
#include "jam_builder.h"
#include "test_base.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bytes;
using testing::InfoField;
using testing::JamFile;
using testing::TestBase;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// The header-info block alone, `size` bytes of it.
Image HeaderInfo(size_t size, const char* signature, uint32_t base_msg_num) {
  Image jhr(size, 0);
  for (size_t i = 0; i < 4 && i < size; ++i) jhr[i] = static_cast<uint8_t>(signature[i]);
  if (size >= 24) PutU32(jhr.data() + 20, base_msg_num);
  return jhr;
}

TEST(BaseNumberOfTest, HonouredOnlyWhenTheBlockIsSoundAndEveryNumberFits) {
  const char* const kJam = "JAM\0";
  const struct {
    size_t jhr_size;
    const char* signature;
    uint32_t base_msg_num;
    uint32_t jdx_num;
    uint32_t expected;
  } cases[] = {
      {1024, kJam, 1000, 3, 1000},
      {5000, kJam, 1000, 3, 1000},
      {1023, kJam, 1000, 3, 1},  // no complete header-info block
      {24, kJam, 1000, 3, 1},
      {0, kJam, 1000, 0, 1},
      {1024, "JAM\1", 1000, 3, 1},
      {1024, "jam\0", 1000, 3, 1},
      {1024, kJam, 0, 3, 1},
      {1024, kJam, 1, 3, 1},
      // The highest position carries BaseMsgNum + jdx_num - 1 <= 2^31 - 1.
      {1024, kJam, 0x80000000u, 0, 0x80000000u},  // the bound is 2^31 without records
      {1024, kJam, 0x80000001u, 0, 1},
      {1024, kJam, 0x7FFFFFFFu, 1, 0x7FFFFFFFu},
      {1024, kJam, 0x80000000u, 1, 1},
      {1024, kJam, 2147483638u, 10, 2147483638u},
      {1024, kJam, 2147483639u, 10, 1},
      {1024, kJam, 0xFFFFFFFFu, 1, 1},
      {1024, kJam, 1879048193u, 268435455u, 1879048193u},  // the most records a file under 2 GiB holds
      {1024, kJam, 1879048194u, 268435455u, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BaseNumberOf(HeaderInfo(c.jhr_size, c.signature, c.base_msg_num), c.jdx_num), c.expected)
        << "size " << c.jhr_size << " BaseMsgNum " << c.base_msg_num << " JDXnum " << c.jdx_num;
  }
}

void Add3(BaseBuilder& b) {
  for (int i = 0; i < 3; ++i) b.Add();
}

// The base number comes from the header-info block only when the block is
// sound and the number leaves room for every index position; otherwise
// positions are numbered from 1.
struct BaseNumberCase {
  const char* name;
  uint32_t built_from;
  std::function<void(BaseBuilder&)> damage;
  uint32_t base_num;
  TError want;  // for each of the three messages
};

void PutBaseNumber(BaseBuilder& b, uint32_t v) { b.SetInfo(InfoField::kBaseMsgNum, v); }
void PokeInfo(BaseBuilder& b, size_t at, uint8_t v) { b.Poke(JamFile::kJhr, at, v); }

const BaseNumberCase kBaseNumberCases[] = {
    {"numbered from 1000", 1000, [](BaseBuilder&) {}, 1000, TError::Good},
    {"from 1000, the info block's signature broken", 1000, [](BaseBuilder& b) { PokeInfo(b, 0, 'X'); }, 1,
     TError::BadMsgNum},
    {"from 1000, the info block's last signature byte not zero", 1000, [](BaseBuilder& b) { PokeInfo(b, 3, 1); }, 1,
     TError::BadMsgNum},
    {"from 1000, the base number wiped to 0", 1000, [](BaseBuilder& b) { PutBaseNumber(b, 0); }, 1, TError::BadMsgNum},
    {"from 1, the info block's signature broken", 1, [](BaseBuilder& b) { PokeInfo(b, 1, 0); }, 1, TError::Good},
    {"from 1, the base number 0", 1, [](BaseBuilder& b) { PutBaseNumber(b, 0); }, 1, TError::Good},
    {"the last message numbered 2^31 - 1", 2147483645u, [](BaseBuilder&) {}, 2147483645u, TError::Good},
    {"one more would overflow the last number", 2147483645u, [](BaseBuilder& b) { PutBaseNumber(b, 2147483646u); }, 1,
     TError::BadMsgNum},
    {"a base number with bit 31 set", 1, [](BaseBuilder& b) { PutBaseNumber(b, 0x80000001u); }, 1, TError::Good},
};

TEST(BaseNumberOfTest, TheBlocksNumberOr1) {
  for (const BaseNumberCase& c : kBaseNumberCases) {
    SCOPED_TRACE(c.name);
    BaseBuilder b(c.built_from);
    Add3(b);
    c.damage(b);
    TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
    ASSERT_TRUE(tb.loaded);
    EXPECT_EQ(BaseNumberOf(tb.base.jhr, tb.base.jdx_num), c.base_num);
    tb.chk.base_num = c.base_num;
    for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(CheckMessage(tb.chk, n).result, c.want) << n;
  }
}

// A header file too short to hold a whole header-info block has no base
// number, even when its first bytes look like one.
TEST(BaseNumberOfTest, AHeaderFileShorterThanTheInfoBlockIsNumberedFrom1) {
  // The first 100 bytes of a block numbered from 1000, and a header there.
  BaseBuilder b(1000);
  b.TruncateJhr(100);
  b.PutRawHeader(100, {.msg_num = 1000, .txt_offset = 0, .txt_len = 3});
  b.PutBytes(JamFile::kJdx, 0, testing::EncodeRecord(kNone, 100));
  ASSERT_EQ(b.files().jhr.size(), 176u);
  TestBase tb(b.files().jhr, b.files().jdx, Bytes{'H', 'i', '\r'});
  ASSERT_TRUE(tb.loaded);
  EXPECT_EQ(BaseNumberOf(tb.base.jhr, tb.base.jdx_num), 1u);
  // Its first 1024 bytes are the header-info block, whatever they hold.
  EXPECT_EQ(CheckMessage(tb.chk, 1).result, TError::BadJHROfs);
}

}  // namespace
}  // namespace basvet
