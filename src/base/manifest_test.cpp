#include "base/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/crc.h"
#include "jam_builder.h"
#include "mem_fs.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bytes;
using testing::MemFileSystem;

constexpr uint32_t kPage = PageMap::kPageSize;

std::string Crc8(const std::string& text) {
  const CrcTable table = MakeCRCTable();
  uint32_t crc = Crc32Update(table, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::string hex(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) hex[static_cast<size_t>(i)] = "0123456789ABCDEF"[crc & 15u];
  return hex;
}

// `body` with the end line that makes its CRC right.
std::string Sealed(const std::string& body) { return body + "end " + Crc8(body) + "\n"; }

Manifest Example() {
  Manifest m;
  m.tool = "basvet 0.4a";
  m.time = 1796270400;
  m.jdx = {4801, 0x01234567u, 4808, 0x89ABCDEFu, {{0, 0xA0000000u}, {1, 0xA0000001u}}, true, 0x0BADF00Du};
  m.jhr.before_size = m.jhr.after_size = 200 * kPage;
  m.jhr.before_crc = 0xFEDCBA98u;
  m.jhr.after_crc = 0x76543210u;
  for (uint32_t p = 3; p < 21; ++p) m.jhr.pages.push_back({p, 0xC0000000u + p});
  m.jhr.pages.push_back({40, 0xC0000040u});
  return m;
}

const std::string kExampleBody =
    "basvet backup manifest 1\n"
    "tool basvet 0.4a\n"
    "time 1796270400 2026-12-03 04:00:00 UTC\n"
    "jdx before 4801 01234567 after 4808 89ABCDEF\n"
    "jdx pages 0 A0000000 A0000001\n"
    "jdx cut 0BADF00D\n"
    "jhr before 819200 FEDCBA98 after 819200 76543210\n"
    "jhr pages 3 C0000003 C0000004 C0000005 C0000006 C0000007 C0000008 C0000009 C000000A C000000B C000000C "
    "C000000D C000000E C000000F C0000010 C0000011 C0000012\n"
    "jhr pages 19 C0000013 C0000014\n"
    "jhr pages 40 C0000040\n";

// The text a manifest is: one field a line, consecutive pages at most 16
// a line, and its own CRC at the end; it reads back as it was.
TEST(ManifestTest, TheTextAndItsReadingBack) {
  const Manifest m = Example();
  const std::string text = FormatManifest(m);
  EXPECT_EQ(text, Sealed(kExampleBody));
  Manifest read;
  std::string why;
  ASSERT_TRUE(ParseManifest(text, &read, &why)) << why;
  EXPECT_EQ(read, m);
  EXPECT_EQ(read.jhr.Changed(19)->crc, 0xC0000013u);
  EXPECT_EQ(read.jhr.Changed(21), nullptr);
  EXPECT_EQ(UtcTime(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(UtcTime(951782399), "2000-02-28 23:59:59 UTC");
  EXPECT_EQ(UtcTime(951868800), "2000-03-01 00:00:00 UTC");  // past the leap day
}

// A manifest is trusted only in the very form the tool writes: every other
// file of that name, one cut short anywhere, one with any byte changed,
// and one whose CRC is right but whose fields are not as the tool writes
// them, is refused, saying why.
TEST(ManifestTest, OnlyTheCanonicalTextIsTrusted) {
  const std::string good = Sealed(kExampleBody);
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string body = kExampleBody;
    const size_t at = body.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return Sealed(body.replace(at, from.size(), to));
  };
  const std::string fields = "its fields are not as the tool writes them";
  const struct {
    const char* what;
    std::string text;
    std::string why;
  } cases[] = {
      {"empty", "", "not a manifest"},
      {"another file", std::string("JAM\0 and then some bytes\n", 25), "not a manifest"},
      {"a later format", "basvet backup manifest 2\nwhatever comes then\n", "a manifest of format 2, not 1"},
      {"no end line", kExampleBody, "cut short"},
      {"a byte changed", std::string(good).replace(60, 1, "7"), "its checksum does not match its contents"},
      {"a size with a leading zero", edited("before 4801", "before 04801"), fields},
      {"a CRC in lower case", edited("01234567", "0123456a"), fields},
      {"two spaces", edited("after 4808", "after  4808"), fields},
      {"pages split otherwise", edited("C0000012\njhr pages 19 C0000013", "C0000012 C0000013\njhr pages 20"), fields},
      {"a page past the file", edited("jdx pages 0 A0000000 A0000001", "jdx pages 1 A0000000 A0000001"), fields},
      {"pages out of order", edited("jhr pages 40 C0000040\n", "jhr pages 2 C0000040\n"), fields},
      {"no cut where the file grows from inside a page", edited("jdx cut 0BADF00D\n", ""), fields},
      {"a cut where none belongs", edited("jhr pages 40 C0000040\n", "jhr pages 40 C0000040\njhr cut 00000000\n"),
       fields},
      {"a size of 2 GiB", edited("after 819200", "after 2147483648"), fields},
      {"a time past the year 9999", edited("time 1796270400", "time 999999999999"), fields},
      {"the .jhr missing", edited(kExampleBody.substr(kExampleBody.find("jhr before")), ""), fields},
      {"a line after the end", good + "more\n", "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest m;
    std::string why;
    EXPECT_FALSE(ParseManifest(c.text, &m, &why));
    EXPECT_EQ(why, c.why);
  }
  // Cut short anywhere, or any one bit changed: never trusted.
  for (size_t length = 0; length < good.size(); ++length) {
    Manifest m;
    std::string why;
    EXPECT_FALSE(ParseManifest(good.substr(0, length), &m, &why)) << "cut at " << length;
  }
  for (size_t at = 0; at < good.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string text = good;
      text[at] = static_cast<char>(text[at] ^ (1 << bit));
      Manifest m;
      std::string why;
      EXPECT_FALSE(ParseManifest(text, &m, &why)) << "bit " << bit << " of byte " << at;
    }
  }
}

// The manifest of a write-back, against the files before and after it:
// the sizes and CRCs of both, and exactly the pages whose bytes differ,
// with their CRCs; for a .jdx that was missing (an empty backup), one that
// loses a partial record, and one that gains records from inside a page.
TEST(ManifestTest, AWriteBackDescribesWhatItWrites) {
  BaseBuilder b;
  b.AddMany(300);
  const testing::JamFiles sound = b.files();
  struct Case {
    const char* what;
    std::function<void(BaseBuilder&)> damage;
  } cases[] = {
      {"pages far apart",
       [](BaseBuilder& d) {
         d.SetUserCRC(3, 1);
         d.BreakSignature(20);
         d.BreakSignature(290);
       }},
      {"a partial record",
       [](BaseBuilder& d) {
         d.PutBytes(testing::JamFile::kJdx, 300 * 8, {1, 2, 3});
       }},
      {"records lost off the end", [](BaseBuilder& d) { d.TruncateJdx(297 * 8); }},
      {"no .jdx", [](BaseBuilder& d) { d.RemoveJdx(); }},
  };
  const CrcTable table = MakeCRCTable();
  const auto crc = [&](const Bytes& bytes, uint64_t from, uint64_t to) {
    return Crc32Update(table, 0, bytes.data() + from, static_cast<size_t>(to - from));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BaseBuilder d = b;
    c.damage(d);
    MemFileSystem fs;
    fs.Put("t.jhr", d.files().jhr);
    if (!d.jdx_removed()) fs.Put("t.jdx", d.files().jdx);
    fs.Put("t.jdt", d.files().jdt);
    IoLatch latch;
    Base base;
    std::string why;
    ASSERT_TRUE(LoadBase(fs, latch, "t", true, &base, &why)) << why;
    // The repair of these damages gives the sound base back.
    base.GrowIndex(300);
    for (MsgPos n = 1; n <= 300; ++n) {
      base.SetUserCRC(n, GetU32(sound.jdx.data() + (n - 1) * 8));
      base.SetHdrOffset(n, GetU32(sound.jdx.data() + (n - 1) * 8 + 4));
    }
    for (int n = 1; n <= 300; ++n) base.HeaderToWrite(b.HeaderOffset(n)).SetSignature();
    std::string changed;
    ASSERT_EQ(WriteBack(base, &changed), WriteBackResult::kWritten);
    Manifest m;
    const Bytes& text = fs.Data("t.manifest.bak");
    ASSERT_TRUE(ParseManifest(std::string(text.begin(), text.end()), &m, &why)) << why;
    const std::pair<const Bytes*, const ManifestFile*> files[] = {{&sound.jdx, &m.jdx}, {&sound.jhr, &m.jhr}};
    const Bytes before[] = {d.jdx_removed() ? Bytes() : d.files().jdx, d.files().jhr};
    for (int i = 0; i < 2; ++i) {
      const Bytes& after = *files[i].first;
      const ManifestFile& f = *files[i].second;
      EXPECT_EQ(fs.Data(i == 0 ? "t.jdx" : "t.jhr"), after);
      EXPECT_EQ(f.before_size, before[i].size());
      EXPECT_EQ(f.before_crc, crc(before[i], 0, before[i].size()));
      EXPECT_EQ(f.after_size, after.size());
      EXPECT_EQ(f.after_crc, crc(after, 0, after.size()));
      std::vector<PageCrc> pages;
      for (uint64_t from = 0; from < after.size(); from += kPage) {
        const uint64_t to = std::min<uint64_t>(from + kPage, after.size());
        if (to > before[i].size() || !std::equal(after.begin() + from, after.begin() + to, before[i].begin() + from))
          pages.push_back({static_cast<uint32_t>(from / kPage), crc(after, from, to)});
      }
      EXPECT_EQ(f.pages, pages);
      EXPECT_EQ(f.has_cut, f.NeedsCut());
      if (f.has_cut) {
        EXPECT_EQ(f.cut_crc, crc(after, before[i].size() / kPage * kPage, before[i].size()));
      }
    }
  }
}

}  // namespace
}  // namespace basvet
