#include "base/base.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/base_names.h"
#include "base/chunk_reader.h"
#include "base/file_io.h"
#include "base/manifest.h"

namespace basvet {
namespace {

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

  void ReadImage(File* file, const std::string& path, Image& image, uint32_t size) {
    if (!ok() || file == nullptr) return;
    image.resize(size);
    if (const int rc = ReadFully(*file, 0, image.data(), size); rc != 0) Fail(rc, path, ReadFailure(rc));
  }

  // The image sized for the whole file and its read started, to run while
  // the later steps do.
  std::unique_ptr<ChunkReader> StartReading(File* file, Image& image, uint32_t size) {
    if (!ok() || file == nullptr) return nullptr;
    image.resize(size);
    return std::make_unique<ChunkReader>(*file, image.data(), size);
  }

  static std::string ReadFailure(int rc) { return rc == kShortRead ? "could not be read whole" : ErrorText(rc); }

  void TakeStamp(File* file, const std::string& path, FileStamp* stamp) {
    if (!ok() || file == nullptr) return;
    if (const int rc = file->Stamp(stamp); rc != 0) Fail(rc, path, ErrorText(rc));
  }

  // Takes the writer lock; while another program holds it, tries again
  // every kPollMs until `wait_s` seconds have passed.
  void Lock(File* file, const std::string& path, uint32_t wait_s) {
    static constexpr uint32_t kPollMs = 100;
    if (!ok() || file == nullptr) return;
    const int64_t deadline = fs_.MonotonicMs() + int64_t{wait_s} * 1000;
    for (;;) {
      bool held_elsewhere = false;
      if (const int rc = file->LockWriter(&held_elsewhere); rc != 0) {
        Fail(rc, path, ErrorText(rc));
        return;
      }
      if (!held_elsewhere) return;
      const int64_t left = deadline - fs_.MonotonicMs();
      if (left <= 0) break;
      fs_.SleepMs(static_cast<uint32_t>(std::min<int64_t>(left, kPollMs)));
    }
    Fail(EAGAIN, path,
         wait_s == 0 ? std::string("locked by another program")
                     : "locked by another program (waited " + std::to_string(wait_s) + " s)");
  }

  const std::string& why() const { return why_; }

 private:
  FileSystem& fs_;
  IoLatch& latch_;
  std::string why_;
};

}  // namespace

BaseLoad::BaseLoad(FileSystem& fs, IoLatch& latch, const std::string& name, bool for_fix, Base* base,
                   uint32_t lock_wait_s)
    : latch_(latch), base_(base) {
  base->name = name;
  base->fs = &fs;
  base->latch = &latch;
  base->writable = for_fix;
  BaseFiles files;
  found_ = FindBaseFiles(fs, name, &files, &why_);
  base->jhr_path = files.jhr;
  base->jdx_path = files.jdx;
  base->jdt_path = files.jdt;
  if (!found_) return;
  const OpenMode mode = for_fix ? OpenMode::kReadWrite : OpenMode::kRead;
  Loader load(fs, latch);

  const std::string jhr_path = base->JhrPath();
  jhr_ = load.Open(jhr_path, mode);
  if (for_fix) load.Lock(jhr_.get(), jhr_path, lock_wait_s);
  base->jhr_size = load.SizeOf(jhr_.get(), jhr_path);
  load.TakeStamp(jhr_.get(), jhr_path, &base->jhr_stamp);
  jhr_reader_ = load.StartReading(jhr_.get(), base->jhr, base->jhr_size);

  // What the steps after the read of the .jhr change, for Finish to put
  // back when that read fails: a load that stops at its first failure
  // would not have taken them.
  jdx_stamp_before_ = base->jdx_stamp;

  const std::string jdt_path = base->JdtPath();
  base->jdt_file = load.Open(jdt_path, OpenMode::kRead);
  base->jdt_size = load.SizeOf(base->jdt_file.get(), jdt_path);

  // A missing index is derived data that can be rebuilt from the headers:
  // the base loads with an empty one. A .jhr or .jdt that is missing is not.
  const std::string jdx_path = base->JdxPath();
  base->jdx_missing = load.ok() && fs.KindOf(jdx_path) == PathKind::kNone;
  jdx_ = base->jdx_missing ? nullptr : load.Open(jdx_path, mode);
  const uint32_t jdx_bytes = load.SizeOf(jdx_.get(), jdx_path);
  base->jdx_num = jdx_bytes / kJdxRecordSize;  // a partial last record is dropped
  load.TakeStamp(jdx_.get(), jdx_path, &base->jdx_stamp);
  load.ReadImage(jdx_.get(), jdx_path, base->jdx, base->jdx_num * kJdxRecordSize);

  // From here on the latch is the caller's again: what fails while the
  // .jhr is still coming in belongs to the run, not to the load.
  failed_ = latch.Take() != 0;
  why_ = load.why();
}

