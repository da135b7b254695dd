#include "invariants.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "base/manifest.h"
#include "driver/run.h"
#include "layout_judge.h"

namespace basvet::testing {
namespace {

const char* const kJhr = "t.jhr";
const char* const kJdx = "t.jdx";
const char* const kJdt = "t.jdt";
const char* const kJhrBak = "t.jhr.bak";
const char* const kJdxBak = "t.jdx.bak";
const char* const kManifest = "t.manifest.bak";

// The rules' own copy of the JAM offsets, as the judge and the builder
// have theirs: nothing here is taken from the tool.
constexpr uint64_t kInfoSize = 1024;
constexpr uint64_t kInfoBaseMsgNum = 20;
constexpr uint64_t kFixedSize = 76;
constexpr uint64_t kOffRevision = 4;
constexpr uint64_t kOffMsgNum = 48;
constexpr uint64_t kOffAttribute = 52;
constexpr uint64_t kRecordSize = 8;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kDeletedBit = 0x80000000u;
constexpr uint64_t kPage = 4096;  // the unit a manifest lists changed bytes in

// The interpreted fields of a header's fixed part: Signature and Revision,
// SubfieldLen, MsgNum and Attribute, TxtOffset and TxtLen.
constexpr struct {
  uint32_t from, to;  // [from, to)
} kInterpreted[] = {{0, 6}, {8, 12}, {48, 56}, {60, 68}};

std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

uint16_t U16(const Bytes& b, uint64_t o) { return static_cast<uint16_t>(b[o] | (b[o + 1] << 8)); }
uint32_t U32(const Bytes& b, uint64_t o) {
  return uint32_t{b[o]} | (uint32_t{b[o + 1]} << 8) | (uint32_t{b[o + 2]} << 16) | (uint32_t{b[o + 3]} << 24);
}

bool SignatureAt(const Bytes& b, uint64_t o) {
  return o + 4 <= b.size() && b[o] == 'J' && b[o + 1] == 'A' && b[o + 2] == 'M' && b[o + 3] == 0;
}
bool WindowAt(const Bytes& b, uint64_t o) { return o + kFixedSize <= b.size() && SignatureAt(b, o); }

bool RecordWiped(const Bytes& jdx, uint32_t n) {
  const uint64_t at = uint64_t{n - 1} * kRecordSize;
  return U32(jdx, at) == kNone && U32(jdx, at + 4) == kNone;
}

// The re-deletion exception: without /U a message whose header was marked
// deleted before the run may lose its index record.
bool MayBeRedeleted(const JudgedMessage& m, const Switches& sw) { return !sw.undelete && m.header.deleted(); }

Judgement JudgeFiles(const BaseFiles& f, bool undelete) { return JudgeBase(f.jhr, f.jdx, f.jdt, undelete); }

class Report {
 public:
  void Add(std::string line) {
    // A damaged base can break one rule at many places; a few lines tell.
    if (lines_.size() < kMax) lines_.push_back(std::move(line));
  }
  std::vector<std::string> Take() { return std::move(lines_); }

