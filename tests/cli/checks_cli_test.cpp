// The minor mends of the message check on the built tool: a wrong receiver
// CRC, a Revision other than 1, a message without a receiver and a record
// without a CRC. Each is reported once (or not at all), the whole standard
// output is compared byte for byte, and with /F exactly the mended bytes
// change on disk.

#include <cstdint>
#include <string>

#include "cli/cli_fixture.h"

namespace basvet::testing {
namespace {

constexpr uint32_t kWrongCRC = 0x12345678u;

class ChecksCliTest : public CliTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // Five messages numbered from GetParam(): 1 sound, 2 with a wrong CRC in
  // its record, 3 with Revision 2, 4 without a receiver (its record holds a
  // CRC all the same), 5 with the no-CRC value in its record.
  void SetUp() override {
    BaseBuilder b(GetParam());
    b.Add();
    b.Add();
    b.Add();
    Message no_receiver;
    no_receiver.to = "";
    b.Add(no_receiver);
    Message bob;
    bob.to = "Bob Smith";
    b.Add(bob);
    b.SetUserCRC(2, kWrongCRC);
    b.SetRevision(3, 2);
    b.SetUserCRC(4, kWrongCRC);
    b.SetUserCRC(5, 0xFFFFFFFFu);
    WriteBase(b.files());

    BaseBuilder mended = b;
    mended.SetUserCRC(2, ReceiverCRC("all"));
    mended.SetUserCRC(4, 0xFFFFFFFFu);
    mended.SetUserCRC(5, ReceiverCRC("bob smith"));
    mended.SetRevision(3, 1);
    mended_ = mended.files();
  }

  std::string Num(int n) const { return std::to_string(static_cast<uint32_t>(n) + GetParam() - 1); }

  // The banner, then exactly `body`.
  static void ExpectOutput(const RunResult& r, const std::string& body) {
    const std::string banner = r.out.substr(0, r.out.find(kCrLf) + 2);
    EXPECT_EQ(banner.rfind(kBannerStart, 0), 0u) << r.out;
    EXPECT_EQ(r.out, banner + body);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }

  std::string FirstReport() const {
    return Line("Msg " + Num(2) + ": index CRC minor error") + Line("Msg " + Num(3) + ": revision minor error") +
           Summary({.total = 5, .corrupted = 0, .chains = 0, .invalid = 1});
  }

  JamFiles mended_;
};

TEST_P(ChecksCliTest, ReportsEachMendOnceAndChangesNothingWithoutFix) {
  ExpectOutput(Check({}), FirstReport());
  ExpectUntouched();
}

TEST_P(ChecksCliTest, WritesTheMendsBackWithFixAndThenFindsNothing) {
  ExpectOutput(Check({"/F"}), FirstReport());
  EXPECT_EQ(ReadFile(base_ + ".jhr"), Bytes(mended_.jhr));
  EXPECT_EQ(ReadFile(base_ + ".jdx"), Bytes(mended_.jdx));
  EXPECT_EQ(ReadFile(base_ + ".jdt"), Bytes(files_.jdt));

  ExpectOutput(Check({"/F"}), Summary({.total = 5, .corrupted = 0, .chains = 0}));
  EXPECT_EQ(ReadFile(base_ + ".jhr"), Bytes(mended_.jhr));
  EXPECT_EQ(ReadFile(base_ + ".jdx"), Bytes(mended_.jdx));
}

INSTANTIATE_TEST_SUITE_P(BaseNumbers, ChecksCliTest, ::testing::Values(1u, 1000u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "NumberedFrom" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace basvet::testing
