/*
 * Runs one seeded case from start to end and turns what went wrong into lines of text. A case
 * draws its switches from the seed, generates a sound base and, for the damage property, damages
 * that base in place; RunTwice then runs the tool in memory twice and has the result judged
 * against the base's truth. AddMessageViolations reads that judgement into the violations, and an
 * empty list means the property holds. The random draws all start from the seed, so a seed, class
 * and layout repeat the same case.
 */
#include "property_cases.h"

#include <algorithm>

namespace basvet::testing {
namespace {

// Switches from the seed: /F always, /U for one case in four.
Switches SwitchesFor(uint64_t seed) {
  // The switches have a stream of their own, since GenerateSoundBase starts from the plain seed;
  // drawing them from that one would tie /U to the shape of the base.
  Rng r(seed ^ 0x5EED5EEDull);
  Switches sw;
  sw.fix = true;
  sw.undelete = r.Percent(25);
  return sw;
}

std::string SwitchText(const Switches& sw) { return sw.undelete ? "/F /U" : "/F"; }

BaseFiles FilesOf(const JamFiles& f) { return BaseFiles{f.jhr, f.jdx, f.jdt}; }

// The two runs: the first /F, then a second /F with --status on its result.
void RunTwice(CaseResult& c) {
  // These are the builder's present bytes, so in a damage case the damage is in them; c.base.files
  // still holds the sound ones.
  const BaseFiles before = FilesOf(c.base.builder.files());
  const InMemoryRun first = RunInMemory(before, c.sw);
  Switches again = c.sw;
  again.status = true;
  const InMemoryRun second = RunInMemory(first.after, again);
  c.outcome = Evaluate(c.base, c.damage ? &*c.damage : nullptr, first, second, c.sw);
  if (first.status != 0 || !first.err.empty())
    c.violations.push_back("the first run ended with status " + std::to_string(first.status) + " " + first.err);
}

void AddMessageViolations(CaseResult& c, bool untouched_only) {
  for (const MessageOutcome& m : c.outcome.messages) {
    // In a damage case a touched message may be lost or changed without breaking the property.
    // Bytes taken from another message and a second write, below, count in both kinds of case.
    if (m.fate == Fate::kIntact || (untouched_only && m.touched)) continue;
    c.violations.push_back(std::string("message ") + std::to_string(m.position) +
                           (untouched_only ? ", untouched by the damage," : "") + " " + FateName(m.fate) + ": " +
                           m.why);
  }
  for (const std::string& line : c.outcome.others_text) c.violations.push_back(line);
  for (const std::string& line : c.outcome.others_header) c.violations.push_back(line);
  if (c.outcome.second_run_wrote) c.violations.push_back("a second /F wrote again");
}

}  // namespace

CaseResult RunSoundCase(uint64_t seed, Layout layout, Numbering numbering) {
  CaseResult c;
  c.seed = seed;
  c.name = std::string(LayoutName(layout)) + ", " + NumberingName(numbering);
  c.sw = SwitchesFor(seed);
  c.base = GenerateSoundBase(seed, layout, numbering);
  RunTwice(c);
  AddMessageViolations(c, false);
  // A clean second report is asked of sound bases alone; RunDamageCase leaves this test out.
  if (c.outcome.second_run_unclean)
    c.violations.push_back("the second /F's report is not clean:\n" + c.outcome.second_run_report);
  return c;
}

CaseResult RunDamageCase(uint64_t seed, DamageKind kind, std::optional<Layout> layout) {
  CaseResult c;
  c.seed = seed;
  c.sw = SwitchesFor(seed);
  Rng r(seed ^ 0xDA3A6Eull);
  // Damage on bases the header-info block numbers: the numberings it cannot
  // hold are a property of their own. Half the bases are plain, so that
  // the smallest failure of a damage class shows the damage alone.
  const Numbering numbering = r.Percent(70) ? Numbering::kOne : Numbering::kLarge;
  // A layout given by the caller skips this draw, so the same seed can then bring different
  // damage.
  const Layout l = layout ? *layout : r.Percent(50) ? Layout::kPlain : Layout::kEverything;
  c.name = std::string(DamageName(kind)) + " on " + LayoutName(l) + " bases";
  c.base = GenerateSoundBase(seed, l, numbering, 3);
  // This changes c.base itself and so has to come before RunTwice, which reads the files from
  // there.
  c.damage = DamageBase(c.base, kind, r);
  RunTwice(c);
  AddMessageViolations(c, true);
  return c;
}

size_t CaseResult::RecipeLines() const {
  // ExpectPropertyHolds compares this count to choose the smallest failing case to show.
  const std::string all = base.recipe + (damage ? damage->recipe : "");
  return static_cast<size_t>(std::count(all.begin(), all.end(), '\n'));
}

std::string CaseResult::Reproduction() const {
  std::string s = "seed " + std::to_string(seed) + " (" + name + "), switches " + SwitchText(sw) + "\n";
  s += "--- recipe (jambuild RECIPE out && basvet out " + SwitchText(sw) + ")\n" + base.recipe;
  if (damage) s += "damage\n" + damage->recipe;
  s += "--- what broke\n";
  // Long lists are cut: of 15 violations the first 12 are shown, then "... and 3 more".
  const size_t shown = std::min<size_t>(violations.size(), 12);
  for (size_t i = 0; i < shown; ++i) s += violations[i] + "\n";
  if (shown < violations.size()) s += "... and " + std::to_string(violations.size() - shown) + " more\n";
  return s;
}

}  // namespace basvet::testing
