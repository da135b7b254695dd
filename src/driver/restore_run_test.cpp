// The restore of the backups, run in process on the in-memory file system:
// what each state of a base and its backups gives (the line, the status,
// the files), a /F killed at every operation and then restored, a restore
// killed at every operation and run again, the owners of the files a
// repair makes, and standard output failing during a write-back.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/crc.h"
#include "base/manifest.h"
#include "driver/run.h"
#include "jam_builder.h"
#include "mem_fs.h"
#include "report/console.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bytes;
using testing::JamFiles;
using testing::MemFileSystem;
using testing::MemKilled;
using testing::MemStream;
using Args = std::vector<std::string>;
using Files = std::map<std::string, Bytes>;

const std::string kBannerLine = std::string(kBanner) + "\r\n";
const std::string kRepair = "the repair of 2026-12-03 04:00:00 UTC";  // MemFileSystem's time of day
const std::string kForceHint = "; nothing was restored (--force restores the backups anyway).";

// 200 sound messages, as a tosser wrote them.
BaseBuilder Sound(int count = 200) {
  BaseBuilder b;
  b.AddMany(count);
  return b;
}

// Those messages damaged all over the .jhr and the .jdx, the index without
// its last three records: the repair changes several pages of the .jhr and
// lengthens the .jdx from a length inside a page.
JamFiles Damaged() {
  BaseBuilder b = Sound();
  b.SetUserCRC(5, 0x12345678u);
  b.BreakSignature(40);
  b.SetRevision(100, 7);
  b.BreakSignature(150);
  b.TruncateJdx(197 * kJdxRecordSize);
  return b.files();
}

Files AllFiles(const MemFileSystem& fs) {
  Files files;
  for (const std::string& name : fs.Names()) files[name] = fs.Data(name);
  return files;
}

class RestoreTest : public ::testing::Test {
 protected:
  static void Put(MemFileSystem& m, const JamFiles& f) {
    m.Put("t.jhr", f.jhr);
    m.Put("t.jdx", f.jdx);
    m.Put("t.jdt", f.jdt);
  }
  int RunIn(MemFileSystem& m, const Args& args) {
    out = MemStream();
    err = MemStream();
    return basvet::Run(args, RunEnv{m, out, err});
  }
  // Standard output after the banner.
  std::string Said() const {
    EXPECT_EQ(out.text.rfind(kBannerLine, 0), 0u) << out.text;
    return out.text.substr(std::min(out.text.size(), kBannerLine.size()));
  }
  bool BaseIs(const MemFileSystem& m, const JamFiles& f) const {
    return m.Exists("t.jhr") && m.Data("t.jhr") == f.jhr && m.Exists("t.jdx") && m.Data("t.jdx") == f.jdx;
  }
  // A damaged base repaired by /F: the backups hold it, the manifest
  // describes the repair.
  void Repaired(MemFileSystem& m) {
    Put(m, damaged);
    ASSERT_EQ(RunIn(m, {"t", "/F"}), 0) << err.text;
    ASSERT_TRUE(BaseIs(m, Sound().files())) << "the repair gives the sound base";
  }

  const JamFiles damaged = Damaged();
  MemStream out, err;
};