BaseLoad::~BaseLoad() = default;

bool BaseLoad::Going() const { return found_ && !failed_ && !finished_; }

bool BaseLoad::JhrBytesIn(uint64_t end) {
  if (!found_ || failed_ || jhr_reader_ == nullptr) return false;
  return jhr_reader_->WaitFor(end);
}

bool BaseLoad::Finish(std::string* why) {
  finished_ = true;
  if (!found_) {
    *why = why_;
    return false;
  }
  Base& base = *base_;
  const int jhr_code = jhr_reader_ != nullptr ? jhr_reader_->Wait() : 0;
  jhr_reader_.reset();
  if (jhr_code != 0) {
    // The read of the .jhr comes before every later step: its failure is
    // the one reported, and the base is left as if the later steps had
    // never been taken.
    why_ = base.JhrPath() + ": " + Loader::ReadFailure(jhr_code);
    failed_ = true;
    base.jdt_file.reset();
    base.jdt_size = 0;
    base.jdx_missing = false;
    base.jdx_num = 0;
    base.jdx_stamp = jdx_stamp_before_;
  }
  if (failed_) {
    *why = why_;
    base.jhr.clear();
    base.jdx.clear();
    return false;
  }
  base.jhr_pages.Reset(base.jhr.size());
  base.jdx_pages.Reset(base.jdx.size());
  // Both files stay open until the run ends: a repair writes through the
  // descriptor that holds the lock, and the end of every run reads back
  // the pages a repair wrote, to tell what it changed.
  base.jhr_file = std::move(jhr_);
  base.jdx_file = std::move(jdx_);
  return true;
}

bool LoadBase(FileSystem& fs, IoLatch& latch, const std::string& name, bool for_fix, Base* base, std::string* why,
              uint32_t lock_wait_s) {
  BaseLoad load(fs, latch, name, for_fix, base, lock_wait_s);
  return load.Finish(why);
}

std::string Base::BackupPath(const std::string& path) const { return WithSuffixInCaseOf(jhr_path, path, ".bak"); }
std::string Base::ManifestPath() const { return WithSuffixInCaseOf(jhr_path, FileStem(), ".manifest.bak"); }

bool BaseChanges::Any() const {
  return jdx_pages != 0 || jhr_pages != 0 || partial_record || jdx_shorter || jdx_missing;
}

namespace {

// Whether the index image holds fewer whole records than the .jdx did.
bool IndexShorter(const Base& base) {
  return !base.jdx_missing && base.jdx.size() < base.jdx_stamp.size / kJdxRecordSize * kJdxRecordSize;
}

}  // namespace

