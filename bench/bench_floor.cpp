// bench_floor MODE BASE [--write-back[=JHR_PAGES,JDX_PAGES]]
//
// The least work a run of the tool on BASE has to do, as a program that the
// benchmark times beside the tool. Two ways to do the reading of a check,
// of which the benchmark takes the faster:
//
//   read  reads the .jhr and the .jdx whole into private memory (one read of
//         each file) and streams the .jdt once, in 1 MiB reads;
//   map   reads the .jhr and the .jdx the same way, maps the .jdt and touches
//         the pages that hold the bytes the line-end tests read: the byte
//         before each message's text and the text's last byte.
//
// The text windows of `map` come from the headers the index records lead to
// (TxtOffset and TxtLen of the fixed part). Where records lead nowhere (a
// wiped index, a wild HdrOffset), the headers of those messages lie between
// the neighbours' headers, and the stretch of the .jhr between them is
// searched for as many header signatures, as the lost-header search of a
// check must.
//
// --write-back adds the least a repair with /F must do after the check:
// both files copied to their .bak files in the kernel (copy_file_range, a
// read/write loop only where the kernel cannot), each backup flushed, the
// directory flushed once, then the .jdx and the .jhr rewritten in place from
// the images and each flushed. Without page counts the images are written
// whole; with them only that many pages of each file, spread evenly over the
// file, neighbouring pages in one write (what a repair that writes only the
// pages it changed costs).
//
// Nothing here shares code with the tool: the few fields read are decoded
// from the JAM layout by this file's own helpers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// JAM layout: the fixed part of a header is 76 bytes; TxtOffset and TxtLen
// are signed 32-bit little-endian values at offsets 60 and 64; an index
// record is 8 bytes, HdrOffset (unsigned 32-bit) at offset 4.
constexpr uint64_t kHeaderSize = 76;
constexpr uint64_t kTxtOffsetAt = 60;
constexpr uint64_t kTxtLenAt = 64;
constexpr uint64_t kRecordSize = 8;
constexpr uint64_t kHdrOffsetAt = 4;
constexpr char kSignature[4] = {'J', 'A', 'M', '\0'};

constexpr size_t kStreamChunk = size_t{1} << 20;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The two's-complement reading of the four bytes; the conversion of a value
// above INT32_MAX is the deliberate wrap to a negative number.
int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }

struct Image {
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size = 0;
};

uint64_t SizeOf(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0) Die("stat " + path);
  return static_cast<uint64_t>(st.st_size);
}

// Reads the whole file into memory that is not cleared first: the pages are
// filled by the read itself.
Image ReadWhole(int fd, const std::string& path) {
  Image image;
  image.size = SizeOf(fd, path);
  image.bytes = std::make_unique_for_overwrite<uint8_t[]>(image.size);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  uint64_t done = 0;
  while (done < image.size) {
    const ssize_t n = pread(fd, image.bytes.get() + done, image.size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("read " + path);
    done += static_cast<uint64_t>(n);
  }
  return image;
}

// Reads the file once from start to end; returns a byte of every chunk so
// that nothing can be left out.
unsigned StreamOnce(int fd, const std::string& path) {
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kStreamChunk);
  unsigned sum = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer.get(), kStreamChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die("read " + path);
    if (n == 0) return sum;
    sum += buffer[static_cast<size_t>(n) - 1];
  }
}

// The text file mapped read-only; touching a byte brings its page in.
class MappedText {
 public:
  MappedText(int fd, const std::string& path) : size_(SizeOf(fd, path)) {
    if (size_ == 0) return;
    void* p = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) Die("map " + path);
    bytes_ = static_cast<const uint8_t*>(p);
  }
  ~MappedText() {
    if (bytes_ != nullptr) munmap(const_cast<uint8_t*>(bytes_), size_);
  }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;

  // Touches the bytes the line-end tests read for the header whose fixed
  // part starts at `hdr`: the byte before the text (none for a text at 0)
  // and the text's last byte. A window outside the file is not read.
  unsigned TouchText(const Image& jhr, uint64_t hdr) const {
    const int64_t offset = LoadI32(jhr.bytes.get() + hdr + kTxtOffsetAt);
    const int64_t len = LoadI32(jhr.bytes.get() + hdr + kTxtLenAt);
    if (len <= 0 || offset < 0 || static_cast<uint64_t>(offset + len) > size_) return 0;
    const unsigned before = offset > 0 ? bytes_[offset - 1] : 0;
    return before + bytes_[offset + len - 1];
  }

 private:
  uint64_t size_ = 0;
  const uint8_t* bytes_ = nullptr;
};