 private:
  static constexpr size_t kMax = 20;
  std::vector<std::string> lines_;
};

void CheckOutcome(const InMemoryRun& run, Report& r) {
  if (run.status != 0) r.Add("the run ended with status " + std::to_string(run.status));
  if (!run.err.empty()) r.Add("the run wrote to standard error: " + run.err);
}

void CheckFiles(const BaseFiles& before, const InMemoryRun& run, const Switches& sw, Report& r) {
  const BaseFiles& after = run.after;
  if (after.jdt != before.jdt) r.Add("the .jdt changed");
  std::set<std::string> allowed = {kJhr, kJdx, kJdt};
  if (sw.fix) allowed.insert({kJhrBak, kJdxBak, kManifest});
  for (const std::string& name : run.names)
    if (allowed.count(name) == 0) r.Add("the run left a new file " + name);
  if (!sw.fix) {
    if (after.jhr != before.jhr) r.Add("the .jhr changed without /F");
    if (after.jdx != before.jdx || after.jdx_missing != before.jdx_missing) r.Add("the .jdx changed without /F");
    return;
  }
  // A missing index is created by /F, its backup an empty file.
  if (after.jdx_missing) r.Add("the .jdx is missing after /F");
  if (run.has_jhr_bak && run.jhr_bak != before.jhr) r.Add("t.jhr.bak differs from the .jhr before the run");
  if (run.has_jdx_bak && run.jdx_bak != before.jdx) r.Add("t.jdx.bak differs from the .jdx before the run");
  if (after.jhr.size() != before.jhr.size())
    r.Add("the .jhr size changed from " + std::to_string(before.jhr.size()) + " to " +
          std::to_string(after.jhr.size()));
  // Whole records; at most two more for every header the .jhr can hold.
  const size_t whole = before.jdx.size() / kRecordSize * kRecordSize;
  const size_t most = whole + 2 * (before.jhr.size() / kFixedSize) * kRecordSize;
  if (after.jdx.size() > most || after.jdx.size() % kRecordSize != 0)
    r.Add("the .jdx size is " + std::to_string(after.jdx.size()) + ", not " + std::to_string(whole) +
          " or a few whole records more or fewer");
}

// The standard CRC-32 (reflected, polynomial 0xEDB88320) of bytes [from,
// to) of `b`, bit by bit: slow, and plainly not the tool's.
uint32_t Crc32Of(const Bytes& b, uint64_t from, uint64_t to) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t i = from; i < to; ++i) {
    crc ^= b[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Rule 2, the manifest's entry for one file that held `before` and holds
// `after`.
void CheckManifestEntry(const std::string& name, const Bytes& before, const Bytes& after, const ManifestFile& entry,
                        Report& r) {
  if (entry.before_size != before.size() || entry.before_crc != Crc32Of(before, 0, before.size()))
    r.Add("the manifest's size or CRC of " + name + " before the run is wrong");
  if (entry.after_size != after.size() || entry.after_crc != Crc32Of(after, 0, after.size()))
    r.Add("the manifest's size or CRC of " + name + " after the run is wrong");
  std::vector<PageCrc> changed;
  for (uint64_t from = 0; from < after.size(); from += kPage) {
    const uint64_t to = std::min<uint64_t>(from + kPage, after.size());
    if (to > before.size() ||
        !std::equal(after.begin() + static_cast<std::ptrdiff_t>(from), after.begin() + static_cast<std::ptrdiff_t>(to),
                    before.begin() + static_cast<std::ptrdiff_t>(from)))
      changed.push_back({static_cast<uint32_t>(from / kPage), Crc32Of(after, from, to)});
  }
  if (changed != entry.pages) r.Add("the manifest does not list exactly the pages of " + name + " the run changed");
  // A file that grows from a length inside a page needs the CRC of that
  // page's new bytes below the old length.
  const bool needs_cut = after.size() > before.size() && before.size() % kPage != 0;
  if (needs_cut != entry.has_cut ||
      (needs_cut && entry.cut_crc != Crc32Of(after, before.size() / kPage * kPage, before.size())))
    r.Add("the manifest's cut CRC of " + name + " is wrong");
}

// Rule 2, the manifest.
void CheckManifest(const BaseFiles& before, const InMemoryRun& run, Report& r) {
  if (run.has_manifest != (run.has_jhr_bak || run.has_jdx_bak)) {
    r.Add(run.has_manifest ? "a manifest without backups" : "backups without a manifest");
    return;
  }
  if (!run.has_manifest) return;
  Manifest m;
  std::string why;
  if (!ParseManifest(run.manifest, &m, &why)) {
    r.Add("the manifest does not read back: " + why);
    return;
  }
  CheckManifestEntry(kJdx, before.jdx_missing ? Bytes() : before.jdx, run.after.jdx, m.jdx, r);
  CheckManifestEntry(kJhr, before.jhr, run.after.jhr, m.jhr, r);
}

// Rule 4: the bytes of the .jhr that the tool does not interpret.
void CheckUninterpreted(const BaseFiles& before, const BaseFiles& after, const Switches& sw, Report& r) {
  const Bytes& b = before.jhr;
  const Bytes& a = after.jhr;
  if (a.size() != b.size()) return;  // reported already
  const uint64_t size = b.size();
  const uint64_t info_end = std::min<uint64_t>(size, kInfoSize);
  // The block changes only when it lost its signature, and then it is
  // rebuilt with one. A sound block's BaseMsgNum (bytes 20 to 23) may be
  // set to the number the headers carry.
  const bool block_lost = size >= kInfoSize && !SignatureAt(b, 0);
  for (uint64_t i = 0; i < info_end && !block_lost; ++i)
    if (a[i] != b[i] && (i < kInfoBaseMsgNum || i >= kInfoBaseMsgNum + 4)) {
      r.Add("the header-info block changed at .jhr offset " + Hex(i));
      break;
    }
  if (block_lost && !SignatureAt(a, 0)) r.Add("the header-info block lost its signature and was not rebuilt");

  // A header is "touchable" when its 76-byte window starts with the
  // signature before or after the run.
  std::vector<uint32_t> windows;
  for (uint64_t o = kInfoSize; o + kFixedSize <= size; ++o)
    if (WindowAt(b, o) || WindowAt(a, o)) windows.push_back(static_cast<uint32_t>(o));
  std::vector<bool> writable(size, false);
  for (const uint32_t o : windows)
    for (const auto& f : kInterpreted)
      for (uint32_t i = f.from; i < f.to; ++i) writable[o + i] = true;
  for (uint64_t i = info_end; i < size; ++i)
    if (a[i] != b[i] && !writable[i]) {
      r.Add("uninterpreted .jhr byte at " + Hex(i) + " changed from " + Hex(b[i]) + " to " + Hex(a[i]));
      break;
    }

  // The field values, in windows that share no byte with another window.
  for (size_t k = 0; k < windows.size(); ++k) {
    const uint32_t o = windows[k];
    const bool alone =
        (k == 0 || windows[k - 1] + kFixedSize <= o) && (k + 1 == windows.size() || o + kFixedSize <= windows[k + 1]);
    if (!alone) continue;
    const uint32_t attr_b = U32(b, o + kOffAttribute), attr_a = U32(a, o + kOffAttribute);
    if (attr_a != attr_b) {
      const bool undeleted = sw.undelete && attr_a == (attr_b & ~kDeletedBit);
      if (!undeleted)
        r.Add("Attribute of the header at " + Hex(o) + " changed from " + Hex(attr_b) + " to " + Hex(attr_a));
    }
    const uint16_t rev_b = U16(b, o + kOffRevision), rev_a = U16(a, o + kOffRevision);
    if (rev_a != rev_b && rev_a != 1)
      r.Add("Revision of the header at " + Hex(o) + " changed from " + std::to_string(rev_b) + " to " +
            std::to_string(rev_a));
  }
}

std::string MessageName(const JudgedMessage& m) {
  return "message at index position " + std::to_string(m.position) + " (" + (m.sound ? "sound" : "candidate") +
         ", header at " + Hex(m.header.header.from) + ")";
}

// The first byte of a sound message's header that changed beyond the field
// mends, or -1. MsgNum is left to the caller, which sees all of them.
int64_t FirstHarmedByte(const Bytes& before, const Bytes& after, const ByteRange& header, const Switches& sw) {
  const uint64_t h = header.from;
  for (uint64_t i = h; i < header.to; ++i) {
    const uint64_t k = i - h;
    if (k >= kOffMsgNum && k < kOffMsgNum + 4) continue;
    if (k == kOffRevision) {
      const uint16_t rev = U16(after, i);
      if (rev != U16(before, i) && rev != 1) return static_cast<int64_t>(i);
      ++i;  // both bytes judged
      continue;
    }
    if (k == kOffAttribute) {
      const uint32_t attr_b = U32(before, i), attr_a = U32(after, i);
      if (attr_a != attr_b && !(sw.undelete && attr_a == (attr_b & ~kDeletedBit))) return static_cast<int64_t>(i);
      i += 3;
      continue;
    }
    if (before[i] != after[i]) return static_cast<int64_t>(i);
  }
  return -1;
}

// Rules 5 and 6: the sound messages and the candidates of `judged` (a
// judgement of `before`) against the files after the run.
void CheckNoHarm(const Judgement& judged, const BaseFiles& before, const BaseFiles& after, const Switches& sw,
                 Report& r) {
  std::map<uint32_t, std::vector<uint32_t>> numberings;  // B' -> the positions that carry it
  for (const JudgedMessage& m : judged.messages) {
    if (!m.candidate) continue;
    const std::string msg = MessageName(m);
    if (m.record.to > after.jdx.size()) {
      r.Add(msg + ": index record gone");
      continue;
    }
    if (RecordWiped(after.jdx, m.position)) {
      if (!MayBeRedeleted(m, sw)) r.Add(msg + ": index record wiped");
      continue;
    }
    if (!m.sound) continue;
    const uint32_t hdr_after = U32(after.jdx, m.record.from + 4);
    if (hdr_after != m.hdr_offset) {
      r.Add(msg + ": HdrOffset changed to " + Hex(hdr_after));
      continue;
    }
    const uint32_t crc_after = U32(after.jdx, m.record.from);
    if (crc_after != m.user_crc && crc_after != m.header.receiver_crc)
      r.Add(msg + ": UserCRC is " + Hex(crc_after) + ", neither " + Hex(m.user_crc) + " as before nor " +
            Hex(m.header.receiver_crc) + " of its receiver");
    if (after.jhr.size() < m.header.header.to) {
      r.Add(msg + ": header cut off");
      continue;
    }
    if (const int64_t d = FirstHarmedByte(before.jhr, after.jhr, m.header.header, sw); d >= 0) {
      const auto at = static_cast<uint64_t>(d);
      r.Add(msg + ": byte at " + Hex(at) + " (header byte " + std::to_string(at - m.header.header.from) +
            ") changed from " + Hex(before.jhr[at]) + " to " + Hex(after.jhr[at]));
    }
    // Modulo 2^32, as the judge numbers.
    const uint32_t number = U32(after.jhr, m.header.header.from + kOffMsgNum);
    numberings[number - m.position + 1u].push_back(m.position);
  }
  // Renumbered in place: one base number for every sound message kept.
  if (numberings.size() > 1) {
    std::string line = "the sound messages carry more than one numbering:";
    for (const auto& [base, positions] : numberings)
      line += " base " + std::to_string(base) + " at " + std::to_string(positions.size()) + " (first " +
              std::to_string(positions.front()) + ")";
    r.Add(line);
  }
}

// Rule 7, on the judge's reading of the repaired base.
void CheckSettled(const Judgement& after, Report& r) {
  for (const JudgedMessage& m : after.messages)
    if (m.hdr_offset != kNone && !m.candidate)
      r.Add("index record " + std::to_string(m.position) + " leads to " + Hex(m.hdr_offset) +
            ", where there is no usable header of its message: " + m.why);
}

// The sound messages' ranges of one kind, sorted; they share no byte, so
// their ends are sorted too.
struct SoundRanges {
  std::vector<std::pair<ByteRange, uint32_t>> ranges;  // range, position

  // A sound message other than `position` whose range overlaps `q`, or 0.
  uint32_t OverlapOther(const ByteRange& q, uint32_t position) const {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), q.from,
                               [](uint64_t at, const auto& r) { return at < r.first.to; });
    for (; it != ranges.end() && it->first.from < q.to; ++it)
      if (it->second != position && it->first.Overlaps(q)) return it->second;
    return 0;
  }
};

SoundRanges SortedRanges(const Judgement& j, bool text) {
  SoundRanges s;
  for (const JudgedMessage& m : j.messages) {
    if (!m.sound) continue;
    const ByteRange& range = text ? m.header.text : m.header.header;
    if (!range.empty()) s.ranges.push_back({range, m.position});
  }
  std::sort(s.ranges.begin(), s.ranges.end(), [](const auto& a, const auto& b) { return a.first.from < b.first.from; });
  return s;
}

// Rule 8: no usable header that a record leads to after the run holds the
// text or the header of another position's sound message.
void CheckNothingGivenAway(const Judgement& before, const Judgement& after, Report& r) {
  const SoundRanges texts = SortedRanges(before, true);
  const SoundRanges headers = SortedRanges(before, false);
  for (const JudgedMessage& m : after.messages) {
    if (!m.header.usable) continue;
    if (const uint32_t owner = texts.OverlapOther(m.header.text, m.position); owner != 0)
      r.Add("index record " + std::to_string(m.position) + " reads the text of sound message " + std::to_string(owner) +
            " (text " + std::to_string(m.header.text.from) + "+" + std::to_string(m.header.text.size()) + ")");
    if (const uint32_t owner = headers.OverlapOther(m.header.header, m.position); owner != 0)
      r.Add("index record " + std::to_string(m.position) + " leads to a header at " + Hex(m.header.header.from) +
            " over the header of sound message " + std::to_string(owner));
  }
}

}  // namespace