namespace {

// Compares the written pages of `image` with the file's bytes and marks
// those that differ in `differs`. Consecutive written pages are read back
// with one read of at most kRun pages. A page that cannot be read back
// counts as different. With `first_only` the comparison ends at the first
// page that differs.
uint32_t ComparePages(File& file, const Image& image, const PageMap& written, PageMap& differs,
                      bool first_only = false) {
  constexpr uint32_t kRun = 64;  // 256 KiB: the read-back costs no memory to speak of
  constexpr uint32_t kPage = PageMap::kPageSize;
  std::vector<uint8_t> buffer;
  differs.Reset(image.size());
  uint32_t count = 0;
  for (uint32_t page = 0, end = 0; written.NextRun(page, kRun, &page, &end); page = end) {
    const uint64_t from = uint64_t{page} * kPage;
    const uint64_t to = std::min<uint64_t>(uint64_t{end} * kPage, image.size());
    buffer.resize(static_cast<size_t>(to - from));
    const bool read = ReadFully(file, from, buffer.data(), buffer.size()) == 0;
    for (uint32_t p = page; p < end; ++p) {
      const uint64_t a = uint64_t{p} * kPage - from;
      const uint64_t b = std::min<uint64_t>(a + kPage, buffer.size());
      if (!read ||
          !std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(a), buffer.begin() + static_cast<std::ptrdiff_t>(b),
                      image.begin() + static_cast<std::ptrdiff_t>(from + a))) {
        differs.Mark(static_cast<uint32_t>(from + a), 1);
        ++count;
        if (first_only) return count;
      }
    }
  }
  return count;
}

}  // namespace

bool AnyChanges(Base& base) {
  if (base.jdx_missing || base.jdx_stamp.size % kJdxRecordSize != 0 || IndexShorter(base)) return true;
  PageMap differs;
  return ComparePages(*base.jdx_file, base.jdx, base.jdx_pages, differs, true) != 0 ||
         ComparePages(*base.jhr_file, base.jhr, base.jhr_pages, differs, true) != 0;
}

BaseChanges FindChanges(Base& base) {
  BaseChanges changes;
  if (base.jdx_missing) {
    // Every page of a rebuilt index is new.
    changes.jdx_missing = true;
    changes.jdx_differs.Reset(base.jdx.size());
    if (!base.jdx.empty()) changes.jdx_differs.Mark(0, static_cast<uint32_t>(base.jdx.size()));
    changes.jdx_pages = changes.jdx_differs.pages();
  } else {
    changes.jdx_pages = ComparePages(*base.jdx_file, base.jdx, base.jdx_pages, changes.jdx_differs);
  }
  changes.jhr_pages = ComparePages(*base.jhr_file, base.jhr, base.jhr_pages, changes.jhr_differs);
  changes.partial_record = base.jdx_stamp.size % kJdxRecordSize != 0;
  changes.jdx_shorter = IndexShorter(base);
  return changes;
}

std::string ReasonText(int code) {
  switch (code) {
    case kShortRead: return "fewer bytes could be read than asked for";
    case kShortWrite: return "fewer bytes could be written than asked for";
    case kOutOfMemory: return "out of memory";
    default: return ErrorText(code);
  }
}

