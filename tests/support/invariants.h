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
//    other) with the CRC-32 of its new bytes. The manifest is read with the
//    tool's own reader; the sizes, pages and CRCs it must give are worked
//    out here.
// 3. With /F the .jhr keeps its size, and the .jdx holds whole 8-byte
//    records: as many as before (its size rounded down), or more, by
//    records for headers found past its end, at most two for every header
//    the .jhr can hold (rule 7 says where each may lead), or fewer, when
//    records are realigned with their headers (rules 5 and 6 say which
//    records must stay).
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
// 5. No harm to a sound message. Which messages are sound before the run
//    is decided by the layout judge (layout_judge.h), an independent
//    reading of the bytes. After /F each of them keeps its index record,
//    pointing at the same header; its UserCRC is unchanged or the right
//    CRC of its receiver (0xFFFFFFFF when it has none); its fixed part and
//    subfield area are byte for byte as before, save a Revision set to 1,
//    bit 31 of Attribute cleared with /U, and MsgNum renumbered in place:
//    every sound message that keeps its record then carries n + B' - 1 for
//    one base number B' (the old one, or a new one for all of them). The
//    one exception is the re-deletion: without /U a sound message whose
//    header carries the deleted bit may have its record wiped.
// 6. An index record that led to a candidate header before the run (one
//    the judge reads as its message's, sound or overlapping another) is
//    never wiped, with the same exception.
// 7. After /F every index record leads to a candidate header (by the
//    judge's reading of the repaired base, its base number decided
//    afresh), or to no header (HdrOffset 0xFFFFFFFF): readers never meet a
//    record that leads nowhere.
// 8. No message is given another's bytes: after /F no index record leads
//    to a usable header whose text range overlaps the text of a sound
//    message of another position (that text belongs to the sound message),
//    or whose header range overlaps a sound message's header.
//
// CheckStatusAgainstFix states that a check knows exactly what /F writes:
// when /F wrote anything, a check of the same base with --status says a
// repair is needed (status 4), and a check that says nothing is needed
// (status 0) means /F changed no file. The check's status is 0 or 4.
//
// CheckIdempotent states what a second /F run may do after a first one:
// every message the judge reads as sound after the first run is left
// exactly as it was, byte for byte (its record, fixed part and subfield
// area), again save the re-deletion exception.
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

// The rules 1 to 8 above; one line per violation.
std::vector<std::string> CheckRun(const BaseFiles& before, const InMemoryRun& run, const Switches& sw);

// The rule for a check with --status against a /F run (`fixed`) on the
// same base; runs the check itself.
std::vector<std::string> CheckStatusAgainstFix(const BaseFiles& before, const InMemoryRun& fixed, const Switches& sw);

// The rule for a second /F run on what a first one left (`first`).
std::vector<std::string> CheckIdempotent(const BaseFiles& first, const InMemoryRun& second, const Switches& sw);

}  // namespace basvet::testing