std::vector<std::string> CommandLine(const std::string& name, const Switches& sw) {
  std::vector<std::string> args = {name};
  if (sw.fix) args.push_back("/F");
  if (sw.undelete) args.push_back("/U");
  if (sw.debug) args.push_back("/D");
  if (sw.status) args.push_back("--status");
  return args;
}

InMemoryRun RunInMemory(const BaseFiles& before, const Switches& sw) {
  MemFileSystem fs;
  fs.Put(kJhr, before.jhr);
  if (!before.jdx_missing) fs.Put(kJdx, before.jdx);
  fs.Put(kJdt, before.jdt);
  MemStream out, err;
  InMemoryRun run;
  run.status = Run(CommandLine("t", sw), RunEnv{fs, out, err});
  run.out = std::move(out.text);
  run.err = std::move(err.text);
  run.names = fs.Names();
  if (fs.Exists(kJhr)) run.after.jhr = fs.Data(kJhr);
  if (fs.Exists(kJdx)) run.after.jdx = fs.Data(kJdx);
  run.after.jdx_missing = !fs.Exists(kJdx);
  if (fs.Exists(kJdt)) run.after.jdt = fs.Data(kJdt);
  if ((run.has_jhr_bak = fs.Exists(kJhrBak))) run.jhr_bak = fs.Data(kJhrBak);
  if ((run.has_jdx_bak = fs.Exists(kJdxBak))) run.jdx_bak = fs.Data(kJdxBak);
  if ((run.has_manifest = fs.Exists(kManifest)))
    run.manifest.assign(fs.Data(kManifest).begin(), fs.Data(kManifest).end());
  return run;
}

