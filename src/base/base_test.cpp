#include "base/base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/chunk_reader.h"
#include "base/coding.h"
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

// One positioned write that reached a file.
struct WriteCall {
  std::string path;
  uint64_t pos;
  size_t count;
};

// One positioned read of a file: where it started and how much it asked
// for.
struct ReadCall {
  uint64_t pos;
  size_t count;
  bool operator==(const ReadCall&) const = default;
};

void PrintTo(const ReadCall& c, std::ostream* os) { *os << "{" << c.pos << ", " << c.count << "}"; }

// A file opened through the spy: its writes are logged, and its size query
// can report a size that no test could hold in memory.
class SpyFile final : public File {
 public:
  SpyFile(std::unique_ptr<File> inner, std::string path, std::optional<uint64_t> size, std::vector<WriteCall>* log,
          std::vector<ReadCall>* reads)
      : inner_(std::move(inner)), path_(std::move(path)), size_(size), log_(log), reads_(reads) {}
  int Size(uint64_t* size) override {
    if (!size_) return inner_->Size(size);
    *size = *size_;
    return 0;
  }
  int Stamp(FileStamp* stamp) override { return inner_->Stamp(stamp); }
  int ReadAt(uint64_t pos, uint8_t* buf, size_t count, size_t* done) override {
    if (reads_ != nullptr) reads_->push_back({pos, count});
    return inner_->ReadAt(pos, buf, count, done);
  }
  int WriteAt(uint64_t pos, const uint8_t* buf, size_t count, size_t* done) override {
    log_->push_back({path_, pos, count});
    return inner_->WriteAt(pos, buf, count, done);
  }
  int Truncate(uint64_t length) override { return inner_->Truncate(length); }
  int Sync() override { return inner_->Sync(); }
  int Owner(FileOwner* owner) override { return inner_->Owner(owner); }
  int SetOwner(const FileOwner& owner) override { return inner_->SetOwner(owner); }
  int LockWriter(bool* held_elsewhere) override { return inner_->LockWriter(held_elsewhere); }
  int Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<File> inner_;
  std::string path_;
  std::optional<uint64_t> size_;
  std::vector<WriteCall>* log_;
  std::vector<ReadCall>* reads_;  // null: not logged
};

// The in-memory file system, with a log of the opens and the writes to
// opened files, and faked sizes.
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
    if (rc != 0) return rc;
    std::optional<uint64_t> size;
    if (fake_size.count(path) != 0) size = fake_size[path];
    *file = std::make_unique<SpyFile>(std::move(*file), path, size, &writes, path == "t.jdt" ? &jdt_reads : nullptr);
    return 0;
  }
  int CreateUnique(const std::string& prefix, std::string* path, std::unique_ptr<File>* file) override {
    prefixes.push_back(prefix);
    return mem.CreateUnique(prefix, path, file);
  }
  int CreateLike(const std::string& path, const std::string& like, std::unique_ptr<File>* file) override {
    return mem.CreateLike(path, like, file);
  }
  int Stamp(const std::string& path, FileStamp* stamp) override { return mem.Stamp(path, stamp); }
  int Rename(const std::string& from, const std::string& to) override { return mem.Rename(from, to); }
  int Remove(const std::string& path) override { return mem.Remove(path); }
  int SyncDirectoryOf(const std::string& path) override { return mem.SyncDirectoryOf(path); }
  PathKind KindOf(const std::string& path) override { return mem.KindOf(path); }
  int ListDirectory(const std::string& dir, std::vector<std::string>* names) override {
    return mem.ListDirectory(dir, names);
  }
  int64_t MonotonicMs() override { return mem.MonotonicMs(); }
  void SleepMs(uint32_t ms) override { mem.SleepMs(ms); }
  int64_t UnixTime() override { return mem.UnixTime(); }

  std::vector<std::string> OpenedPaths() const {
    std::vector<std::string> paths;
    for (const OpenCall& c : opens) paths.push_back(c.path);
    return paths;
  }

  MemFileSystem mem;
  std::vector<OpenCall> opens;
  std::vector<WriteCall> writes;
  std::vector<ReadCall> jdt_reads;    // the reads of t.jdt, in turn
  std::vector<std::string> prefixes;  // of the temporary files created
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

  // A base of 100 varied messages: its .jhr spans several 4 KiB pages.
  void PutLarge(BaseBuilder& b) {
    b.AddMany(100);
    ASSERT_GT(b.files().jhr.size(), 4 * PageMap::kPageSize);
    Put(b.files().jhr, b.files().jdx, b.files().jdt);
  }

  // Changes the first message header's number, through the header's setter.
  void FlipMsgNum() {
    const HeaderRef h = base.HeaderToWrite(kHeaderInfoSize);
    h.SetMsgNum(h.MsgNum() ^ 1);
  }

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

  // The files a write-back may leave: the base, the two backups and their
  // manifest.
  void ExpectNoStrayFiles() {
    const std::set<std::string> allowed = {"t.jhr", "t.jdx", "t.jdt", "t.jhr.bak", "t.jdx.bak", "t.manifest.bak"};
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
      {0, 0, 0, 0},
      {0, 5, 0, 0},
      {0, 7, 1, 0},
      {75, 8, 0, 1},
      {1024, 29, 300, 3},  // 8k + 5 bytes: k records, the tail is dropped
      {2000, 8 * 1000 + 7, 10, 1000},
  };
  for (const auto& c : cases) {
    for (const bool fix : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.jhr << "/" << c.jdx << "/" << c.jdt << (fix ? " fix" : ""));
      Put(Pattern(c.jhr, 1), Pattern(c.jdx, 2), Pattern(c.jdt, 3));
      base = Base{};
      ASSERT_TRUE(Load(fix)) << why;
      EXPECT_EQ(base.jhr_size, c.jhr);
      EXPECT_EQ(base.jdt_size, c.jdt);
      EXPECT_EQ(base.jdx_num, c.jdx_num);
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

// A missing .jdx is an empty index, to be rebuilt from the headers; the base
// loads in both modes, and nothing else is opened in its place.
TEST_F(BaseTest, AMissingIndexLoadsAsAnEmptyOne) {
  for (const bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "/F" : "check");
    PutBuilt();
    mem.Remove("t.jdx");
    fs.opens.clear();
    base = Base{};
    ASSERT_TRUE(Load(fix)) << why;
    EXPECT_EQ(fs.OpenedPaths(), (std::vector<std::string>{"t.jhr", "t.jdt"}));
    EXPECT_TRUE(base.jdx_missing);
    EXPECT_EQ(base.jdx_num, 0u);
    EXPECT_EQ(base.jdx_file, nullptr);
    EXPECT_FALSE(mem.Exists("t.jdx"));
  }
}