namespace {

// The part of a base name before its last separator ("" when none), and the
// rest.
std::pair<std::string, std::string> SplitName(const std::string& name) {
  const size_t cut = name.find_last_of(PathSeparators());
  if (cut == std::string::npos) return {"", name};
  return {name.substr(0, cut + 1), name.substr(cut + 1)};
}

// 64-bit FNV-1a in sixteen hexadecimal digits: a short, stable stand-in for
// a long name.
std::string NameHash(const std::string& s) {
  uint64_t h = 0xCBF29CE484222325u;
  for (const unsigned char c : s) {
    h ^= c;
    h *= 0x100000001B3u;  // wraps modulo 2^64, as the hash intends
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) hex[static_cast<size_t>(i)] = kDigits[h & 15u];
  return hex;
}

bool EqualNames(const std::string& a, const std::string& b) {
  if (!FileNamesIgnoreCase()) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// The file name of the base, or for a long one its first 32 bytes and the
// hash of all of it, so that a temporary name stays far below the 255-byte
// limit of a name whatever the base's name.
std::string TempPrefixOf(const std::string& base_name) {
  constexpr size_t kLongest = 150;
  const auto [dir, file] = SplitName(base_name);
  const std::string stem = file.size() <= kLongest ? file : file.substr(0, 32) + "~" + NameHash(file);
  return dir + "." + stem + kTempMarker;
}

void CommitTempFile(Base& base, File& out, const std::string& temp, const std::string& path, int rc,
                    std::string where) {
  IoLatch& latch = *base.latch;
  if (rc == 0 && (rc = out.Sync()) != 0) where = "flushing " + temp;
  if (const int close_rc = out.Close(); rc == 0 && close_rc != 0) {
    rc = close_rc;
    where = "closing " + temp;
  }
  if (rc == 0 && (rc = base.fs->Rename(temp, path)) != 0) where = "renaming " + temp;
  if (rc != 0) {
    base.fs->Remove(temp);  // best effort: leave nothing half-written behind
    FailAndEnd(latch, rc, where);
  }
  if ((rc = base.fs->SyncDirectoryOf(path)) != 0) FailAndEnd(latch, rc, "flushing the directory of " + path);
}

// The temporaries of base B are named "." + stem(B) + kTempMarker + a rest
// in which the marker does not occur (the extension and the platform's
// unique suffix). In the name of such a file the marker after the stem is
// therefore the last one, which fixes the stem: no file of another base
// matches.
bool IsLeftoverTemp(const std::string& base_name, const std::string& entry) {
  const std::string prefix = SplitName(TempPrefixOf(base_name)).second;
  if (entry.size() <= prefix.size() || !EqualNames(entry.substr(0, prefix.size()), prefix)) return false;
  return entry.find(kTempMarker, prefix.size()) == std::string::npos;
}

namespace {

// Removes the temporary files an earlier run on this base left when it was
// killed while saving its backups. The writer lock is held, so no other run
// on this base is alive to own them. A file that cannot be removed stays;
// it harms nothing.
void RemoveLeftovers(Base& base, const WriteBackLog& log) {
  const std::string stem = base.FileStem();
  const auto [dir, file] = SplitName(stem);
  std::vector<std::string> names;
  if (base.fs->ListDirectory(dir.empty() ? "." : dir, &names) != 0) return;
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    if (!IsLeftoverTemp(stem, entry)) continue;
    const std::string path = dir + entry;
    if (base.fs->KindOf(path) == PathKind::kFile && base.fs->Remove(path) == 0 && log.leftover_removed)
      log.leftover_removed(path);
  }
}

// Removes the manifest and the backups of an earlier run, the manifest
// first: from then on no manifest vouches for the old pair, and whatever
// pair of backups a crash leaves from here on was made by this run.
void RemoveOldBackups(Base& base) {
  for (const std::string& old :
       {base.ManifestPath(), base.BackupPath(base.JdxPath()), base.BackupPath(base.JhrPath())}) {
    if (base.fs->KindOf(old) == PathKind::kNone) continue;
    if (const int rc = base.fs->Remove(old); rc != 0) FailAndEnd(*base.latch, rc, "removing the old backup " + old);
  }
  if (const int rc = base.fs->SyncDirectoryOf(base.JdxPath()); rc != 0)
    FailAndEnd(*base.latch, rc, "flushing the directory of " + base.JdxPath());
}

// Copies the whole current content of `file` (of `size` bytes) to
// `path`.bak: written under a unique new name, given `owner`, flushed,
// renamed into place.
void SaveBackup(Base& base, File* file, uint64_t size, const std::string& path, const char* ext, const FileOwner& owner,
                const WriteBackLog& log) {
  IoLatch& latch = *base.latch;
  const std::string backup = base.BackupPath(path);
  std::string temp;
  std::unique_ptr<File> out;
  if (const int rc = base.fs->CreateUnique(TempPrefixOf(base.FileStem()) + ext, &temp, &out); rc != 0)
    FailAndEnd(latch, rc, "creating a backup of " + path);
  // The system copies while it can (a clone where the file system shares
  // blocks); from the first copy it cannot make on, whatever the reason,
  // the rest goes through a small fixed buffer, whose reads and writes say
  // exactly what failed if something really does.
  std::vector<uint8_t> buffer;
  bool system_copy = true;
  std::string where;
  int rc = out->SetOwner(owner);
  if (rc != 0) where = "setting the owner of " + temp;
  for (uint64_t pos = 0; pos < size && rc == 0;) {
    if (system_copy) {
      size_t done = 0;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size - pos, uint64_t{1} << 30));
      if (file->CopyAt(*out, pos, want, &done) == 0 && done > 0) {
        pos += done;
        continue;
      }
      system_copy = false;
      buffer.resize(1u << 20);
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - pos));
    rc = ReadFully(*file, pos, buffer.data(), n);
    if (rc != 0) {
      where = "reading " + path;
    } else {
      rc = WriteFully(*out, pos, buffer.data(), n);
      if (rc != 0) where = "writing " + temp;
    }
    pos += n;
  }
  CommitTempFile(base, *out, temp, backup, rc, where);
  if (log.backup_saved) log.backup_saved(backup);
}

}  // namespace