// Where index record `i` leads: the offset of a whole fixed part inside the
// .jhr, or 0 when it leads nowhere (offset 0 is the header-info block).
uint64_t HeaderOf(const Image& jhr, const Image& jdx, uint64_t i) {
  const uint64_t hdr = LoadU32(jdx.bytes.get() + i * kRecordSize + kHdrOffsetAt);
  return hdr != 0 && hdr + kHeaderSize <= jhr.size ? hdr : 0;
}

// The first header signature in [from, to) of the .jhr, or `to`. The search
// looks for the signature's first letter with memchr, which goes through
// memory many bytes at a time.
uint64_t NextSignature(const Image& jhr, uint64_t from, uint64_t to) {
  const uint8_t* const start = jhr.bytes.get();
  while (from + sizeof kSignature <= to) {
    const void* hit = memchr(start + from, kSignature[0], to - from - (sizeof kSignature - 1));
    if (hit == nullptr) break;
    const uint64_t at = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - start);
    if (std::memcmp(start + at, kSignature, sizeof kSignature) == 0) return at;
    from = at + 1;
  }
  return to;
}

// The lost-header search for `lost` records that lead nowhere: the first
// `lost` signatures in [from, to) of the .jhr are taken for their headers
// and their texts touched. The search goes on after each header's fixed
// part and ends when every record has found one.
unsigned TouchLostHeaders(const MappedText& jdt, const Image& jhr, uint64_t lost, uint64_t from, uint64_t to) {
  unsigned sum = 0;
  for (; lost > 0; --lost) {
    const uint64_t hdr = NextSignature(jhr, from, to);
    if (hdr + kHeaderSize > jhr.size || hdr >= to) break;
    sum += jdt.TouchText(jhr, hdr);
    from = hdr + kHeaderSize;
  }
  return sum;
}

// Touches the text pages of every message the index leads to, and those of
// the lost headers between the neighbours of records that lead nowhere.
unsigned TouchCheckedPages(const MappedText& jdt, const Image& jhr, const Image& jdx) {
  const uint64_t records = jdx.size / kRecordSize;
  unsigned sum = 0;
  // `after` is where the last header found through the index ends its fixed
  // part: the `lost` records since lead nowhere, and their headers lie
  // between there and the next header found. Before the first it is 1, as
  // offset 0 holds the header-info block, whose signature is no header's.
  uint64_t after = 1;
  uint64_t lost = 0;
  for (uint64_t i = 0; i < records; ++i) {
    const uint64_t hdr = HeaderOf(jhr, jdx, i);
    if (hdr == 0) {
      ++lost;
      continue;
    }
    if (lost > 0 && hdr > after) sum += TouchLostHeaders(jdt, jhr, lost, after, hdr);
    lost = 0;
    sum += jdt.TouchText(jhr, hdr);
    after = hdr + kHeaderSize;
  }
  if (lost > 0) sum += TouchLostHeaders(jdt, jhr, lost, after, jhr.size);
  return sum;
}

// --- the write-back ------------------------------------------------------

void Flush(int fd, const std::string& path) {
  if (fsync(fd) != 0) Die("flush " + path);
}

void CopyByReadWrite(int from, int to, uint64_t done, uint64_t size, const std::string& path) {
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kStreamChunk);
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kStreamChunk, size - done));
    const ssize_t n = pread(from, buffer.get(), want, static_cast<off_t>(done));
    if (n <= 0) Die("read " + path);
    for (ssize_t put = 0; put < n;) {
      const ssize_t w = pwrite(to, buffer.get() + put, static_cast<size_t>(n - put), static_cast<off_t>(done) + put);
      if (w <= 0) Die("write " + path + ".bak");
      put += w;
    }
    done += static_cast<uint64_t>(n);
  }
}

// The backup of `path` (open as `fd`, `size` bytes) as `path`.bak, copied in
// the kernel where it can, flushed.
void SaveBackup(int fd, uint64_t size, const std::string& path) {
  const std::string backup = path + ".bak";
  const int out = open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) Die("create " + backup);
  loff_t in_pos = 0, out_pos = 0;
  while (static_cast<uint64_t>(in_pos) < size) {
    const ssize_t n = copy_file_range(fd, &in_pos, out, &out_pos, size - static_cast<uint64_t>(in_pos), 0);
    if (n > 0) continue;
    if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
      CopyByReadWrite(fd, out, static_cast<uint64_t>(in_pos), size, path);
      break;
    }
    Die("copy " + path);
  }
  Flush(out, backup);
  close(out);
}

void FlushDirectoryOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut + 1);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) Die("open " + dir);
  Flush(fd, dir);
  close(fd);
}

void WriteRange(int fd, const Image& image, uint64_t from, uint64_t to, const std::string& path) {
  while (from < to) {
    const ssize_t n = pwrite(fd, image.bytes.get() + from, to - from, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("write " + path);
    from += static_cast<uint64_t>(n);
  }
}

// Writes `pages` pages of the image back in place (all of it when `pages`
// is negative or covers the file), spread evenly: page k * total / pages for
// k = 0 .. pages - 1, neighbouring pages in one write. Then flushes.
void Rewrite(int fd, const Image& image, int64_t pages, const std::string& path) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t total = (image.size + page - 1) / page;
  if (pages < 0 || static_cast<uint64_t>(pages) >= total) {
    WriteRange(fd, image, 0, image.size, path);
  } else {
    const uint64_t count = static_cast<uint64_t>(pages);
    // Invariant: pages [run_first, run_last] are the run not yet written.
    uint64_t run_first = 0, run_last = 0;
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t p = k * total / count;
      if (k > 0 && p == run_last + 1) {
        run_last = p;
        continue;
      }
      if (k > 0) WriteRange(fd, image, run_first * page, std::min(image.size, (run_last + 1) * page), path);
      run_first = run_last = p;
    }
    if (count > 0) WriteRange(fd, image, run_first * page, std::min(image.size, (run_last + 1) * page), path);
  }
  Flush(fd, path);
}

struct Options {
  bool map = false;
  std::string base;
  bool write_back = false;
  int64_t jhr_pages = -1;  // negative: the whole file
  int64_t jdx_pages = -1;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  if (argc < 3 || argc > 4) return false;
  const std::string_view mode = argv[1];
  if (mode != "read" && mode != "map") return false;
  o->map = mode == "map";
  o->base = argv[2];
  if (argc == 3) return true;
  const std::string_view flag = argv[3];
  constexpr std::string_view kFlag = "--write-back";
  if (flag.substr(0, kFlag.size()) != kFlag) return false;
  o->write_back = true;
  if (flag.size() == kFlag.size()) return true;
  long long jhr = 0, jdx = 0;
  if (std::sscanf(argv[3] + kFlag.size(), "=%lld,%lld", &jhr, &jdx) != 2 || jhr < 0 || jdx < 0) return false;
  o->jhr_pages = jhr;
  o->jdx_pages = jdx;
  return true;
}

int OpenFile(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags);
  if (fd < 0) Die("open " + path);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: bench_floor read|map BASE [--write-back[=JHR_PAGES,JDX_PAGES]]\n");
    return 2;
  }
  const std::string jhr_path = o.base + ".jhr", jdx_path = o.base + ".jdx", jdt_path = o.base + ".jdt";
  const int image_flags = o.write_back ? O_RDWR : O_RDONLY;
  const int jhr_fd = OpenFile(jhr_path, image_flags);
  const Image jhr = ReadWhole(jhr_fd, jhr_path);
  const int jdt_fd = OpenFile(jdt_path, O_RDONLY);
  const int jdx_fd = OpenFile(jdx_path, image_flags);
  const Image jdx = ReadWhole(jdx_fd, jdx_path);

  unsigned sum = jhr.size > 0 ? jhr.bytes[jhr.size - 1] : 0;
  if (o.map) {
    const MappedText jdt(jdt_fd, jdt_path);
    sum += TouchCheckedPages(jdt, jhr, jdx);
  } else {
    sum += StreamOnce(jdt_fd, jdt_path);
  }
  close(jdt_fd);

  if (o.write_back) {
    SaveBackup(jdx_fd, jdx.size, jdx_path);
    SaveBackup(jhr_fd, jhr.size, jhr_path);
    FlushDirectoryOf(jhr_path);
    Rewrite(jdx_fd, jdx, o.jdx_pages, jdx_path);
    Rewrite(jhr_fd, jhr, o.jhr_pages, jhr_path);
  }
  close(jdx_fd);
  close(jhr_fd);
  std::printf("%u\n", sum);
  return 0;
}