// Both modes keep the three files open: a repair writes through the
// descriptor that holds the lock, and every run reads back what it wrote
// into the images to learn what changed.
TEST_F(BaseTest, ChecksOpenForReadingOnlyAndEveryRunHoldsTheFilesOpen) {
  using Call = SpyFs::OpenCall;
  PutBuilt();
  ASSERT_TRUE(Load(false)) << why;
  EXPECT_EQ(fs.opens,
            (std::vector<Call>{{"t.jhr", OpenMode::kRead}, {"t.jdt", OpenMode::kRead}, {"t.jdx", OpenMode::kRead}}));
  EXPECT_NE(base.jhr_file, nullptr);
  EXPECT_NE(base.jdx_file, nullptr);
  EXPECT_NE(base.jdt_file, nullptr);

  fs.opens.clear();
  base = Base{};
  ASSERT_TRUE(Load(true)) << why;
  EXPECT_EQ(fs.opens,
            (std::vector<Call>{
                {"t.jhr", OpenMode::kReadWrite}, {"t.jdt", OpenMode::kRead}, {"t.jdx", OpenMode::kReadWrite}}));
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
  base.SetUserCRC(1, 0x12345678u);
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

// The .jhr is read while the later steps run; its failure still comes
// first, as when the steps ran in turn, and leaves the base as a load that
// stopped there leaves it.
TEST_F(BaseTest, AFailedReadOfTheHeadersComesBeforeTheFailuresOfLaterSteps) {
  const struct {
    const char* name;
    std::function<void(MemFileSystem&)> arm;
    std::string why;
  } cases[] = {
      {"the .jhr fails, then the .jdt",
       [](MemFileSystem& m) {
         m.Node("t.jhr").read_error = EIO;
         m.Node("t.jdt").open_error = EACCES;
       },
       "t.jhr: " + ErrorText(EIO)},
      {"the .jhr is cut, then the .jdx fails",
       [](MemFileSystem& m) {
         m.Node("t.jhr").read_limit = 1100;
         m.Node("t.jdx").read_error = EIO;
       },
       "t.jhr: could not be read whole"},
      {"the .jhr is cut and the rest loads", [](MemFileSystem& m) { m.Node("t.jhr").read_limit = 1100; },
       "t.jhr: could not be read whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutBuilt();
    c.arm(mem);
    base = Base{};
    EXPECT_FALSE(Load(true));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(latch.pending(), 0);
    EXPECT_EQ(base.jdt_file, nullptr);
    EXPECT_EQ(base.jdt_size, 0u);
    EXPECT_EQ(base.jdx_num, 0u);
    EXPECT_EQ(base.jdx_stamp, FileStamp{});
    EXPECT_TRUE(base.jhr.empty());
    EXPECT_TRUE(base.jdx.empty());
  }
}

// A caller may go to work on the headers already in while the rest of the
// .jhr is read, and learns where a cut file ends; the load ends as LoadBase
// ends it.
TEST_F(BaseTest, ALoadLetsItsCallerFollowTheReadOfTheHeaders) {
  constexpr uint64_t kChunk = ChunkReader::kChunk;
  const Bytes jhr = Pattern(3 * kChunk + 1000, 1);  // any bytes load
  PutBuilt();
  mem.Put("t.jhr", jhr);
  {
    BaseLoad load(fs, latch, "t", true, &base);
    ASSERT_TRUE(load.Going());
    EXPECT_TRUE(base.jdx == built.jdx) << "the index is whole at once";
    for (uint64_t end = 0; end < jhr.size(); end += 65536 + 7) {
      ASSERT_TRUE(load.JhrBytesIn(end)) << end;
      EXPECT_TRUE(std::equal(base.jhr.begin(), base.jhr.begin() + static_cast<std::ptrdiff_t>(end), jhr.begin()));
    }
    EXPECT_TRUE(load.JhrBytesIn(jhr.size()));
    // A failure of the caller's own work while the load goes on is the
    // run's: it stays pending and fails no load.
    latch.Fail(EIO, "reading t.jdt");
    EXPECT_TRUE(load.Finish(&why)) << why;
    EXPECT_FALSE(load.Going());
    EXPECT_EQ(latch.Take(), EIO);
  }
  EXPECT_TRUE(base.jhr == jhr);
  EXPECT_NE(base.jhr_file, nullptr);
  EXPECT_NE(base.jdx_file, nullptr);
  EXPECT_EQ(base.jhr_pages.pages(), (jhr.size() + PageMap::kPageSize - 1) / PageMap::kPageSize);
  ReleaseBase(base);

  mem.Node("t.jhr").read_limit = static_cast<int64_t>(kChunk + 5);
  base = Base{};
  {
    BaseLoad load(fs, latch, "t", false, &base);
    ASSERT_TRUE(load.Going());
    EXPECT_TRUE(load.JhrBytesIn(kChunk));
    EXPECT_FALSE(load.JhrBytesIn(kChunk + 6));
    EXPECT_FALSE(load.Finish(&why));
    EXPECT_EQ(why, "t.jhr: could not be read whole");
  }

  mem.Node("t.jhr").read_limit = -1;
  mem.Node("t.jdt").open_error = EACCES;
  base = Base{};
  {
    BaseLoad load(fs, latch, "t", false, &base);
    EXPECT_FALSE(load.Going()) << "a later step failed: nothing to follow";
    EXPECT_FALSE(load.JhrBytesIn(1));
    EXPECT_FALSE(load.Finish(&why));
    EXPECT_EQ(why, "t.jdt: " + ErrorText(EACCES));
  }

  // A load given up half-way stops its reader before the base goes.
  mem.Node("t.jdt").open_error = 0;
  base = Base{};
  { BaseLoad load(fs, latch, "t", false, &base); }
  EXPECT_EQ(latch.pending(), 0);
}

TEST_F(BaseTest, FilesOf2GiBOrMoreAreRefused) {
  const struct {
    const char* file;
    uint64_t size;
    bool loads;
  } cases[] = {
      {"t.jdt", 0x7FFFFFFFu, true},   {"t.jdt", 0x80000000u, false},
      {"t.jdt", 0x100000005u, false},  // must not wrap to 5
      {"t.jhr", 0x80000000u, false},  {"t.jhr", 0xFFFFFFFFu, false},
      {"t.jdx", 0x80000000u, false},  {"t.jdx", 0x100000008u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " " << c.size);
    PutBuilt();
    fs.fake_size = {{c.file, c.size}};
    fs.opens.clear();
    base = Base{};
    EXPECT_EQ(Load(false), c.loads) << why;
    if (c.loads) {
      EXPECT_EQ(base.jdt_size, c.size);
    } else {
      EXPECT_EQ(why, c.file + std::string(": file too large (2 GiB or more)"));
      EXPECT_EQ(fs.opens.back().path, c.file) << "no later file is opened";
    }
  }
}

// ---------------------------------------------------------------------------
// Write-back

TEST_F(BaseTest, WriteBackSavesExactBackupsThenWritesTheIndexThenTheHeaders) {
  PutBuilt(5);
  mem.Put("t.jhr.bak", Pattern(10));  // an older backup is replaced
  const int64_t jdt_mtime = mem.Node("t.jdt").mtime;
  ASSERT_TRUE(Load(true)) << why;
  FlipMsgNum();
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

// Backups the system copies, in whole or in part (the rest through memory,
// from the first copy it refuses on), are exact all the same.
TEST_F(BaseTest, BackupsCopiedByTheSystemInWholeOrInPartAreExact) {
  for (const int64_t below : {int64_t{0}, int64_t{1}, int64_t{1000}, int64_t{1} << 40}) {
    SCOPED_TRACE("system copy below " + std::to_string(below));
    mem = MemFileSystem();
    base = Base{};
    PutBuilt(5);
    mem.Node("t.jhr").system_copy_below = below;
    mem.Node("t.jdx").system_copy_below = below;
    ASSERT_TRUE(Load(true)) << why;
    FlipMsgNum();
    ASSERT_EQ(WriteBackCode(), 0) << where;
    EXPECT_EQ(mem.Data("t.jhr.bak"), built.jhr);
    EXPECT_EQ(mem.Data("t.jdx.bak"), built.jdx);
    ExpectNoStrayFiles();
  }
}

// Empty images, and a .jdx of five bytes: no record, but the partial one
// is a change that the write-back makes.
TEST_F(BaseTest, WriteBackOfEmptyImages) {
  Put({}, Pattern(5), {});
  ASSERT_TRUE(Load(true)) << why;
  WriteBackResult result{};
  ASSERT_EQ(WriteBackCode(&result), 0) << where;
  EXPECT_EQ(result, WriteBackResult::kWritten);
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
    bool backups;      // both backups complete
    bool jdx_written;  // the .jdx holds its image
    bool jhr_untouched;
  };
  const Fault cases[] = {
      {"index on a full disk", [](MemFileSystem& m) { m.Node("t.jdx").capacity = 10; }, ENOSPC, "t.jdx", true, false,
       true},
      {"index short write", [](MemFileSystem& m) { m.Node("t.jdx").short_write_at = 12; }, kShortWrite, "t.jdx", true,
       false, true},
      {"index write error", [](MemFileSystem& m) { m.Node("t.jdx").write_error = EIO; }, EIO, "t.jdx", true, false,
       true},
      {"index cannot be cut", [](MemFileSystem& m) { m.Node("t.jdx").truncate_error = EIO; }, EIO, "t.jdx", true, false,
       true},
      {"index flush fails", [](MemFileSystem& m) { m.Node("t.jdx").sync_error = EIO; }, EIO, "t.jdx", true, true, true},
      {"headers on a full disk", [](MemFileSystem& m) { m.Node("t.jhr").capacity = 1100; }, ENOSPC, "t.jhr", true, true,
       false},
      {"headers short write", [](MemFileSystem& m) { m.Node("t.jhr").short_write_at = 1030; }, kShortWrite, "t.jhr",
       true, true, false},
      {"headers flush fails", [](MemFileSystem& m) { m.Node("t.jhr").sync_error = EIO; }, EIO, "t.jhr", true, true,
       false},
      // Failures while saving the backups: nothing is written at all.
      {"backup cannot be created", [](MemFileSystem& m) { m.create_error = EACCES; }, EACCES, "t.jdx", false, false,
       true},
      {"backup cannot be renamed", [](MemFileSystem& m) { m.rename_error = EXDEV; }, EXDEV, "", false, false, true},
      {"index cannot be read for its backup", [](MemFileSystem& m) { m.Node("t.jdx").read_error = EIO; }, EIO, "t.jdx",
       false, false, true},
      // The backups are complete, their manifest cannot be saved: the base
      // is not written.
      {"manifest cannot be renamed",
       [](MemFileSystem& m) {
         m.before_rename = [](MemFileSystem& fs, const std::string&, const std::string& to) {
           if (to == "t.manifest.bak") fs.rename_error = EXDEV;
         };
       },
       EXDEV, "manifest", true, false, true},
  };
  for (const Fault& c : cases) {
    SCOPED_TRACE(c.name);
    PutBuilt(5);
    base = Base{};
    latch.Take();  // the run ended; the next case starts a new one
    ASSERT_TRUE(Load(true)) << why;
    FlipMsgNum();  // both images differ from the files
    base.SetUserCRC(1, base.UserCRC(1) ^ 1);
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
    EXPECT_FALSE(mem.Exists("t.manifest.bak") && !c.backups) << "a manifest without its pair";
    mem.create_error = 0;
    mem.rename_error = 0;
    mem.before_rename = nullptr;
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
      {"headers replaced by another file", [](MemFileSystem& m) { m.Put("t.jhr", Bytes(m.Data("t.jhr"))); }, "t.jhr"},
      {"index removed", [](MemFileSystem& m) { m.Remove("t.jdx"); }, "t.jdx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutBuilt();
    base = Base{};
    ASSERT_TRUE(Load(true)) << why;
    FlipMsgNum();
    base.SetUserCRC(1, base.UserCRC(1) ^ 1);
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
  base.SetUserCRC(1, base.UserCRC(1) ^ 1);
  latch.Fail(kShortRead, "reading t.jdt");
  EXPECT_EQ(WriteBackCode(), kShortRead);
  EXPECT_EQ(mem.Data("t.jdx"), built.jdx);
  EXPECT_EQ(mem.Data("t.jhr"), built.jhr);
  EXPECT_FALSE(mem.Exists("t.jdx.bak"));
  ExpectNoStrayFiles();
}

// ---------------------------------------------------------------------------
// What a run changed

// Only bytes that end up different count: a write that puts back the old
// value changes nothing (a deleted message's record attached by the
// lost-header search and wiped again), and the pages that do differ are
// named exactly.
TEST_F(BaseTest, FindChangesNamesExactlyWhatDiffers) {
  BaseBuilder b;
  PutLarge(b);
  for (const bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "repair" : "check");
    base = Base{};
    ASSERT_TRUE(Load(fix)) << why;
    EXPECT_FALSE(FindChanges(base).Any());
    const uint32_t crc = base.UserCRC(3), hdr = base.HdrOffset(3);
    base.WipeRecord(3);
    base.SetHdrOffset(3, hdr);
    base.SetUserCRC(3, crc);
    const uint32_t far = b.HeaderOffset(50);
    const HeaderRef h = base.HeaderToWrite(far);
    h.SetRevision(h.Revision());
    BaseChanges changes = FindChanges(base);
    EXPECT_FALSE(changes.Any()) << "values written back as they were";

    base.SetUserCRC(7, 0x12345678u);
    base.SetHdrOffset(60, kNoHeader);
    h.SetMsgNum(h.MsgNum() + 1);
    changes = FindChanges(base);
    EXPECT_TRUE(changes.Any());
    EXPECT_EQ(changes.jdx_pages, 1u);
    EXPECT_EQ(changes.jhr_pages, 1u);
    EXPECT_TRUE(changes.jhr_differs.Written(far / PageMap::kPageSize));
    EXPECT_FALSE(changes.partial_record);
    EXPECT_EQ(mem.Data("t.jhr"), b.files().jhr) << "a comparison writes nothing";
    EXPECT_EQ(mem.Data("t.jdx"), b.files().jdx);
  }
}

// The check's shortcut agrees with the full comparison: a change of the
// .jhr alone, of the .jdx alone, or a write that put back what was there.
TEST_F(BaseTest, AnyChangesAgreesWithTheFullComparison) {
  BaseBuilder b;
  PutLarge(b);
  ASSERT_TRUE(Load(false)) << why;
  const HeaderRef h = base.HeaderToWrite(b.HeaderOffset(50));
  h.SetRevision(h.Revision());
  EXPECT_FALSE(AnyChanges(base)) << "values written back as they were";
  h.SetMsgNum(h.MsgNum() + 1);
  EXPECT_TRUE(AnyChanges(base)) << "the .jhr alone";
  h.SetMsgNum(h.MsgNum() - 1);
  EXPECT_FALSE(AnyChanges(base));
  base.SetUserCRC(7, 0x12345678u);
  EXPECT_TRUE(AnyChanges(base)) << "the .jdx alone";
  base.SetHdrOffset(60, kNoHeader);
  h.SetMsgNum(h.MsgNum() + 1);
  EXPECT_TRUE(AnyChanges(base));
}

// A partial last record is a change (the write-back leaves it out); a page
// that cannot be read back counts as different.
TEST_F(BaseTest, APartialRecordAndAnUnreadablePageCountAsChanges) {
  PutBuilt(3);
  ASSERT_TRUE(Load(false)) << why;
  BaseChanges changes = FindChanges(base);
  EXPECT_TRUE(changes.Any());
  EXPECT_TRUE(AnyChanges(base));
  EXPECT_TRUE(changes.partial_record);
  EXPECT_EQ(changes.jdx_pages + changes.jhr_pages, 0u);

  PutBuilt();
  base = Base{};
  ASSERT_TRUE(Load(false)) << why;
  FlipMsgNum();
  FlipMsgNum();
  mem.Node("t.jhr").read_error = EIO;
  changes = FindChanges(base);
  EXPECT_EQ(changes.jhr_pages, 1u);
  EXPECT_EQ(latch.pending(), 0) << "a failed comparison is no I/O error of the run";
}

// Nothing differs: nothing is written, no backup is made or replaced, and
// the files keep their modification times.
TEST_F(BaseTest, WriteBackOfAnUnchangedBaseWritesNothing) {
  PutBuilt();
  mem.Put("t.jhr.bak", Pattern(10));
  mem.Put("t.jdx.bak", Pattern(11));
  const int64_t jhr_mtime = mem.Node("t.jhr").mtime, jdx_mtime = mem.Node("t.jdx").mtime;
  ASSERT_TRUE(Load(true)) << why;
  base.WipeRecord(2);
  base.SetUserCRC(2, GetU32(built.jdx.data() + 8));
  base.SetHdrOffset(2, GetU32(built.jdx.data() + 12));
  WriteBackResult result{};
  ASSERT_EQ(WriteBackCode(&result), 0) << where;
  EXPECT_EQ(result, WriteBackResult::kNothingToWrite);
  EXPECT_TRUE(fs.writes.empty());
  EXPECT_TRUE(fs.prefixes.empty()) << "no backup begun";
  EXPECT_EQ(mem.Data("t.jhr.bak"), Pattern(10));
  EXPECT_EQ(mem.Data("t.jdx.bak"), Pattern(11));
  EXPECT_EQ(mem.Node("t.jhr").mtime, jhr_mtime);
  EXPECT_EQ(mem.Node("t.jdx").mtime, jdx_mtime);
}

// Only the pages that differ are written, whole, in place; a file in which
// nothing differs is not touched.
TEST_F(BaseTest, WriteBackWritesOnlyThePagesThatDiffer) {
  BaseBuilder b;
  PutLarge(b);
  ASSERT_TRUE(Load(true)) << why;
  const uint32_t h = b.HeaderOffset(40);
  const uint32_t page = h / PageMap::kPageSize;
  base.HeaderToWrite(h).SetRevision(7);
  const int64_t jdx_mtime = mem.Node("t.jdx").mtime;
  std::vector<std::string> written;
  WriteBackLog log;
  log.file_written = [&](const std::string& path, uint32_t pages, uint64_t bytes, uint64_t length) {
    written.push_back(path + " " + std::to_string(pages) + " " + std::to_string(bytes) + " " + std::to_string(length));
  };
  std::string changed;
  fs.writes.clear();
  ASSERT_EQ(WriteBack(base, &changed, log), WriteBackResult::kWritten);
  std::vector<std::string> base_writes;
  for (const WriteCall& w : fs.writes) {
    if (w.path != "t.jhr" && w.path != "t.jdx") continue;  // the backups
    EXPECT_EQ(w.path, "t.jhr");
    EXPECT_EQ(w.pos, uint64_t{page} * PageMap::kPageSize);
    EXPECT_EQ(w.count, PageMap::kPageSize);
    base_writes.push_back(w.path);
  }
  EXPECT_EQ(base_writes.size(), 1u);
  EXPECT_EQ(written, std::vector<std::string>{"t.jhr 1 4096 " + std::to_string(b.files().jhr.size())});
  EXPECT_EQ(mem.Data("t.jhr"), base.jhr);
  EXPECT_EQ(mem.Node("t.jdx").mtime, jdx_mtime) << "the .jdx held no change";
  EXPECT_EQ(mem.Data("t.jhr.bak"), b.files().jhr);
  EXPECT_EQ(mem.Data("t.jdx.bak"), b.files().jdx);
}

// Pages that differ a few unchanged pages apart go out in one write, the
// pages between them as the file holds them; farther apart, in writes of
// their own. The log counts only the pages that differ.
TEST_F(BaseTest, WriteBackJoinsPagesThatDifferAFewPagesApart) {
  constexpr uint32_t kPage = PageMap::kPageSize;
  constexpr int kMessages = 800;
  BaseBuilder b;
  b.AddMany(kMessages);
  // The first header whose Revision field lies in page p.
  const auto header_in_page = [&](uint32_t p) {
    for (int n = 1; n <= kMessages; ++n)
      if ((b.HeaderOffset(n) + 4) / kPage == p) return b.HeaderOffset(n);
    ADD_FAILURE() << "no header in page " << p;
    return b.HeaderOffset(1);
  };
  // Gaps of kWriteFillPages pages are filled, one page more is not.
  const uint32_t joined = 3 + kWriteFillPages + 1;
  const uint32_t apart = 3 + kWriteFillPages + 2;
  const uint32_t apart_from_5 = 5 + kWriteFillPages + 2;
  struct Case {
    std::vector<uint32_t> pages;                        // where a header changes
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // first page, pages
  } cases[] = {
      {{3}, {{3, 1}}},
      {{3, 5}, {{3, 3}}},
      {{3, joined}, {{3, kWriteFillPages + 2}}},
      {{3, apart}, {{3, 1}, {apart, 1}}},
      {{3, 5, apart_from_5}, {{3, 3}, {apart_from_5, 1}}},
  };
  ASSERT_LT(uint64_t{apart_from_5 + 1} * kPage, b.files().jhr.size());
  for (const Case& c : cases) {
    const std::string where = "pages " + ::testing::PrintToString(c.pages);
    Put(b.files().jhr, b.files().jdx, b.files().jdt);
    mem.Remove("t.jhr.bak");
    mem.Remove("t.jdx.bak");
    ASSERT_TRUE(Load(true)) << why;
    for (const uint32_t p : c.pages) base.HeaderToWrite(header_in_page(p)).SetRevision(7);
    std::vector<std::pair<uint32_t, uint64_t>> logged;
    WriteBackLog log;
    log.file_written = [&](const std::string&, uint32_t pages, uint64_t bytes, uint64_t) {
      logged.push_back({pages, bytes});
    };
    std::string changed;
    fs.writes.clear();
    ASSERT_EQ(WriteBack(base, &changed, log), WriteBackResult::kWritten) << where;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const WriteCall& w : fs.writes) {
      if (w.path != "t.jhr") continue;  // the backups
      writes.push_back({static_cast<uint32_t>(w.pos / kPage), static_cast<uint32_t>(w.count / kPage)});
    }
    EXPECT_EQ(writes, c.writes) << where;
    const uint32_t differing = static_cast<uint32_t>(c.pages.size());
    EXPECT_EQ(logged, (std::vector<std::pair<uint32_t, uint64_t>>{{differing, uint64_t{differing} * kPage}})) << where;
    EXPECT_EQ(mem.Data("t.jhr"), base.jhr) << where;
    ReleaseBase(base);
    base = Base{};
  }
}

// The old backups go before the new ones are made: at the first rename
// into place neither exists any more, so a crash never leaves a pair made
// by two runs.
TEST_F(BaseTest, OldBackupsAreRemovedBeforeNewOnesAreMade) {
  PutBuilt();
  mem.Put("t.jhr.bak", Pattern(10));
  mem.Put("t.jdx.bak", Pattern(11));
  ASSERT_TRUE(Load(true)) << why;
  base.SetUserCRC(1, 0x12345678u);
  std::vector<std::string> seen;
  mem.before_rename = [&](MemFileSystem& m, const std::string&, const std::string& to) {
    seen.push_back(to + (m.Exists("t.jhr.bak") ? " jhr.bak" : "") + (m.Exists("t.jdx.bak") ? " jdx.bak" : ""));
  };
  ASSERT_EQ(WriteBackCode(), 0) << where;
  EXPECT_EQ(seen, (std::vector<std::string>{"t.jdx.bak", "t.jhr.bak jdx.bak", "t.manifest.bak jhr.bak jdx.bak"}));

  // An old backup that cannot be removed stops the run before anything is
  // written.
  PutBuilt();
  mem.Remove("t.jdx.bak");
  mem.Remove("t.manifest.bak");
  mem.Put("t.jhr.bak", Pattern(10));
  base = Base{};
  ASSERT_TRUE(Load(true)) << why;
  base.SetUserCRC(1, 0x12345678u);
  mem.remove_error = EACCES;
  EXPECT_EQ(WriteBackCode(), EACCES);
  EXPECT_EQ(where, "removing the old backup t.jhr.bak");
  EXPECT_EQ(mem.Data("t.jhr.bak"), Pattern(10));
  EXPECT_EQ(mem.Data("t.jdx"), built.jdx);
}

// A run killed between the two backups (here: at the rename of the second)
// leaves the new .jdx backup alone and its temporary file; the old pair is
// gone, so no pair of backups from two runs is left. The next /F on the
// base removes the leftover, never another base's temporaries, and makes a
// complete pair.
TEST_F(BaseTest, AKilledRunLeavesNoMixedPairAndTheNextRunRemovesItsLeftover) {
  struct Killed {};
  PutBuilt();
  mem.Put("t.jhr.bak", Pattern(10));
  mem.Put("t.jdx.bak", Pattern(11));
  mem.Put(".tt.bvtmp-jhr.tmp7", Pattern(3));           // base "tt"
  mem.Put(".t.bvtmp-jdx.bvtmp-jhr.tmp7", Pattern(3));  // base "t.bvtmp-jdx"
  mem.Put("t.bvtmp-jhr.tmp7", Pattern(3));             // not a temporary name at all
  ASSERT_TRUE(Load(true)) << why;
  base.SetUserCRC(1, 0x12345678u);
  mem.before_rename = [](MemFileSystem&, const std::string&, const std::string& to) {
    if (to == "t.jhr.bak") throw Killed{};
  };
  EXPECT_THROW(WriteBackCode(), Killed);
  EXPECT_EQ(mem.Data("t.jdx.bak"), built.jdx);
  EXPECT_FALSE(mem.Exists("t.jhr.bak"));
  std::vector<std::string> leftovers;
  for (const std::string& name : mem.Names())
    if (IsLeftoverTemp("t", name)) leftovers.push_back(name);
  ASSERT_EQ(leftovers.size(), 1u);
  EXPECT_EQ(mem.Data(leftovers[0]), built.jhr);
  EXPECT_EQ(mem.Data("t.jdx"), built.jdx) << "nothing is written before both backups";
  EXPECT_EQ(mem.Data("t.jhr"), built.jhr);

  mem.before_rename = nullptr;
  base = Base{};
  ASSERT_TRUE(Load(true)) << why;
  base.SetUserCRC(1, 0x12345678u);
  std::vector<std::string> removed;
  WriteBackLog log;
  log.leftover_removed = [&](const std::string& path) { removed.push_back(path); };
  std::string changed;
  ASSERT_EQ(WriteBack(base, &changed, log), WriteBackResult::kWritten);
  EXPECT_EQ(removed, leftovers);
  EXPECT_FALSE(mem.Exists(leftovers[0]));
  EXPECT_TRUE(mem.Exists(".tt.bvtmp-jhr.tmp7"));
  EXPECT_TRUE(mem.Exists(".t.bvtmp-jdx.bvtmp-jhr.tmp7"));
  EXPECT_TRUE(mem.Exists("t.bvtmp-jhr.tmp7"));
  EXPECT_EQ(mem.Data("t.jdx.bak"), built.jdx);
  EXPECT_EQ(mem.Data("t.jhr.bak"), built.jhr);
}

// Temporary names stay short whatever the base's name, and two long names
// that share their first bytes still get names of their own.
TEST(TempNameTest, LongBaseNamesGetShortDistinctTemporaries) {
  const std::string a = "dir/" + std::string(240, 'a') + "1";
  const std::string b = "dir/" + std::string(240, 'a') + "2";
  for (const std::string& name : {a, b}) {
    const std::string prefix = TempPrefixOf(name);
    EXPECT_EQ(prefix.rfind("dir/.", 0), 0u) << prefix;
    EXPECT_LT(prefix.size() - 4 + std::string("jhr.tmp4294967295.999").size(), 120u) << prefix;
    EXPECT_TRUE(IsLeftoverTemp(name, prefix.substr(4) + "jhr.tmp1.0"));
  }
  EXPECT_NE(TempPrefixOf(a), TempPrefixOf(b));
  EXPECT_FALSE(IsLeftoverTemp(a, TempPrefixOf(b).substr(4) + "jhr.tmp1.0"));
  EXPECT_EQ(TempPrefixOf("area"), ".area.bvtmp-");
  EXPECT_EQ(TempPrefixOf("/fido/area"), "/fido/.area.bvtmp-");
  EXPECT_FALSE(IsLeftoverTemp("area", ".area.bvtmp-"));
}

// Another program holds the writer lock: a repair tries again until the
// time given has passed.
TEST_F(BaseTest, ARepairWaitsForTheLockAsLongAsAsked) {
  struct Case {
    uint32_t wait_s;
    int64_t released_at_ms;  // -1: never
    bool loads;
  };
  const Case cases[] = {{0, 0, false}, {5, 2000, true}, {1, 2000, false}, {3, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "wait " << c.wait_s << " s, released at " << c.released_at_ms);
    PutBuilt();
    mem.now_ms = 1000;
    mem.Node("t.jhr").locked_elsewhere = true;
    mem.on_sleep = [&](MemFileSystem& m) {
      EXPECT_LE(m.now_ms, 1000 + int64_t{c.wait_s} * 1000) << "no sleep past the deadline";
      if (c.released_at_ms >= 0 && m.now_ms >= 1000 + c.released_at_ms) m.Node("t.jhr").locked_elsewhere = false;
    };
    base = Base{};
    EXPECT_EQ(LoadBase(fs, latch, "t", true, &base, &why, c.wait_s), c.loads) << why;
    if (!c.loads) {
      EXPECT_EQ(why, c.wait_s == 0 ? std::string("t.jhr: locked by another program")
                                   : "t.jhr: locked by another program (waited " + std::to_string(c.wait_s) + " s)");
    }
    mem.on_sleep = nullptr;
  }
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
  static constexpr uint32_t kBlock = JdtBlock::kSize;
  static constexpr size_t kSize = 2 * kBlock + 1808;  // more than two cache blocks
  void SetUp() override {
    Put(Bytes(), Bytes(), Pattern(kSize, 3));
    ASSERT_TRUE(Load(false)) << why;
  }
  uint8_t At(size_t pos) const { return Pattern(kSize, 3)[pos]; }
};

TEST_F(JdtReadTest, BytesAndSpansAnywhereInTheFile) {
  const uint32_t last = static_cast<uint32_t>(kSize - 1);
  for (const uint32_t pos : {0u, 1u, kBlock - 1, kBlock, 2 * kBlock - 1, 2 * kBlock, last, 100u, kBlock + 904, 0u})
    EXPECT_EQ(ReadJdtByte(base, pos), At(pos)) << pos;
  // A span runs to the end of its block, or of the file in the last one.
  for (const uint32_t pos : {0u, kBlock - 6, kBlock, 2 * kBlock - 192, 2 * kBlock, last, 3u}) {
    const std::span<const uint8_t> bytes = JdtBytesAt(base, pos);
    const size_t block_end = std::min<size_t>((pos / kBlock + 1) * size_t{kBlock}, kSize);
    ASSERT_EQ(bytes.size(), block_end - pos) << pos;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Pattern(kSize, 3).begin() + pos)) << pos;
  }
  EXPECT_EQ(latch.pending(), 0);
}

