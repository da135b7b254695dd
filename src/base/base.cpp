#include "base/base.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace basvet {
namespace {

// Reads `count` bytes from `pos` on, looping over partial transfers. A read
// that ends early (end of file) is a short read.
int ReadFully(File& file, uint64_t pos, uint8_t* buf, size_t count) {
  while (count > 0) {
    size_t done = 0;
    if (const int rc = file.ReadAt(pos, buf, count, &done); rc != 0) return rc;
    if (done == 0) return kShortRead;
    pos += done;
    buf += done;
    count -= done;
  }
  return 0;
}

int WriteFully(File& file, uint64_t pos, const uint8_t* buf, size_t count) {
  while (count > 0) {
    size_t done = 0;
    if (const int rc = file.WriteAt(pos, buf, count, &done); rc != 0) return rc;
    if (done == 0) return kShortWrite;
    pos += done;
    buf += done;
    count -= done;
  }
  return 0;
}

// The steps of a load; each runs only while nothing has failed, so a failing
// file keeps the later ones from being opened.
class Loader {
 public:
  Loader(FileSystem& fs, IoLatch& latch) : fs_(fs), latch_(latch) {}

  bool ok() const { return latch_.pending() == 0; }

  void Fail(int code, const std::string& path, std::string reason) {
    latch_.Fail(code, "opening " + path);
    why_ = path + ": " + std::move(reason);
  }

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) {
    std::unique_ptr<File> file;
    if (!ok()) return file;
    if (const int rc = fs_.Open(path, mode, &file); rc != 0) Fail(rc, path, ErrorText(rc));
    return file;
  }

  // The size of an open file, refused at 2 GiB and more.
  uint32_t SizeOf(File* file, const std::string& path) {
    if (!ok() || file == nullptr) return 0;
    uint64_t size = 0;
    if (const int rc = file->Size(&size); rc != 0) {
      Fail(rc, path, ErrorText(rc));
      return 0;
    }
    if (size > kMaxFileSize) {
      Fail(EFBIG, path, "file too large (2 GiB or more)");
      return 0;
    }
    return static_cast<uint32_t>(size);
  }

  void ReadImage(File* file, const std::string& path, std::vector<uint8_t>& image, uint32_t size) {
    if (!ok() || file == nullptr) return;
    image.resize(size);
    const int rc = ReadFully(*file, 0, image.data(), size);
    if (rc == kShortRead)
      Fail(rc, path, "could not be read whole");
    else if (rc != 0)
      Fail(rc, path, ErrorText(rc));
  }

  void TakeStamp(File* file, const std::string& path, FileStamp* stamp) {
    if (!ok() || file == nullptr) return;
    if (const int rc = file->Stamp(stamp); rc != 0) Fail(rc, path, ErrorText(rc));
  }

  void Lock(File* file, const std::string& path) {
    if (!ok() || file == nullptr) return;
    bool held_elsewhere = false;
    if (const int rc = file->LockWriter(&held_elsewhere); rc != 0)
      Fail(rc, path, ErrorText(rc));
    else if (held_elsewhere)
      Fail(EAGAIN, path, "locked by another program");
  }

  const std::string& why() const { return why_; }

 private:
  FileSystem& fs_;
  IoLatch& latch_;
  std::string why_;
};

}  // namespace

uint32_t BaseNumberOf(const std::vector<uint8_t>& jhr, uint32_t jdx_num) {
  if (jhr.size() < kHeaderInfoSize || !IsSignature(jhr.data())) return 1;
  const uint32_t number = GetU32(jhr.data() + kHeaderInfoBaseMsgNum);
  // Position JDXnum carries number + JDXnum - 1, which must stay a positive
  // signed 32-bit number; computed in 64 bits (the bound is 2^31 at JDXnum 0).
  const int64_t highest = int64_t{2147483647} - int64_t{jdx_num} + 1;
  if (number < 1 || int64_t{number} > highest) return 1;
  return number;
}

