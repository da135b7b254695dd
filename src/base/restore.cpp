#include "base/restore.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/crc.h"
#include "base/file_io.h"

namespace basvet {
namespace {

constexpr uint32_t kPage = PageMap::kPageSize;
// A manifest lists at most half a million pages a file, in lines of 16:
// a few MiB. Anything larger is no manifest.
constexpr uint64_t kMaxManifestSize = 16u << 20;
// The backups are read in pieces of this size, a whole number of pages.
constexpr uint64_t kPiece = 256 * kPage;

// Opens `path` for reading and returns its size; a failure ends the run.
std::unique_ptr<File> OpenForReading(Base& base, const std::string& path, uint64_t* size) {
  std::unique_ptr<File> file;
  if (const int rc = base.fs->Open(path, OpenMode::kRead, &file); rc != 0)
    FailAndEnd(*base.latch, rc, "opening " + path);
  if (const int rc = file->Size(size); rc != 0) FailAndEnd(*base.latch, rc, "reading " + path);
  return file;
}

void ReadManifest(Base& base, RestoreExam* exam) {
  const std::string& path = exam->manifest_path;
  if (base.fs->KindOf(path) == PathKind::kNone) return;
  uint64_t size = 0;
  const std::unique_ptr<File> file = OpenForReading(base, path, &size);
  if (size > kMaxManifestSize) {
    exam->manifest_problem = "far too large to be a manifest";
    return;
  }
  std::string text(static_cast<size_t>(size), '\0');
  if (const int rc = ReadFully(*file, 0, reinterpret_cast<uint8_t*>(text.data()), text.size()); rc != 0)
    FailAndEnd(*base.latch, rc, "reading " + path);
  file->Close();  // only read: a failing close loses nothing
  exam->have_manifest = ParseManifest(text, &exam->manifest, &exam->manifest_problem);
}

// The .jdx image of a base leaves out a partial last record; a restore
// compares the whole file.
void CompleteIndexImage(Base& base) {
  if (base.jdx_missing || base.jdx_stamp.size <= base.jdx.size()) return;
  const size_t from = base.jdx.size();
  base.jdx.resize(static_cast<size_t>(base.jdx_stamp.size));
  if (const int rc = ReadFully(*base.jdx_file, from, base.jdx.data() + from, base.jdx.size() - from); rc != 0)
    FailAndEnd(*base.latch, rc, "reading " + base.JdxPath());
}

// Judges the pages of one base file against the manifest, one at a time in
// ascending order, and remembers the first that fits no state it allows.
class PageJudge {
 public:
  PageJudge(const ManifestFile& mf, uint64_t size) : mf_(mf), size_(size) {}

  // Page `p`: the file's bytes `now` (up to the file's end), their CRC-32,
  // and the backup's bytes `old` (up to the backup's end).
  void Judge(uint32_t p, const uint8_t* now, uint64_t now_length, uint32_t now_crc, const uint8_t* old,
             uint64_t old_length) {
    const uint64_t from = uint64_t{p} * kPage;
    const uint64_t now_end = from + now_length;
    // As before the repair: the backup's bytes, up to where the file ends.
    const bool as_before =
        now_end <= mf_.before_size && now_length <= old_length && std::equal(now, now + now_length, old);
    bool fits = as_before;
    if (const PageCrc* changed = mf_.Changed(p); changed != nullptr && !fits) {
      const bool as_repaired = now_end == std::min<uint64_t>(from + kPage, mf_.after_size) && now_crc == changed->crc;
      // The page that holds the old end, the file cut back there by a
      // restore before it put the page's old bytes back.
      const bool cut =
          mf_.has_cut && p == mf_.before_size / kPage && now_end == mf_.before_size && now_crc == mf_.cut_crc;
      fits = as_repaired || cut;
    }
    if (fits || !pages_fit_) return;
    pages_fit_ = false;
    const uint64_t both = std::min(now_length, old_length);
    first_misfit_ = from + static_cast<uint64_t>(std::mismatch(now, now + both, old).first - now);
  }

