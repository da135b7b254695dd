// bench_gen SCENARIO COUNT OUTBASE [--short-texts]: writes one benchmark
// base.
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
//   shuffled       the sound base with its index records shuffled: every
//                  record leads to another position's header (one cycle
//                  through all of them, seeded), so the texts the records
//                  lead to lie all over the .jdt
//   reversed       the sound base with its index records in reverse order:
//                  record n leads to the header of message COUNT + 1 - n
//                  (with an odd COUNT the middle record stays in place)
//
// --short-texts gives the messages of `sound` and `damage10` texts of one to
// three short lines and the origin line (about 100 bytes instead of about
// 270), with the same mix of subfields: ten million messages then make a
// .jhr near 2 GiB while the .jdt stays below the 2 GiB every base file must
// stay under.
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

void AddShort(BaseBuilder& b, int count) {
  static const char* kNames[] = {"Sysop",          "All",       "Ivan Petrov", "Anna Schmidt", "John Doe",
                                 "Marja Virtanen", "Moderator", "Li Wei"};
  static const char* kSubjects[] = {"Welcome",        "Re: Welcome",  "Nodelist segment", "Echo rules",
                                    "Modem settings", "Weekly stats", "Uplink change",    "Re: Uplink change"};
  static const char* kLines[] = {"Hello everybody.", "Thanks, it works now.", "Regards,",
                                 "> Quoted line from the previous message", "See you on Saturday."};
  Rng rng{0x2545F4914F6CDD1Dull};
  for (int i = 0; i < count; ++i) {
    Message m;
    const uint32_t h = rng.Next();
    m.from = kNames[h % 8];
    m.to = kNames[(h >> 3) % 8];
    m.subject = kSubjects[(h >> 6) % 8];
    if ((h >> 9) % 3 != 0) m.msgid = m.address + " " + std::to_string(rng.Next());
    if ((h >> 11) % 4 == 0) m.extra.push_back({basvet::testing::kSfPid, "JamBuilder 1.0", 0});
    if ((h >> 13) % 3 == 0) m.extra.push_back({basvet::testing::kSfKludge, "TZUTC: 0300", 0});
    const int n = b.count() + 1;
    if (n > 2 && (h >> 15) % 5 == 0) m.reply_to = n - 2;
    m.body.clear();
    for (uint32_t l = 0; l < 1 + (h >> 18) % 3; ++l) m.body += std::string(kLines[rng.Next() % 5]) + "\r";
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

// Sattolo's shuffle: every exchange takes a partner from below the
// position, so the records end up in one cycle through all of them and none
// stays where it was.
void ShuffleRecords(BaseBuilder& b) {
  Rng rng{0xD1B54A32D192ED03ull};
  for (int n = b.count(); n > 1; --n) b.SwapRecords(n, 1 + static_cast<int>(rng.Next() % static_cast<uint32_t>(n - 1)));
}

void ReverseRecords(BaseBuilder& b) {
  for (int n = 1, m = b.count(); n < m; ++n, --m) b.SwapRecords(n, m);
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_texts = argc == 5 && std::string(argv[4]) == "--short-texts";
  if (argc != 4 && !short_texts) {
    std::fprintf(stderr,
                 "usage: bench_gen sound|wiped|alternate|damage10|damage10-bare|shuffled|reversed COUNT OUTBASE "
                 "[--short-texts]\n");
    return 2;
  }
  const std::string scenario = argv[1];
  const int count = std::atoi(argv[2]);
  BaseBuilder b;
  if (scenario == "damage10-bare")
    AddBare(b, count);
  else if (short_texts)
    AddShort(b, count);
  else
    b.AddMany(count);
  if (scenario == "wiped") {
    for (auto& byte : b.files().jdx) byte = 0xFF;
  } else if (scenario == "alternate") {
    for (int n = 2; n <= count; n += 2) b.BreakSignature(n);
  } else if (scenario == "damage10" || scenario == "damage10-bare") {
    Damage10(b);
  } else if (scenario == "shuffled") {
    ShuffleRecords(b);
  } else if (scenario == "reversed") {
    ReverseRecords(b);
  } else if (scenario != "sound") {
    std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
  }
  b.WriteFiles(argv[3]);
  return 0;
}