// Bytes on either side of a block boundary, in turn: after the first two
// reads both blocks are held, and no further read is made.
TEST_F(JdtReadTest, ATextAcrossABlockBoundaryReadsEachBlockOnce) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadJdtByte(base, kBlock - 1), At(kBlock - 1));
    EXPECT_EQ(ReadJdtByte(base, kBlock), At(kBlock));
  }
  mem.Node("t.jdt").read_error = EIO;  // any read from now on fails
  EXPECT_EQ(ReadJdtByte(base, kBlock - 1), At(kBlock - 1));
  EXPECT_EQ(ReadJdtByte(base, kBlock + 5), At(kBlock + 5));
  EXPECT_EQ(latch.pending(), 0);
}

// The cache's choice of reads, on a file of eight large blocks and a bit:
// the large blocks of texts read in order, forwards or backwards, and a
// small block for a text far from them.
class JdtCacheTest : public BaseTest {
 protected:
  static constexpr uint32_t kBlock = JdtBlock::kSize;
  static constexpr uint32_t kSmall = JdtBlock::kSmallSize;
  static constexpr size_t kSize = 8 * kBlock + 1808;
  void SetUp() override {
    Put(Bytes(), Bytes(), Pattern(kSize, 5));
    ASSERT_TRUE(Load(false)) << why;
  }
  uint8_t At(size_t pos) const { return Pattern(kSize, 5)[pos]; }
};