// Each state a base and its backups can be in, with the line the restore
// prints, its statuses, and what it leaves: the backups back in place, or
// every file as it was.
TEST_F(RestoreTest, EachStateOfTheBaseGivesItsAnswer) {
  const JamFiles sound = Sound().files();
  const JamFiles appended = Sound(201).files();
  const CrcTable table = MakeCRCTable();
  const auto crc = [&](const Bytes& b) { return HexStr(8, Crc32Update(table, 0, b.data(), b.size())); };
  const uint32_t hdr2 = Sound().HeaderOffset(2);
  struct Case {
    const char* what;
    std::function<void(MemFileSystem&)> change;
    std::string line;  // after the banner
    int exit, bits;
    bool restored;  // the base holds its backups afterwards; else nothing changed
  };
  const std::string kRefusedJdxLonger = "Refused: t.jdx: 1 record longer than after " + kRepair + kForceHint;
  Bytes flipped_jhr_bak = damaged.jhr;
  flipped_jhr_bak[2000] ^= 0x20;
  const Case cases[] = {
      {"as the repair left it", [](MemFileSystem&) {},
       "The base was as " + kRepair + " left it: restored the backups, the repair is undone.", 0, 0, true},
      {"the .jdx written, the .jhr not yet", [&](MemFileSystem& m) { m.Modify("t.jhr", damaged.jhr); },
       "The base was partly repaired (" + kRepair + " stopped part-way): restored the backups.", 0, 0, true},
      {"some of the .jhr's pages written",
       [&](MemFileSystem& m) {
         Bytes jhr = sound.jhr;
         const uint32_t at = Sound().HeaderOffset(150) / PageMap::kPageSize * PageMap::kPageSize;
         std::copy(damaged.jhr.begin() + at, damaged.jhr.begin() + at + PageMap::kPageSize, jhr.begin() + at);
         m.Modify("t.jhr", jhr);
       },
       "The base was partly repaired (" + kRepair + " stopped part-way): restored the backups.", 0, 0, true},
      {"as before the repair",
       [&](MemFileSystem& m) {
         m.Modify("t.jhr", damaged.jhr);
         m.Modify("t.jdx", damaged.jdx);
       },
       "The base is as it was before " + kRepair + ": nothing to restore.", 0, 0, true},
      {"a message appended since",
       [&](MemFileSystem& m) {
         m.Modify("t.jhr", appended.jhr);
         m.Modify("t.jdx", appended.jdx);
         m.Modify("t.jdt", appended.jdt);
       },
       kRefusedJdxLonger, kExitRefused, kStatusRefused, false},
      {"a header changed where the repair wrote nothing",
       [&](MemFileSystem& m) {
         Bytes jhr = sound.jhr;
         jhr[hdr2 + kHdrAttribute] ^= 1;
         m.Modify("t.jhr", jhr);
       },
       "Refused: t.jhr: changed at byte " + std::to_string(hdr2 + kHdrAttribute) + " since " + kRepair + kForceHint,
       kExitRefused, kStatusRefused, false},
      {"a record changed in a page the repair wrote",
       [&](MemFileSystem& m) {
         Bytes jdx = sound.jdx;
         jdx[2 * kJdxRecordSize] ^= 1;
         m.Modify("t.jdx", jdx);
       },
       "Refused: t.jdx: record 3 changed since " + kRepair + kForceHint, kExitRefused, kStatusRefused, false},
      {"the .jdx cut back",
       [&](MemFileSystem& m) { m.Modify("t.jdx", Bytes(sound.jdx.begin(), sound.jdx.begin() + 190 * 8)); },
       "Refused: t.jdx: 10 records shorter than after " + kRepair + kForceHint, kExitRefused, kStatusRefused, false},
      {"the .jdx gone", [](MemFileSystem& m) { m.Remove("t.jdx"); },
       "Refused: t.jdx: missing since " + kRepair + kForceHint, kExitRefused, kStatusRefused, false},
      {"a backup changed", [&](MemFileSystem& m) { m.Modify("t.jhr.bak", flipped_jhr_bak); },
       "Refused: t.jhr.bak does not match the manifest of " + kRepair + " (its CRC-32 is " + crc(flipped_jhr_bak) +
           ", the manifest says " + crc(damaged.jhr) + ")" + kForceHint,
       kExitRefused, kStatusRefused, false},
      {"a backup cut short",
       [&](MemFileSystem& m) { m.Modify("t.jdx.bak", Bytes(damaged.jdx.begin(), damaged.jdx.begin() + 100)); },
       "Refused: t.jdx.bak does not match the manifest of " + kRepair + " (100 bytes, the manifest says " +
           std::to_string(damaged.jdx.size()) + ")" + kForceHint,
       kExitRefused, kStatusRefused, false},
      {"no manifest", [](MemFileSystem& m) { m.Remove("t.manifest.bak"); },
       "Refused: no manifest t.manifest.bak says which run made the backups" + kForceHint, kExitRefused, kStatusRefused,
       false},
      {"a damaged manifest",
       [](MemFileSystem& m) {
         Bytes text = m.Data("t.manifest.bak");
         text[30] ^= 1;
         m.Modify("t.manifest.bak", text);
       },
       "Refused: t.manifest.bak cannot be trusted (its checksum does not match its contents)" + kForceHint,
       kExitRefused, kStatusRefused, false},
      {"another file where the manifest should be", [&](MemFileSystem& m) { m.Modify("t.manifest.bak", damaged.jhr); },
       "Refused: t.manifest.bak cannot be trusted (not a manifest)" + kForceHint, kExitRefused, kStatusRefused, false},
      {"no manifest, and the base equals its backups",
       [&](MemFileSystem& m) {
         m.Remove("t.manifest.bak");
         m.Modify("t.jhr", damaged.jhr);
         m.Modify("t.jdx", damaged.jdx);
       },
       "The base equals its backups: nothing to restore.", 0, 0, true},
      {"a backup missing", [](MemFileSystem& m) { m.Remove("t.jhr.bak"); }, "Cannot restore: t.jhr.bak is missing.",
       kExitCannotLoad, kStatusNotDone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool status : {false, true}) {
      MemFileSystem fs;
      Repaired(fs);
      c.change(fs);
      const Files before = AllFiles(fs);
      Args args{"t", "--restore"};
      if (status) args.push_back("--status");
      EXPECT_EQ(RunIn(fs, args), status ? c.bits : c.exit);
      EXPECT_EQ(Said(), c.line + "\r\n");
      EXPECT_EQ(err.text, "");
      Files expected = before;
      if (c.restored) {
        expected["t.jhr"] = damaged.jhr;
        expected["t.jdx"] = damaged.jdx;
      }
      EXPECT_TRUE(AllFiles(fs) == expected) << "the backups back in place, or nothing changed";
    }
  }
}

