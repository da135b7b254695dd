// Transcript scenarios: every case in tests/scenarios/cases is a recipe for
// a damaged base and two transcripts of the built tool repairing it.
//
//   NAME.recipe    the base (jambuild's recipe language), its damage, and an
//                  expect line naming the .jhr and .jdx the repair must leave
//   NAME.expect.1  the first run, `basvet base /F` plus the switches of a
//                  `# switches: /U /D` comment line: its standard output, each
//                  line of its standard error as `stderr: LINE`, and as the
//                  last line `exit status N`
//   NAME.expect.2  the same for a second `basvet base /F` on what the first
//                  run left
//
// For each case the test builds the damaged and the expected base with
// jambuild, runs the tool twice in a scratch directory on the relative base
// name `base` (so that no path of this machine shows in a transcript), and
// checks that
//   - both transcripts are as stored; the tool's lines must end with CR LF
//     (a bare LF fails), the stored files hold them with LF only;
//   - after the first run the .jhr and .jdx are the expected base's (a base
//     built without a .jdx must still have none);
//   - the .jdt never changes;
//   - the second run changes no byte of any file.
//
// To write the transcripts from the tool as it is now (for a new case, or
// after a change of behaviour that was meant), run tests/scenarios/update.sh
// [NAME], or this test with BASVET_UPDATE_TRANSCRIPTS=1, and review the diff:
// a transcript records what the tool does, not what it should do.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_tool.h"

namespace basvet::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kCases = fs::path(SOURCE_DIR) / "tests/scenarios/cases";

// The names of the cases (NAME of NAME.recipe), sorted.
std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kCases, ec))
    if (entry.path().extension() == ".recipe") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Updating() {
  const char* v = std::getenv("BASVET_UPDATE_TRANSCRIPTS");
  return v != nullptr && std::string(v) == "1";
}

// The switches of the first run after /F: the words after "# switches:" on
// a line of the recipe.
std::vector<std::string> SwitchesOf(const std::string& recipe) {
  static const std::string kMark = "# switches:";
  std::istringstream lines(recipe);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kMark, 0) != 0) continue;
    std::istringstream words(line.substr(kMark.size()));
    std::vector<std::string> switches;
    for (std::string w; words >> w;) switches.push_back(w);
    return switches;
  }
  return {};
}

std::optional<std::string> Contents(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return ReadFile(path.string());
}

// The lines of a stream of the tool, which must each end with CR LF, with
// the CRs taken out. `what` names the stream in a failure.
std::string LfLines(const std::string& out, const std::string& what) {
  std::string lines;
  int line_no = 1;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n') {
      if (i == 0 || out[i - 1] != '\r') ADD_FAILURE() << what << " line " << line_no << " ends with a bare LF";
      ++line_no;
    }
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    lines += out[i];
  }
  if (!out.empty() && out.back() != '\n') ADD_FAILURE() << what << " does not end with a line end";
  return lines;
}

std::string TranscriptOf(const RunResult& r) {
  std::string t = LfLines(r.out, "standard output");
  std::istringstream err(LfLines(r.err, "standard error"));
  for (std::string line; std::getline(err, line);) t += "stderr: " + line + "\n";
  t += "exit status " + std::to_string(r.status) + "\n";
  return t;
}

// A build for another system, run through a launcher, words the reasons of
// its errors its own way: there a standard error line is compared up to the
// file it names.
std::string Comparable(const std::string& transcript) {
  if (!UnderLauncher()) return transcript;
  static const std::string kErr = "stderr: ";
  std::istringstream lines(transcript);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kErr, 0) == 0) {
      const size_t reason = line.find(": ", kErr.size());
      if (reason != std::string::npos) line.resize(reason);
    }
    out += line + "\n";
  }
  return out;
}