TEST_F(JdtCacheTest, TextsInOrderReadLargeBlocksAndAFarTextASmallOne) {
  constexpr uint32_t kFar = 5 * kBlock;
  const struct {
    const char* name;
    std::vector<uint32_t> bytes;
    std::vector<ReadCall> reads;
  } cases[] = {
      {"forwards",
       {10, kBlock - 1, kBlock, 2 * kBlock + 5, kBlock + 7},
       {{0, kBlock}, {kBlock, kBlock}, {2 * kBlock, kBlock}}},
      {"backwards",
       {2 * kBlock + 9, 2 * kBlock - 1, kBlock - 1, 3},
       {{2 * kBlock, kBlock}, {kBlock, kBlock}, {0, kBlock}}},
      {"a far text between texts in order leaves their blocks",
       {20, kFar + 700, kFar + 900, 30, kFar + 800, kBlock - 1, kBlock + 5},
       {{0, kBlock}, {kFar, kSmall}, {kBlock, kBlock}}},
      {"a far text across a small block's end reads both small blocks once",
       {20, kFar + kSmall - 1, kFar + kSmall, kFar + kSmall - 1, kFar + kSmall, 40},
       {{0, kBlock}, {kFar, kSmall}, {kFar + kSmall, kSmall}}},
      {"far texts in turn",
       {20, kFar + 1, 3 * kBlock + 9 * kSmall, 7 * kBlock + 3, kFar + 2, 8 * kBlock + 1807},
       {{0, kBlock},
        {kFar, kSmall},
        {3 * kBlock + 9 * kSmall, kSmall},
        {7 * kBlock, kSmall},
        {kFar, kSmall},
        {8 * kBlock, kSmall}}},
      {"a run of small blocks goes on large",
       {20, kFar + 1, kFar + kSmall + 1, kFar + 2 * kSmall + 1, kFar + 3 * kSmall + 1, kFar + kBlock},
       {{0, kBlock}, {kFar, kSmall}, {kFar + kSmall, kSmall}, {kFar, kBlock}, {kFar + kBlock, kBlock}}},
      {"a run backwards too",
       {20, kFar - 1, kFar - kSmall - 1, kFar - 2 * kSmall - 1, kFar - kBlock},
       {{0, kBlock}, {kFar - kSmall, kSmall}, {kFar - 2 * kSmall, kSmall}, {kFar - kBlock, kBlock}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base.jdt_cache = JdtCache{};
    fs.jdt_reads.clear();
    for (const uint32_t pos : c.bytes) EXPECT_EQ(ReadJdtByte(base, pos), At(pos)) << pos;
    EXPECT_EQ(fs.jdt_reads, c.reads);
    EXPECT_EQ(latch.pending(), 0);
  }
}

// A sweep by spans that starts far from the blocks held, as a text search
// does, sees every byte to the file's end once: two small blocks, then
// large ones.
TEST_F(JdtCacheTest, ASweepFromAFarStartSeesEveryByte) {
  EXPECT_EQ(ReadJdtByte(base, 0), At(0));
  fs.jdt_reads.clear();
  const uint32_t from = 3 * kBlock + kSmall - 9;
  Bytes seen;
  for (uint32_t p = from; p < kSize;) {
    const std::span<const uint8_t> bytes = JdtBytesAt(base, p);
    ASSERT_FALSE(bytes.empty()) << p;
    seen.insert(seen.end(), bytes.begin(), bytes.end());
    p += static_cast<uint32_t>(bytes.size());
  }
  const Bytes file = Pattern(kSize, 5);
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), file.begin() + from, file.end()));
  const std::vector<ReadCall> reads = {{3 * kBlock, kSmall}, {3 * kBlock + kSmall, kSmall}, {3 * kBlock, kBlock},
                                       {4 * kBlock, kBlock}, {5 * kBlock, kBlock},          {6 * kBlock, kBlock},
                                       {7 * kBlock, kBlock}, {8 * kBlock, kBlock}};
  EXPECT_EQ(fs.jdt_reads, reads);
  EXPECT_EQ(latch.pending(), 0);
}