// --force restores what a refusal would keep, after a line that says what
// it overwrites and why; a second restore then has nothing to do. Where a
// backup is missing not even --force can restore.
TEST_F(RestoreTest, ForceRestoresAfterSayingWhatItOverwrites) {
  const JamFiles appended = Sound(201).files();
  struct Case {
    const char* what;
    std::function<void(MemFileSystem&)> change;
    std::string forced;  // the first line
    bool recreates = false;
  };
  const Case cases[] = {
      {"a message appended since",
       [&](MemFileSystem& m) {
         m.Modify("t.jhr", appended.jhr);
         m.Modify("t.jdx", appended.jdx);
       },
       "Forced (--force): t.jdx: 1 record longer than after " + kRepair +
           "; overwriting t.jdx and t.jhr with the backups."},
      {"the .jdx gone, recreated", [](MemFileSystem& m) { m.Remove("t.jdx"); },
       "Forced (--force): t.jdx: missing since " + kRepair + "; overwriting t.jdx and t.jhr with the backups.", true},
      {"no manifest, only the .jdx differs",
       [&](MemFileSystem& m) {
         m.Remove("t.manifest.bak");
         m.Modify("t.jhr", damaged.jhr);
       },
       "Forced (--force): no manifest t.manifest.bak says which run made the backups; overwriting t.jdx with the "
       "backups."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemFileSystem fs;
    Repaired(fs);
    c.change(fs);
    fs.Node("t.jhr").owner = {65534, 65534};
    fs.Node("t.jhr").mode = 0640;
    EXPECT_EQ(RunIn(fs, {"t", "--restore", "--force", "--status"}), 0);
    EXPECT_EQ(Said(), c.forced + "\r\nRestored the backups.\r\n");
    EXPECT_TRUE(BaseIs(fs, damaged));
    if (c.recreates) {
      EXPECT_EQ(fs.Node("t.jdx").owner, (FileOwner{65534, 65534})) << "owned like the .jhr";
      EXPECT_EQ(fs.Node("t.jdx").mode, 0640u);
    }
    EXPECT_EQ(RunIn(fs, {"t", "--restore"}), 0);
    EXPECT_NE(Said().find(": nothing to restore."), std::string::npos) << Said();
  }
  MemFileSystem fs;
  Repaired(fs);
  fs.Remove("t.jdx.bak");
  EXPECT_EQ(RunIn(fs, {"t", "--restore", "--force", "--status"}), kStatusNotDone);
  EXPECT_EQ(Said(), "Cannot restore: t.jdx.bak is missing.\r\n");
  EXPECT_TRUE(BaseIs(fs, Sound().files()));
}

// A night's --preen writes through the same write-back as /F, manifest
// and all: --restore undoes it, and then finds nothing more to undo.
TEST_F(RestoreTest, APreenIsUndoneLikeARepair) {
  BaseBuilder b = Sound();
  b.SetUserCRC(5, 0x12345678u);  // a fault preen mends
  b.SetRevision(100, 7);
  const JamFiles before = b.files();
  MemFileSystem fs;
  Put(fs, before);
  ASSERT_EQ(RunIn(fs, {"t", "--preen", "--quiet"}), kStatusWritten) << out.text << err.text;
  ASSERT_TRUE(fs.Exists("t.manifest.bak"));
  ASSERT_FALSE(BaseIs(fs, before));
  EXPECT_EQ(RunIn(fs, {"t", "--restore", "--status"}), 0);
  EXPECT_EQ(Said(), "The base was as " + kRepair + " left it: restored the backups, the repair is undone.\r\n");
  EXPECT_TRUE(BaseIs(fs, before));
  EXPECT_EQ(RunIn(fs, {"t", "--restore", "--status"}), 0);
  EXPECT_EQ(Said(), "The base is as it was before " + kRepair + ": nothing to restore.\r\n");
}

// --verbose says what each file was found to be, and what was written;
// --quiet says nothing where there is nothing to restore; several bases
// each get their name line and their own answer, and their statuses add
// up.
TEST_F(RestoreTest, VerboseQuietAndSeveralBases) {
  MemFileSystem fs;
  Repaired(fs);
  fs.Modify("t.jhr", damaged.jhr);
  EXPECT_EQ(RunIn(fs, {"t", "--restore", "--verbose"}), 0);
  EXPECT_EQ(Said(), "t.jdx: as " + kRepair + " left it\r\nt.jhr: as before " + kRepair + "\r\nWrote t.jdx: 1 page, " +
                        std::to_string(damaged.jdx.size()) + " bytes, cut to " + std::to_string(damaged.jdx.size()) +
                        " bytes\r\nThe base was partly repaired (" + kRepair +
                        " stopped part-way): restored the backups.\r\n");
  EXPECT_TRUE(BaseIs(fs, damaged));
  EXPECT_EQ(RunIn(fs, {"t", "--restore", "--quiet", "--status"}), 0);
  EXPECT_EQ(out.text, "") << "nothing to restore: nothing said";

  // A second base "u" whose backups are refused.
  const JamFiles appended = Sound(201).files();
  fs.Put("u.jhr", damaged.jhr);
  fs.Put("u.jdx", damaged.jdx);
  fs.Put("u.jdt", damaged.jdt);
  ASSERT_EQ(RunIn(fs, {"u", "/F"}), 0);
  fs.Modify("u.jdx", appended.jdx);
  EXPECT_EQ(RunIn(fs, {"t", "u", "--restore", "--status"}), kStatusRefused);
  EXPECT_EQ(Said(), "Base: t\r\nThe base is as it was before " + kRepair + ": nothing to restore.\r\nBase: u\r\n" +
                        "Refused: u.jdx: 1 record longer than after " + kRepair + kForceHint + "\r\n");
  EXPECT_EQ(RunIn(fs, {"t", "u", "--restore", "--quiet"}), kExitRefused);
  EXPECT_EQ(Said(), "Base: u\r\nRefused: u.jdx: 1 record longer than after " + kRepair + kForceHint + "\r\n");
}

// A base another program holds locked is not restored; a base that
// changes while the restore runs is not written.
TEST_F(RestoreTest, ALockedOrChangingBaseIsNotRestored) {
  MemFileSystem fs;
  Repaired(fs);
  const Files repaired = AllFiles(fs);
  fs.Node("t.jhr").locked_elsewhere = true;
  EXPECT_EQ(RunIn(fs, {"t", "--restore", "--status"}), kStatusNotDone);
  EXPECT_EQ(Said(), "Can't open JAM base files.\r\n");
  EXPECT_EQ(err.text, "t.jhr: locked by another program\r\n");
  fs.Node("t.jhr").locked_elsewhere = false;
  fs.before_stamp = [](MemFileSystem& m) { m.Modify("t.jdx", Bytes(m.Data("t.jdx"))); };
  EXPECT_EQ(RunIn(fs, {"t", "--restore"}), kExitChanged);
  EXPECT_EQ(err.text, "t.jdx: changed by another program during the run; nothing was written.\r\n");
  EXPECT_TRUE(AllFiles(fs) == repaired);
}

// What a kill at one operation leaves, restored and repaired again.
struct KillScenario {
  const char* name;
  std::function<void(MemFileSystem&)> setup;  // the state before the run that is killed
  Args killed;                                // that run
};

// A /F killed at every operation that changes what is stored (creating,
// writing, truncating, flushing, renaming, removing, setting an owner),
// on a base without backups and on one with the backups and manifest of
// an earlier repair of an older state of it. A restore afterwards always
// leaves the base as it was before the killed run, and says so truly: it
// writes only when the run had written to the base. The older pair's base
// never comes back. A second /F then repairs exactly as the uninterrupted
// run did: the same base, backups and manifest, and no temporary file.
TEST_F(RestoreTest, AKilledRepairIsUndoneByARestoreAndRepairedAgainAlike) {
  // The older state: half the messages, damaged otherwise; repaired once.
  BaseBuilder older_builder = Sound(100);
  older_builder.SetUserCRC(7, 0x1234u);
  const JamFiles older = older_builder.files();
  // A .jdx that loses a partial record: the repair shortens it.
  JamFiles partial = Sound().files();
  partial.jdx.insert(partial.jdx.end(), {1, 2, 3, 4, 5});
  partial.jhr[Sound().HeaderOffset(120)] = 'X';
  const auto put = [&](const JamFiles& f) { return [&f](MemFileSystem& m) { Put(m, f); }; };
  const struct {
    KillScenario run;
    const JamFiles& before;
  } scenarios[] = {
      {{"no backups yet", put(damaged), {"t", "/F"}}, damaged},
      {{"the backups of an older repair",
        [&](MemFileSystem& m) {
          Put(m, older);
          ASSERT_EQ(RunIn(m, {"t", "/F"}), 0);
          m.Modify("t.jhr", damaged.jhr);
          m.Modify("t.jdx", damaged.jdx);
          m.Modify("t.jdt", damaged.jdt);
        },
        {"t", "/F", "--verbose"}},
       damaged},
      {{"a partial record dropped", put(partial), {"t", "/F"}}, partial},
  };
  for (const auto& [s, before] : scenarios) {
    SCOPED_TRACE(s.name);
    MemFileSystem whole;
    s.setup(whole);
    ASSERT_EQ(RunIn(whole, s.killed), 0);
    const Files repaired = AllFiles(whole);
    int64_t k = 0;
    for (;; ++k) {
      SCOPED_TRACE("killed at operation " + std::to_string(k));
      MemFileSystem fs;
      s.setup(fs);
      fs.operations = 0;
      fs.kill_at = k;
      try {
        RunIn(fs, s.killed);
        break;  // k lies past the run's last operation
      } catch (const MemKilled&) {
      }
      fs.kill_at = -1;
      const bool touched = !BaseIs(fs, before);
      const int status = RunIn(fs, {"t", "--restore", "--status"});
      EXPECT_TRUE(BaseIs(fs, before)) << "the base as it was before the killed run; the restore said " << Said();
      // "The base was ...": the restore wrote; any other answer wrote nothing.
      if (touched) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Said().rfind("The base was ", 0), 0u) << Said();
      } else {
        EXPECT_EQ(Said().find("The base was "), std::string::npos) << Said();
      }
      ASSERT_EQ(RunIn(fs, {"t", "/F"}), 0) << err.text;
      EXPECT_TRUE(AllFiles(fs) == repaired) << "the second /F repairs as the uninterrupted run";
    }
    EXPECT_GT(k, 20) << "the run was killed at every one of its operations";
  }
}

