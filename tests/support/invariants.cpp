#include "invariants.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/base.h"
#include "base/crc.h"
#include "base/manifest.h"
#include "check/header.h"
#include "check/message.h"
#include "driver/run.h"
#include "recover/header_info.h"
#include "report/console.h"

namespace basvet::testing {
namespace {

const char* const kJhr = "t.jhr";
const char* const kJdx = "t.jdx";
const char* const kJdt = "t.jdt";
const char* const kJhrBak = "t.jhr.bak";
const char* const kJdxBak = "t.jdx.bak";
const char* const kManifest = "t.manifest.bak";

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

bool HasSignatureAt(const Bytes& b, uint64_t o) { return o + kHeaderSize <= b.size() && IsSignature(b.data() + o); }

uint32_t U32(const Bytes& b, uint64_t o) { return GetU32(b.data() + o); }

bool RecordWiped(const Bytes& jdx, uint32_t n) {
  const uint64_t at = uint64_t{n - 1} * kJdxRecordSize;
  return U32(jdx, at) == kNoCRC && U32(jdx, at + 4) == kNoHeader;
}

// Whether the header at `hdr` in `jhr` is marked deleted.
bool MarkedDeleted(const Bytes& jhr, uint32_t hdr) {
  return uint64_t{hdr} + kHeaderSize <= jhr.size() && (U32(jhr, uint64_t{hdr} + kHdrAttribute) & kAttrDeleted) != 0;
}

// The re-deletion exception: without /U a message whose header (as the run
// left it) is marked deleted may lose its index record.
bool MayBeRedeleted(const Bytes& jhr_after, uint32_t hdr, const Switches& sw) {
  return !sw.undelete && MarkedDeleted(jhr_after, hdr);
}

// The first differing offset of two equally long byte ranges, or -1.
int64_t FirstDifference(const Bytes& a, const Bytes& b, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to; ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i);
  return -1;
}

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
  // The index keeps its whole records; it may grow by records for headers
  // found past its end, at most two for every header the .jhr can hold.
  const size_t whole = before.jdx.size() / kJdxRecordSize * kJdxRecordSize;
  const size_t most = whole + 2 * (before.jhr.size() / kHeaderSize) * kJdxRecordSize;
  if (after.jdx.size() < whole || after.jdx.size() > most || after.jdx.size() % kJdxRecordSize != 0)
    r.Add("the .jdx size is " + std::to_string(after.jdx.size()) + ", not " + std::to_string(whole) +
          " or a little more in whole records");
}

uint32_t Crc32Of(const CrcTable& table, const Bytes& b, uint64_t from, uint64_t to) {
  return Crc32Update(table, 0, b.data() + from, static_cast<size_t>(to - from));
}

