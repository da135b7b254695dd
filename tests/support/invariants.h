// What no run of the tool may do to a base, checked from the three files
// before and after the run.
//
// The tool is run in process on an in-memory file system (RunInMemory);
// CheckRun compares the files before and after and returns one line of text
// per broken rule (empty when every rule holds). The rules:
//
// 1. The run ends normally: exit status 0 and nothing on standard error.
//    Any read outside the .jdt ends the run with a short-read error, so
//    this also proves that the run read only inside the text file.
// 2. The .jdt never changes. Without /F no file changes and no file
//    appears. With /F the only new files are t.jhr.bak, t.jdx.bak and
//    t.manifest.bak; each backup holds exactly what its file held before
//    the run, and the manifest, there exactly when the backups are, reads
//    back and describes both files before and after the run: their sizes
//    and CRC-32s, and every page whose bytes the run changed (and no
//    other) with the CRC-32 of its new bytes.
// 3. With /F the .jhr keeps its size and the .jdx keeps its size rounded
//    down to whole 8-byte records, or grows, in whole records, by records
//    for headers found past its end: at most two for every header the .jhr
//    can hold (rule 7 says where each may lead).
// 4. Bytes the tool does not interpret stay as they were. A header is
//    "touchable" when its 76-byte window starts with the signature before or
//    after the run: every write of the tool goes to a window that holds the
//    signature at that moment (the signature repair puts it there first),
//    and a signature is taken away only by a write into the interpreted
//    bytes of another, overlapping header; a header that was first repaired
//    and then overwritten that way counts as damage done by the run, which
//    is what this rule then reports. So every changed
//    .jhr byte must lie in an interpreted field (offsets 0-5, 8-11, 48-55,
//    60-67) of some touchable window at offset 1024 or above; the 1024-byte
//    header-info block never changes, unless it had lost its signature:
//    then it is rebuilt, signature and all; in a sound block only the
//    BaseMsgNum may change (set to the number the headers carry). In a window that overlaps no
//    other touchable window, Attribute changes at most by clearing bit 31,
//    and only with /U, and a changed Revision is 1.
// 5. Sound messages are not altered. The messages whose index record leads
//    to a clean header before the run are found with the tool's own
//    CheckMessage on a copy of the base, in the order the tool's first pass
//    takes them (so the copy carries the same Revision and UserCRC mends).
//    After /F each of them still has its index record, pointing at the same
//    header, with the UserCRC of the copy, and its fixed part and subfield
//    area are byte for byte those of the copy, save a text length cut back
//    so that the text ends where the next message's text begins (a length
//    that ran into the texts after it; the next record may be one the run
//    added past the end of the index), and a subfield length grown so that
//    the area ends where the next message's header begins (one that lost
//    its last subfields; its UserCRC may then follow a receiver found
//    again). The only exception is the
//    re-deletion (without /U) of a message whose header is marked deleted:
//    its record may be wiped.
// 6. An index record that led to a usable header before the run is never
//    wiped, with the same exception.
// 7. After /F every index record leads to a usable header that carries its
//    number, or to no header (HdrOffset 0xFFFFFFFF): readers never meet a
//    record that leads nowhere.
//
// CheckStatusAgainstFix states that a check knows exactly what /F writes:
// when /F wrote anything, a check of the same base with --status says a
// repair is needed (status 4), and a check that says nothing is needed
// (status 0) means /F changed no file. The check's status is 0 or 4.
//
// CheckIdempotent states what a second /F run may do after a first one:
// every message clean after the first run is left exactly as it was, byte
// for byte (its record, fixed part and subfield area), again save the
// re-deletion exception.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mem_fs.h"

namespace basvet::testing {

struct BaseFiles {
  Bytes jhr, jdx, jdt;
  bool jdx_missing = false;  // no .jdx file at all (jdx is then empty)
  bool operator==(const BaseFiles&) const = default;
};

struct Switches {
  bool fix = false;       // /F
  bool undelete = false;  // /U
  bool debug = false;     // /D
  bool status = false;    // --status (the exit status is then a set of bits)
};

// The command line for base `name` with the switches set.
std::vector<std::string> CommandLine(const std::string& name, const Switches& sw);

// One run of the whole tool in process, on base "t" in a fresh in-memory
// file system.
struct InMemoryRun {
  int status = 0;
  std::string out, err;
  BaseFiles after;                 // what t.jhr, t.jdx, t.jdt hold afterwards
  std::vector<std::string> names;  // every file name afterwards
  Bytes jhr_bak, jdx_bak;          // the .bak files, when present
  bool has_jhr_bak = false, has_jdx_bak = false;
  std::string manifest;  // t.manifest.bak, when present
  bool has_manifest = false;
};
InMemoryRun RunInMemory(const BaseFiles& before, const Switches& sw);

// How the tool classifies every index record of a base (CheckMessage over
// positions 1..jdx_num in ascending order, on a copy), and the copy's state
// afterwards.
struct Classified {
  struct Entry {
    uint8_t result = 0;     // the TError value
    uint32_t hdr = 0;       // HdrOffset
    uint32_t area_end = 0;  // for usable results: first byte after the subfield area
  };
  std::vector<Entry> entries;  // index position n at [n - 1]
  Bytes jhr, jdx;              // the copy after the mends
  bool loaded = false;
  bool IsClean(uint32_t n) const;
  bool IsUsable(uint32_t n) const;
};
Classified Classify(const BaseFiles& base);

// The rules 1 to 6 above; one line per violation.
std::vector<std::string> CheckRun(const BaseFiles& before, const InMemoryRun& run, const Switches& sw);

// The rule for a check with --status against a /F run (`fixed`) on the
// same base; runs the check itself.
std::vector<std::string> CheckStatusAgainstFix(const BaseFiles& before, const InMemoryRun& fixed, const Switches& sw);

// The rule for a second /F run on what a first one left (`first`).
std::vector<std::string> CheckIdempotent(const BaseFiles& first, const InMemoryRun& second, const Switches& sw);

}  // namespace basvet::testing
