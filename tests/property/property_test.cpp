// Properties of "first, do no harm", over seeded random bases:
//
//   SoundBases/<layout or numbering>   a sound base with the legal layouts of
//       its class comes back from /F byte for byte, field mends aside, and
//       a second /F writes nothing and reports nothing;
//   DamagedBases/<damage>   after one damage of the class, every message it
//       did not touch comes back byte for byte, no record reads another
//       message's text or header, and a second /F writes nothing.
//
// Each test runs a bounded number of seeds (BASVET_PROPERTY_CASES, default
// 5000, 400 under the sanitizers) within a time limit
// (BASVET_PROPERTY_SECONDS, default 3). BASVET_PROPERTY_SEED=N runs only
// seed N. Seeds that still break a property are listed in
// known_findings.txt (see KnownFindings). A failure names how many other
// seeds broke the property and shows the smallest failing base as a
// jambuild recipe, with what broke.
//
// The generator, the damage and the judge are checked first, without the
// tool: the judge reads every generated base as its truth, the recipes
// build the same bytes with jambuild, and the bytes of every message a
// damage did not touch are unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "check/quick_check.h"
#include "property_cases.h"
#include "quick_agreement.h"
#include "test_base.h"

namespace basvet::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

// The seeds a property test runs: 1.. up to the budget, or the one asked for.
struct Seeds {
  uint64_t first = 1;
  long count = 0;
  double seconds = 0;
};
Seeds SeedsToRun() {
  Seeds s;
  s.count = EnvNumber("BASVET_PROPERTY_CASES", kSanitized ? 400 : 5000);
  s.seconds = static_cast<double>(EnvNumber("BASVET_PROPERTY_SECONDS", 3));
  if (const long only = EnvNumber("BASVET_PROPERTY_SEED", 0); only > 0) {
    s.first = static_cast<uint64_t>(only);
    s.count = 1;
  }
  return s;
}

// The known findings: seeds of a class that still break the property,
// each with the first rule it breaks, one per line as
//   <class> <seed>: <rule>
// (lines starting with # are comments). They are the measured remainder of
// the work, kept in the open: a seed that breaks the property and is not
// listed fails the test, and so does a listed seed that now keeps it (the
// ledger is then out of date). BASVET_PROPERTY_LIST=1 prints every failing
// seed's line, to renew the ledger from; BASVET_PROPERTY_ALL=1 fails on the
// listed seeds too, to show them.
using Ledger = std::map<std::string, std::set<uint64_t>>;

const Ledger& KnownFindings() {
  static const Ledger ledger = [] {
    Ledger l;
    std::ifstream in(KNOWN_FINDINGS_FILE);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      l[line.substr(0, space)].insert(std::strtoull(line.c_str() + space + 1, nullptr, 10));
    }
    return l;
  }();
  return ledger;
}