void WritePages(Base& base, File& file, const Image& image, const PageMap& differs, uint64_t loaded,
                const std::string& path, const WriteBackLog& log) {
  IoLatch& latch = *base.latch;
  constexpr uint32_t kPage = PageMap::kPageSize;
  const auto bytes_of = [&](uint32_t first, uint32_t end) {
    return std::min<uint64_t>(uint64_t{end} * kPage, image.size()) - uint64_t{first} * kPage;
  };
  uint32_t pages = 0;
  uint64_t bytes = 0;
  uint32_t page = 0, end = 0;
  bool more = differs.NextRun(0, UINT32_MAX, &page, &end);
  while (more) {
    // Invariant: every page of [first, last_end) differs or lies in a gap of
    // at most kWriteFillPages pages inside the loaded file.
    const uint32_t first = page;
    uint32_t last_end = end;
    pages += end - page;
    bytes += bytes_of(page, end);
    while ((more = differs.NextRun(last_end, UINT32_MAX, &page, &end)) && page - last_end <= kWriteFillPages &&
           uint64_t{page} * kPage <= loaded) {
      pages += end - page;
      bytes += bytes_of(page, end);
      last_end = end;
    }
    const uint64_t from = uint64_t{first} * kPage;
    if (const int rc = WriteFully(file, from, image.data() + from, static_cast<size_t>(bytes_of(first, last_end)));
        rc != 0)
      FailAndEnd(latch, rc, "writing " + path);
  }
  if (const int rc = file.Truncate(image.size()); rc != 0) FailAndEnd(latch, rc, "truncating " + path);
  if (const int rc = file.Sync(); rc != 0) FailAndEnd(latch, rc, "flushing " + path);
  if (log.file_written) log.file_written(path, pages, bytes, image.size());
}

namespace {

bool Unchanged(Base& base, const std::string& path, const FileStamp& loaded) {
  FileStamp now;
  return base.fs->Stamp(path, &now) == 0 && now == loaded;
}

}  // namespace

bool BaseUnchanged(Base& base, std::string* changed) {
  const std::string jdx_path = base.JdxPath();
  const std::string jhr_path = base.JhrPath();
  const bool jdx_same =
      base.jdx_missing ? base.fs->KindOf(jdx_path) == PathKind::kNone : Unchanged(base, jdx_path, base.jdx_stamp);
  if (!jdx_same) {
    *changed = jdx_path;
    return false;
  }
  if (!Unchanged(base, jhr_path, base.jhr_stamp)) {
    *changed = jhr_path;
    return false;
  }
  return true;
}

void CreateIndexFile(Base& base) {
  IoLatch& latch = *base.latch;
  const std::string jdx_path = base.JdxPath();
  if (const int rc = base.fs->CreateLike(jdx_path, base.JhrPath(), &base.jdx_file); rc != 0)
    FailAndEnd(latch, rc, "creating " + jdx_path);
  if (const int rc = base.fs->SyncDirectoryOf(jdx_path); rc != 0)
    FailAndEnd(latch, rc, "flushing the directory of " + jdx_path);
}

FileOwner OwnerOfBase(Base& base) {
  FileOwner owner;
  if (const int rc = base.jhr_file->Owner(&owner); rc != 0)
    FailAndEnd(*base.latch, rc, "reading the owner of " + base.JhrPath());
  return owner;
}