  // Whether the file is partly as before and partly as repaired.
  bool Fits() const { return pages_fit_ && LengthFits(); }

  Difference Misfit(bool missing) const {
    Difference d;
    if (missing) {
      d.kind = Difference::Kind::kMissing;
    } else if (!LengthFits()) {
      d.kind = size_ > mf_.after_size ? Difference::Kind::kLonger : Difference::Kind::kShorter;
      d.bytes = size_ > mf_.after_size ? size_ - mf_.after_size : mf_.after_size - size_;
    } else {
      d.kind = Difference::Kind::kChangedAt;
      d.offset = first_misfit_;
    }
    return d;
  }

 private:
  bool LengthFits() const {
    return size_ >= std::min(mf_.before_size, mf_.after_size) && size_ <= std::max(mf_.before_size, mf_.after_size);
  }

  const ManifestFile& mf_;
  uint64_t size_;
  bool pages_fit_ = true;
  uint64_t first_misfit_ = 0;
};

// Compares one base file (its bytes in `image`) with its backup, and with
// what `mf` allows when there is a manifest; leaves the backup's bytes in
// the image and marks in f.restore_pages where the file differs.
void ExamineFile(Base& base, const CrcTable& table, Image& image, const ManifestFile* mf, FileExam& f) {
  if (base.fs->KindOf(f.backup) != PathKind::kFile) {
    f.backup_missing = true;
    return;
  }
  uint64_t backup_size = 0;
  const std::unique_ptr<File> backup = OpenForReading(base, f.backup, &backup_size);
  if (backup_size > kMaxFileSize) FailAndEnd(*base.latch, EFBIG, "reading " + f.backup);
  f.backup_size = backup_size;
  const uint64_t size = f.size;
  const uint64_t longer = std::max(size, backup_size);
  image.resize(static_cast<size_t>(longer), 0);
  f.restore_pages.Reset(backup_size);
  const ManifestFile no_manifest;
  PageJudge judge(mf != nullptr ? *mf : no_manifest, size);
  bool differs = size != backup_size;
  const uint32_t page_factor = Crc32LengthFactor(kPage);
  std::vector<uint32_t> now_crcs;  // of the file's pages, before the backup's bytes replace them
  PageCrc32s(table, image.data(), size, &now_crcs);
  std::vector<uint8_t> piece;
  for (uint64_t from = 0; from < longer; from += kPiece) {
    piece.resize(static_cast<size_t>(from < backup_size ? std::min(kPiece, backup_size - from) : 0));
    if (const int rc = ReadFully(*backup, from, piece.data(), piece.size()); rc != 0)
      FailAndEnd(*base.latch, rc, "reading " + f.backup);
    f.backup_crc = Crc32Update(table, f.backup_crc, piece.data(), piece.size());
    for (uint64_t at = from; at < std::min(from + kPiece, longer); at += kPage) {
      const uint32_t p = static_cast<uint32_t>(at / kPage);
      uint8_t* now = image.data() + at;
      const uint64_t now_length = at < size ? std::min<uint64_t>(kPage, size - at) : 0;
      const uint8_t* old = piece.data() + (at - from);
      const uint64_t old_length = at < backup_size ? std::min<uint64_t>(kPage, backup_size - at) : 0;
      uint32_t now_crc = 0;
      if (now_length > 0) {
        now_crc = now_crcs[p];
        f.crc = Crc32Combine(f.crc, now_crc, now_length == kPage ? page_factor : Crc32LengthFactor(now_length));
        if (mf != nullptr) judge.Judge(p, now, now_length, now_crc, old, old_length);
      }
      if (old_length == 0 || (now_length == old_length && std::equal(now, now + now_length, old))) continue;
      f.restore_pages.Mark(static_cast<uint32_t>(at), 1);
      std::copy(old, old + old_length, now);
      differs = true;
    }
  }
  image.resize(static_cast<size_t>(backup_size));
  f.equals_backup = !differs;
  if (mf == nullptr) return;
  f.backup_matches = backup_size == mf->before_size && f.backup_crc == mf->before_crc;
  f.before = size == mf->before_size && f.crc == mf->before_crc;
  f.after = size == mf->after_size && f.crc == mf->after_crc;
  f.partly = f.before || f.after || judge.Fits();
  if (!f.partly) f.difference = judge.Misfit(f.missing);
}

// The verdict, from the findings of both files: the backups first, then
// the manifest, then the files against it, the .jdx before the .jhr.
RestoreCase Decide(RestoreExam& exam) {
  const auto about = [&](const FileExam& f, RestoreCase c) {
    exam.culprit_is_jhr = &f == &exam.jhr;
    return c;
  };
  for (const FileExam* f : {&exam.jdx, &exam.jhr})
    if (f->backup_missing) return about(*f, RestoreCase::kNoBackup);
  if (exam.jdx.equals_backup && exam.jhr.equals_backup) return RestoreCase::kNotRepaired;
  if (!exam.have_manifest)
    return exam.manifest_problem.empty() ? RestoreCase::kNoManifest : RestoreCase::kDamagedManifest;
  for (const FileExam* f : {&exam.jdx, &exam.jhr})
    if (!f->backup_matches) return about(*f, RestoreCase::kBackupMismatch);
  if (exam.jdx.before && exam.jhr.before) return RestoreCase::kNotRepaired;
  for (const FileExam* f : {&exam.jdx, &exam.jhr})
    if (!f->partly) return about(*f, RestoreCase::kChanged);
  return exam.jdx.after && exam.jhr.after ? RestoreCase::kRepaired : RestoreCase::kPartlyRepaired;
}

// Puts one backup back in place: a file longer than its backup is cut back
// first, so that the page its old end lies in is never the backup's bytes
// followed by repaired ones (which no manifest entry describes), and then
// the pages that differ are written.
void RestoreFile(Base& base, const FileExam& f, const Image& backup, std::unique_ptr<File>& file,
                 const WriteBackLog& log) {
  if (f.equals_backup) return;
  if (file == nullptr) CreateIndexFile(base);  // only the .jdx can be missing
  if (f.size > f.backup_size) {
    if (const int rc = file->Truncate(f.backup_size); rc != 0) FailAndEnd(*base.latch, rc, "truncating " + f.path);
  }
  WritePages(base, *file, backup, f.restore_pages, std::min(f.size, f.backup_size), f.path, log);
}

}  // namespace

RestoreExam ExamineRestore(Base& base) {
  RestoreExam exam;
  exam.manifest_path = base.ManifestPath();
  ReadManifest(base, &exam);
  CompleteIndexImage(base);
  exam.jdx.path = base.JdxPath();
  exam.jdx.backup = base.BackupPath(exam.jdx.path);
  exam.jdx.size = base.jdx.size();
  exam.jdx.missing = base.jdx_missing;
  exam.jhr.path = base.JhrPath();
  exam.jhr.backup = base.BackupPath(exam.jhr.path);
  exam.jhr.size = base.jhr.size();
  const CrcTable table = MakeCRCTable();
  ExamineFile(base, table, base.jdx, exam.have_manifest ? &exam.manifest.jdx : nullptr, exam.jdx);
  ExamineFile(base, table, base.jhr, exam.have_manifest ? &exam.manifest.jhr : nullptr, exam.jhr);
  exam.verdict = Decide(exam);
  return exam;
}

bool RestoreBackups(Base& base, RestoreExam& exam, std::string* changed, const WriteBackLog& log) {
  if (!BaseUnchanged(base, changed)) return false;
  RestoreFile(base, exam.jdx, base.jdx, base.jdx_file, log);
  RestoreFile(base, exam.jhr, base.jhr, base.jhr_file, log);
  return true;
}

}  // namespace basvet
