// bench_gen SCENARIO COUNT OUTBASE: writes one benchmark base.
//
// Scenarios:
//   sound          COUNT sound messages with typical subfields and texts
//   wiped          the same with every index record wiped (0xFF): the
//                  lost-header search has to find every header
//   alternate      every other header's signature broken: about COUNT / 2
//                  chains of one message each
//   damage10       10% of the messages damaged, each with one kind of damage
//                  the base builder knows (seeded, so always the same base)
//   damage10-bare  the same damage in a base whose texts carry no origin
//                  line, so the origin search of the text repair finds
//                  nothing in the window and runs on
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jam_builder.h"

using basvet::testing::BaseBuilder;
using basvet::testing::Message;

namespace {

// A small fixed-seed generator: the same scenario is always the same base.
struct Rng {
  uint64_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
};

void AddBare(BaseBuilder& b, int count) {
  static const char* kLines[] = {"Hello everybody.", "Please keep the discussion on topic.",
                                 "Does anybody still run a modem at 2400 baud?", "Regards,",
                                 "> Quoted line from the previous message"};
  Rng rng{0x9E3779B97F4A7C15ull};
  for (int i = 0; i < count; ++i) {
    Message m;
    m.origin = false;
    m.to = i % 3 == 0 ? "All" : "Ivan Petrov";
    m.subject = "Subject " + std::to_string(i);
    m.body.clear();
    const uint32_t lines = 2 + rng.Next() % 6;
    for (uint32_t l = 0; l < lines; ++l) m.body += std::string(kLines[rng.Next() % 5]) + "\r";
    b.Add(m);
  }
}

void Damage10(BaseBuilder& b) {
  Rng rng{12345};
  const int count = b.count();
  for (int n = 1; n <= count; ++n) {
    if (rng.Next() % 10 != 0) continue;
    switch (rng.Next() % 10) {
      case 0: b.WipeIndex(n); break;
      case 1: b.BreakSignature(n); break;
      case 2: b.SetTxtLen(n, 0); break;
      case 3: b.SetTxtOffset(n, -1); break;
      case 4: b.SetSubfieldLen(n, static_cast<int32_t>(rng.Next() % 5000)); break;
      case 5: b.SetMsgNum(n, static_cast<int32_t>(rng.Next())); break;
      case 6: b.SetRevision(n, 2); break;
      case 7: b.SetUserCRC(n, rng.Next()); break;
      case 8:
        b.SetAttribute(n, 0x80000000u);
        b.WipeIndex(n);
        break;
      case 9: b.SetHdrOffset(n, rng.Next()); break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_gen sound|wiped|alternate|damage10|damage10-bare COUNT OUTBASE\n");
    return 2;
  }
  const std::string scenario = argv[1];
  const int count = std::atoi(argv[2]);
  BaseBuilder b;
  if (scenario == "damage10-bare")
    AddBare(b, count);
  else
    b.AddMany(count);
  if (scenario == "wiped") {
    for (auto& byte : b.files().jdx) byte = 0xFF;
  } else if (scenario == "alternate") {
    for (int n = 2; n <= count; n += 2) b.BreakSignature(n);
  } else if (scenario == "damage10" || scenario == "damage10-bare") {
    Damage10(b);
  } else if (scenario != "sound") {
    std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
  }
  b.WriteFiles(argv[3]);
  return 0;
}
