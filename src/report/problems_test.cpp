#include "report/problems.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mem_fs.h"

namespace basvet {
namespace {

// The DIAGNOSTICS section of the man page as text: font changes dropped,
// escaped dashes and quotes made plain.
std::string ManualDiagnostics() {
  std::ifstream in(std::string(SOURCE_DIR) + "/doc/basvet.1");
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page.compare(i, 2, "\\f") == 0 && i + 2 < page.size()) {
      i += 2;
      continue;
    }
    if (page.compare(i, 2, "\\-") == 0) {
      text += '-';
      ++i;
      continue;
    }
    if (page.compare(i, 4, "\\(dq") == 0) {
      text += '"';
      i += 3;
      continue;
    }
    text += page[i];
  }
  const size_t from = text.find("\n.SH DIAGNOSTICS\n");
  if (from == std::string::npos) return {};
  return text.substr(from, text.find("\n.SH ", from + 1) - from);
}

// Every line a problem can print is explained in the manual, as it is
// printed ("Msg N" standing for the number).
TEST(ProblemTableTest, TheManualExplainsEveryProblemLine) {
  const std::string manual = ManualDiagnostics();
  ASSERT_FALSE(manual.empty()) << "no DIAGNOSTICS section in doc/basvet.1";
  for (const ProblemInfo& info : ProblemTable()) {
    const std::string line = (info.numbered ? "Msg N" : "") + std::string(info.text);
    EXPECT_NE(manual.find(".B \"" + line + "\"\n"), std::string::npos) << "not in the manual: " << line;
  }
}

// The PREEN section of the manual, by kind: whether it says --preen mends
// it. Each entry is a ".TP" with one or more ".B kind" lines (".TQ" between
// them) and a text that says "Mended by --preen." or "Left for /F by hand."
std::map<std::string, bool> ManualPreenKinds() {
  std::ifstream in(std::string(SOURCE_DIR) + "/doc/basvet.1");
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string page;  // with escaped dashes made plain
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '-') continue;
    page += raw[i];
  }
  const size_t from = page.find("\n.SH PREEN\n");
  if (from == std::string::npos) return {};
  std::istringstream section(page.substr(from + 1, page.find("\n.SH ", from + 1) - from));
  std::map<std::string, bool> kinds;
  std::vector<std::string> names;
  std::string text, line;
  const auto close = [&] {
    for (const std::string& n : names) kinds[n] = text.find("Mended by --preen.") != std::string::npos;
    names.clear();
    text.clear();
  };
  bool after_tag = false;
  while (std::getline(section, line)) {
    if (line == ".TP") {
      close();
      after_tag = true;
    } else if (line == ".TQ") {
      after_tag = true;
    } else if (after_tag && line.rfind(".B ", 0) == 0) {
      names.push_back(line.substr(3));
      after_tag = false;
    } else if (!names.empty()) {
      text += line + " ";
    }
  }
  close();
  return kinds;
}

// The manual's list of what --preen mends is the table's.
TEST(ProblemTableTest, TheManualSaysWhichKindsPreenMends) {
  const std::map<std::string, bool> manual = ManualPreenKinds();
  ASSERT_FALSE(manual.empty()) << "no PREEN section in doc/basvet.1";
  std::map<std::string, bool> table;
  for (const ProblemInfo& info : ProblemTable()) table[std::string(info.name)] = info.preen_mends;
  EXPECT_EQ(manual, table);
}

// The manual carries the version the banner shows.
TEST(ProblemTableTest, TheManualCarriesTheVersion) {
  std::ifstream in(std::string(SOURCE_DIR) + "/doc/basvet.1");
  std::string first;
  std::getline(in, first);
  EXPECT_NE(first.find("\"basvet " BASVET_VERSION "\""), std::string::npos) << first;
}

// Names and texts are unique, so that a count or a line says which kind.
TEST(ProblemTableTest, KindsHaveTheirOwnNamesAndTexts) {
  std::set<std::string_view> names, texts;
  for (const ProblemInfo& info : ProblemTable()) {
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_TRUE(texts.insert(info.text).second) << info.text;
    if (info.numbered) {
      EXPECT_EQ(info.text.rfind(": ", 0), 0u) << info.text;
    }
  }
}

// A line only --verbose shows is counted all the same, and printed only
// with --verbose.
TEST(ProblemTableTest, VerboseOnlyLinesAreCountedButShownOnlyWithVerbose) {
  testing::MemStream stream;
  IoLatch latch;
  Console out(stream, latch, 0);
  ProblemCounts counts;
  ReportProblem(out, counts, Problem::kCrcFilled, 7);
  EXPECT_EQ(stream.text, "");
  out.set_verbose(true);
  ReportProblem(out, counts, Problem::kCrcFilled, 7);
  ReportProblem(out, counts, Problem::kRevision, 8);
  EXPECT_EQ(stream.text, "Msg 7: receiver CRC filled in\r\nMsg 8: revision minor error\r\n");
  EXPECT_EQ(counts[Problem::kCrcFilled], 2);
  EXPECT_EQ(counts.Total(), 3);
}

}  // namespace
}  // namespace basvet