// The class the running test checks: its parameter's name.
std::string ClassName() {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string SeedList(const std::vector<uint64_t>& seeds) {
  std::string list;
  for (size_t i = 0; i < seeds.size() && i < 20; ++i) list += ' ' + std::to_string(seeds[i]);
  return list + (seeds.size() > 20 ? " ..." : "");
}

// Runs `one` over the seeds and fails with the smallest failing case that
// the ledger does not know, or with the listed seeds that now pass.
template <typename RunOne>
void ExpectPropertyHolds(RunOne one) {
  const Seeds seeds = SeedsToRun();
  const std::string name = ClassName();
  // BASVET_PROPERTY_ALL=1 reports the listed seeds too, to look at them.
  const bool all = EnvNumber("BASVET_PROPERTY_ALL", 0) != 0;
  const auto known_it = all ? KnownFindings().end() : KnownFindings().find(name);
  const std::set<uint64_t> none;
  const std::set<uint64_t>& known = known_it == KnownFindings().end() ? none : known_it->second;
  const bool print = EnvNumber("BASVET_PROPERTY_LIST", 0) != 0;
  const auto start = std::chrono::steady_clock::now();
  long ran = 0;
  std::vector<uint64_t> failing, fixed;
  long still_known = 0;
  std::optional<CaseResult> smallest;
  for (uint64_t seed = seeds.first; ran < seeds.count; ++seed, ++ran) {
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (ran > 0 && spent.count() > seeds.seconds) break;
    CaseResult c = one(seed);
    const bool listed = known.count(seed) != 0;
    if (c.violations.empty()) {
      if (listed) fixed.push_back(seed);
      continue;
    }
    if (print)
      std::printf("%s %llu: %s\n", name.c_str(), static_cast<unsigned long long>(seed), c.violations.front().c_str());
    if (listed) {
      ++still_known;
      continue;
    }
    failing.push_back(seed);
    if (!smallest || c.RecipeLines() < smallest->RecipeLines()) smallest = std::move(c);
  }
  if (still_known > 0)
    std::printf("%s: %ld of %ld seeds break the property as the known findings list\n", name.c_str(), still_known, ran);
  if (!fixed.empty())
    ADD_FAILURE() << fixed.size() << " seeds the known findings list now keep the property (seeds" << SeedList(fixed)
                  << "): take them out of " << KNOWN_FINDINGS_FILE;
  if (failing.empty()) return;
  ADD_FAILURE() << failing.size() << " of " << ran << " seeds broke the property (seeds" << SeedList(failing)
                << "); the smallest base:\n"
                << smallest->Reproduction();
}

// ---- the generator, the damage and the judge, without the tool ----

constexpr Layout kEveryLayout[] = {
    Layout::kPlain,      Layout::kTextsOutOfOrder,   Layout::kUnusedBytes, Layout::kNoFinalLineEnd,
    Layout::kEmptyTexts, Layout::kHeadersOutOfOrder, Layout::kEdited,      Layout::kDeleted,
    Layout::kNoReceiver, Layout::kFieldMends,        Layout::kEverything,
};
constexpr Numbering kEveryNumbering[] = {Numbering::kOne, Numbering::kLarge, Numbering::kZero, Numbering::kAllOnes,
                                         Numbering::kNearTop};

TEST(SoundBaseGenerator, TheJudgeReadsEveryBaseAsItsTruth) {
  for (const Layout layout : kEveryLayout)
    for (const Numbering numbering : kEveryNumbering)
      for (uint64_t seed = 1; seed <= 20; ++seed) {
        const SoundBase s = GenerateSoundBase(seed, layout, numbering);
        SCOPED_TRACE(std::string(LayoutName(layout)) + ", " + NumberingName(numbering) + ", seed " +
                     std::to_string(seed) + "\n" + s.recipe);
        const JamFiles& f = s.builder.files();
        const Judgement j = JudgeBase(f.jhr, f.jdx, f.jdt);
        bool any_indexed = false;
        for (const TruthMessage& m : s.truth.messages) any_indexed = any_indexed || !m.record_wiped;
        if (any_indexed || s.truth.block_holds) {
          EXPECT_EQ(j.base, s.truth.base) << j.Describe();
        }
        const Judgement given = JudgeBase(f.jhr, f.jdx, f.jdt, s.truth.base);
        ASSERT_EQ(given.messages.size(), s.truth.messages.size());
        for (const TruthMessage& m : s.truth.messages) {
          const JudgedMessage& got = given.at(static_cast<uint32_t>(m.position));
          if (m.record_wiped) {
            EXPECT_TRUE(got.wiped()) << m.position;
            continue;
          }
          EXPECT_TRUE(got.sound) << m.position << ": " << got.why << "\n" << given.Describe();
          EXPECT_EQ(got.header.header, m.header) << m.position;
          EXPECT_EQ(got.header.text, m.text) << m.position;
          EXPECT_EQ(got.header.msg_num, m.number) << m.position;
          EXPECT_EQ(got.header.deleted(), m.deleted) << m.position;
        }
        EXPECT_EQ(s.truth.block_holds, numbering == Numbering::kOne || numbering == Numbering::kLarge);
      }
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The recipe a failure shows builds the very base the test ran on.
TEST(SoundBaseGenerator, RecipesBuildTheSameBytesWithJambuild) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "property_recipes";
  std::filesystem::create_directories(dir);
  int checked = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    const DamageKind kind = kEveryDamage[seed % std::size(kEveryDamage)];
    for (const CaseResult& c : {RunSoundCase(seed, kEveryLayout[seed % std::size(kEveryLayout)],
                                             kEveryNumbering[seed % std::size(kEveryNumbering)]),
                                RunDamageCase(seed, kind)}) {
      SCOPED_TRACE(c.Reproduction());
      std::ofstream(dir / "r.recipe", std::ios::binary)
          << c.base.recipe << (c.damage ? "damage\n" + c.damage->recipe : std::string());
      const std::string cmd =
          std::string("'") + JAMBUILD_EXE + "' '" + (dir / "r.recipe").string() + "' '" + (dir / "out").string() + "'";
      const int status = std::system(cmd.c_str());
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      const JamFiles& f = c.base.builder.files();
      EXPECT_EQ(ReadFile(dir / "out.jhr"), f.jhr);
      EXPECT_EQ(ReadFile(dir / "out.jdx"), f.jdx);
      EXPECT_EQ(ReadFile(dir / "out.jdt"), f.jdt);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 24);
}

// What a damage says it did not touch has every byte as before: its record,
// its header with subfields, its text.
TEST(Damage, MessagesItDoesNotTouchKeepEveryByte) {
  for (const DamageKind kind : kEveryDamage) {
    int touched = 0, untouched = 0;
    for (uint64_t seed = 1; seed <= 60; ++seed) {
      SoundBase s = GenerateSoundBase(seed, Layout::kEverything, Numbering::kOne, 3);
      Rng r(seed);
      const Damage d = DamageBase(s, kind, r);
      SCOPED_TRACE(std::string(DamageName(kind)) + ", seed " + std::to_string(seed) + "\n" + d.recipe);
      const JamFiles& now = s.builder.files();
      const auto same = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const ByteRange& x) {
        return x.to <= a.size() && x.to <= b.size() &&
               std::equal(a.begin() + x.from, a.begin() + x.to, b.begin() + x.from);
      };
      for (const TruthMessage& m : s.truth.messages) {
        if (d.Touches(m)) {
          ++touched;
          continue;
        }
        ++untouched;
        EXPECT_TRUE(same(s.files.jdx, now.jdx, m.record)) << "record " << m.position;
        EXPECT_TRUE(same(s.files.jhr, now.jhr, m.header)) << "header " << m.position;
        EXPECT_TRUE(same(s.files.jdt, now.jdt, m.text) || (m.text.empty() && m.text.from <= now.jdt.size()))
            << "text " << m.position;
      }
    }
    // Each kind touches some messages and, but for a damaged header-info
    // block, leaves others alone.
    EXPECT_GT(untouched, 0) << DamageName(kind);
    if (kind != DamageKind::kInfoBlockDamaged && kind != DamageKind::kBaseNumberChanged)
      EXPECT_GT(touched, 0) << DamageName(kind);
    else
      EXPECT_EQ(touched, 0) << DamageName(kind);
  }
}

