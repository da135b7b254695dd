// The manifest beside a base's backups: which run made the pair, what the
// backups hold and what that run's repair writes.
//
// A write-back that makes new backups saves, after both backups and before
// the first byte of the base is written, a small text file next to them
// (Base::ManifestPath(), "Base.manifest.bak"). For the .jdx and the .jhr it
// gives the size and CRC-32 of the file before the repair (the bytes its
// backup holds) and of the repaired image, and every 4 KiB page whose bytes
// the repair changes, with the CRC-32 of that page as repaired. With it a
// restore can tell a base that the repair left whole, or in part (a run
// killed while it wrote), from a base a writer changed since, and a pair of
// backups from the base of another run. The pages written only to fill a
// short gap between two runs of changed pages (kWriteFillPages) are not
// listed: they are written with the bytes they hold.
//
// One field a line, LF line ends, CRCs in eight upper-case hexadecimal
// digits, numbers in decimal:
//
//   basvet backup manifest 1
//   tool basvet 0.4a
//   time 1796270400 2026-12-03 04:00:00 UTC
//   jdx before 4800 1A2B3C4D after 4808 5E6F7A8B
//   jdx pages 0 0BADF00D 12345678        the CRCs of consecutive pages from
//   jdx cut 9ABCDEF0                     page 0 on (16 at most a line); the
//   jhr before 7168 ... after 7168 ...   cut: see ManifestFile::cut_crc
//   jhr pages 1 ...
//   end 89ABCDEF                         the CRC-32 of every byte before it
//
// The file has one canonical form, the one FormatManifest writes: a file
// that is damaged, cut short, of another format or not quite in that form is
// never trusted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/base.h"

namespace basvet {

// The tool and version a manifest names; the banner names the same.
// BASVET_VERSION comes from the build (CMakeLists.txt).
inline constexpr const char* kToolVersion = "basvet " BASVET_VERSION;
inline constexpr int kManifestFormat = 1;

// A page of a file as a repair writes it: its number (the page holds the
// bytes from number * 4096 on) and the CRC-32 of its bytes.
struct PageCrc {
  uint32_t page = 0;
  uint32_t crc = 0;
  bool operator==(const PageCrc&) const = default;
};

// What the manifest says about one base file.
struct ManifestFile {
  uint32_t before_size = 0;  // the file before the repair: what its backup holds
  uint32_t before_crc = 0;
  uint32_t after_size = 0;  // the repaired image
  uint32_t after_crc = 0;
  std::vector<PageCrc> pages;  // the pages the repair changes, ascending
  // When the repair lengthens the file from a length inside a page (a .jdx
  // that gains records), the CRC-32 of that page's repaired bytes below the
  // old length: what the page holds while a restore has cut the file back
  // to its old length and not yet written the page's old bytes.
  bool has_cut = false;
  uint32_t cut_crc = 0;
  bool operator==(const ManifestFile&) const = default;

  // Whether the file needs the cut CRC: it grows from a length inside a page.
  bool NeedsCut() const { return after_size > before_size && before_size % PageMap::kPageSize != 0; }
  // The repaired page `page`, or nullptr when the repair leaves it as it was.
  const PageCrc* Changed(uint32_t page) const;
};

struct Manifest {
  std::string tool;  // the tool and version that wrote it
  int64_t time = 0;  // when: seconds since 1970-01-01 00:00 UTC
  ManifestFile jdx;
  ManifestFile jhr;
  bool operator==(const Manifest&) const = default;
};

// The text of a manifest, its own CRC included.
std::string FormatManifest(const Manifest& manifest);

// Reads a manifest's text. False, with `why` saying in a few words what is
// wrong, when it is no manifest the tool wrote: another file, another
// format, cut short, damaged (the CRC disagrees), or values that cannot be.
bool ParseManifest(const std::string& text, Manifest* manifest, std::string* why);

// A time as "2026-12-03 04:00:00 UTC".
std::string UtcTime(int64_t time);

// The manifest of the write-back that `changes` describes (FindChanges of
// the loaded base): the sizes and CRCs of the files as they are (what the
// backups will hold), and of the repaired images with the CRC of every page
// that differs. Reads the differing pages back from the files; a failure
// ends the run through the latch.
Manifest DescribeWriteBack(Base& base, const BaseChanges& changes);

// Saves `manifest` as the base's manifest: written under a new unique name
// in the base's directory, given `owner`, flushed, renamed into place, the
// directory flushed. Any failure ends the run through the latch, leaving no
// temporary file behind.
void SaveManifest(Base& base, const Manifest& manifest, const FileOwner& owner, const WriteBackLog& log);

}  // namespace basvet