std::vector<std::string> CheckRun(const BaseFiles& before, const InMemoryRun& run, const Switches& sw) {
  Report r;
  CheckOutcome(run, r);
  CheckFiles(before, run, sw, r);
  if (sw.fix) {
    CheckManifest(before, run, r);
    CheckUninterpreted(before, run.after, sw, r);
    const Judgement judged_before = JudgeFiles(before, sw.undelete);
    const Judgement judged_after = JudgeFiles(run.after, sw.undelete);
    CheckNoHarm(judged_before, before, run.after, sw, r);
    CheckSettled(judged_after, r);
    CheckNothingGivenAway(judged_before, judged_after, r);
  }
  return r.Take();
}

std::vector<std::string> CheckStatusAgainstFix(const BaseFiles& before, const InMemoryRun& fixed, const Switches& sw) {
  Switches look = sw;
  look.fix = false;
  look.status = true;
  const InMemoryRun check = RunInMemory(before, look);
  Report r;
  if (check.status != 0 && check.status != 4)
    r.Add("a check with --status ended with status " + std::to_string(check.status));
  const bool wrote = fixed.has_jdx_bak || fixed.has_jhr_bak;
  if (wrote && check.status == 0) r.Add("/F wrote, but a check with --status found nothing to repair");
  if (check.status == 0 && (fixed.after.jhr != before.jhr || fixed.after.jdx != before.jdx))
    r.Add("a check with --status found nothing to repair, but /F changed the files");
  return r.Take();
}