// The transcript `got` must be the stored NAME.expect.K, or replaces it when
// updating.
void CompareTranscript(const std::string& name, int k, const std::string& got) {
  const fs::path path = kCases / (name + ".expect." + std::to_string(k));
  if (Updating()) {
    WriteFile(path.string(), got);
    return;
  }
  const std::optional<std::string> want = Contents(path);
  ASSERT_TRUE(want) << "no " << path.filename() << "; write it with tests/scenarios/update.sh " << name;
  EXPECT_EQ(Comparable(got), Comparable(*want)) << "run " << k << " differs from " << path.filename();
}

struct Files {
  std::optional<std::string> jhr, jdx, jdt;
};

Files Read(const fs::path& base) {
  return {Contents(base.string() + ".jhr"), Contents(base.string() + ".jdx"), Contents(base.string() + ".jdt")};
}

// Where two versions of a file differ, in words; empty when they are equal.
std::string Difference(const std::optional<std::string>& got, const std::optional<std::string>& want) {
  if (got == want) return "";
  if (!got) return "the file is missing";
  if (!want) return "the file should not be there";
  const size_t n = std::min(got->size(), want->size());
  const size_t at = static_cast<size_t>(
      std::mismatch(got->begin(), got->begin() + static_cast<std::ptrdiff_t>(n), want->begin()).first - got->begin());
  return "first difference at byte " + std::to_string(at) + " (" + std::to_string(got->size()) + " bytes, want " +
         std::to_string(want->size()) + ")";
}

void ExpectSame(const std::optional<std::string>& got, const std::optional<std::string>& want,
                const std::string& what) {
  const std::string d = Difference(got, want);
  EXPECT_TRUE(d.empty()) << what << ": " << d;
}

void Build(const fs::path& recipe, const fs::path& out, bool expected) {
  std::vector<std::string> args{recipe.string(), out.string()};
  if (expected) args.insert(args.begin(), "--expected");
  const RunResult r = RunProgram(JAMBUILD_EXE, args);
  ASSERT_EQ(r.status, 0) << "jambuild " << (expected ? "--expected " : "") << recipe << ": " << r.err;
}

class Transcript : public ::testing::TestWithParam<std::string> {};

TEST_P(Transcript, TwoRunsWithF) {
  const std::string name = GetParam();
  const fs::path recipe = kCases / (name + ".recipe");
  TempDir dir;
  const fs::path base = fs::path(dir.path()) / "base";
  fs::create_directory(fs::path(dir.path()) / "expected");
  ASSERT_NO_FATAL_FAILURE(Build(recipe, base, false));
  ASSERT_NO_FATAL_FAILURE(Build(recipe, fs::path(dir.path()) / "expected" / "base", true));
  const Files damaged = Read(base);
  const Files expected = Read(fs::path(dir.path()) / "expected" / "base");
  const RunOptions in_dir = RunOptions().Cwd(dir.path());

  std::vector<std::string> first{"base", "/F"};
  for (const std::string& s : SwitchesOf(ReadFile(recipe.string()))) first.push_back(s);
  CompareTranscript(name, 1, TranscriptOf(RunBasvet(first, in_dir)));
  const Files repaired = Read(base);
  ExpectSame(repaired.jdt, damaged.jdt, "the first run changed the .jdt");
  ExpectSame(repaired.jhr, expected.jhr, "the .jhr after the first run is not the expected base's");
  ExpectSame(repaired.jdx, expected.jdx, "the .jdx after the first run is not the expected base's");

  CompareTranscript(name, 2, TranscriptOf(RunBasvet({"base", "/F"}, in_dir)));
  const Files again = Read(base);
  ExpectSame(again.jhr, repaired.jhr, "the second run changed the .jhr");
  ExpectSame(again.jdx, repaired.jdx, "the second run changed the .jdx");
  ExpectSame(again.jdt, damaged.jdt, "the second run changed the .jdt");
}

// Test names may hold letters, digits and underscores only.
std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string s = info.param;
  std::replace_if(
      s.begin(), s.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, Transcript, ::testing::ValuesIn(CaseNames()), TestName);

}  // namespace
}  // namespace basvet::testing
