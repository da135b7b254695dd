// The fuzz findings, replayed through the fuzz harness without libFuzzer,
// and the invariant checks themselves: they must catch a run that breaks a
// rule, and hold on repairs of every kind of damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/harness.h"
#include "support/invariants.h"
#include "support/jam_builder.h"

namespace basvet::testing {
namespace {

// Each line gets its own "\n", so an empty list gives "". The tests lean on both: comparing with
// "" means that no rule was broken, and a `still_broken` text has to end each of its lines with
// "\n" to match.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Opened in binary so that no platform translates line ends inside a saved input. A file that
// can't be opened gives no bytes and no error, because the iterators meet at once; a caller that
// must tell a missing file from a replayed one has to check for empty.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fixed findings, which the fuzzers also start from, and open ones, which
// they must not (each would stop a fuzz run at once).
const std::filesystem::path kRegressions = std::filesystem::path(SOURCE_DIR) / "tests/fuzz/regressions";
// A finding's state and its directory go together: the replay picks between the two paths by
// `still_broken`, and the listing test compares the directory it walks with this very value.
// Moving a file from one to the other therefore means changing its table entry too.
const std::filesystem::path kOpen = std::filesystem::path(SOURCE_DIR) / "tests/fuzz/open";

// Each saved finding, with what the run did to it before the repair pass
// learned to leave other messages' data alone. A finding still open names
// the rule it still breaks, so that a change of behaviour shows here.
struct Finding {
  // The bare name within its directory. Its prefix also chooses the harness: a name that begins
  // with "raw-" is fed to the raw target and any other name to the built one, so renaming a file
  // can change how its bytes are read.
  const char* file;
  // Goes into the failure trace and is compared with nothing. Entries that say "the same" lean on
  // the entry above them, so keep such groups together when adding or moving one.
  const char* what;
  // Null for a fixed finding, which must break no rule. Otherwise the whole report the replay
  // gives, each line with its "\n"; it is compared for equality, so part of a line is not enough.
  const char* still_broken = nullptr;
};
// The table and the two directories are checked against each other in both directions: an entry
// without its file fails the replay, and a file without an entry of the right state fails the
// listing test. A new finding needs its file and its entry in the same change.
const Finding kFindings[] = {
    {"raw-1cbf5502",
     "a header whose subfields ran past its declared length up to the end of the file counted as consistent; "
     "the repair of the next message restored a signature in those bytes, and the header became unusable"},
    {"raw-2811906d", "the same for another header"},
    {"raw-424b7971", "the same for another header"},
    {"raw-a27f0375", "the same for another header"},
    {"built-0281a4ab",
     "a clean message whose text starts at offset 0 split a chain in the middle, leaving the lower part a text "
     "window that ends at 0xFFFFFFFF; the next run rebuilt a usable message's text there and wiped it"},
    {"built-f1ad95eb",
     "a single clean record outvoted a sound header-info block on the base number; after the re-deletion wiped "
     "that record the next run numbered the base as the block says, and a repaired record led nowhere"},
    {"built-67d69ebd", "the same with other damage around it"},
    {"built-683120e3", "the same with other damage around it"},
    {"built-f10d75b4", "the same with other damage around it"},
    {"built-c96e6d4c", "the same in a base numbered from 1000 with deleted messages and copied text references"},
    {"built-6abf1ea2",
     "a SubfieldLen shrunk onto a subfield boundary, the header clean: its area came back up to the next header; "
     "the subfields tile the shorter area, so the message is sound as it is and keeps it"},
    {"raw-8b6750cd",
     "a repaired header's area stopped at a stray signature before the next record's header; the second run "
     "extended it over that signature: an area is never extended over a signature"},
    {"built-1a26a151",
     "the headers outvoted the header-info block's base number, but the block kept it; the second look at the "
     "repaired base numbered it as the block says, and repaired records led nowhere"},
    {"built-db6a92e6", "the same with other damage around it"},
    {"built-982242f5",
     "one damaged record outvoted a sound header-info block, whose base number was then set wrong; a clean "
     "message's text was cut back to a lost record's text numbered from it"},
    {"built-815ded42",
     "after a repair, the text of the clean message before it, resolved out of place, was cut back to the "
     "repaired text's start: only the first pass, from records as they are, mends a neighbour's text"},
    {"built-7be426de",
     "a clean text that ran over the text of a message whose record was lost off the end of the index was cut back "
     "to it once the record was added; the indexed message is sound, keeps its text, and the lost one gets none of "
     "it"},
    {"raw-1239de3e",
     "an area short of the next header was extended only once that header's text was repaired, by the second run: "
     "the next header's start alone bounds an area"},
    {"built-258f9385",
     "index records 1 and 3 swapped and header 1 given number 3: record 3 leads to a clean header stored "
     "before its window, and the repair reset it"},
    {"built-3f867ef0", "the records of clean headers outside their window reset by the repair"},
    {"built-aa95d702", "the record of a clean header outside its window reset by the repair"},
    {"built-b0839ac7", "the records of clean headers outside their window reset by the repair"},
    {"built-c736b477", "the record of a clean header outside its window reset by the repair"},
    {"built-0f164595",
     "the repair of message 1 at the header its record led to moved the window past usable header 4, whose "
     "record was then reset"},
    {"raw-d104c723",
     "a subfield repair walked over usable header 12; a later message was restored inside its subfields and "
     "record 12 was wiped"},
    {"raw-e9d89776", "the same for usable header 12 of another base"},
    {"built-80664b72",
     "header 2 overlapping clean header 4 (46 bytes apart): its message-number repair wrote into header 4's "
     "signature"},
    {"raw-b1fc66fc",
     "a usable header inside the header-info block whose subfields reach past byte 1024: the signature "
     "restored for message 1 there broke its subfields, and its record was wiped"},
    {"built-424661f7",
     "records 2 and 3 point at header 3 (text without a final line end): the repair of 2 renumbered "
     "header 3, and record 3 was wiped"},
    {"built-66b0a0c7", "the same with other damage around it: record 3 wiped"},
    {"built-41084525", "record 4 of a usable header wiped after its header was repaired for another message"},
    {"built-68ee4ede", "record 8 of a clean header wiped after its header was repaired for another message"},
    {"built-ed893c99", "record 2 of a usable header wiped after its header was repaired for another message"},
    {"raw-0b3675f5", "a restored signature made a header over the bytes of usable header 12, whose record was wiped"},
    {"raw-1b9ae47e", "a restored signature made a header over the bytes of usable header 7, whose record was wiped"},
    {"raw-2ce3a2f6", "the same for usable header 10"},
    {"raw-3144d4af", "the same for usable header 6"},
    {"raw-c513cba6", "the same for usable headers 7 and 10"},
    {"raw-fddb066a",
     "a restored signature made a header that starts inside the fixed part of usable header 12, whose record "
     "was wiped"},
    {"built-ae5cb104",
     "a text cut back to where a lost deleted message's text begins, whose added record the re-deletion then "
     "wiped: the indexed message is sound and keeps its text, which no lost message may take"},
    {"built-6f575699",
     "records rotated under a sound block, one of the headers deleted: the deleted header's vote made the "
     "headers' majority a new base number, under which two records were sound and were then realigned; "
     "a deleted header votes only where no live one does"},
    {"raw-a733cf74",
     "two headers the search attached had overlapping texts, and the second run wiped one's record: a header "
     "whose text takes bytes of a message resolved before it is not attached"},
    {"built-763dfdc7",
     "a whole header of its own whose text overlapped a sound message's text lost its record: it keeps the record "
     "with an empty text"},
    {"raw-b3ff094d",
     "a header attached in the first run was wiped by the second, its text a message's resolved before it: such "
     "a header is not attached"},
    {"built-af97ece8",
     "records rotated under a sound block whose number a header carries and none below it: the recovery reads "
     "the index as shifted and realigns it, every header getting the record of its number; the judge read the "
     "headers' majority as a new base number, under which two of the headers were sound; it now reads the block"},
    {"built-aafc0ad2",
     "a block without its signature and two headers that disagree, one of them with its text outside the .jdt: "
     "the judge heard only the other and took its number for the base; a header votes whatever its text"},
    {"built-f145c57e",
     "a whole header whose text shared bytes with a deleted message's was rebuilt twice into a window that could "
     "not hold it, and its record wiped: it keeps its own text reference"},
    {"raw-54b9129c",
     "a signature restored inside the subfield area of a header whose own signature the repair had restored "
     "before: the area's owner is looked for among the restored headers too"},
    {"built-27e78599",
     "a realigned record made a header a candidate whose text overlapped a message already in its place, which "
     "then lost its text: no record is realigned onto bytes of a message in its place"},
    {"built-de095157",
     "records moved up under a sound block whose own number a header still carries: the recovery realigns them "
     "under the block; the judge read the headers' majority, one above the block, as the base, under which one "
     "of them was sound; it reads the block now"},
    {"built-2883aa11",
     "the same with the block's own number carried by a header no record leads to: the judge looks for it in "
     "the whole header file, as the recovery does"},
    {"built-9368fa96",
     "a single live header, its text outside the .jdt, outvoted a sound block that a deleted message's header "
     "agreed with: a block some header of its numbering agrees with keeps its value"},
    {"built-638643dc",
     "two of three voting headers one above a sound block, one with it: the recovery keeps the block, as its "
     "rule says (no voter may agree with the block it outvotes), and realigns the two; the judge followed the "
     "majority; a voter that agrees with the block is its second witness for the judge too"},
    {"built-1cf31883",
     "a header whose signature was restored kept the text reference the damage left, a text a message repaired "
     "before it held: the second run wiped one; a kept reference must lead to a text no resolved message holds"},
    {"built-0e36d68c",
     "a repaired header kept a text that a header the search attached before held: the repair treats a resolved "
     "message's text as it treats a sound one's"},
    {"raw-72b23cad", "the same on raw bytes"},
    {"built-493c9fc8",
     "two whole headers of their own stored out of order, the first one's text inside the second's: the sound "
     "one kept its text, and the other's record, leading outside its chain's header window, was pointed at the "
     "window's start and wiped there; a record that leads to its own whole header stays"},
    {"built-136403ec",
     "/U on a base whose two agreeing live headers, a third live one and a deleted one have no majority: the "
     "recovery kept the block's number, as every header votes under /U; the judge counted the live ones only "
     "and took their number, under which two re-pointed records were sound; it counts the deleted ones under "
     "/U too"},
    {"raw-976fbe4b",
     "a block numbered 0xFFFFFFFF and no majority among the headers: the block's number stood, the headers the "
     "repair restored were numbered from it, and the next run renumbered them from 1, as it does a base "
     "numbered from 0xFFFFFFFF; such a block now gives base 1 at once"},
    {"raw-bb7446f0", "the same with headers that fit both numberings equally well"},
    {"raw-5cd842e8",
     "the same with headers that fit the block's numbering better: base 1 all the same, and those headers "
     "renumbered in place from it, as where they are the majority"},
    {"raw-ad8695f4",
     "two lost headers found by the scan, the second starting inside the first one's subfield area: both were "
     "attached, and the next run, finding them overlapping, wiped one; the scan goes on after a whole header's "
     "subfields"},
    {"raw-a51817a9",
     "a block numbered 0 over headers numbered from 1, and a signature numbered 0 inside an overwritten header: "
     "the index was read as records shifted under the block (their first message lost), and every record moved "
     "onto the next message's position; only a whole header carrying the block's number is taken for that first "
     "message now (transcript stray-signature-in-an-overwritten-header)"},
    {"raw-47451b75",
     "a block numbered 0, one live header that says -8 and a signature numbered 0 in bytes around it: the tool "
     "kept the block (a base numbered from 0 keeps 0, and a lone header does not outvote a block whose number "
     "a header carries); the judge took a block of 0 for no block and let the lone header decide, and read "
     "the records the tool placed as harm. The judge reads a block of 0 as the tool does now"},
    {"built-4378c796",
     "a block numbered 1000, one live header that says 997, and a damaged header that its record leads to "
     "carrying its position's number under the block: the block keeps its value, and the tool kept it; the "
     "judge let the lone header decide wherever no header carried the block's own number, and now asks, as "
     "the tool does, whether any header a record leads to agrees with the block"},
    {"built-f6ff5acf",
     "a header whose subfield area held the start of another indexed header was kept without its text (that "
     "text was another message's); the next run, finding the two headers sharing bytes, wiped the other one's "
     "record. Such a header is not kept now: its record is wiped in the first run, and the other message "
     "keeps its own"},
    {"built-f15b3c31",
     "a base without its .jdx: the records come back from the headers, and the first run kept message 2's "
     "header (its text reference mended) and message 8's, clean, whose fixed part starts inside 2's subfield "
     "area; the next run found the two headers sharing bytes and wiped record 8. A header whose subfields hold "
     "another usable message's header is not repaired now: record 2 is wiped in the first run, and 8 keeps its "
     "own"},
    {"built-caa72f3a",
     "the same with other bytes around it: an empty .jdx, the records back from the headers, and the next run "
     "wiped record 8, whose header's fixed part starts inside another header"},
    {"built-354446e6",
     "/F /U: a lost record pointed at a header that lies inside the subfield area of a header its own record "
     "leads to but whose number was still another's; that header's repair later made it its message's, the "
     "two shared bytes, and the next run wiped the first record. That header is not repaired now: its record "
     "is wiped in the first run"},
    // Open: found by CI's bounded explorations at the end of this work. A
    // second /F writes; the build from before this work writes in its
    // second run too.
    {"built-d755dd4f",
     "a record the first run wiped (its header's text another message's, and its subfields holding another "
     "indexed header) is found again by the next run, which gives it up once more and wipes a neighbour's "
     "record with it; the build from before this work kept that header without its text, and its second run "
     "wiped another message's record instead",
     "second run: message at index position 4 (candidate, header at 0x584): index record wiped\n"},
    // Open: found by a local bounded exploration after the chains came to
    // read their bounds from sound neighbours; the build from before that
    // change does the same, byte for byte.
    {"built-128b343b",
     "headers numbered beyond what a base can hold are renumbered from their positions; a header numbered 1 "
     "that record 6 leads to becomes message 6's and keeps its text, which takes the bytes of the text of "
     "message 2, a deleted message sound under the block's numbering, whose record the run wipes",
     "index record 6 reads the text of sound message 2 (text 0+130)\n"},
};

TEST(FuzzRegressions, EverySavedFindingKeepsEveryRuleOrIsKnown) {
  // The comparison is exact in both states. An open finding that stops breaking its rule, or
  // breaks it in other words, fails here just as a fixed one that comes back does; its entry and
  // its file then have to follow the new behaviour.
  for (const Finding& f : kFindings) {
    SCOPED_TRACE(std::string(f.file) + ": " + f.what);
    const Bytes input = ReadFile((f.still_broken ? kOpen : kRegressions) / f.file);
    // A missing file reads as empty, so without this line the harness would be run on no bytes and
    // the finding would not be replayed at all. ASSERT leaves the test body, so the findings after
    // a missing one are not replayed in that run.
    ASSERT_FALSE(input.empty()) << "missing file";
    // Searching backwards from position 0 can match at position 0 alone, which makes this a test
    // for a prefix: "raw-1cbf5502" gives true, and a name with "raw-" further in would give false.
    const bool raw = std::string(f.file).rfind("raw-", 0) == 0;
    const auto broken = raw ? FuzzRawInput(input.data(), input.size()) : FuzzBuiltInput(input.data(), input.size());
    // EXPECT rather than ASSERT, so that one broken finding does not hide the state of those after
    // it.
    EXPECT_EQ(Joined(broken), f.still_broken ? f.still_broken : "");
  }
}

// Every saved file is listed above, in the directory its state says, so
// none is silently skipped.
TEST(FuzzRegressions, EveryFileIsReplayed) {
  // This looks from the files to the table, the other way round from the replay above, which finds
  // an entry without a file but can't see a file without an entry.
  for (const auto& dir : {kRegressions, kOpen}) {
    // The directory iterator throws on a path that does not exist, so this check has to come
    // before it. If the directory of fixed findings were missing, it would be skipped here too,
    // but the replay test would fail on its first file.
    if (!std::filesystem::exists(dir)) continue;  // no finding is open
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      bool listed = false;
      // Name and state must both fit. A file listed with a `still_broken` text but lying among the
      // fixed findings counts as unlisted, since the replay would look for it in the other
      // directory.
      for (const Finding& f : kFindings)
        listed = listed || (name == f.file && (f.still_broken != nullptr) == (dir == kOpen));
      EXPECT_TRUE(listed) << entry.path() << " is not replayed";
    }
  }
}

// The seed corpus holds inputs of both targets; each keeps every rule.
TEST(FuzzRegressions, SeedCorpusKeepsEveryRule) {
  // The directory name doubles as the choice of harness. Here there is no check that the directory
  // exists: a missing one throws, which fails the test instead of letting it pass with nothing
  // replayed.
  for (const char* kind : {"raw", "built"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(SOURCE_DIR) / "tests/fuzz/corpus" / kind)) {
      SCOPED_TRACE(entry.path().string());
      const Bytes input = ReadFile(entry.path());
      // The conversion to a string makes this compare the characters; `==` on the bare pointers
      // would compare addresses.
      const auto broken = std::string(kind) == "raw" ? FuzzRawInput(input.data(), input.size())
                                                     : FuzzBuiltInput(input.data(), input.size());
      EXPECT_TRUE(broken.empty()) << Joined(broken);
    }
  }
}

