// The message base held during a run.
//
// The .jhr and .jdx files are read whole into two images at load; every
// check and repair works on those images, and with /F what changed in them
// is written back at the end. The .jdt file is never loaded and never
// written: it stays open for positioned reads, through a cache of a few
// blocks (JdtCache).
//
// Loading without /F opens the files for reading only. With /F the .jhr and
// .jdx files are opened for reading and writing and the .jhr file's writer
// lock (byte 0) is taken. Either way both stay open until the run ends: the
// end of the run reads back the pages the repair wrote to learn what it
// changed, and the write-back goes through the very descriptors that hold
// the lock. The write-back writes nothing when nothing changed, refuses to
// write when either file changed since it was loaded, replaces the old
// backups by new ones, and then writes the pages that differ in place.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/layout.h"
#include "platform/file.h"
#include "platform/io_latch.h"

namespace basvet {

// Files of 2 GiB or more are beyond the 32-bit offsets of the format.
inline constexpr uint64_t kMaxFileSize = 0x7FFFFFFFu;

// A message's position in the index, counting from 1: the record of
// position n starts at byte (n - 1) * 8 of the .jdx. Positions are what the
// chains, the passes and the report pass around; the number a message
// carries in its header is its position plus the base number minus one.
using MsgPos = uint32_t;

// The blocks last read from the .jdt. The line-end tests of consecutive
// messages read bytes that lie close together, so one positioned read of a
// large block answers many of them; two large blocks, the older replaced on
// a miss, keep a text that straddles a block boundary from reading the same
// two blocks in turn.
//
// A text far from both large blocks (a record that leads to another
// position's header, an edited message whose text was moved, texts stored in
// another order) reads only the small aligned block around the byte, into
// one of two small slots: a whole large block read for every such text would
// cost a copy of 64 KiB a message. A miss next to a small block continues a
// run of them; the run's third block is read large, so that a sweep that
// starts far from both large blocks soon reads large blocks again.
//
// A byte is served from a block only when the read that filled it delivered
// that byte.
struct JdtBlock {
  static constexpr uint32_t kSize = 64 * 1024;      // a large block
  static constexpr uint32_t kSmallSize = 4 * 1024;  // a small block: one page
  std::unique_ptr<uint8_t[]> bytes;                 // allocated at the first read into the slot
  bool valid = false;
  uint32_t start = 0;  // file offset of bytes[0], a multiple of the slot's block size
  uint32_t size = 0;   // bytes delivered by the read
  uint32_t run = 0;    // small blocks: how many small blocks next to each other led to this one
  bool Holds(uint32_t pos) const { return valid && pos - start < size; }  // unsigned: pos >= start
};
struct JdtCache {
  // A run of this many small blocks next to each other is read on large.
  static constexpr uint32_t kSmallRun = 2;
  JdtBlock large[2];
  JdtBlock small[2];
  int recent_large = 0;  // the large block used last
  int recent_small = 0;  // the small block used last
  // Bytes learned ahead in one sweep (LearnJdtBytes): their offsets,
  // ascending, and the bytes the file held there.
  std::vector<uint32_t> known_at;
  std::vector<uint8_t> known;
};

// Allocates image bytes without setting them: a load reads the file into
// them at once, and filling a 2 GiB image with zeros first would cost a
// pass over memory as long as the read itself. Growth with an explicit
// value (resize(n, 0xFF)) still writes that value.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: left as it is
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The bytes of a loaded .jhr or .jdx file.
using Image = std::vector<uint8_t, UnfilledAllocator<uint8_t>>;

inline bool operator==(const Image& a, const std::vector<uint8_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The images are read freely through `jhr` and `jdx`, but written only
// through the setters below and HeaderRef's: those mark the pages they
// write in `jhr_pages` and `jdx_pages`, which is how the end of a run
// learns what a repair changed without a second copy of the images.
struct Base {
  std::string name;  // BaseName as given
  // The three files as found at load (base_names.h): NAME.jhr, or the name
  // that matched it in another case.
  std::string jhr_path;
  std::string jdx_path;
  std::string jdt_path;
  Image jhr;          // JhrImage: the whole .jhr file
  Image jdx;          // JdxTable: jdx_num whole records of the .jdx file
  PageMap jhr_pages;  // pages of `jhr` written since loading
  PageMap jdx_pages;  // pages of `jdx` written since loading
  uint32_t jhr_size = 0;
  uint32_t jdt_size = 0;
  uint32_t jdx_num = 0;

  FileSystem* fs = nullptr;
  IoLatch* latch = nullptr;
  bool writable = false;  // loaded for a repair (/F)
  // The .jdx did not exist: the base loaded with an empty index, rebuilt
  // from the headers, and a repair creates the file.
  bool jdx_missing = false;
  std::unique_ptr<File> jdt_file;  // JdtFile, open for the whole run
  // Open for the whole run: for reading and writing with /F (holding the
  // writer lock), else for reading only.
  std::unique_ptr<File> jhr_file;
  std::unique_ptr<File> jdx_file;
  FileStamp jhr_stamp;
  FileStamp jdx_stamp;
  JdtCache jdt_cache;

  const std::string& JhrPath() const { return jhr_path; }
  const std::string& JdxPath() const { return jdx_path; }
  const std::string& JdtPath() const { return jdt_path; }
  // The name every file the tool creates for the base starts with: the
  // .jhr's path without its extension.
  std::string FileStem() const { return jhr_path.substr(0, jhr_path.size() - 4); }
  // The backup of the base file `path`: path.bak, the suffix in the case of
  // the .jhr's extension.
  std::string BackupPath(const std::string& path) const;
  // The manifest beside the backups: the stem with .manifest.bak, in the
  // case of the .jhr's extension (a backup among the backups, and no base
  // file to a directory scan).
  std::string ManifestPath() const;

  // Index record n, 1 <= n <= jdx_num.
  uint32_t UserCRC(MsgPos n) const { return GetU32(Record(n) + kJdxUserCRC); }
  uint32_t HdrOffset(MsgPos n) const { return GetU32(Record(n) + kJdxHdrOffset); }
  // Asks the processor to start fetching the header record n leads to (its
  // first kPrefetchBytes: the fixed part and the subfields of a typical
  // header), and changes nothing. A pass over the records in index order
  // asks it kPrefetchAhead records ahead: where the index is far from
  // header order, each header it reads lies far from the last, and the pass
  // would otherwise wait for memory at every one. Always inlined: g++ takes
  // a call that only prefetches for one without effect, and drops it
  // before it would inline it.
  [[gnu::always_inline]] void PrefetchHeaderOf(MsgPos n) const {
    if (n < 1 || n > jdx_num) return;
    PrefetchHeaderAt(HdrOffset(n));
  }
  // The same for the header at offset h (none past the image).
  [[gnu::always_inline]] void PrefetchHeaderAt(uint64_t h) const {
    if (h >= jhr.size()) return;
#if defined(__GNUC__) || defined(__clang__)
    const uint64_t end = std::min<uint64_t>(h + kPrefetchBytes, jhr.size());
    for (uint64_t at = h; at < end; at += 64) __builtin_prefetch(jhr.data() + at);
    __builtin_prefetch(jhr.data() + end - 1);  // the line the last one ends in
#endif
  }
  static constexpr uint64_t kPrefetchBytes = 192;
  static constexpr MsgPos kPrefetchAhead = 16;
  void SetUserCRC(MsgPos n, uint32_t v) { PutField(n, kJdxUserCRC, v); }
  void SetHdrOffset(MsgPos n, uint32_t v) { PutField(n, kJdxHdrOffset, v); }
  // Grows the index image to `count` records, the new ones wiped (and
  // counted as written: the file does not hold them).
  void GrowIndex(MsgPos count) {
    const size_t old_size = jdx.size();
    jdx.resize(size_t{count} * kJdxRecordSize, 0xFF);
    jdx_num = count;
    jdx_pages.Resize(jdx.size());
    if (jdx.size() > old_size)
      jdx_pages.Mark(static_cast<uint32_t>(old_size), static_cast<uint32_t>(jdx.size() - old_size));
  }
  // Shrinks the index image to `count` records, fewer than it holds: a
  // write-back leaves the records after them out of the .jdx.
  void ShrinkIndex(MsgPos count) {
    jdx.resize(size_t{count} * kJdxRecordSize);
    jdx_num = count;
    jdx_pages.Resize(jdx.size());
  }
  // Puts the record in the deleted form: all eight bytes 0xFF.
  void WipeRecord(MsgPos n) {
    SetUserCRC(n, kNoCRC);
    SetHdrOffset(n, kNoHeader);
  }
  // Whether record n is in the wiped form (all eight bytes 0xFF).
  bool RecordWiped(MsgPos n) const { return UserCRC(n) == kNoCRC && HdrOffset(n) == kNoHeader; }

  // Whether a header's fixed part at `offset` lies after the header-info
  // block, which holds no message header, and wholly inside the file (64
  // bits: no sum wraps).
  bool FixedPartFits(uint64_t offset) const { return offset >= kHeaderInfoSize && offset + kHeaderSize <= jhr_size; }

  // The header-info block, to be written; its pages count as written.
  // jhr_size >= 1024.
  uint8_t* InfoBlockToWrite() {
    jhr_pages.Mark(0, kHeaderInfoSize);
    return jhr.data();
  }

  // Whether index record n, or any of the `length` .jhr bytes from `offset`
  // on, may have been written since loading (a page no map covers counts
  // as written).
  bool RecordWritten(MsgPos n) const { return Written(jdx_pages, (n - 1) * uint64_t{kJdxRecordSize}, kJdxRecordSize); }
  bool JhrWritten(uint32_t offset, uint32_t length) const { return Written(jhr_pages, offset, length); }

  // The header whose fixed part starts at `offset`; offset + 76 <= jhr_size.
  HeaderView Header(uint32_t offset) const { return HeaderView(jhr.data(), offset); }
  HeaderRef HeaderToWrite(uint32_t offset) { return HeaderRef(jhr.data(), offset, &jhr_pages); }

 private:
  void PutField(MsgPos n, uint32_t field, uint32_t v) {
    PutU32(Record(n) + field, v);
    jdx_pages.Mark(static_cast<uint32_t>((n - 1) * size_t{kJdxRecordSize} + field), 4);
  }
  static bool Written(const PageMap& pages, uint64_t offset, uint32_t length) {
    for (uint64_t page = offset / PageMap::kPageSize; page <= (offset + length - 1) / PageMap::kPageSize; ++page)
      if (page >= pages.pages() || pages.Written(static_cast<uint32_t>(page))) return true;
    return false;
  }
  const uint8_t* Record(MsgPos n) const { return jdx.data() + (n - 1) * size_t{kJdxRecordSize}; }
  uint8_t* Record(MsgPos n) { return jdx.data() + (n - 1) * size_t{kJdxRecordSize}; }
};

// Loads the base `name`. `for_fix` opens the .jhr and .jdx files for writing
// and takes the writer lock; while another program holds the lock it is
// tried again until `lock_wait_s` seconds have passed. On failure returns
// false and sets `why` to one line naming the file and the reason; the
// pending error is cleared. The steps stop at the first failure, and that
// one is reported: the .jhr opened, locked, sized, stamped and read, the
// .jdt opened and sized, the .jdx opened, sized, stamped and read.
bool LoadBase(FileSystem& fs, IoLatch& latch, const std::string& name, bool for_fix, Base* base, std::string* why,
              uint32_t lock_wait_s = 0);

class ChunkReader;

// A load whose .jhr is still coming in: LoadBase in two halves, for a caller
// that goes to work on the first headers while the rest are read.
//
// The constructor takes every step of LoadBase, except that the .jhr image
// is filled by a reader thread (ChunkReader) while the later steps run, the
// .jdx read among them. When Going() says so, the caller may then read
// base->jdx whole and the bytes of base->jhr that JhrBytesIn confirms, and
// nothing else of the base; it must write nothing, and print nothing it
// learnt from them, before Finish has succeeded: the load may still fail.
// Finish waits for the read and ends the load exactly as LoadBase would
// have, a failed or short read of the .jhr reported as LoadBase reports it.
// What either says never depends on the timing of the two threads.
//
// The base must stay where it is until Finish (the reader writes into its
// .jhr image). A load destroyed unfinished stops its reader and leaves the
// base as unusable as a failed load does.
class BaseLoad {
 public:
  BaseLoad(FileSystem& fs, IoLatch& latch, const std::string& name, bool for_fix, Base* base, uint32_t lock_wait_s = 0);
  ~BaseLoad();
  BaseLoad(const BaseLoad&) = delete;
  BaseLoad& operator=(const BaseLoad&) = delete;

  // Whether every step but the read of the .jhr succeeded and Finish has
  // not been called: the load may still succeed.
  bool Going() const;
  // While Going(): waits until the first `end` bytes of base->jhr hold the
  // file's bytes (true), or the read ended short of them (false: the load
  // fails, Finish says why). `end` is at most base->jhr_size.
  bool JhrBytesIn(uint64_t end);
  // Waits for the read of the .jhr and ends the load: LoadBase's result.
  bool Finish(std::string* why);

 private:
  IoLatch& latch_;
  Base* base_;
  bool found_ = false;
  bool failed_ = false;  // a step other than the read of the .jhr failed
  bool finished_ = false;
  std::string why_;
  std::unique_ptr<File> jhr_;  // the base's once the load has succeeded
  std::unique_ptr<File> jdx_;
  FileStamp jdx_stamp_before_;
  std::unique_ptr<ChunkReader> jhr_reader_;  // last: stopped before the files close
};

// What the repaired images change in the files: the pages whose bytes
// differ, and a partial last .jdx record, which a write-back leaves out.
struct BaseChanges {
  uint32_t jdx_pages = 0;  // how many pages of each image differ
  uint32_t jhr_pages = 0;
  PageMap jdx_differs;  // which ones
  PageMap jhr_differs;
  bool partial_record = false;
  bool jdx_shorter = false;  // the index lost records at its end, which the .jdx still holds
  bool jdx_missing = false;  // the .jdx does not exist and must be created
  bool Any() const;
};

// Compares the pages the run wrote with the files, read back through the
// descriptors held since loading. A write that put back what was there
// changes nothing. A page that cannot be read back counts as different.
BaseChanges FindChanges(Base& base);

// Whether the run changed anything, as FindChanges(...).Any() says; but
// each file is read back only while nothing is known to differ, and only
// up to its first differing page. A check without /F needs no more.
bool AnyChanges(Base& base);

// What a write-back reports as it goes; each member may be empty.
struct WriteBackLog {
  std::function<void(const std::string& path)> leftover_removed;  // a killed run's temporary file
  std::function<void(const std::string& backup)> backup_saved;
  std::function<void(const std::string& manifest)> manifest_saved;
  std::function<void(const std::string& path, uint32_t pages, uint64_t bytes, uint64_t length)> file_written;
};

enum class WriteBackResult { kWritten, kNothingToWrite, kChanged };

// Neighbouring runs of differing pages at most this many unchanged pages
// apart are written back as one write, the pages between them included.
// Those pages hold in the image exactly what the file holds (compared
// equal, or never written and the file unchanged since loading), so
// writing them changes no byte; and when most pages of a large file
// differ, as after a repair of damage spread all over it, a few large
// writes cost far less to write and to flush than hundreds of thousands
// of small ones.
inline constexpr uint32_t kWriteFillPages = 8;

// The write-back of a repair: returns kChanged, having written nothing, when
// a file changed since it was loaded (`changed` then names it), and
// kNothingToWrite, having written nothing, when the images equal the files.
// Otherwise it removes the old manifest and backups, saves both files as
// .bak and then the manifest that describes them and the repair (each file
// given the .jhr's owner and group where the process may), and writes the
// pages that differ in place (with the short gaps between them, see
// kWriteFillPages), the .jdx first; the log counts the pages that differ.
// Temporary files that a killed run left are removed first in either case.
// Any failure ends the run through the latch.
WriteBackResult WriteBack(Base& base, std::string* changed, const WriteBackLog& log = {});

// Steps of the write-back that the restore of the backups shares.
//
// Whether the files are as they were loaded; `changed` names the first that
// is not. An index that was missing must still be missing.
bool BaseUnchanged(Base& base, std::string* changed);
// Creates the missing .jdx with the permissions, owner and group of the
// .jhr, under the lock the run holds, and makes its name durable; it must
// still not exist. A failure ends the run through the latch.
void CreateIndexFile(Base& base);
// Writes the pages of `image` that `pages` marks, in place, cuts the file to
// the image's length and flushes it; each failing step ends the run.
// `loaded` is the file's length before: only pages inside it can hold the
// file's bytes, so only those fill a gap between two runs. The log counts
// the pages marked and their bytes.
void WritePages(Base& base, File& file, const Image& image, const PageMap& pages, uint64_t loaded,
                const std::string& path, const WriteBackLog& log);
// The owner and group of the open .jhr, which every file a repair or a
// restore creates takes; a failure ends the run through the latch.
FileOwner OwnerOfBase(Base& base);

// The temporary files of a base's backups are named after the base: this
// prefix (in the base's directory), the extension, then a unique suffix.
inline constexpr const char* kTempMarker = ".bvtmp-";
std::string TempPrefixOf(const std::string& base_name);

// Ends the writing of a temporary file that is to become `path`: after `rc`
// and `where` (the first failure so far, 0 when none), flushes and closes
// it, renames it over `path` and flushes the directory. A failure removes
// the temporary file and ends the run with its code and where it happened.
void CommitTempFile(Base& base, File& out, const std::string& temp, const std::string& path, int rc, std::string where);
// Whether `entry`, a name in the base's directory, is a temporary file of
// that base (and never of another).
bool IsLeftoverTemp(const std::string& base_name, const std::string& entry);

// The text after "Runtime error N at WHERE: ": the operating system's own
// words, or the tool's for its own codes (short read, short write, out of
// memory).
std::string ReasonText(int code);

// Closes the files (ending the run on a failure) and releases the images.
void ReleaseBase(Base& base);

// Positioned reads of the .jdt file, through the cache. Failures become the
// pending error: a failed ReadJdtByte gives 0, a failed JdtBytesAt nothing.
uint8_t ReadJdtByte(Base& base, uint32_t pos);
// Reads the bytes of the .jdt at `positions` in one sweep in offset order,
// 1 MiB at a time, and keeps them for ReadJdtByte: the tests of texts that
// lie far from each other in the order they are asked (a shuffled index)
// then read the file once instead of a block for each. Positions past the
// end are left out. A failed read stops the sweep with the failure pending;
// the bytes before it are kept.
void LearnJdtBytes(Base& base, std::vector<uint32_t> positions);
// The bytes from `pos` on that the cache block holding `pos` holds, to the
// block's end: valid until the next read.
std::span<const uint8_t> JdtBytesAt(Base& base, uint32_t pos);

// The first offset in [from, last] at which a header signature starts in
// the .jhr image, or last + 1 when none does; a start costs one four-byte
// compare where a 'J' stands. Precondition: last + 4 <= jhr_size when
// from <= last.
inline uint64_t NextSignature(const Base& base, uint64_t from, uint64_t last) {
  const uint8_t* const image = base.jhr.data();
  for (uint64_t p = from; p <= last; ++p) {
    const void* hit = std::memchr(image + p, 'J', static_cast<size_t>(last - p + 1));
    if (hit == nullptr) break;
    p = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - image);
    if (IsSignature(image + p)) return p;
  }
  return last + 1;
}

}  // namespace basvet
