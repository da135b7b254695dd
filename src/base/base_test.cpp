#include "base/base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jam_builder.h"
#include "mem_fs.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bytes;
using testing::MemFileSystem;

Bytes Pattern(size_t size, unsigned seed = 0) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

// A file opened through the spy whose size query reports a size that no
// test could hold in memory.
class SizedFile final : public File {
 public:
  SizedFile(std::unique_ptr<File> inner, uint64_t size) : inner_(std::move(inner)), size_(size) {}
  int Size(uint64_t* size) override {
    *size = size_;
    return 0;
  }
  int Stamp(FileStamp* stamp) override { return inner_->Stamp(stamp); }
  int ReadAt(uint64_t pos, uint8_t* buf, size_t count, size_t* done) override {
    return inner_->ReadAt(pos, buf, count, done);
  }
  int WriteAt(uint64_t pos, const uint8_t* buf, size_t count, size_t* done) override {
    return inner_->WriteAt(pos, buf, count, done);
  }
  int Truncate(uint64_t length) override { return inner_->Truncate(length); }
  int Sync() override { return inner_->Sync(); }
  int LockWriter(bool* held_elsewhere) override { return inner_->LockWriter(held_elsewhere); }
  int Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<File> inner_;
  uint64_t size_;
};

// The in-memory file system, with a log of the opens and faked sizes.
class SpyFs final : public FileSystem {
 public:
  struct OpenCall {
    std::string path;
    OpenMode mode;
    bool operator==(const OpenCall&) const = default;
  };

  int Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    opens.push_back({path, mode});
    const int rc = mem.Open(path, mode, file);
    if (rc == 0 && fake_size.count(path) != 0) *file = std::make_unique<SizedFile>(std::move(*file), fake_size[path]);
    return rc;
  }
  int CreateUnique(const std::string& prefix, std::string* path, std::unique_ptr<File>* file) override {
    return mem.CreateUnique(prefix, path, file);
  }
  int Stamp(const std::string& path, FileStamp* stamp) override { return mem.Stamp(path, stamp); }
  int Rename(const std::string& from, const std::string& to) override { return mem.Rename(from, to); }
  int Remove(const std::string& path) override { return mem.Remove(path); }
  int SyncDirectoryOf(const std::string& path) override { return mem.SyncDirectoryOf(path); }

  std::vector<std::string> OpenedPaths() const {
    std::vector<std::string> paths;
    for (const OpenCall& c : opens) paths.push_back(c.path);
    return paths;
  }

  MemFileSystem mem;
  std::vector<OpenCall> opens;
  std::map<std::string, uint64_t> fake_size;
};

void PrintTo(const SpyFs::OpenCall& c, std::ostream* os) {
  *os << c.path << (c.mode == OpenMode::kRead ? " read" : " read/write");
}

class BaseTest : public ::testing::Test {
 protected:
  void Put(const Bytes& jhr, const Bytes& jdx, const Bytes& jdt) {
    mem.Put("t.jhr", jhr);
    mem.Put("t.jdx", jdx);
    mem.Put("t.jdt", jdt);
  }
  // A sound base of three messages; the .jdx carries `jdx_tail` extra bytes.
  void PutBuilt(size_t jdx_tail = 0) {
    BaseBuilder b;
    for (int i = 0; i < 3; ++i) b.Add();
    built = b.files();
    built.jdx.resize(built.jdx.size() + jdx_tail, 0xA5);
    Put(built.jhr, built.jdx, built.jdt);
  }
  bool Load(bool fix) { return LoadBase(fs, latch, "t", fix, &base, &why); }

  // Runs the write-back; returns the code of the run-time error it ended
  // with, or 0.
  int WriteBackCode(WriteBackResult* result = nullptr, std::string* changed = nullptr) {
    std::string name;
    try {
      const WriteBackResult r = WriteBack(base, &name);
      if (result != nullptr) *result = r;
      if (changed != nullptr) *changed = name;
      return 0;
    } catch (const RunEnd& end) {
      where = end.where;
      return end.code;
    }
  }