// A restore killed at every operation, run again, restores the backups;
// a forced restore killed is finished by another forced one.
TEST_F(RestoreTest, AKilledRestoreCanBeRunAgain) {
  const JamFiles appended = Sound(201).files();
  JamFiles partial = Sound().files();
  partial.jdx.insert(partial.jdx.end(), {1, 2, 3, 4, 5});
  const struct {
    KillScenario run;
    const JamFiles& before;
  } scenarios[] = {
      {{"a restore that shortens the .jdx", [&](MemFileSystem& m) { Repaired(m); }, {"t", "--restore"}}, damaged},
      {{"a restore that lengthens the .jdx",
        [&](MemFileSystem& m) {
          Put(m, partial);
          ASSERT_EQ(RunIn(m, {"t", "/F"}), 0);
        },
        {"t", "--restore"}},
       partial},
      {{"a forced restore",
        [&](MemFileSystem& m) {
          Repaired(m);
          m.Modify("t.jdx", appended.jdx);
        },
        {"t", "--restore", "--force"}},
       damaged},
  };
  for (const auto& [s, before] : scenarios) {
    SCOPED_TRACE(s.name);
    int64_t k = 0;
    for (;; ++k) {
      SCOPED_TRACE("killed at operation " + std::to_string(k));
      MemFileSystem fs;
      s.setup(fs);
      const Files backups = {{"t.jdx.bak", fs.Data("t.jdx.bak")},
                             {"t.jhr.bak", fs.Data("t.jhr.bak")},
                             {"t.manifest.bak", fs.Data("t.manifest.bak")}};
      fs.operations = 0;
      fs.kill_at = k;
      try {
        RunIn(fs, s.killed);
        break;
      } catch (const MemKilled&) {
      }
      fs.kill_at = -1;
      EXPECT_EQ(RunIn(fs, s.killed), 0) << Said();
      EXPECT_TRUE(BaseIs(fs, before)) << Said();
      for (const auto& [name, bytes] : backups) EXPECT_EQ(fs.Data(name), bytes) << "a restore never changes " << name;
    }
    EXPECT_GE(k, 3) << "the restore was killed at every one of its operations";
  }
}