// ---- the properties ----

struct SoundClass {
  Layout layout;
  Numbering numbering;
};

void PrintTo(const SoundClass& k, std::ostream* os) {
  *os << LayoutName(k.layout) << ", " << NumberingName(k.numbering);
}

class SoundBases : public ::testing::TestWithParam<SoundClass> {};

TEST_P(SoundBases, ComeBackUnchangedAndASecondRunIsClean) {
  const SoundClass k = GetParam();
  ExpectPropertyHolds([&](uint64_t seed) { return RunSoundCase(seed, k.layout, k.numbering); });
}

std::vector<SoundClass> SoundClasses() {
  std::vector<SoundClass> classes;
  for (const Layout l : kEveryLayout) classes.push_back({l, Numbering::kOne});
  // Each numbering on plain bases, so that its failures show alone, and
  // with every layout.
  for (const Numbering n : kEveryNumbering)
    if (n != Numbering::kOne) {
      classes.push_back({Layout::kPlain, n});
      classes.push_back({Layout::kEverything, n});
    }
  return classes;
}

INSTANTIATE_TEST_SUITE_P(Property, SoundBases, ::testing::ValuesIn(SoundClasses()),
                         [](const ::testing::TestParamInfo<SoundClass>& info) {
                           return std::string(LayoutName(info.param.layout)) + "_" +
                                  NumberingName(info.param.numbering);
                         });

class DamagedBases : public ::testing::TestWithParam<DamageKind> {};

TEST_P(DamagedBases, KeepWhatTheDamageDidNotTouchAndGiveNoMessageAnothersBytes) {
  const DamageKind kind = GetParam();
  ExpectPropertyHolds([&](uint64_t seed) { return RunDamageCase(seed, kind); });
}

INSTANTIATE_TEST_SUITE_P(Property, DamagedBases, ::testing::ValuesIn(kEveryDamage),
                         [](const ::testing::TestParamInfo<DamageKind>& info) { return DamageName(info.param); });