bool LoadBase(FileSystem& fs, IoLatch& latch, const std::string& name, bool for_fix, Base* base,
              std::string* why) {
  base->name = name;
  base->fs = &fs;
  base->latch = &latch;
  const OpenMode mode = for_fix ? OpenMode::kReadWrite : OpenMode::kRead;
  Loader load(fs, latch);

  const std::string jhr_path = base->JhrPath();
  std::unique_ptr<File> jhr = load.Open(jhr_path, mode);
  if (for_fix) load.Lock(jhr.get(), jhr_path);
  base->JHRSize = load.SizeOf(jhr.get(), jhr_path);
  load.TakeStamp(jhr.get(), jhr_path, &base->jhr_stamp);
  load.ReadImage(jhr.get(), jhr_path, base->jhr, base->JHRSize);

  const std::string jdt_path = base->JdtPath();
  base->jdt_file = load.Open(jdt_path, OpenMode::kRead);
  base->JDTSize = load.SizeOf(base->jdt_file.get(), jdt_path);

  const std::string jdx_path = base->JdxPath();
  std::unique_ptr<File> jdx = load.Open(jdx_path, mode);
  const uint32_t jdx_bytes = load.SizeOf(jdx.get(), jdx_path);
  base->JDXnum = jdx_bytes / kJdxRecordSize;  // a partial last record is dropped
  load.TakeStamp(jdx.get(), jdx_path, &base->jdx_stamp);
  load.ReadImage(jdx.get(), jdx_path, base->jdx, base->JDXnum * kJdxRecordSize);

  if (latch.Take() != 0) {
    *why = load.why();
    base->jhr.clear();
    base->jdx.clear();
    return false;
  }
  base->base_num = BaseNumberOf(base->jhr, base->JDXnum);
  if (for_fix) {
    base->jhr_file = std::move(jhr);
    base->jdx_file = std::move(jdx);
  } else {
    // Checking only: the two files are not needed any more.
    jhr->Close();
    jdx->Close();
  }
  return true;
}

namespace {

// The temporary name a backup is written under: in the backup's directory,
// so that the rename is atomic, and short, so that a base whose name is
// near the file system's limit can still be backed up.
std::string TempPrefixFor(const std::string& backup) {
  const size_t cut = backup.find_last_of("/\\:");
  const std::string dir = cut == std::string::npos ? std::string() : backup.substr(0, cut + 1);
  return dir + ".basvet-backup";
}

// Copies the whole current content of `file` (of `size` bytes) to
// `path`.bak: written under a unique new name, flushed, renamed into place.
void SaveBackup(Base& base, File& file, uint64_t size, const std::string& path) {
  IoLatch& latch = *base.latch;
  const std::string backup = path + ".bak";
  std::string temp;
  std::unique_ptr<File> out;
  if (const int rc = base.fs->CreateUnique(TempPrefixFor(backup), &temp, &out); rc != 0) {
    latch.Fail(rc, "creating a backup of " + path);
    latch.Check();
  }
  // The buffer is small and fixed: a backup costs no memory beyond it.
  std::vector<uint8_t> buffer(1u << 20);
  int rc = 0;
  std::string where;
  for (uint64_t pos = 0; pos < size && rc == 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - pos));
    rc = ReadFully(file, pos, buffer.data(), n);
    if (rc != 0) {
      where = "reading " + path;
    } else {
      rc = WriteFully(*out, pos, buffer.data(), n);
      if (rc != 0) where = "writing " + temp;
    }
    pos += n;
  }
  if (rc == 0 && (rc = out->Sync()) != 0) where = "flushing " + temp;
  if (const int close_rc = out->Close(); rc == 0 && close_rc != 0) {
    rc = close_rc;
    where = "closing " + temp;
  }
  if (rc == 0 && (rc = base.fs->Rename(temp, backup)) != 0) where = "renaming " + temp;
  if (rc != 0) {
    base.fs->Remove(temp);  // best effort: leave no half-written backup behind
    latch.Fail(rc, where);
    latch.Check();
  }
  if ((rc = base.fs->SyncDirectoryOf(backup)) != 0) {
    latch.Fail(rc, "flushing the directory of " + backup);
    latch.Check();
  }
}

