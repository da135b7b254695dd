// property_measure [SEEDS [FIRST [list|show]]]
//
// Runs the property cases over seeds FIRST.. FIRST+SEEDS-1 (default 200
// seeds from 1) for every class and counts, instead of failing, what the
// tool did to the messages, so that a change of the recovery can be
// measured before and after. With `list`, every failing case is named
// too, with the first rule it broke, so that two builds can be compared
// case by case; with `show`, with its recipe as well.
//
// Damaged bases, one line per damage class, on plain bases and on bases
// with every legal layout:
//   bases       bases run; failing: bases that broke the property
//   untouched   messages the damage did not touch; harmed, lost: of them,
//               those that did not come back intact
//   touched     messages the damage touched; intact, lost: of them
//   o.text      records that read bytes of another message's text
//   o.hdr       records that lead into another message's header
//   rerun       bases whose second /F wrote again
// Sound bases, one line per class: the same columns, every message
// counted as untouched, and `unclean`, the bases whose second /F report
// is not clean.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "property_cases.h"

using namespace basvet::testing;

namespace {

struct Counts {
  long bases = 0, failing = 0, untouched = 0, untouched_harmed = 0, untouched_lost = 0;
  long touched = 0, touched_intact = 0, touched_lost = 0, others_text = 0, others_header = 0;
  long rerun = 0, unclean = 0;

  void Add(const CaseResult& c) {
    ++bases;
    failing += c.violations.empty() ? 0 : 1;
    for (const MessageOutcome& m : c.outcome.messages) {
      if (m.touched) {
        ++touched;
        touched_intact += m.fate == Fate::kIntact ? 1 : 0;
        touched_lost += m.fate == Fate::kLost ? 1 : 0;
      } else {
        ++untouched;
        untouched_harmed += m.fate == Fate::kHarmed ? 1 : 0;
        untouched_lost += m.fate == Fate::kLost ? 1 : 0;
      }
    }
    others_text += static_cast<long>(c.outcome.others_text.size());
    others_header += static_cast<long>(c.outcome.others_header.size());
    rerun += c.outcome.second_run_wrote ? 1 : 0;
    unclean += c.outcome.second_run_unclean ? 1 : 0;
  }

  void Print(const std::string& name) const {
    std::printf("%-34s %6ld %7ld %9ld %6ld %5ld %8ld %6ld %5ld %6ld %5ld %5ld %7ld\n", name.c_str(), bases, failing,
                untouched, untouched_harmed, untouched_lost, touched, touched_intact, touched_lost, others_text,
                others_header, rerun, unclean);
  }
};

void Header(const char* what) {
  std::printf("\n%-34s %6s %7s %9s %6s %5s %8s %6s %5s %6s %5s %5s %7s\n", what, "bases", "failing", "untouched",
              "harmed", "lost", "touched", "intact", "lost", "o.text", "o.hdr", "rerun", "unclean");
}

}  // namespace

int main(int argc, char** argv) {
  const long seeds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  const uint64_t first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  if (seeds <= 0 || first == 0) {
    std::fprintf(stderr, "usage: property_measure [SEEDS [FIRST]]\n");
    return 2;
  }
  const bool show = argc > 3 && std::string(argv[3]) == "show";
  const bool list = show || (argc > 3 && std::string(argv[3]) == "list");
  const auto listed = [&](const CaseResult& r) {
    if (list && !r.violations.empty())
      std::printf("  failing: %s seed %llu %s: %s\n", r.name.c_str(), static_cast<unsigned long long>(r.seed),
                  r.sw.undelete ? "/F /U" : "/F", r.violations.front().c_str());
    if (show && !r.violations.empty()) std::printf("%s\n", r.Reproduction().c_str());
  };
  std::printf("seeds %llu..%llu\n", static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(first + static_cast<uint64_t>(seeds) - 1));

  // Damage on plain bases shows what the damage alone costs; on bases
  // with every legal layout, the layouts' own harm comes on top.
  for (const Layout layout : {Layout::kPlain, Layout::kEverything}) {
    Header((std::string("damage, ") + LayoutName(layout) + " bases").c_str());
    Counts all_damage;
    for (const DamageKind kind : kEveryDamage) {
      Counts c;
      for (long i = 0; i < seeds; ++i) {
        const CaseResult r = RunDamageCase(first + static_cast<uint64_t>(i), kind, layout);
        listed(r);
        c.Add(r);
        all_damage.Add(r);
      }
      c.Print(DamageName(kind));
    }
    all_damage.Print("all damage");
  }

  Header("sound bases");
  const Layout layouts[] = {Layout::kPlain,          Layout::kTextsOutOfOrder, Layout::kUnusedBytes,
                            Layout::kNoFinalLineEnd, Layout::kEmptyTexts,      Layout::kHeadersOutOfOrder,
                            Layout::kEdited,         Layout::kDeleted,         Layout::kNoReceiver,
                            Layout::kFieldMends,     Layout::kEverything};
  const Numbering numberings[] = {Numbering::kLarge, Numbering::kZero, Numbering::kAllOnes, Numbering::kNearTop};
  Counts all_sound;
  const auto run_class = [&](Layout l, Numbering n) {
    Counts c;
    for (long i = 0; i < seeds; ++i) {
      const CaseResult r = RunSoundCase(first + static_cast<uint64_t>(i), l, n);
      listed(r);
      c.Add(r);
      all_sound.Add(r);
    }
    c.Print(std::string(LayoutName(l)) + ", " + NumberingName(n));
  };
  for (const Layout l : layouts) run_class(l, Numbering::kOne);
  for (const Numbering n : numberings) {
    run_class(Layout::kPlain, n);
    run_class(Layout::kEverything, n);
  }
  all_sound.Print("all sound");
  return 0;
}