// Rule 2, the manifest's entry for one file that held `before` and holds
// `after`.
void CheckManifestEntry(const std::string& name, const Bytes& before, const Bytes& after, const ManifestFile& entry,
                        Report& r) {
  const CrcTable table = MakeCRCTable();
  if (entry.before_size != before.size() || entry.before_crc != Crc32Of(table, before, 0, before.size()))
    r.Add("the manifest's size or CRC of " + name + " before the run is wrong");
  if (entry.after_size != after.size() || entry.after_crc != Crc32Of(table, after, 0, after.size()))
    r.Add("the manifest's size or CRC of " + name + " after the run is wrong");
  std::vector<PageCrc> changed;
  constexpr uint64_t kPage = PageMap::kPageSize;
  for (uint64_t from = 0; from < after.size(); from += kPage) {
    const uint64_t to = std::min<uint64_t>(from + kPage, after.size());
    if (to > before.size() ||
        !std::equal(after.begin() + static_cast<std::ptrdiff_t>(from), after.begin() + static_cast<std::ptrdiff_t>(to),
                    before.begin() + static_cast<std::ptrdiff_t>(from)))
      changed.push_back({static_cast<uint32_t>(from / kPage), Crc32Of(table, after, from, to)});
  }
  if (changed != entry.pages) r.Add("the manifest does not list exactly the pages of " + name + " the run changed");
  if (entry.NeedsCut() &&
      (!entry.has_cut || entry.cut_crc != Crc32Of(table, after, before.size() / kPage * kPage, before.size())))
    r.Add("the manifest's cut CRC of " + name + " is wrong");
}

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
  const uint64_t info_end = std::min<uint64_t>(size, kHeaderInfoSize);
  // The block changes only when it lost its signature, and then it is
  // rebuilt with one.
  // A sound block's BaseMsgNum (bytes 20 to 23) may be set to the number
  // the headers carry.
  const bool block_lost = size >= kHeaderInfoSize && !IsSignature(b.data());
  for (uint64_t i = 0; i < info_end && !block_lost; ++i)
    if (a[i] != b[i] && (i < kHeaderInfoBaseMsgNum || i >= kHeaderInfoBaseMsgNum + 4)) {
      r.Add("the header-info block changed at .jhr offset " + Hex(i));
      break;
    }
  if (block_lost && !IsSignature(a.data())) r.Add("the header-info block lost its signature and was not rebuilt");

  std::vector<uint32_t> windows;
  for (uint64_t o = kHeaderInfoSize; o + kHeaderSize <= size; ++o)
    if (HasSignatureAt(b, o) || HasSignatureAt(a, o)) windows.push_back(static_cast<uint32_t>(o));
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
        (k == 0 || windows[k - 1] + kHeaderSize <= o) && (k + 1 == windows.size() || o + kHeaderSize <= windows[k + 1]);
    if (!alone) continue;
    const uint32_t attr_b = U32(b, o + kHdrAttribute), attr_a = U32(a, o + kHdrAttribute);
    if (attr_a != attr_b) {
      const bool undeleted = sw.undelete && attr_a == (attr_b & ~kAttrDeleted);
      if (!undeleted)
        r.Add("Attribute of the header at " + Hex(o) + " changed from " + Hex(attr_b) + " to " + Hex(attr_a));
    }
    const uint16_t rev_b = GetU16(b.data() + o + kHdrRevision), rev_a = GetU16(a.data() + o + kHdrRevision);
    if (rev_a != rev_b && rev_a != 1)
      r.Add("Revision of the header at " + Hex(o) + " changed from " + std::to_string(rev_b) + " to " +
            std::to_string(rev_a));
  }
}

// Whether message n's TxtLen in `after` is its TxtLen in `ref` cut back so
// that its text ends where the text of message n + 1 (by its record, in
// `ref`) begins.
// Where record n + 1 leads: by the index before the run, or, for a record
// the run added past its end, by the index after it; false when neither has
// it.
bool NextRecordHeader(const Classified& c, const Bytes& jdx_after, uint32_t n, uint32_t* next) {
  if (n < c.entries.size()) {
    *next = c.entries[n].hdr;
    return true;
  }
  const uint64_t at = uint64_t{n} * kJdxRecordSize;
  if (at + kJdxRecordSize > jdx_after.size()) return false;
  *next = U32(jdx_after, at + kJdxHdrOffset);
  return true;
}

// Whether `ref` holds a header numbered `number` whose text begins at `txt`.
bool HeaderWithTextAt(const Bytes& ref, uint32_t number, uint64_t txt) {
  for (uint64_t o = kHeaderInfoSize; o + kHeaderSize <= ref.size(); ++o)
    if (IsSignature(ref.data() + o) && U32(ref, o + kHdrMsgNum) == number && U32(ref, o + kHdrTxtOffset) == txt)
      return true;
  return false;
}

