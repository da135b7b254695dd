// Writing a repaired base back with /F, seen from outside: what the files
// and the backups hold afterwards, a base another program has locked, and
// what is left when the write-back fails (no space, no permission).

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace basvet::testing {
namespace {

using Args = std::vector<std::string>;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

bool OneRuntimeErrorLine(const std::string& err, int code) {
  const std::string start = "Runtime error " + std::to_string(code) + " at ";
  return err.rfind(start, 0) == 0 && err.find("\r\n") == err.size() - 2;
}

using WriteBackCli = CliTest;

bool SameTime(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A base with a wrong receiver CRC in record 2: the smallest repair.
JamFiles WrongCrcBase(BaseBuilder* sound = nullptr) {
  BaseBuilder b;
  for (int i = 0; i < 3; ++i) b.Add();
  if (sound != nullptr) *sound = b;
  b.SetUserCRC(2, 0x12345678u);
  return b.files();
}
const std::string kWrongCrcReport = Line("Msg 2: index CRC minor error") + Summary({.total = 3, .invalid = 1});

// Nothing to repair, also with deleted messages (whose wiped records the
// lost-header search attaches again and the re-deletion wipes again): /F
// writes nothing at all. The files keep their bytes and times, and the
// backups of an earlier repair stay as they are.
TEST_F(WriteBackCli, SoundBaseIsNotWrittenAndOldBackupsStay) {
  BaseBuilder b;
  for (int i = 0; i < 5; ++i) {
    Message m;
    m.deleted = i == 1 || i == 3;
    b.Add(m);
  }
  b.WipeIndex(2);
  b.WipeIndex(4);
  WriteBase(b.files());
  WriteFile(base_ + ".jhr.bak", std::string("an older backup"));
  WriteFile(base_ + ".jdx.bak", std::string(100, 'x'));
  const struct stat jhr_before = StatOf(base_ + ".jhr");
  const struct stat jdx_before = StatOf(base_ + ".jdx");
  const struct stat bak_before = StatOf(base_ + ".jhr.bak");

  const RunResult r = Check({"/F"});
  EXPECT_EQ(Body(r), Summary({.total = 5}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  for (const char* ext : kExts)
    EXPECT_EQ(ReadFile(base_ + ext), Bytes(ext == std::string(".jhr")   ? files_.jhr
                                           : ext == std::string(".jdx") ? files_.jdx
                                                                        : files_.jdt))
        << ext;
  EXPECT_TRUE(SameTime(StatOf(base_ + ".jhr"), jhr_before));
  EXPECT_TRUE(SameTime(StatOf(base_ + ".jdx"), jdx_before));
  EXPECT_TRUE(SameTime(StatOf(base_ + ".jhr.bak"), bak_before));
  EXPECT_EQ(ReadFile(base_ + ".jhr.bak"), "an older backup");
  EXPECT_EQ(ReadFile(base_ + ".jdx.bak"), std::string(100, 'x'));
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{"base.jdt", "base.jdx", "base.jdx.bak", "base.jhr", "base.jhr.bak"}));
}

// A repair is written in place (the same files, not new ones put in their
// place); the backups hold the base as it was before the run, replacing
// backups left by an earlier run; the .jdt is not touched.
TEST_F(WriteBackCli, BackupsHoldTheBaseAsItWasBeforeTheRepair) {
  BaseBuilder sound;
  for (int i = 0; i < 3; ++i) sound.Add();
  BaseBuilder damaged = sound;
  damaged.BreakSignature(2);
  WriteBase(damaged.files());
  WriteFile(base_ + ".jhr.bak", std::string("an older backup"));
  WriteFile(base_ + ".jdx.bak", std::string(100, 'x'));
  const struct stat jhr_before = StatOf(base_ + ".jhr");
  const struct stat jdt_before = StatOf(base_ + ".jdt");

  const RunResult r = Check({"/F"});
  EXPECT_NE(Body(r).find("Msg 2: corrupted header\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(base_ + ".jhr.bak"), Bytes(damaged.files().jhr));
  EXPECT_EQ(ReadFile(base_ + ".jdx.bak"), Bytes(damaged.files().jdx));
  EXPECT_EQ(ReadFile(base_ + ".jhr"), Bytes(sound.files().jhr)) << "the signature is not restored on disk";
  EXPECT_EQ(ReadFile(base_ + ".jdx"), Bytes(sound.files().jdx));
  EXPECT_EQ(ReadFile(base_ + ".jdt"), Bytes(damaged.files().jdt));
  EXPECT_EQ(StatOf(base_ + ".jhr").st_ino, jhr_before.st_ino);
  EXPECT_TRUE(SameTime(StatOf(base_ + ".jdt"), jdt_before));
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"base.jdt", "base.jdx", "base.jdx.bak", "base.jhr",
                                                            "base.jhr.bak", "base.manifest.bak"}));
}

// A .jdx of 8k + 1..7 bytes holds k records; the write-back leaves the
// partial record out, and the backup keeps every byte.
TEST_F(WriteBackCli, PartialLastIndexRecordIsLeftOutOfTheWrittenIndex) {
  for (const size_t extra : {size_t{1}, size_t{5}, size_t{7}}) {
    SCOPED_TRACE(std::to_string(extra) + " bytes after the last record");
    BaseBuilder b;
    for (int i = 0; i < 3; ++i) b.Add();
    JamFiles files = b.files();
    const std::vector<uint8_t> records = files.jdx;
    for (size_t i = 0; i < extra; ++i) files.jdx.push_back(static_cast<uint8_t>(0xA0 + i));
    WriteBase(files);

    RunResult r = Check({"/D"});
    EXPECT_EQ(Body(r), SizeLine(3, static_cast<uint32_t>(files.jhr.size()), static_cast<uint32_t>(files.jdt.size())) +
                           Summary({.total = 3}));
    ExpectUntouched();

    r = Check({"/F"});
    EXPECT_EQ(Body(r), Summary({.total = 3}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(base_ + ".jdx"), Bytes(records));
    EXPECT_EQ(ReadFile(base_ + ".jdx.bak"), Bytes(files.jdx));
    EXPECT_EQ(ReadFile(base_ + ".jhr"), Bytes(files.jhr));
    for (const char* made : {".jhr.bak", ".jdx.bak", ".manifest.bak"}) ASSERT_EQ(::unlink((base_ + made).c_str()), 0);
  }
}

// Another program (a tosser in the middle of its work) holds the JAM
// writer's lock: /F refuses the base at load, a check without /F goes on,
// and once the lock is released /F works.
TEST_F(WriteBackCli, BaseLockedByAnotherProgramIsCheckedButNotRepaired) {
  // Also under wine, whose byte-range locks are POSIX record locks.
  WriteBase(WrongCrcBase());
  {
    Background holder(LOCK_HELPER_EXE, {base_ + ".jhr"});
    ASSERT_EQ(holder.ReadLine(), "locked");

    for (const Args& switches : {Args{"/F"}, Args{"/U", "/F", "/D"}}) {
      const RunResult r = Check(switches);
      EXPECT_EQ(Body(r), kCannotOpen);
      EXPECT_EQ(r.err, base_ + ".jhr: locked by another program\r\n");
      EXPECT_EQ(r.status, 1);
      ExpectUntouched();
    }
    const RunResult r = Check({"/D"});
    EXPECT_EQ(Body(r), SizeLine(3, static_cast<uint32_t>(files_.jhr.size()), static_cast<uint32_t>(files_.jdt.size())) +
                           kWrongCrcReport);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    ExpectUntouched();
    EXPECT_EQ(holder.Finish(), 0);
  }
  const RunResult r = Check({"/F"});
  EXPECT_EQ(Body(r), kWrongCrcReport);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(base_ + ".jdx.bak"), Bytes(files_.jdx));
  EXPECT_EQ(ReadFile(base_ + ".jhr.bak"), Bytes(files_.jhr));
}

// A directory the user may not write to, while the base files themselves
// are writable: a repair cannot make its backups, and the run ends with the
// run-time error report before any base file is written; a sound base
// needs no backup, and /F succeeds there.
TEST_F(WriteBackCli, ReadOnlyDirectoryStopsARepairButNotACleanRun) {
  if (UnderLauncher()) GTEST_SKIP() << "needs the tool as a native process";
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "damaged" : "sound");
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    if (damaged)
      WriteBase(WrongCrcBase());
    else
      WriteBase(3);
    for (const char* ext : kExts) GiveToRunner(base_ + ext, 0644);
    if (::geteuid() == 0) GiveToRunner(dir_.path(), 0755);  // owned by nobody, yet not writable...
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);       // ...for anyone but root

    const RunResult r = Check({"/F"}, Unprivileged());
    if (damaged) {
      EXPECT_EQ(Body(r), Line("Msg 2: index CRC minor error")) << "no summary";
      EXPECT_TRUE(OneRuntimeErrorLine(r.err, EACCES)) << r.err;
      EXPECT_NE(r.err.find("creating a backup of " + base_ + ".jdx: " + std::strerror(EACCES)), std::string::npos)
          << r.err;
      EXPECT_EQ(r.status, EACCES);
    } else {
      EXPECT_EQ(Body(r), Summary({.total = 3}));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ExpectUntouched();
  }
}