WriteBackResult WriteBack(Base& base, std::string* changed, const WriteBackLog& log) {
  IoLatch& latch = *base.latch;
  // An error still pending from a read of the .jdt ends the run before
  // anything is written.
  latch.Check();
  const std::string jhr_path = base.JhrPath();
  const std::string jdx_path = base.JdxPath();
  if (!BaseUnchanged(base, changed)) return WriteBackResult::kChanged;
  RemoveLeftovers(base, log);
  const BaseChanges changes = FindChanges(base);
  if (!changes.Any()) return WriteBackResult::kNothingToWrite;
  // Read before anything changes: a failure here leaves the old backups.
  const Manifest manifest = DescribeWriteBack(base, changes);
  const FileOwner owner = OwnerOfBase(base);
  RemoveOldBackups(base);
  // A missing index is saved as an empty one, so that the backups are a
  // pair like any other: restoring them gives a base the tool treats alike.
  SaveBackup(base, base.jdx_file.get(), base.jdx_missing ? 0 : base.jdx_stamp.size, jdx_path, "jdx", owner, log);
  SaveBackup(base, base.jhr_file.get(), base.jhr_stamp.size, jhr_path, "jhr", owner, log);
  SaveManifest(base, manifest, owner, log);
  if (base.jdx_missing) CreateIndexFile(base);
  if (changes.jdx_pages != 0 || changes.partial_record || changes.jdx_shorter || base.jdx_missing)
    WritePages(base, *base.jdx_file, base.jdx, changes.jdx_differs, base.jdx_missing ? 0 : base.jdx_stamp.size,
               jdx_path, log);
  if (changes.jhr_pages != 0)
    WritePages(base, *base.jhr_file, base.jhr, changes.jhr_differs, base.jhr_stamp.size, jhr_path, log);
  return WriteBackResult::kWritten;
}

void ReleaseBase(Base& base) {
  IoLatch& latch = *base.latch;
  const std::pair<std::unique_ptr<File>*, std::string> files[] = {
      {&base.jdt_file, base.JdtPath()}, {&base.jdx_file, base.JdxPath()}, {&base.jhr_file, base.JhrPath()}};
  for (const auto& [file, path] : files) {
    if (*file == nullptr) continue;
    const int rc = (*file)->Close();
    // The .jhr and .jdx of a check were only read: nothing is lost when
    // closing one fails, and the run goes on.
    const bool matters = file == &base.jdt_file || base.writable;
    file->reset();
    if (rc != 0 && matters) latch.Fail(rc, "closing " + path);
    latch.Check();
  }
  base.jhr = {};
  base.jdx = {};
  base.jhr_pages.Reset(0);
  base.jdx_pages.Reset(0);
}