  // The files a write-back may leave: the base and the two backups.
  void ExpectNoStrayFiles() {
    const std::set<std::string> allowed = {"t.jhr", "t.jdx", "t.jdt", "t.jhr.bak", "t.jdx.bak"};
    for (const std::string& name : mem.Names()) EXPECT_TRUE(allowed.count(name) != 0) << "left behind: " << name;
  }

  SpyFs fs;
  MemFileSystem& mem = fs.mem;
  IoLatch latch;
  Base base;
  std::string why;
  std::string where;
  testing::JamFiles built;
};

// ---------------------------------------------------------------------------
// Loading

TEST_F(BaseTest, SizesAndImagesMatchTheFiles) {
  const struct {
    size_t jhr, jdx, jdt;
    uint32_t jdx_num;
  } cases[] = {
      {0, 0, 0, 0},     {0, 5, 0, 0},         {0, 7, 1, 0},      {75, 8, 0, 1},
      {1024, 29, 300, 3},  // 8k + 5 bytes: k records, the tail is dropped
      {2000, 8 * 1000 + 7, 10, 1000},
  };
  for (const auto& c : cases) {
    for (const bool fix : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.jhr << "/" << c.jdx << "/" << c.jdt << (fix ? " fix" : ""));
      Put(Pattern(c.jhr, 1), Pattern(c.jdx, 2), Pattern(c.jdt, 3));
      base = Base{};
      ASSERT_TRUE(Load(fix)) << why;
      EXPECT_EQ(base.JHRSize, c.jhr);
      EXPECT_EQ(base.JDTSize, c.jdt);
      EXPECT_EQ(base.JDXnum, c.jdx_num);
      EXPECT_EQ(base.jhr, Pattern(c.jhr, 1));
      Bytes records = Pattern(c.jdx, 2);
      records.resize(c.jdx_num * 8);
      EXPECT_EQ(base.jdx, records);
      EXPECT_EQ(latch.pending(), 0);
    }
  }
}