// The parts are filled by position, .jhr, .jdx, .jdt. All three are byte containers, so two of
// them swapped would still compile.
BaseFiles FilesOf(const BaseBuilder& b) { return BaseFiles{b.files().jhr, b.files().jdx, b.files().jdt}; }

// A sound base of six messages; message 3 is marked deleted, and message 5
// has a text without a final line end (usable, not clean).
BaseBuilder SoundBase() {
  // The order of the calls below is part of what the tests rely on. They name messages by position
  // (3 deleted, 5 without a line end, 6 last), and the expected texts in the tampering cases carry
  // header offsets such as 0x4C3 for message 2 and 0x760 for message 6. A change to any message
  // that alters the size of its header moves those after it.
  BaseBuilder b;
  b.AddMany(2);
  Message deleted;
  // Only the header is marked; its index record still leads to it. That leaves a /F run without /U
  // something to do, namely to wipe record 3, and gives the /U case a live record to lose.
  deleted.deleted = true;
  b.Add(deleted);
  b.AddMany(1);
  Message no_eol;
  // Both settings are needed for a text without a final line end: the body must not end with one,
  // and no origin line with its own carriage return may follow it.
  no_eol.origin = false;
  no_eol.body = "no line end at the end";
  b.Add(no_eol);
  // One more ordinary message, so that the text without its line end is not the last one, and the
  // cases that cut the ends of the files hit a message with nothing special about it.
  b.AddMany(1);
  return b;
}