// A small file system of its own, mounted for one test (root only).
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, size_t bytes) : dir_(dir) {
    if (::mkdir(dir.c_str(), 0755) != 0) return;
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

  // Pages of 4 KiB still free.
  uint64_t FreePages() const {
    struct statvfs vfs {};
    EXPECT_EQ(::statvfs(dir_.c_str(), &vfs), 0);
    return vfs.f_bavail * vfs.f_frsize / kPage;
  }
  // Leaves exactly `pages` free by filling the rest.
  void LeaveFree(uint64_t pages) {
    const uint64_t fill = FreePages() - pages;
    WriteFile(dir_ + "/filler", std::string(fill * kPage, 'f'));
    ASSERT_EQ(FreePages(), pages);
  }

  static constexpr uint64_t kPage = 4096;

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The disk runs full during the write-back. The .jdx of 600 messages ends
// in a hole (bytes that read as zero but take no space): records 513 to 600
// are zero, and the repair points them at their headers again, which
// writes the .jdx's second page into the hole. With the free space chosen
// page by page the run fails in each step in turn; every failure ends the
// run with the run-time error report (ENOSPC), leaves each backup and the
// manifest either complete or absent, no half-written file or temporary
// file behind, and the base as it was.
TEST(WriteBackCliFullDisk, FullDiskDuringTheWriteBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // The Windows build under wine reports a full disk as Windows does.
  const int full = UnderLauncher() ? 112 : ENOSPC;  // ERROR_DISK_FULL
  BaseBuilder b;
  b.AddMany(600);
  const JamFiles& f = b.files();
  ASSERT_EQ(f.jdx.size(), 4800u);
  const std::string sound_jdx(f.jdx.begin(), f.jdx.end());
  std::string holed_jdx = sound_jdx;
  std::fill(holed_jdx.begin() + Tmpfs::kPage, holed_jdx.end(), '\0');
  const std::string jhr(f.jhr.begin(), f.jhr.end());
  const std::string jdt(f.jdt.begin(), f.jdt.end());
  const uint64_t jhr_pages = (jhr.size() + Tmpfs::kPage - 1) / Tmpfs::kPage;

  struct Case {
    const char* what;
    uint64_t free_pages;
    bool jdx_backup, jhr_backup, manifest;  // complete afterwards
    int status;
  };
  const Case cases[] = {
      {"no room for the .jdx backup", 0, false, false, false, full},
      {"no room for the .jhr backup", 2, true, false, false, full},
      {"backups fit, the manifest does not", 2 + jhr_pages, true, true, false, full},
      {"the manifest fits, the .jdx page does not", 2 + jhr_pages + 1, true, true, true, full},
      {"everything fits", 2 + jhr_pages + 2, true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Tmpfs fs(dir / "fs", 256 * Tmpfs::kPage);
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string base = dir / "fs/base";
    WriteFile(base + ".jdx", sound_jdx.substr(0, Tmpfs::kPage));  // the first page, then the hole
    ASSERT_EQ(::truncate((base + ".jdx").c_str(), static_cast<off_t>(sound_jdx.size())), 0);
    WriteFile(base + ".jhr", jhr);
    WriteFile(base + ".jdt", jdt);
    ASSERT_EQ(ReadFile(base + ".jdx"), holed_jdx);
    fs.LeaveFree(c.free_pages);

    const RunResult r = RunBasvet({base, "/F"});
    std::string rest;
    EXPECT_TRUE(AfterBanner(r.out, &rest));
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(rest.find("Msg 513: invalid index\r\n"), std::string::npos) << rest.substr(0, 200);
    if (c.status == 0) {
      EXPECT_EQ(rest.find("corrupted headers in"),
                rest.size() - std::string("corrupted headers in 1 chains.\r\n\r\n").size());
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ReadFile(base + ".jdx"), sound_jdx);
    } else {
      EXPECT_EQ(rest.find("messages total"), std::string::npos) << "no summary";
      EXPECT_TRUE(OneRuntimeErrorLine(r.err, c.status)) << r.err;
      EXPECT_EQ(ReadFile(base + ".jdx"), holed_jdx);
    }
    EXPECT_EQ(ReadFile(base + ".jhr"), jhr);
    EXPECT_EQ(ReadFile(base + ".jdt"), jdt);
    if (c.jdx_backup)
      EXPECT_EQ(ReadFile(base + ".jdx.bak"), holed_jdx);
    else
      EXPECT_FALSE(FileExists(base + ".jdx.bak"));
    if (c.jhr_backup)
      EXPECT_EQ(ReadFile(base + ".jhr.bak"), jhr);
    else
      EXPECT_FALSE(FileExists(base + ".jhr.bak"));
    EXPECT_EQ(FileExists(base + ".manifest.bak"), c.manifest);
    const size_t expected_files = 4 + (c.jdx_backup ? 1 : 0) + (c.jhr_backup ? 1 : 0) + (c.manifest ? 1 : 0);
    EXPECT_EQ(ListDir(dir / "fs").size(), expected_files) << "a temporary file was left behind";
  }
}

}  // namespace
}  // namespace basvet::testing