std::vector<std::string> CheckIdempotent(const BaseFiles& first, const InMemoryRun& second, const Switches& sw) {
  Report r;
  const BaseFiles& after = second.after;
  for (const JudgedMessage& m : JudgeFiles(first, sw.undelete).messages) {
    if (!m.sound) continue;
    const std::string msg = MessageName(m);
    if (m.record.to > after.jdx.size()) {
      r.Add(msg + ": index record gone");
      continue;
    }
    if (RecordWiped(after.jdx, m.position) && MayBeRedeleted(m, sw)) continue;
    if (!std::equal(first.jdx.begin() + static_cast<std::ptrdiff_t>(m.record.from),
                    first.jdx.begin() + static_cast<std::ptrdiff_t>(m.record.to),
                    after.jdx.begin() + static_cast<std::ptrdiff_t>(m.record.from)))
      r.Add(msg + ": index record changed");
    if (after.jhr.size() < m.header.header.to) {
      r.Add(msg + ": header cut off");
      continue;
    }
    for (uint64_t i = m.header.header.from; i < m.header.header.to; ++i)
      if (first.jhr[i] != after.jhr[i]) {
        r.Add(msg + ": byte at " + Hex(i) + " (header byte " + std::to_string(i - m.header.header.from) +
              ") changed from " + Hex(first.jhr[i]) + " to " + Hex(after.jhr[i]));
        break;
      }
  }
  return r.Take();
}

}  // namespace basvet::testing