// A small block serves its bytes as a large one does: a span from it runs
// to the small block's end (or the file's), a cut file gives the bytes
// before the cut and a short read after it, a failing device its error.
TEST_F(JdtCacheTest, ASmallBlockServesSpansAndFailsAsALargeOne) {
  EXPECT_EQ(ReadJdtByte(base, 0), At(0));
  for (const uint32_t pos : {5 * kBlock + kSmall + 100, 8 * kBlock + 1000}) {
    const std::span<const uint8_t> bytes = JdtBytesAt(base, pos);
    ASSERT_EQ(bytes.size(), std::min<size_t>(pos / kSmall * kSmall + kSmall, kSize) - pos) << pos;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Pattern(kSize, 5).begin() + pos)) << pos;
    EXPECT_EQ(fs.jdt_reads.back(), (ReadCall{pos / kSmall * kSmall, kSmall}));
  }
  EXPECT_EQ(latch.pending(), 0);

  mem.Node("t.jdt").read_limit = 3 * kBlock + 2000;
  EXPECT_EQ(ReadJdtByte(base, 3 * kBlock + 1999), At(3 * kBlock + 1999));
  EXPECT_EQ(fs.jdt_reads.back(), (ReadCall{3 * kBlock, kSmall}));
  EXPECT_EQ(latch.pending(), 0);
  EXPECT_EQ(ReadJdtByte(base, 3 * kBlock + 2000), 0);
  EXPECT_EQ(latch.pending(), kShortRead);
  EXPECT_NE(latch.where().find("t.jdt"), std::string::npos);
  latch.Take();
  EXPECT_TRUE(JdtBytesAt(base, 6 * kBlock).empty());
  EXPECT_EQ(latch.pending(), kShortRead);
  latch.Take();

  mem.Node("t.jdt").read_error = EIO;
  EXPECT_EQ(ReadJdtByte(base, 3 * kBlock + 1000), At(3 * kBlock + 1000)) << "held, not read again";
  EXPECT_EQ(latch.pending(), 0);
  EXPECT_EQ(ReadJdtByte(base, 7 * kBlock), 0);
  EXPECT_EQ(latch.pending(), EIO);
}