namespace {

// Whether the aligned blocks of `size` bytes that hold `a` and `b` are the
// same or next to each other.
bool Neighbours(uint32_t a, uint32_t b, uint32_t size) {
  const uint32_t x = a / size, y = b / size;
  return x <= y + 1 && y <= x + 1;
}

// Reads the aligned block of `size` bytes that holds `pos` into `block`,
// whose bytes hold `size`; nullptr, with the failure pending, when the byte
// at `pos` could not be read.
const JdtBlock* ReadBlock(Base& base, JdtBlock& block, uint32_t pos, uint32_t size) {
  if (!block.bytes) block.bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
  block.valid = false;
  block.start = pos - pos % size;
  size_t done = 0;
  const int rc = base.jdt_file->ReadAt(block.start, block.bytes.get(), size, &done);
  if (rc != 0) {
    base.latch->Fail(rc, "reading " + base.JdtPath());
    return nullptr;
  }
  block.size = static_cast<uint32_t>(done);
  block.valid = true;
  if (block.Holds(pos)) return &block;
  base.latch->Fail(kShortRead, "reading " + base.JdtPath());
  return nullptr;
}

// Whether a miss at `pos` goes on reading large blocks: it is the first
// read, it lies next to a large block held (a stream of texts, forwards or
// backwards), or it is the third of a run of small blocks next to each
// other. `*run` is set to the length of the run of small blocks a small
// read at `pos` would make.
bool ReadsLarge(const JdtCache& cache, uint32_t pos, uint32_t* run) {
  bool any_large = false;
  for (const JdtBlock& block : cache.large) {
    if (!block.valid) continue;
    any_large = true;
    if (Neighbours(block.start, pos, JdtBlock::kSize)) return true;
  }
  if (!any_large) return true;
  *run = 0;
  for (const JdtBlock& block : cache.small)
    if (block.valid && Neighbours(block.start, pos, JdtBlock::kSmallSize)) *run = std::max(*run, block.run + 1);
  return *run >= JdtCache::kSmallRun;
}

// The block that holds `pos`; on a miss it is read, large into the older
// large slot or small into the older small slot (see JdtCache). nullptr,
// with the failure pending, when the byte at `pos` could not be read.
const JdtBlock* BlockFor(Base& base, uint32_t pos) {
  JdtCache& cache = base.jdt_cache;
  for (int i : {cache.recent_large, 1 - cache.recent_large}) {
    if (cache.large[i].Holds(pos)) {
      cache.recent_large = i;
      return &cache.large[i];
    }
  }
  for (int i : {cache.recent_small, 1 - cache.recent_small}) {
    if (cache.small[i].Holds(pos)) {
      cache.recent_small = i;
      return &cache.small[i];
    }
  }
  uint32_t run = 0;
  if (ReadsLarge(cache, pos, &run)) {
    cache.recent_large = 1 - cache.recent_large;
    return ReadBlock(base, cache.large[cache.recent_large], pos, JdtBlock::kSize);
  }
  cache.recent_small = 1 - cache.recent_small;
  JdtBlock& block = cache.small[cache.recent_small];
  block.run = run;
  return ReadBlock(base, block, pos, JdtBlock::kSmallSize);
}

// Whether a block held has the byte at `pos`.
bool BlockHolds(const JdtCache& cache, uint32_t pos) {
  for (const JdtBlock* blocks : {cache.large, cache.small})
    for (int i : {0, 1})
      if (blocks[i].Holds(pos)) return true;
  return false;
}

// The byte at `pos` when the sweep learned it: `*byte`, true.
bool KnownByte(const JdtCache& cache, uint32_t pos, uint8_t* byte) {
  const auto at = std::lower_bound(cache.known_at.begin(), cache.known_at.end(), pos);
  if (at == cache.known_at.end() || *at != pos) return false;
  *byte = cache.known[static_cast<size_t>(at - cache.known_at.begin())];
  return true;
}

}  // namespace

void LearnJdtBytes(Base& base, std::vector<uint32_t> positions) {
  JdtCache& cache = base.jdt_cache;
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  while (!positions.empty() && positions.back() >= base.jdt_size) positions.pop_back();
  cache.known.assign(positions.size(), 0);
  constexpr uint32_t kChunk = 1u << 20;
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
  uint32_t start = 0;
  size_t size = 0;  // bytes of the chunk at `start` in hand
  size_t learned = 0;
  // Invariant: the first `learned` positions have their bytes in `known`.
  for (; learned < positions.size(); ++learned) {
    const uint32_t pos = positions[learned];
    if (pos - start >= size) {  // unsigned: also when pos < start, which the order rules out
      start = pos - pos % kChunk;
      size = 0;
      if (const int rc = base.jdt_file->ReadAt(start, chunk.get(), kChunk, &size); rc != 0) {
        base.latch->Fail(rc, "reading " + base.JdtPath());
        break;
      }
      if (pos - start >= size) {  // the file was cut behind our back
        base.latch->Fail(kShortRead, "reading " + base.JdtPath());
        break;
      }
    }
    cache.known[learned] = chunk[pos - start];
  }
  positions.resize(learned);
  cache.known.resize(learned);
  cache.known_at = std::move(positions);
}

uint8_t ReadJdtByte(Base& base, uint32_t pos) {
  uint8_t byte = 0;
  if (!base.jdt_cache.known_at.empty() && !BlockHolds(base.jdt_cache, pos) && KnownByte(base.jdt_cache, pos, &byte))
    return byte;
  const JdtBlock* block = BlockFor(base, pos);
  return block == nullptr ? 0 : block->bytes[pos - block->start];
}

std::span<const uint8_t> JdtBytesAt(Base& base, uint32_t pos) {
  const JdtBlock* block = BlockFor(base, pos);
  if (block == nullptr) return {};
  const uint32_t offset = pos - block->start;
  return {block->bytes.get() + offset, block->size - offset};
}

}  // namespace basvet