bool TextCutToNext(const Classified& c, const Bytes& ref, const BaseFiles& after, uint32_t n) {
  uint32_t next = 0;
  if (!NextRecordHeader(c, after.jdx, n, &next)) return false;
  const uint32_t h = c.entries[n - 1].hdr;
  const uint32_t t = U32(ref, uint64_t{h} + kHdrTxtOffset);
  const uint32_t len_before = U32(ref, uint64_t{h} + kHdrTxtLen);
  const uint32_t len_after = U32(after.jhr, uint64_t{h} + kHdrTxtLen);
  if (len_after >= len_before) return false;
  // A record the run added for a deleted message and then wiped again no
  // longer says where that header is: it is the one carrying the next number.
  if (next == kNoHeader && n >= c.entries.size())
    return HeaderWithTextAt(ref, U32(ref, uint64_t{h} + kHdrMsgNum) + 1, uint64_t{t} + len_after);
  if (uint64_t{next} + kHeaderSize > ref.size() || !IsSignature(ref.data() + next)) return false;
  const uint32_t next_t = U32(ref, uint64_t{next} + kHdrTxtOffset);
  return uint64_t{t} + len_after == next_t;
}

// Whether message n's SubfieldLen in `after` is its SubfieldLen in `ref`
// grown so that its area ends where the header of message n + 1 (by its
// record, in `ref`) begins.
bool AreaExtendedToNext(const Classified& c, const Bytes& ref, const BaseFiles& after, uint32_t n) {
  uint32_t next = 0;
  if (!NextRecordHeader(c, after.jdx, n, &next)) return false;
  const uint32_t h = c.entries[n - 1].hdr;
  const int32_t before = static_cast<int32_t>(U32(ref, uint64_t{h} + kHdrSubfieldLen));
  const int32_t grown = static_cast<int32_t>(U32(after.jhr, uint64_t{h} + kHdrSubfieldLen));
  return grown > before && int64_t{h} + kHeaderSize + grown == next;
}

// Rules 5 and 6 against the reference bytes in `c` (for the idempotence rule
// the unmended files themselves).
void CheckSoundMessages(const Classified& c, const BaseFiles& after, const Switches& sw, Report& r) {
  if (!c.loaded) return;
  const Bytes& jhr_ref = c.jhr;  // the copy, mended as the first pass mends it
  for (uint32_t n = 1; n <= c.entries.size(); ++n) {
    if (!c.IsUsable(n)) continue;
    const Classified::Entry& e = c.entries[n - 1];
    const std::string msg = "message at index position " + std::to_string(n);
    const uint64_t rec = uint64_t{n - 1} * kJdxRecordSize;
    if (rec + kJdxRecordSize > after.jdx.size()) {
      r.Add(msg + ": index record gone");
      continue;
    }
    if (RecordWiped(after.jdx, n)) {
      if (!MayBeRedeleted(after.jhr, e.hdr, sw))
        r.Add(msg + std::string(c.IsClean(n) ? " (clean" : " (usable") + ", header at " + Hex(e.hdr) +
              "): index record wiped");
      continue;
    }
    if (!c.IsClean(n)) continue;
    const uint32_t hdr_after = U32(after.jdx, rec + kJdxHdrOffset);
    if (hdr_after != e.hdr) {
      r.Add(msg + " (clean): HdrOffset changed from " + Hex(e.hdr) + " to " + Hex(hdr_after));
      continue;
    }
    // An area mended up to the next header may hold the receiver again.
    const bool area_extended = after.jhr.size() >= e.area_end && AreaExtendedToNext(c, jhr_ref, after, n);
    const uint32_t crc_ref = U32(c.jdx, rec);
    if (U32(after.jdx, rec) != crc_ref && !area_extended)
      r.Add(msg + " (clean): UserCRC is " + Hex(U32(after.jdx, rec)) + ", not " + Hex(crc_ref));
    if (after.jhr.size() < e.area_end) {
      r.Add(msg + " (clean): header area cut off");
      continue;
    }
    // A text that ran into the next message's text may be cut back to
    // where that one begins, and an area that stopped short of the next
    // header extended to it: compare with the mended length in place.
    Bytes want(jhr_ref.begin() + e.hdr, jhr_ref.begin() + e.area_end);
    if (TextCutToNext(c, jhr_ref, after, n))
      std::copy_n(after.jhr.begin() + e.hdr + kHdrTxtLen, 4, want.begin() + kHdrTxtLen);
    if (area_extended) std::copy_n(after.jhr.begin() + e.hdr + kHdrSubfieldLen, 4, want.begin() + kHdrSubfieldLen);
    const Bytes got(after.jhr.begin() + e.hdr, after.jhr.begin() + e.area_end);
    if (const int64_t d = FirstDifference(want, got, 0, want.size()); d >= 0) {
      const auto at = static_cast<size_t>(d);
      r.Add(msg + " (clean, header at " + Hex(e.hdr) + "): byte at " + Hex(e.hdr + at) + " (header byte " +
            std::to_string(at) + ") changed from " + Hex(want[at]) + " to " + Hex(got[at]));
    }
  }
}