// Bytes learned in one sweep are served without a read, wherever they lie;
// the sweep reads 1 MiB pieces in offset order, once each, and a byte it
// did not learn is read as before.
TEST_F(JdtCacheTest, LearnedBytesAreServedWithoutAReadAndTheRestAsBefore) {
  const std::vector<uint32_t> far = {7 * kBlock + 3, 20, 4 * kBlock + 17, 20, 2 * kBlock, uint32_t{kSize} + 5};
  LearnJdtBytes(base, far);
  EXPECT_EQ(fs.jdt_reads, (std::vector<ReadCall>{{0, 1u << 20}})) << "one sweep over the small file";
  EXPECT_EQ(latch.pending(), 0);
  fs.jdt_reads.clear();
  for (const uint32_t pos : {7 * kBlock + 3, 20u, 4 * kBlock + 17, 2 * kBlock})
    EXPECT_EQ(ReadJdtByte(base, pos), At(pos)) << pos;
  EXPECT_TRUE(fs.jdt_reads.empty()) << "learned bytes read again";
  EXPECT_EQ(ReadJdtByte(base, 3 * kBlock + 1), At(3 * kBlock + 1));
  EXPECT_EQ(fs.jdt_reads.size(), 1u) << "a byte not learned is read";
  EXPECT_EQ(latch.pending(), 0);
}