// Run as root, every file a repair makes (the backups, the manifest and
// their temporaries, a rebuilt .jdx) gets the .jhr's owner and group; the
// rebuilt .jdx also its mode, the backups and the manifest stay private.
// A process that is not root keeps its own owner, and nothing fails.
TEST_F(RestoreTest, FilesARepairMakesAreOwnedLikeTheBase) {
  const FileOwner tosser{65534, 65534};
  for (const bool root : {true, false}) {
    SCOPED_TRACE(root ? "as root" : "as another user");
    MemFileSystem fs;
    fs.process = {1000, 1000};
    fs.process_is_root = root;
    Put(fs, damaged);
    fs.Remove("t.jdx");
    fs.Node("t.jhr").owner = tosser;
    fs.Node("t.jhr").mode = 0660;
    std::vector<std::string> temporaries;
    fs.before_rename = [&](MemFileSystem& m, const std::string& from, const std::string&) {
      EXPECT_EQ(m.Node(from).owner, root ? tosser : fs.process) << from;
      temporaries.push_back(from);
    };
    ASSERT_EQ(RunIn(fs, {"t", "/F"}), 0) << err.text;
    EXPECT_EQ(temporaries.size(), 3u);
    for (const char* made : {"t.jdx", "t.jdx.bak", "t.jhr.bak", "t.manifest.bak"})
      EXPECT_EQ(fs.Node(made).owner, root ? tosser : fs.process) << made;
    EXPECT_EQ(fs.Node("t.jdx").mode, 0660u);
    for (const char* made : {"t.jdx.bak", "t.jhr.bak", "t.manifest.bak"}) EXPECT_EQ(fs.Node(made).mode, 0600u) << made;
  }
}