TEST_F(BaseTest, FilesAreOpenedInOrderAndAFailureStopsTheLaterOnes) {
  const struct {
    const char* missing;
    std::vector<std::string> opened;
  } cases[] = {
      {"", {"t.jhr", "t.jdt", "t.jdx"}},
      {"t.jhr", {"t.jhr"}},
      {"t.jdt", {"t.jhr", "t.jdt"}},
      {"t.jdx", {"t.jhr", "t.jdt", "t.jdx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    PutBuilt();
    if (*c.missing != '\0') mem.Remove(c.missing);
    fs.opens.clear();
    base = Base{};
    EXPECT_EQ(Load(false), *c.missing == '\0') << why;
    EXPECT_EQ(fs.OpenedPaths(), c.opened);
    EXPECT_EQ(latch.pending(), 0) << "a failed load leaves no error pending";
    if (*c.missing != '\0') {
      EXPECT_EQ(why, std::string(c.missing) + ": " + ErrorText(ENOENT));
      EXPECT_TRUE(base.jhr.empty());
      EXPECT_TRUE(base.jdx.empty());
    }
  }
}

TEST_F(BaseTest, ChecksOpenForReadingOnlyAndRepairsHoldTheFilesOpen) {
  using Call = SpyFs::OpenCall;
  PutBuilt();
  ASSERT_TRUE(Load(false)) << why;
  EXPECT_EQ(fs.opens,
            (std::vector<Call>{{"t.jhr", OpenMode::kRead}, {"t.jdt", OpenMode::kRead}, {"t.jdx", OpenMode::kRead}}));
  EXPECT_EQ(base.jhr_file, nullptr);
  EXPECT_EQ(base.jdx_file, nullptr);
  EXPECT_NE(base.jdt_file, nullptr);

  fs.opens.clear();
  base = Base{};
  ASSERT_TRUE(Load(true)) << why;
  EXPECT_EQ(fs.opens, (std::vector<Call>{{"t.jhr", OpenMode::kReadWrite},
                                         {"t.jdt", OpenMode::kRead},
                                         {"t.jdx", OpenMode::kReadWrite}}));
  EXPECT_NE(base.jhr_file, nullptr) << "the descriptor that holds the writer lock stays open";
  EXPECT_NE(base.jdx_file, nullptr);
}

TEST_F(BaseTest, ALongBaseNameKeepsEveryExtension) {
  const std::string name = "dir/" + std::string(300, 'n');
  mem.Put(name + ".jhr", Pattern(1024));
  mem.Put(name + ".jdx", Pattern(16));
  mem.Put(name + ".jdt", Pattern(1));
  ASSERT_TRUE(LoadBase(fs, latch, name, true, &base, &why)) << why;
  EXPECT_EQ(fs.OpenedPaths(), (std::vector<std::string>{name + ".jhr", name + ".jdt", name + ".jdx"}));
  ASSERT_EQ(WriteBackCode(), 0) << where;
  EXPECT_EQ(mem.Data(name + ".jdx.bak"), Pattern(16));
  EXPECT_EQ(mem.Data(name + ".jhr.bak"), Pattern(1024));
}

TEST_F(BaseTest, ReadOnlyFilesLoadForCheckingButNotForRepair) {
  const struct {
    const char* file;
    bool loads_for_fix;
  } cases[] = {{"t.jhr", false}, {"t.jdx", false}, {"t.jdt", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    PutBuilt();
    mem.Node(c.file).writable = false;
    base = Base{};
    EXPECT_TRUE(Load(false)) << why;
    base = Base{};
    EXPECT_EQ(Load(true), c.loads_for_fix) << why;
    if (!c.loads_for_fix) {
      EXPECT_EQ(why, std::string(c.file) + ": " + ErrorText(EACCES));
    }
  }
}

TEST_F(BaseTest, WriterLockHeldElsewhereRefusesOnlyARepair) {
  PutBuilt();
  mem.Node("t.jhr").locked_elsewhere = true;
  EXPECT_TRUE(Load(false)) << why;
  base = Base{};
  fs.opens.clear();
  EXPECT_FALSE(Load(true));
  EXPECT_EQ(why, "t.jhr: locked by another program");
  EXPECT_EQ(fs.OpenedPaths(), std::vector<std::string>{"t.jhr"});
  EXPECT_EQ(latch.pending(), 0);
}

TEST_F(BaseTest, AFailedLoadSaysWhichFileAndWhy) {
  const struct {
    const char* file;
    std::function<void(testing::MemNode&)> arm;
    std::string reason;
  } cases[] = {
      {"t.jhr", [](testing::MemNode& n) { n.open_error = EPERM; }, ErrorText(EPERM)},
      {"t.jhr", [](testing::MemNode& n) { n.read_error = EIO; }, ErrorText(EIO)},
      {"t.jhr", [](testing::MemNode& n) { n.read_limit = 1000; }, "could not be read whole"},
      {"t.jdt", [](testing::MemNode& n) { n.open_error = EACCES; }, ErrorText(EACCES)},
      {"t.jdx", [](testing::MemNode& n) { n.read_error = EIO; }, ErrorText(EIO)},
      {"t.jdx", [](testing::MemNode& n) { n.read_limit = 9; }, "could not be read whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + (": " + c.reason));
    PutBuilt();
    c.arm(mem.Node(c.file));
    base = Base{};
    EXPECT_FALSE(Load(false));
    EXPECT_EQ(why, c.file + (": " + c.reason));
    EXPECT_EQ(latch.pending(), 0);
  }
}

TEST_F(BaseTest, FilesOf2GiBOrMoreAreRefused) {
  const struct {
    const char* file;
    uint64_t size;
    bool loads;
  } cases[] = {
      {"t.jdt", 0x7FFFFFFFu, true},
      {"t.jdt", 0x80000000u, false},
      {"t.jdt", 0x100000005u, false},  // must not wrap to 5
      {"t.jhr", 0x80000000u, false},
      {"t.jhr", 0xFFFFFFFFu, false},
      {"t.jdx", 0x80000000u, false},
      {"t.jdx", 0x100000008u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " " << c.size);
    PutBuilt();
    fs.fake_size = {{c.file, c.size}};
    fs.opens.clear();
    base = Base{};
    EXPECT_EQ(Load(false), c.loads) << why;
    if (c.loads) {
      EXPECT_EQ(base.JDTSize, c.size);
    } else {
      EXPECT_EQ(why, c.file + std::string(": file too large (2 GiB or more)"));
      EXPECT_EQ(fs.opens.back().path, c.file) << "no later file is opened";
    }
  }
}

// ---------------------------------------------------------------------------
// The base number

Bytes HeaderInfo(size_t size, const char* signature, uint32_t base_msg_num) {
  Bytes jhr(size, 0);
  for (size_t i = 0; i < 4 && i < size; ++i) jhr[i] = static_cast<uint8_t>(signature[i]);
  if (size >= 24) PutU32(jhr.data() + 20, base_msg_num);
  return jhr;
}

TEST(BaseNumberTest, HonouredOnlyWhenTheBlockIsSoundAndEveryNumberFits) {
  const char* const kJam = "JAM\0";
  const struct {
    size_t jhr_size;
    const char* signature;
    uint32_t base_msg_num;
    uint32_t jdx_num;
    uint32_t expected;
  } cases[] = {
      {1024, kJam, 1000, 3, 1000},
      {5000, kJam, 1000, 3, 1000},
      {1023, kJam, 1000, 3, 1},  // no complete header-info block
      {24, kJam, 1000, 3, 1},
      {0, kJam, 1000, 0, 1},
      {1024, "JAM\1", 1000, 3, 1},
      {1024, "jam\0", 1000, 3, 1},
      {1024, kJam, 0, 3, 1},
      {1024, kJam, 1, 3, 1},
      // The highest position carries BaseMsgNum + JDXnum - 1 <= 2^31 - 1.
      {1024, kJam, 0x80000000u, 0, 0x80000000u},  // the bound is 2^31 without records
      {1024, kJam, 0x80000001u, 0, 1},
      {1024, kJam, 0x7FFFFFFFu, 1, 0x7FFFFFFFu},
      {1024, kJam, 0x80000000u, 1, 1},
      {1024, kJam, 2147483638u, 10, 2147483638u},
      {1024, kJam, 2147483639u, 10, 1},
      {1024, kJam, 0xFFFFFFFFu, 1, 1},
      {1024, kJam, 1879048193u, 268435455u, 1879048193u},  // the most records a file under 2 GiB holds
      {1024, kJam, 1879048194u, 268435455u, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BaseNumberOf(HeaderInfo(c.jhr_size, c.signature, c.base_msg_num), c.jdx_num), c.expected)
        << "size " << c.jhr_size << " BaseMsgNum " << c.base_msg_num << " JDXnum " << c.jdx_num;
  }
}

TEST_F(BaseTest, LoadTakesTheBaseNumberFromTheHeaderInfoBlock) {
  BaseBuilder b(1000);
  for (int i = 0; i < 3; ++i) b.Add();
  Put(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(Load(false)) << why;
  EXPECT_EQ(base.base_num, 1000u);
  EXPECT_EQ(base.MsgNumber(1), 1000);
  EXPECT_EQ(base.MsgNumber(3), 1002);

  mem.Node("t.jhr").data[0] = 'X';
  base = Base{};
  ASSERT_TRUE(Load(false)) << why;
  EXPECT_EQ(base.base_num, 1u);
}

// ---------------------------------------------------------------------------
// Write-back

TEST_F(BaseTest, WriteBackSavesExactBackupsThenWritesTheIndexThenTheHeaders) {
  PutBuilt(5);
  mem.Put("t.jhr.bak", Pattern(10));  // an older backup is replaced
  const int64_t jdt_mtime = mem.Node("t.jdt").mtime;
  ASSERT_TRUE(Load(true)) << why;
  base.jhr[1024 + 48] ^= 0x01;
  base.SetUserCRC(2, 0x12345678u);

  WriteBackResult result{};
  ASSERT_EQ(WriteBackCode(&result), 0) << where;
  EXPECT_EQ(result, WriteBackResult::kWritten);
  EXPECT_EQ(mem.Data("t.jhr.bak"), built.jhr);
  EXPECT_EQ(mem.Data("t.jdx.bak"), built.jdx) << "the backup keeps the partial record";
  EXPECT_EQ(mem.Data("t.jhr"), base.jhr);
  EXPECT_EQ(mem.Data("t.jdx"), base.jdx);
  EXPECT_EQ(mem.Data("t.jdx").size(), built.jdx.size() - 5);
  EXPECT_EQ(mem.Data("t.jdt"), built.jdt);
  EXPECT_EQ(mem.Node("t.jdt").mtime, jdt_mtime) << "the .jdt is never written";
  // Every write stamps the clock: both backups come first, then the .jdx,
  // then the .jhr.
  EXPECT_LT(std::max(mem.Node("t.jhr.bak").mtime, mem.Node("t.jdx.bak").mtime), mem.Node("t.jdx").mtime);
  EXPECT_LT(mem.Node("t.jdx").mtime, mem.Node("t.jhr").mtime);
  ExpectNoStrayFiles();
}

TEST_F(BaseTest, WriteBackOfEmptyImages) {
  Put({}, Pattern(5), {});
  ASSERT_TRUE(Load(true)) << why;
  ASSERT_EQ(WriteBackCode(), 0) << where;
  EXPECT_TRUE(mem.Data("t.jhr").empty());
  EXPECT_TRUE(mem.Data("t.jdx").empty());
  EXPECT_TRUE(mem.Data("t.jhr.bak").empty());
  EXPECT_EQ(mem.Data("t.jdx.bak"), Pattern(5));
}

TEST_F(BaseTest, AFailureWhileWritingEndsTheRunAndLeavesCompleteBackups) {
  struct Fault {
    const char* name;
    std::function<void(MemFileSystem&)> arm;
    int code;
    const char* where_names;
    bool backups;     // both backups complete
    bool jdx_written; // the .jdx holds its image
    bool jhr_untouched;
  };
  const Fault cases[] = {
      {"index on a full disk", [](MemFileSystem& m) { m.Node("t.jdx").capacity = 10; }, ENOSPC, "t.jdx", true,
       false, true},
      {"index short write", [](MemFileSystem& m) { m.Node("t.jdx").short_write_at = 12; }, kShortWrite, "t.jdx",
       true, false, true},
      {"index write error", [](MemFileSystem& m) { m.Node("t.jdx").write_error = EIO; }, EIO, "t.jdx", true, false,
       true},
      {"index cannot be cut", [](MemFileSystem& m) { m.Node("t.jdx").truncate_error = EIO; }, EIO, "t.jdx", true,
       false, true},
      {"index flush fails", [](MemFileSystem& m) { m.Node("t.jdx").sync_error = EIO; }, EIO, "t.jdx", true, true,
       true},
      {"headers on a full disk", [](MemFileSystem& m) { m.Node("t.jhr").capacity = 1100; }, ENOSPC, "t.jhr", true,
       true, false},
      {"headers short write", [](MemFileSystem& m) { m.Node("t.jhr").short_write_at = 1030; }, kShortWrite,
       "t.jhr", true, true, false},
      {"headers flush fails", [](MemFileSystem& m) { m.Node("t.jhr").sync_error = EIO; }, EIO, "t.jhr", true, true,
       false},
      // Failures while saving the backups: nothing is written at all.
      {"backup cannot be created", [](MemFileSystem& m) { m.create_error = EACCES; }, EACCES, "t.jdx", false,
       false, true},
      {"backup cannot be renamed", [](MemFileSystem& m) { m.rename_error = EXDEV; }, EXDEV, "", false, false, true},
      {"index cannot be read for its backup", [](MemFileSystem& m) { m.Node("t.jdx").read_error = EIO; }, EIO,
       "t.jdx", false, false, true},
  };
  for (const Fault& c : cases) {
    SCOPED_TRACE(c.name);
    PutBuilt(5);
    base = Base{};
    latch.Take();  // the run ended; the next case starts a new one
    ASSERT_TRUE(Load(true)) << why;
    base.jhr[1024 + 48] ^= 0x01;  // both images differ from the files
    base.jdx[0] ^= 0x01;
    const int64_t jhr_mtime = mem.Node("t.jhr").mtime;
    c.arm(mem);
    EXPECT_EQ(WriteBackCode(), c.code);
    EXPECT_NE(where.find(c.where_names), std::string::npos) << where;
    if (c.backups) {
      ASSERT_TRUE(mem.Exists("t.jhr.bak") && mem.Exists("t.jdx.bak"));
      EXPECT_EQ(mem.Data("t.jhr.bak"), built.jhr);
      EXPECT_EQ(mem.Data("t.jdx.bak"), built.jdx);
    } else {
      EXPECT_EQ(mem.Data("t.jdx"), built.jdx);
    }
    if (c.jdx_written) {
      EXPECT_EQ(mem.Data("t.jdx"), base.jdx);
    }
    if (c.jhr_untouched) {
      EXPECT_EQ(mem.Data("t.jhr"), built.jhr);
      EXPECT_EQ(mem.Node("t.jhr").mtime, jhr_mtime);
    }
    ExpectNoStrayFiles();
    mem.create_error = 0;
    mem.rename_error = 0;
  }
}

TEST_F(BaseTest, AFileChangedSinceLoadingIsNotOverwritten) {
  const struct {
    const char* name;
    std::function<void(MemFileSystem&)> change;
    const char* changed;
  } cases[] = {
      {"index grew", [](MemFileSystem& m) { m.Modify("t.jdx", Pattern(40)); }, "t.jdx"},
      {"headers rewritten, same size",
       [](MemFileSystem& m) {
         Bytes d = m.Data("t.jhr");
         d.back() ^= 1;
         m.Modify("t.jhr", d);
       },
       "t.jhr"},
      {"headers replaced by another file", [](MemFileSystem& m) { m.Put("t.jhr", Bytes(m.Data("t.jhr"))); },
       "t.jhr"},
      {"index removed", [](MemFileSystem& m) { m.Remove("t.jdx"); }, "t.jdx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutBuilt();
    base = Base{};
    ASSERT_TRUE(Load(true)) << why;
    base.jhr[1024 + 48] ^= 0x01;
    base.jdx[0] ^= 0x01;
    Bytes jhr_then, jdx_then;
    mem.before_stamp = [&](MemFileSystem& m) {
      c.change(m);
      jhr_then = m.Data("t.jhr");
      if (m.Exists("t.jdx")) jdx_then = m.Data("t.jdx");
    };
    WriteBackResult result{};
    std::string changed;
    ASSERT_EQ(WriteBackCode(&result, &changed), 0) << where;
    EXPECT_EQ(result, WriteBackResult::kChanged);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(mem.Data("t.jhr"), jhr_then);
    if (mem.Exists("t.jdx")) {
      EXPECT_EQ(mem.Data("t.jdx"), jdx_then);
    }
    EXPECT_FALSE(mem.Exists("t.jhr.bak"));
    EXPECT_FALSE(mem.Exists("t.jdx.bak"));
    ExpectNoStrayFiles();
  }
}

TEST_F(BaseTest, APendingReadErrorEndsTheWriteBackBeforeAnythingIsWritten) {
  PutBuilt();
  ASSERT_TRUE(Load(true)) << why;
  base.jdx[0] ^= 0x01;
  latch.Fail(kShortRead, "reading t.jdt");
  EXPECT_EQ(WriteBackCode(), kShortRead);
  EXPECT_EQ(mem.Data("t.jdx"), built.jdx);
  EXPECT_EQ(mem.Data("t.jhr"), built.jhr);
  EXPECT_FALSE(mem.Exists("t.jdx.bak"));
  ExpectNoStrayFiles();
}

TEST_F(BaseTest, ReleaseClosesTheFilesAndAFailingCloseEndsTheRun) {
  PutBuilt();
  ASSERT_TRUE(Load(true)) << why;
  ReleaseBase(base);
  EXPECT_EQ(base.jdt_file, nullptr);
  EXPECT_EQ(base.jhr_file, nullptr);
  EXPECT_EQ(base.jdx_file, nullptr);
  EXPECT_TRUE(base.jhr.empty());
  EXPECT_TRUE(base.jdx.empty());

  base = Base{};
  ASSERT_TRUE(Load(false)) << why;
  mem.Node("t.jdt").close_error = EIO;
  try {
    ReleaseBase(base);
    FAIL() << "a failing close did not end the run";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.code, EIO);
    EXPECT_NE(end.where.find("t.jdt"), std::string::npos) << end.where;
  }
}

// ---------------------------------------------------------------------------
// Positioned reads of the .jdt

class JdtReadTest : public BaseTest {
 protected:
  static constexpr size_t kSize = 10000;  // more than two cache blocks
  void SetUp() override {
    Put(Bytes(), Bytes(), Pattern(kSize, 3));
    ASSERT_TRUE(Load(false)) << why;
  }
  uint8_t At(size_t pos) const { return Pattern(kSize, 3)[pos]; }
};

TEST_F(JdtReadTest, BytesAndChunksAnywhereInTheFile) {
  for (const uint32_t pos : {0u, 1u, 4095u, 4096u, 8191u, 8192u, 9999u, 100u, 5000u, 0u})
    EXPECT_EQ(ReadJdtByte(base, pos), At(pos)) << pos;
  const struct {
    uint32_t pos, count;
  } chunks[] = {{0, 1}, {4090, 20}, {4096, 255}, {9745, 255}, {8000, 255}, {3, 200}};
  for (const auto& c : chunks) {
    Bytes dest(c.count, 0xEE);
    ReadJdtChunk(base, c.pos, c.count, dest.data());
    EXPECT_TRUE(std::equal(dest.begin(), dest.end(), Pattern(kSize, 3).begin() + c.pos)) << c.pos;
  }
  EXPECT_EQ(latch.pending(), 0);
}

TEST_F(JdtReadTest, AFileCutBehindOurBackGivesAShortRead) {
  mem.Node("t.jdt").read_limit = 4100;
  EXPECT_EQ(ReadJdtByte(base, 5000), 0);
  EXPECT_EQ(latch.pending(), kShortRead);
  EXPECT_NE(latch.where().find("t.jdt"), std::string::npos);
  latch.Take();

  Bytes dest(20, 0xEE);
  ReadJdtChunk(base, 4090, 20, dest.data());
  EXPECT_EQ(latch.pending(), kShortRead);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(dest[i], At(4090 + i)) << i;
  for (size_t i = 10; i < 20; ++i) EXPECT_EQ(dest[i], 0xEE) << "a byte not read keeps its value, " << i;
  latch.Take();

  EXPECT_EQ(ReadJdtByte(base, 4099), At(4099));
  EXPECT_EQ(latch.pending(), 0);
}

TEST_F(JdtReadTest, AFailingDeviceSetsItsErrorAndTheLatestFailureWins) {
  latch.Fail(kShortRead, "reading t.jdt");
  EXPECT_EQ(ReadJdtByte(base, 7), At(7)) << "reads go on while an error is pending";
  EXPECT_EQ(latch.pending(), kShortRead);

  mem.Node("t.jdt").read_error = EIO;
  Bytes dest(50, 0xEE);
  ReadJdtChunk(base, 6000, 50, dest.data());
  EXPECT_EQ(latch.pending(), EIO);
  EXPECT_EQ(dest, Bytes(50, 0xEE));
  EXPECT_EQ(ReadJdtByte(base, 9000), 0);
  EXPECT_EQ(latch.pending(), EIO);
}

TEST_F(JdtReadTest, AReadAtTheEndGetsNothing) {
  EXPECT_EQ(ReadJdtByte(base, kSize), 0);
  EXPECT_EQ(latch.pending(), kShortRead);
}

}  // namespace
}  // namespace basvet