// Writes `image` over the whole file, cuts the file to the image's length
// and flushes it; each failing step ends the run.
void WriteImage(Base& base, File& file, const std::vector<uint8_t>& image, const std::string& path) {
  IoLatch& latch = *base.latch;
  if (const int rc = WriteFully(file, 0, image.data(), image.size()); rc != 0) latch.Fail(rc, "writing " + path);
  latch.Check();
  if (const int rc = file.Truncate(image.size()); rc != 0) latch.Fail(rc, "truncating " + path);
  latch.Check();
  if (const int rc = file.Sync(); rc != 0) latch.Fail(rc, "flushing " + path);
  latch.Check();
}

bool Unchanged(Base& base, const std::string& path, const FileStamp& loaded) {
  FileStamp now;
  return base.fs->Stamp(path, &now) == 0 && now == loaded;
}

}  // namespace

WriteBackResult WriteBack(Base& base, std::string* changed) {
  IoLatch& latch = *base.latch;
  // An error still pending from a read of the .jdt ends the run before
  // anything is written.
  latch.Check();
  const std::string jhr_path = base.JhrPath();
  const std::string jdx_path = base.JdxPath();
  for (const auto& [path, stamp] : {std::pair{jdx_path, base.jdx_stamp}, std::pair{jhr_path, base.jhr_stamp}}) {
    if (!Unchanged(base, path, stamp)) {
      *changed = path;
      return WriteBackResult::kChanged;
    }
  }
  SaveBackup(base, *base.jdx_file, base.jdx_stamp.size, jdx_path);
  SaveBackup(base, *base.jhr_file, base.jhr_stamp.size, jhr_path);
  WriteImage(base, *base.jdx_file, base.jdx, jdx_path);
  WriteImage(base, *base.jhr_file, base.jhr, jhr_path);
  return WriteBackResult::kWritten;
}

void ReleaseBase(Base& base) {
  IoLatch& latch = *base.latch;
  const std::pair<std::unique_ptr<File>*, std::string> files[] = {
      {&base.jdt_file, base.JdtPath()}, {&base.jdx_file, base.JdxPath()}, {&base.jhr_file, base.JhrPath()}};
  for (const auto& [file, path] : files) {
    if (*file == nullptr) continue;
    const int rc = (*file)->Close();
    file->reset();
    if (rc != 0) latch.Fail(rc, "closing " + path);
    latch.Check();
  }
  base.jhr = {};
  base.jdx = {};
}

namespace {

// Makes the block that holds `pos` the cached one. Returns false, with the
// failure pending, when the byte at `pos` could not be read.
bool LoadJdtBlock(Base& base, uint32_t pos) {
  JdtBlock& block = base.jdt_block;
  if (block.valid && pos - block.start < block.size) return true;  // unsigned: pos >= start
  block.valid = false;
  block.start = pos - pos % JdtBlock::kSize;
  size_t done = 0;
  const int rc = base.jdt_file->ReadAt(block.start, block.bytes.data(), block.bytes.size(), &done);
  if (rc != 0) {
    base.latch->Fail(rc, "reading " + base.JdtPath());
    return false;
  }
  block.size = static_cast<uint32_t>(done);
  block.valid = true;
  if (pos - block.start < block.size) return true;
  base.latch->Fail(kShortRead, "reading " + base.JdtPath());
  return false;
}

}  // namespace

uint8_t ReadJdtByte(Base& base, uint32_t pos) {
  if (!LoadJdtBlock(base, pos)) return 0;
  return base.jdt_block.bytes[pos - base.jdt_block.start];
}

void ReadJdtChunk(Base& base, uint32_t pos, uint32_t count, uint8_t* dest) {
  // A chunk straddles at most two blocks.
  while (count > 0) {
    if (!LoadJdtBlock(base, pos)) return;
    const JdtBlock& block = base.jdt_block;
    const uint32_t offset = pos - block.start;
    const uint32_t n = std::min(count, block.size - offset);
    std::copy_n(block.bytes.data() + offset, n, dest);
    pos += n;
    dest += n;
    count -= n;
  }
}

}  // namespace basvet