// Standard output that fails at any write of a /F --verbose run (a closed
// pipe, a full disk) ends the run, but never between the two backups or
// between the backups and their manifest: the directory holds the base
// and no backup, or the base, both backups and the manifest.
TEST_F(RestoreTest, AFailingStandardOutputNeverLeavesHalfABackupPair) {
  for (int fail_after = 0;; ++fail_after) {
    SCOPED_TRACE("standard output fails after " + std::to_string(fail_after) + " writes");
    MemFileSystem fs;
    Put(fs, damaged);
    out = MemStream();
    err = MemStream();
    out.fail_with = EPIPE;
    out.fail_after = fail_after;
    const int status = basvet::Run({"t", "/F", "--verbose"}, RunEnv{fs, out, err});
    const bool pair = fs.Exists("t.jdx.bak") && fs.Exists("t.jhr.bak") && fs.Exists("t.manifest.bak");
    const bool none = !fs.Exists("t.jdx.bak") && !fs.Exists("t.jhr.bak") && !fs.Exists("t.manifest.bak");
    EXPECT_TRUE(pair || none);
    EXPECT_EQ(fs.Names().size(), pair ? 6u : 3u) << "no temporary file is left";
    EXPECT_TRUE(pair ? BaseIs(fs, Sound().files()) : BaseIs(fs, damaged)) << "the base whole, as before or after";
    if (status == 0) break;  // every write got out
    EXPECT_EQ(status, EPIPE);
  }
}

}  // namespace
}  // namespace basvet