// Rule 7: after /F every index record leads to a usable header that carries
// its number, or to no header at all.
void CheckSettled(const BaseFiles& after, Report& r) {
  const Classified c = Classify(after);
  if (!c.loaded) return;
  for (uint32_t n = 1; n <= c.entries.size(); ++n)
    if (c.entries[n - 1].hdr != kNoHeader && !c.IsUsable(n))
      r.Add("index record " + std::to_string(n) + " leads to " + Hex(c.entries[n - 1].hdr) +
            ", where there is no usable header of its message");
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

bool Classified::IsClean(uint32_t n) const { return basvet::IsClean(static_cast<TError>(entries[n - 1].result)); }
bool Classified::IsUsable(uint32_t n) const { return basvet::IsUsable(static_cast<TError>(entries[n - 1].result)); }

Classified Classify(const BaseFiles& files) {
  MemFileSystem fs;
  fs.Put(kJhr, files.jhr);
  if (!files.jdx_missing) fs.Put(kJdx, files.jdx);
  fs.Put(kJdt, files.jdt);
  MemStream out;
  IoLatch latch;
  Console console(out, latch);
  const CrcTable crc = MakeCRCTable();
  Base base;
  std::string why;
  Classified c;
  if (!LoadBase(fs, latch, "t", false, &base, &why)) return c;
  Checker chk(base, console, crc);
  DecideBaseNumber(chk, SurveyIndex(chk.base));  // the numbering the tool's passes use
  c.entries.resize(base.jdx_num);
  for (uint32_t n = 1; n <= base.jdx_num; ++n) {
    Classified::Entry& e = c.entries[n - 1];
    e.result = static_cast<uint8_t>(CheckMessage(chk, n));
    e.hdr = base.HdrOffset(n);
    if (IsUsable(static_cast<TError>(e.result)))
      e.area_end = e.hdr + kHeaderSize + static_cast<uint32_t>(chk.Cur().SubfieldLen());
  }
  c.jhr.assign(base.jhr.begin(), base.jhr.end());
  c.jdx.assign(base.jdx.begin(), base.jdx.end());
  c.loaded = true;
  return c;
}

std::vector<std::string> CheckRun(const BaseFiles& before, const InMemoryRun& run, const Switches& sw) {
  Report r;
  CheckOutcome(run, r);
  CheckFiles(before, run, sw, r);
  if (sw.fix) {
    CheckManifest(before, run, r);
    CheckUninterpreted(before, run.after, sw, r);
    CheckSoundMessages(Classify(before), run.after, sw, r);
    CheckSettled(run.after, r);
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
  Classified c = Classify(first);
  // Nothing may be mended again: compare with the files as the first run
  // left them, not with the mended copy.
  c.jhr = first.jhr;
  c.jdx.assign(first.jdx.begin(), first.jdx.begin() + static_cast<std::ptrdiff_t>(c.jdx.size()));
  CheckSoundMessages(c, second.after, sw, r);
  return r.Take();
}

}  // namespace basvet::testing
