// One case of a property: a seeded base (sound, or damaged), the tool run
// on it twice with /F in process, and what the property demands of the
// result.
//
//   sound bases   /F changes no byte of any message beyond the field mends;
//                 a second /F writes nothing and its report is clean.
//   damaged bases every message the damage did not touch comes back intact;
//                 no record reads another message's text or header; a
//                 second /F writes nothing.
//
// A case names its seed, switches and class, and carries the jambuild
// recipe that builds its base, so that a failure can be reproduced by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "damage.h"
#include "outcome.h"

namespace basvet::testing {

struct CaseResult {
  uint64_t seed = 0;
  std::string name;  // the class
  Switches sw;
  SoundBase base;
  std::optional<Damage> damage;
  Outcome outcome;
  std::vector<std::string> violations;  // empty: the property holds

  // The seed, the class, the switches, the recipe and what broke.
  std::string Reproduction() const;
  size_t RecipeLines() const;
};

CaseResult RunSoundCase(uint64_t seed, Layout layout, Numbering numbering);
// The damage falls on a base with every legal layout or on a plain one, as
// the seed says, unless `layout` names one.
CaseResult RunDamageCase(uint64_t seed, DamageKind kind, std::optional<Layout> layout = std::nullopt);

}  // namespace basvet::testing