// The checks must see a broken rule: each case tampers with what a sound
// /F run (or a plain check) left and names the rule it expects to see.
TEST(InvariantRules, CatchEveryKindOfTampering) {
  const BaseBuilder b = SoundBase();
  const BaseFiles before = FilesOf(b);
  // The tampering functions are lambdas without captures, turned into plain function pointers, so
  // they can't see these locals and get the offsets as arguments instead.
  const uint32_t h2 = b.HeaderOffset(2), h5 = b.HeaderOffset(5);
  struct Case {
    const char* name;
    // Filled by position: the first switch is /F, the second /U and the third /D. `{}` is
    // therefore a plain check, `{true}` is /F alone and `{true, true}` is /F /U. The same run and
    // the same tampering can be allowed or not depending on these, so they are also passed to the
    // check.
    Switches sw;
    // Changes what the run left (its files, names, backup, status or output), never the files it
    // started from, so each case looks like a tool that did the wrong thing to a sound base.
    void (*tamper)(InMemoryRun&, uint32_t h2, uint32_t h5);
    // Looked for anywhere in the joined report, so a case still holds if its tampering breaks
    // further rules as well.
    const char* expected;  // a part of the first broken rule
  };
  // The offsets follow the file layouts. Record n starts at byte (n - 1) * 8 of the .jdx, its CRC
  // first and HdrOffset four bytes on: `8 + 4` is in record 2's HdrOffset, and 16 and 32 start
  // records 3 and 5. In a header, 4 is Revision, 8 SubfieldLen, 48 MsgNum, 52 to 55 Attribute, and
  // 76 the first subfield, whose data starts 8 bytes later. The addresses in the expected texts
  // are sums: header 2 at 0x4C3 plus byte 60 gives 0x4FF, plus byte 8 gives 0x4CB.
  const Case cases[] = {
      {"status", {true}, [](InMemoryRun& r, uint32_t, uint32_t) { r.status = 100; }, "ended with status 100"},
      {"stderr", {true}, [](InMemoryRun& r, uint32_t, uint32_t) { r.err = "Runtime error 100\r\n"; }, "standard error"},
      {"text file", {true}, [](InMemoryRun& r, uint32_t, uint32_t) { r.after.jdt[0] ^= 1; }, "the .jdt changed"},
      {"jhr without /F",
       {},
       [](InMemoryRun& r, uint32_t, uint32_t) { r.after.jhr[2000] ^= 1; },
       ".jhr changed without /F"},
      {"jdx without /F",
       {},
       [](InMemoryRun& r, uint32_t, uint32_t) { r.after.jdx[0] ^= 1; },
       ".jdx changed without /F"},
      {"new file",
       {true},
       [](InMemoryRun& r, uint32_t, uint32_t) { r.names.push_back("t.jhr.tmp0"); },
       "new file t.jhr.tmp0"},
      {"backup", {true}, [](InMemoryRun& r, uint32_t, uint32_t) { r.jhr_bak[5] ^= 1; }, "t.jhr.bak differs"},
      {"jhr size", {true}, [](InMemoryRun& r, uint32_t, uint32_t) { r.after.jhr.push_back(0); }, ".jhr size changed"},
      {"jdx size",
       {true},
       [](InMemoryRun& r, uint32_t, uint32_t) { r.after.jdx.resize(r.after.jdx.size() - 3); },
       ".jdx size is"},
      {"last record dropped",
       {true},
       [](InMemoryRun& r, uint32_t, uint32_t) { r.after.jdx.resize(r.after.jdx.size() - 8); },
       "position 6 (sound, header at 0x760): index record gone"},
      {"header-info block",
       {true},
       [](InMemoryRun& r, uint32_t, uint32_t) { r.after.jhr[100] ^= 1; },
       "header-info block changed"},
      {"reserved header bytes",
       {true},
       [](InMemoryRun& r, uint32_t h2, uint32_t) { r.after.jhr[h2 + 6] ^= 1; },
       "uninterpreted .jhr byte"},
      {"subfield data",
       {true},
       [](InMemoryRun& r, uint32_t h2, uint32_t) { r.after.jhr[h2 + 76 + 9] ^= 1; },
       "uninterpreted .jhr byte"},
      {"attribute bit", {true}, [](InMemoryRun& r, uint32_t h2, uint32_t) { r.after.jhr[h2 + 52] ^= 2; }, "Attribute"},
      {"undelete without /U",
       {true},
       [](InMemoryRun& r, uint32_t h2, uint32_t) { r.after.jhr[h2 + 55] ^= 0x80; },
       "Attribute"},
      {"revision", {true}, [](InMemoryRun& r, uint32_t h2, uint32_t) { r.after.jhr[h2 + 4] = 7; }, "Revision"},
      {"sound header field",
       {true},
       [](InMemoryRun& r, uint32_t h2, uint32_t) { r.after.jhr[h2 + 60] ^= 1; },
       "position 2 (sound, header at 0x4C3): byte at 0x4FF (header byte 60)"},
      {"sound subfield length",
       {true},
       [](InMemoryRun& r, uint32_t h2, uint32_t) { r.after.jhr[h2 + 8] ^= 4; },
       "position 2 (sound, header at 0x4C3): byte at 0x4CB (header byte 8)"},
      {"sound message renumbered alone",
       {true},
       [](InMemoryRun& r, uint32_t h2, uint32_t) { r.after.jhr[h2 + 48] ^= 0x10; },
       "more than one numbering"},
      {"sound record moved",
       {true},
       [](InMemoryRun& r, uint32_t, uint32_t) { r.after.jdx[8 + 4] ^= 1; },
       "position 2 (sound, header at 0x4C3): HdrOffset changed"},
      {"sound record crc",
       {true},
       [](InMemoryRun& r, uint32_t, uint32_t) { r.after.jdx[8] ^= 1; },
       "position 2 (sound, header at 0x4C3): UserCRC"},
      {"sound record wiped",
       {true},
       [](InMemoryRun& r, uint32_t, uint32_t) { std::fill_n(r.after.jdx.begin() + 8, 8, 0xFF); },
       "position 2 (sound, header at 0x4C3): index record wiped"},
      {"record of a text without its final line end wiped",
       {true},
       [](InMemoryRun& r, uint32_t, uint32_t) { std::fill_n(r.after.jdx.begin() + 32, 8, 0xFF); },
       "position 5 (sound, header at 0x6D8): index record wiped"},
      {"deleted record wiped with /U",
       {true, true},
       [](InMemoryRun& r, uint32_t, uint32_t) { std::fill_n(r.after.jdx.begin() + 16, 8, 0xFF); },
       "position 3 (sound, header at 0x58B): index record wiped"},
      {"record added that leads nowhere",
       {true},
       [](InMemoryRun& r, uint32_t, uint32_t) {
         // A seventh record behind the six of the base. 0x500 is 61 bytes past the start of header
         // 2 at 0x4C3 and still before header 3 at 0x58B, so it points into the middle of a
         // header. The CRC alone is all ones; with a real offset beside it the record does not
         // count as wiped.
         const Bytes rec = EncodeRecord(0xFFFFFFFFu, 0x500);
         r.after.jdx.insert(r.after.jdx.end(), rec.begin(), rec.end());
       },
       "index record 7 leads to 0x500, where there is no usable header"},
      {"record added for another message's header",
       {true},
       [](InMemoryRun& r, uint32_t h2, uint32_t) {
         // Here the header is whole and usable, but it is message 2's, and record 2 leads to it
         // already. The rule that catches this is the one on texts: a record may not read the text
         // of another sound message.
         const Bytes rec = EncodeRecord(0xFFFFFFFFu, h2);
         r.after.jdx.insert(r.after.jdx.end(), rec.begin(), rec.end());
       },
       "index record 7 reads the text of sound message 2"},
  };
  (void)h5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run for each case, because the tampering below changes it in place; with a shared
    // one, the damage of earlier cases would pile up and could supply the expected text by itself.
    InMemoryRun run = RunInMemory(before, c.sw);
    // Shows that whatever is reported after the tampering comes from the tampering. Were the
    // untouched run already at fault, the search below could find its text for the wrong reason,
    // so the test stops here.
    ASSERT_EQ(Joined(CheckRun(before, run, c.sw)), "") << "the untouched run must keep every rule";
    c.tamper(run, h2, h5);
    const std::string broken = Joined(CheckRun(before, run, c.sw));
    EXPECT_NE(broken.find(c.expected), std::string::npos) << broken;
  }
}