// A sweep that fails keeps the bytes before the failure, which is pending.
TEST_F(JdtCacheTest, AFailedSweepKeepsWhatItLearnedBeforeTheFailure) {
  mem.Node("t.jdt").read_limit = 4 * kBlock;
  LearnJdtBytes(base, {10, 5 * kBlock, 3 * kBlock});
  EXPECT_EQ(latch.pending(), kShortRead);
  latch.Take();
  mem.Node("t.jdt").read_error = EIO;
  EXPECT_EQ(ReadJdtByte(base, 10), At(10));
  EXPECT_EQ(ReadJdtByte(base, 3 * kBlock), At(3 * kBlock));
  EXPECT_EQ(latch.pending(), 0);
  EXPECT_EQ(ReadJdtByte(base, 5 * kBlock), 0);
  EXPECT_EQ(latch.pending(), EIO);
}

TEST_F(JdtReadTest, AFileCutBehindOurBackGivesAShortRead) {
  mem.Node("t.jdt").read_limit = kBlock + 4;
  EXPECT_EQ(ReadJdtByte(base, kBlock + 904), 0);
  EXPECT_EQ(latch.pending(), kShortRead);
  EXPECT_NE(latch.where().find("t.jdt"), std::string::npos);
  latch.Take();

  EXPECT_TRUE(JdtBytesAt(base, kBlock + 4).empty());
  EXPECT_EQ(latch.pending(), kShortRead);
  latch.Take();

  EXPECT_EQ(ReadJdtByte(base, kBlock + 3), At(kBlock + 3));
  EXPECT_EQ(latch.pending(), 0);
}