// The quick check stands in for every pass where it finds that a base
// needs nothing. On the sound bases of every class, on damaged ones and on
// what /F leaves of those, the passes must then find nothing either
// (CheckQuickAgreement); the sound plain bases show that it passes bases
// at all.
TEST(QuickCheck, WhereItFindsNothingToDoThePassesFindNothing) {
  const uint64_t seeds = kSanitized ? 20 : 150;
  const auto expect_agreement = [](const BaseFiles& files, bool undelete, const std::string& what) {
    for (const std::string& line : CheckQuickAgreement(files, undelete)) ADD_FAILURE() << what << ": " << line;
  };
  int passed_plain = 0;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    for (const SoundClass& k : SoundClasses()) {
      const SoundBase s = GenerateSoundBase(seed, k.layout, k.numbering);
      const JamFiles& f = s.builder.files();
      const BaseFiles files{f.jhr, f.jdx, f.jdt};
      const std::string what = std::string("seed ") + std::to_string(seed) + ", " + LayoutName(k.layout) + ", " +
                               NumberingName(k.numbering) + "\n" + s.recipe;
      expect_agreement(files, false, what);
      expect_agreement(files, true, what + "with /U");
      if (k.layout == Layout::kPlain && k.numbering == Numbering::kOne) {
        TestBase t(files.jhr, files.jdx, files.jdt);
        passed_plain += QuickCheck(t.base, t.crc, false) == QuickVerdict::kNeedsNothing;
      }
    }
    for (const DamageKind kind : kEveryDamage) {
      SoundBase s = GenerateSoundBase(seed, seed % 2 == 0 ? Layout::kPlain : Layout::kEverything, Numbering::kOne, 3);
      Rng r(seed ^ 0xA9EEull);
      const Damage d = DamageBase(s, kind, r);
      const JamFiles& f = s.builder.files();
      const BaseFiles files{f.jhr, f.jdx, f.jdt};
      const std::string what =
          std::string("seed ") + std::to_string(seed) + ", " + DamageName(kind) + "\n" + s.recipe + d.recipe;
      expect_agreement(files, false, what);
      Switches sw;
      sw.fix = true;
      expect_agreement(RunInMemory(files, sw).after, false, what + "after /F");
    }
  }
  EXPECT_GT(passed_plain, static_cast<int>(seeds) / 2) << "the quick check passes few sound plain bases";
}

// Takes records of `s` from their headers: leads them to each other's
// headers one of four ways (two records swapped, a cycle through a stretch
// of them, the stretch reversed, or the stretch shuffled: Sattolo's
// shuffle, one cycle, no record left in place), then on some bases wipes
// some records of the stretch, or the whole index. Returns the recipe
// lines.
std::string TakeRecordsFromTheirHeaders(SoundBase& s, Rng& r) {
  BaseBuilder& b = s.builder;
  const int count = b.count();
  std::string recipe;
  const auto swap = [&](int n, int m) {
    b.SwapRecords(n, m);
    recipe += "swap-records " + std::to_string(n) + " " + std::to_string(m) + "\n";
  };
  const int from = r.Between(1, count - 1);
  const int to = r.Between(from + 1, count);
  switch (r.Below(4)) {
    case 0: swap(from, to); break;
    case 1:
      for (int n = from; n < to; ++n) swap(n, n + 1);
      break;
    case 2:
      for (int n = from, m = to; n < m; ++n, --m) swap(n, m);
      break;
    default:
      for (int n = to; n > from; --n) swap(n, r.Between(from, n - 1));
      break;
  }
  const auto wipe = [&](int n) {
    b.WipeIndex(n);
    recipe += "wipe-index " + std::to_string(n) + "\n";
  };
  if (r.Percent(10)) {
    for (int n = 1; n <= count; ++n) wipe(n);
  } else if (r.Percent(40)) {
    for (int n = from; n <= to; ++n)
      if (r.Percent(50)) wipe(n);
  }
  return recipe;
}

// Where the run returns records to their headers without the passes, the
// passes, run in full on the same bytes, come to the same
// (CheckReturnAgreement): on the sound bases of every class with records
// led to each other's headers or wiped, with and without /U, and with one
// more damage of any kind on every third.
TEST(RecordsToHeaders, WhereTheRunReturnsThemThePassesAgree) {
  const auto seeds = static_cast<uint64_t>(EnvNumber("BASVET_RETURN_SEEDS", kSanitized ? 30 : 300));
  int returned = 0;
  int cases = 0;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    for (const SoundClass& k : SoundClasses()) {
      SoundBase s = GenerateSoundBase(seed, k.layout, k.numbering, 2);
      Rng r(seed ^ 0x5A4B1Dull);
      std::string recipe = s.recipe + TakeRecordsFromTheirHeaders(s, r);
      if (seed % 3 == 0) recipe += DamageBase(s, kEveryDamage[r.Below(std::size(kEveryDamage))], r).recipe;
      const JamFiles& f = s.builder.files();
      const BaseFiles files{f.jhr, f.jdx, f.jdt};
      for (const bool undelete : {false, true}) {
        const ReturnAgreement a = CheckReturnAgreement(files, undelete);
        ++cases;
        returned += a.returned;
        for (const std::string& line : a.differs)
          ADD_FAILURE() << "seed " << seed << ", " << LayoutName(k.layout) << ", " << NumberingName(k.numbering)
                        << (undelete ? ", /U" : "") << ": " << line << "\n"
                        << recipe;
      }
    }
  }
  // Not every such base is one the run may return (a layout with bytes
  // between headers, a damage on top), but many are.
  EXPECT_GT(returned, cases / 10) << "the run returned records to their headers on few bases";
}

}  // namespace
}  // namespace basvet::testing