// What a sound run may do: re-delete a deleted message without /U, mend
// Revision and UserCRC. None of these is reported.
TEST(InvariantRules, AllowWhatARepairMayDo) {
  BaseBuilder b = SoundBase();
  // The two mends land in different files, Revision in the .jhr and UserCRC in the .jdx, so the
  // run has a reason to write each of them.
  b.SetRevision(2, 0);
  b.SetUserCRC(4, 0x12345678);
  const BaseFiles before = FilesOf(b);
  const Switches fix{true};
  const InMemoryRun run = RunInMemory(before, fix);
  // These two come first to prove that the run did write. If it had changed nothing, the check
  // after them would pass without having judged a single mend.
  EXPECT_NE(run.after.jdx, before.jdx);  // record 3 wiped, CRC 4 mended
  EXPECT_NE(run.after.jhr, before.jhr);  // Revision 2 mended
  EXPECT_EQ(Joined(CheckRun(before, run, fix)), "");
  // The second run starts from the files the first one left, not from the damaged ones; only then
  // does it show that a mended base is left as it is.
  EXPECT_EQ(Joined(CheckIdempotent(run.after, RunInMemory(run.after, fix), fix)), "");

  // The base number changed as a whole: every header renumbered in place
  // from 11, and the block with them. These files are edited here, not
  // written by a run, so no manifest describes them: the backups and the
  // manifest are left out of this judgement.
  InMemoryRun renumbered = run;
  renumbered.has_jhr_bak = renumbered.has_jdx_bak = renumbered.has_manifest = false;
  // Writes the value with its lowest byte first, as JAM files store numbers: 11 becomes 0B 00 00
  // 00. The shift does not depend on the byte order of the machine the test runs on.
  const auto put = [&](uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) renumbered.after.jhr[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // MsgNum is at byte 48. Message n gets n + 10, so the six headers run from 11 to 16 without a
  // gap. All of them have to move by the same amount: one header renumbered alone is what the
  // tampering test expects to be reported as more than one numbering.
  for (int n = 1; n <= b.count(); ++n) put(b.HeaderOffset(n) + 48, static_cast<uint32_t>(n + 10));
  // Byte 20 of the header-info block holds the base number, the number of message 1. With 11
  // there, position n stands for 11 + n - 1 = n + 10, which is what the headers now carry.
  put(20, 11);
  EXPECT_EQ(Joined(CheckRun(before, renumbered, fix)), "");
}

// Each kind of damage, repaired with every switch set that includes /F: the
// run keeps every rule, and a second run leaves alone what the first left
// clean.
TEST(InvariantRules, HoldOnRepairsOfEveryKindOfDamage) {
  struct Damage {
    const char* name;
    void (*apply)(BaseBuilder&);
  };
  // The cuts are made to fall inside an item rather than between two. The index of six records has
  // 48 bytes, and 11 fewer leave 37, four whole records and five stray bytes; the header file ends
  // 40 bytes into the 76-byte fixed part of header 6; and three bytes remain of text 6.
  const Damage damages[] = {
      {"wiped records",
       [](BaseBuilder& b) {
         // The two wiped records are not neighbours: record 3, which leads to the deleted message,
         // stays between them.
         b.WipeIndex(2);
         b.WipeIndex(4);
       }},
      {"broken signatures",
       [](BaseBuilder& b) {
         b.BreakSignature(2);
         b.BreakSignature(6);
       }},
      {"wrong numbers", [](BaseBuilder& b) { b.SetMsgNum(4, 40); }},
      {"bad text offset and length",
       [](BaseBuilder& b) {
         // Negative values, in two different messages, so that each text has one field that is
         // wrong and one that is still right.
         b.SetTxtOffset(2, -5);
         b.SetTxtLen(4, -7);
       }},
      {"bad subfield length", [](BaseBuilder& b) { b.SetSubfieldLen(2, 100000); }},
      {"edited message", [](BaseBuilder& b) { b.MoveTextToEnd(2); }},
      {"record and signature lost",
       [](BaseBuilder& b) {
         // With both gone, neither the index nor a search for signatures leads to header 4; what
         // is left to place it by are its neighbours.
         b.WipeIndex(4);
         b.BreakSignature(4);
       }},
      {"two records, one header", [](BaseBuilder& b) { b.SetHdrOffset(5, b.HeaderOffset(6)); }},
      {"truncated index", [](BaseBuilder& b) { b.TruncateJdx(b.files().jdx.size() - 11); }},
      {"truncated headers", [](BaseBuilder& b) { b.TruncateJhr(b.HeaderOffset(6) + 40); }},
      {"truncated texts", [](BaseBuilder& b) { b.TruncateJdt(b.TextOffset(6) + 3); }},
  };
  for (const Damage& d : damages) {
    for (const Switches sw : {Switches{true}, Switches{true, true}, Switches{true, false, true}}) {
      SCOPED_TRACE(std::string(d.name) + (sw.undelete ? " /U" : "") + (sw.debug ? " /D" : ""));
      // Built anew for each pair of damage and switches, since the damage is applied to the
      // builder in place.
      BaseBuilder b = SoundBase();
      d.apply(b);
      const RawCase c{FilesOf(b), sw};
      // The case carries the damaged files and the switches together, and whatever rules are
      // broken come back as lines, so "" means that none was.
      EXPECT_EQ(Joined(CheckCase(c)), "");
    }
  }
}

// Header 2's last subfield and SubfieldLen grown by seven bytes, so that
// its subfields, whole, hold the first bytes of clean header 3; then header
// 2 damaged so that only a repair or a mend would make it usable. Made
// usable, it would share bytes with header 3, and the next run would give
// one of the two up (the core gives up the header inside another's
// subfields). So neither header is written: a record the run gives header 2
// (the index was empty) is wiped again, and so is one whose header is not
// usable as it is; a record that led to it, whole, stays, since the bytes do
// not say which of the two is damaged. Message 3 keeps its record, and the
// second run finds nothing to do.
TEST(InvariantRules, HeaderWhoseSubfieldsHoldAnotherUsableHeaderIsNotRepaired) {
  struct Damage {
    const char* name;
    void (*apply)(BaseBuilder&);
    // True where record 2 can't simply be left alone: either the header carries another number
    // than its position's, or there was no record to begin with. In the two cases with false, the
    // record led to header 2 from the start and must keep its built bytes.
    bool record_wiped;  // record 2 ends wiped
  };
  const Damage damages[] = {
      // The repair would rebuild the text in its window.
      {"text moved into itself", [](BaseBuilder& b) { b.SetTxtOffset(2, static_cast<int32_t>(b.TextOffset(2) + 3)); },
       false},
      // The first pass would cut the text back to where 3's begins.
      {"text running into the next", [](BaseBuilder& b) { b.SetTxtLen(2, static_cast<int32_t>(b.TextLen(2) + 5)); },
       false},
      {"wrong number", [](BaseBuilder& b) { b.SetMsgNum(2, 77); }, true},
      // No records at all: they come back from the headers first.
      {"text moved into itself, empty index",
       [](BaseBuilder& b) {
         b.SetTxtOffset(2, static_cast<int32_t>(b.TextOffset(2) + 3));
         // Leaves an index of no bytes, so that what the run knows of the messages has to come
         // from the header file. The text offset is damaged as in the first case; the one
         // difference is the missing records, and that is what turns the outcome from kept to
         // wiped.
         b.TruncateJdx(0);
       },
       true},
  };
  for (const Damage& d : damages) {
    for (const Switches sw : {Switches{true}, Switches{true, true}, Switches{true, false, true}}) {
      SCOPED_TRACE(std::string(d.name) + (sw.undelete ? " /U" : "") + (sw.debug ? " /D" : ""));
      BaseBuilder b;
      // Just the subject differs from a default message. The code below rewrites the head of
      // header 2's last subfield as a subject, so the subject has to be the last one stored; with
      // another kind in that place, its type would be changed as well as its length.
      for (const char* subject : {"one", "two", "three", "four"}) {
        Message m;
        m.subject = subject;
        b.Add(m);
      }
      // Taken before any damage, as the records the run is measured against; one of the damages
      // empties the index, after which they could no longer be read from the builder.
      const Bytes built_jdx = b.files().jdx;
      // Where the head of header 2's last subfield starts: the end of the header less the whole
      // size of that subfield, its 8-byte head included.
      const uint32_t last = b.HeaderEnd(2) - b.LastSubfieldSize(2);
      // The length in the head counts the data alone, hence the 8 taken off before the 7 are
      // added: a subfield of 11 bytes in all holds 3 bytes of data and gets the length 10. Only
      // the head is overwritten, so the file keeps its size and header 3 its bytes; the seven
      // bytes now claimed are header 3's signature, its Revision and one byte more.
      b.PutBytes(JamFile::kJhr, last,
                 EncodeSubfieldHead(kSfSubject, static_cast<int32_t>(b.LastSubfieldSize(2) - 8 + 7)));
      // Grown by the same seven, so that the subfields still fill the declared area exactly. With
      // only one of the two lengths changed, this would be a plain bad subfield length, and not a
      // whole header that reaches into the next.
      b.SetSubfieldLen(2, static_cast<int32_t>(b.SubfieldLen(2) + 7));
      d.apply(b);
      const BaseFiles before = FilesOf(b);
      // The general rules first; the comparisons below are stricter and name the exact bytes this
      // one situation must end with.
      EXPECT_EQ(Joined(CheckCase(RawCase{before, sw})), "");

      const InMemoryRun first = RunInMemory(before, sw);
      // The whole header file, byte for byte: header 2 is neither repaired nor mended, with its
      // damage left in it, and nothing is written into the bytes it shares with header 3.
      EXPECT_EQ(first.after.jhr, before.jhr);
      // Has to stop the test, as the loop below reads four records by position and would run past
      // the end of a shorter index. For the case that starts without records it also shows that
      // the index has grown back to its 32 bytes.
      ASSERT_EQ(first.after.jdx.size(), built_jdx.size());
      for (int n = 1; n <= 4; ++n) {
        const Bytes record(first.after.jdx.begin() + (n - 1) * 8, first.after.jdx.begin() + n * 8);
        const Bytes built(built_jdx.begin() + (n - 1) * 8, built_jdx.begin() + n * 8);
        // Record 2 is the only one that may differ from what was built, and then it must be eight
        // bytes of 0xFF. The parentheses matter: `Bytes{8, 0xFF}` would be a list of two bytes.
        // The comparison takes in the CRC too, so a record that came back from a header must match
        // the built one in full.
        EXPECT_EQ(record, n == 2 && d.record_wiped ? Bytes(8, 0xFF) : built) << "record " << n;
      }
      // Compares two truth values, so it checks both ways: the line must be printed where the
      // record is wiped, and must not be where it stays.
      EXPECT_EQ(first.out.find("Msg 2: cannot be repaired, index record wiped") != std::string::npos, d.record_wiped)
          << first.out;

      const InMemoryRun second = RunInMemory(first.after, sw);
      EXPECT_EQ(second.after, first.after);
      // No message line of any kind may appear, even where record 2 was wiped: the second run must
      // not find header 2 again, attach it and give it up once more.
      EXPECT_EQ(second.out.find("Msg "), std::string::npos) << second.out;
    }
  }
}

}  // namespace
}  // namespace basvet::testing