TEST_F(JdtReadTest, AFailingDeviceSetsItsErrorAndTheLatestFailureWins) {
  latch.Fail(kShortRead, "reading t.jdt");
  EXPECT_EQ(ReadJdtByte(base, 7), At(7)) << "reads go on while an error is pending";
  EXPECT_EQ(latch.pending(), kShortRead);

  mem.Node("t.jdt").read_error = EIO;
  EXPECT_TRUE(JdtBytesAt(base, kBlock + 904).empty());
  EXPECT_EQ(latch.pending(), EIO);
  EXPECT_EQ(ReadJdtByte(base, 2 * kBlock + 100), 0);
  EXPECT_EQ(latch.pending(), EIO);
}

TEST_F(JdtReadTest, AReadAtTheEndGetsNothing) {
  EXPECT_EQ(ReadJdtByte(base, kSize), 0);
  EXPECT_EQ(latch.pending(), kShortRead);
}

}  // namespace
}  // namespace basvet

namespace basvet {
namespace {

// Runs of marked pages come in order, each at most as long as asked, and
// none is missed at either end of the map.
TEST(PageMapTest, NextRunWalksTheMarkedPagesInBoundedRuns) {
  PageMap map;
  map.Reset(10 * uint64_t{PageMap::kPageSize});
  for (const uint32_t p : {0u, 1u, 2u, 5u, 7u, 8u, 9u}) map.Mark(p * PageMap::kPageSize, 1);
  const struct {
    uint32_t max;
    std::vector<std::pair<uint32_t, uint32_t>> runs;
  } cases[] = {
      {2, {{0, 2}, {2, 3}, {5, 6}, {7, 9}, {9, 10}}},
      {UINT32_MAX, {{0, 3}, {5, 6}, {7, 10}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (uint32_t page = 0, end = 0; map.NextRun(page, c.max, &page, &end); page = end) got.push_back({page, end});
    EXPECT_EQ(got, c.runs) << "max " << c.max;
  }
  PageMap empty;
  empty.Reset(0);
  uint32_t first = 0, end = 0;
  EXPECT_FALSE(empty.NextRun(0, 1, &first, &end));
}

}  // namespace
}  // namespace basvet
