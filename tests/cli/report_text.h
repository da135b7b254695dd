// The console texts of a run, built the way the tool must print them, for
// byte-for-byte comparisons in command-line tests. Every line ends CR LF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace basvet::testing {

inline constexpr const char* kCrLf = "\r\n";
inline constexpr const char* kBannerStart = "Basvet 0.4a";
inline constexpr const char* kCannotOpen = "Can't open JAM base files.\r\n";
inline constexpr const char* kWrongOption = "Wrong option.\r\n";

inline std::string Line(const std::string& text) { return text + kCrLf; }

// A number right-aligned in ten characters, as the summary shows it.
inline std::string Num10(int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%10d", static_cast<int>(n));
  return buf;
}

inline std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
  return buf;
}

// The /D line printed right after loading.
inline std::string SizeLine(uint32_t jdx_num, uint32_t jhr_size, uint32_t jdt_size) {
  return Line("JDXnum = " + std::to_string(jdx_num) + " JHRSize = " + Hex8(jhr_size) + " JDTSize = " + Hex8(jdt_size));
}

struct SummaryCounts {
  int32_t total = 0;
  int32_t corrupted = 0;
  int32_t chains = 0;
  int32_t invalid = 0;    // the " indices are invalid." line only when > 0
  bool undelete = false;  // /U: the " messages undeleted." line
  int32_t undeleted = 0;
};

// The summary with its framing empty lines: everything a complete run prints
// after its problem lines.
inline std::string Summary(const SummaryCounts& c) {
  std::string s = kCrLf;
  s += Line(Num10(c.total) + " messages total in base.");
  if (c.undelete) s += Line(Num10(c.undeleted) + " messages undeleted.");
  if (c.invalid > 0) s += Line(Num10(c.invalid) + " indices are invalid.");
  s += Line(Num10(c.corrupted) + " corrupted headers in " + std::to_string(c.chains) + " chains.");
  s += kCrLf;
  return s;
}

// Standard output without its first line, the banner. Returns false (and
// leaves `rest` empty) when the output does not start with a banner line
// ending CR LF.
inline bool AfterBanner(const std::string& out, std::string* rest) {
  rest->clear();
  const size_t end = out.find(kCrLf);
  if (out.rfind(kBannerStart, 0) != 0 || end == std::string::npos) return false;
  if (out.find('\n') != end + 1) return false;  // a bare LF inside the banner
  *rest = out.substr(end + 2);
  return true;
}

}  // namespace basvet::testing
