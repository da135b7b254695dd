#include "base/manifest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>

#include "base/crc.h"
#include "base/file_io.h"

namespace basvet {
namespace {

constexpr uint32_t kPage = PageMap::kPageSize;
constexpr size_t kCrcsPerLine = 16;
// The latest time a manifest may carry: 9999-12-31 23:59:59 UTC.
constexpr int64_t kLatestTime = 253402300799;

uint32_t PagesOf(uint64_t size) { return static_cast<uint32_t>((size + kPage - 1) / kPage); }

std::string Hex8(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) hex[static_cast<size_t>(i)] = kDigits[value & 15u];
  return hex;
}

// The CRC-32s of one base file, page by page: of the file as it is (what
// its backup will hold) and of the repaired image. A page that does not
// differ holds the same bytes in the image and in the file as far as both
// reach (compared equal, or never written and the file unchanged since
// loading), so the file is read only where a page differs or the two
// lengths part.
class FileDescriber {
 public:
  FileDescriber(Base& base, const CrcTable& table, File* file, uint32_t file_size, std::string path)
      : base_(base),
        table_(table),
        file_(file),
        file_size_(file_size),
        path_(std::move(path)),
        page_factor_(Crc32LengthFactor(kPage)) {}

  ManifestFile Describe(const Image& image, const PageMap& differs) {
    ManifestFile f;
    f.before_size = file_size_;
    f.after_size = static_cast<uint32_t>(image.size());
    const uint32_t after_pages = PagesOf(f.after_size);
    const uint32_t before_pages = PagesOf(f.before_size);
    std::vector<uint32_t> repaired_crcs;
    PageCrc32s(table_, image.data(), image.size(), &repaired_crcs);
    const auto differs_at = [&](uint32_t p) { return p < differs.pages() && differs.Written(p); };
    const auto read_at = [&](uint32_t p) {
      return differs_at(p) || p >= after_pages ||
             std::min<uint64_t>(uint64_t{p + 1} * kPage, f.before_size) !=
                 std::min<uint64_t>(uint64_t{p + 1} * kPage, f.after_size);
    };
    for (uint32_t p = 0; p < std::max(after_pages, before_pages); ++p) {
      const uint64_t from = uint64_t{p} * kPage;
      uint32_t repaired = 0;
      if (p < after_pages) {
        const uint64_t to = std::min<uint64_t>(from + kPage, f.after_size);
        repaired = repaired_crcs[p];
        f.after_crc = Crc32Combine(f.after_crc, repaired, FactorOf(to - from));
        if (differs_at(p)) f.pages.push_back({p, repaired});
        if (f.NeedsCut() && p == f.before_size / kPage) {
          f.has_cut = true;
          f.cut_crc = Crc32Update(table_, 0, image.data() + from, static_cast<size_t>(f.before_size - from));
        }
      }
      if (p < before_pages) {
        const uint64_t to = std::min<uint64_t>(from + kPage, f.before_size);
        const uint32_t old = read_at(p) ? FilePageCrc(p, before_pages, read_at) : repaired;
        f.before_crc = Crc32Combine(f.before_crc, old, FactorOf(to - from));
      }
    }
    return f;
  }

 private:
  uint32_t FactorOf(uint64_t length) const {
    return length == kPage ? page_factor_ : Crc32LengthFactor(length);  // only a last page is shorter
  }

  // The CRC-32 of the file's page `p`. The pages that must be read are read
  // a run at a time: page p and those after it that must be read too, up to
  // kRunPages pages (256 KiB).
  template <typename ReadAt>
  uint32_t FilePageCrc(uint32_t p, uint32_t file_pages, ReadAt read_at) {
    constexpr uint32_t kRunPages = 64;
    if (p < buffer_first_ || p >= buffer_end_) {
      uint32_t end = p + 1;
      while (end < file_pages && end - p < kRunPages && read_at(end)) ++end;
      const uint64_t from = uint64_t{p} * kPage;
      buffer_.resize(static_cast<size_t>(std::min<uint64_t>(uint64_t{end} * kPage, file_size_) - from));
      if (const int rc = ReadFully(*file_, from, buffer_.data(), buffer_.size()); rc != 0)
        FailAndEnd(*base_.latch, rc, "reading " + path_);
      PageCrc32s(table_, buffer_.data(), buffer_.size(), &buffer_crcs_);
      buffer_first_ = p;
      buffer_end_ = end;
    }
    return buffer_crcs_[p - buffer_first_];
  }

  Base& base_;
  const CrcTable& table_;
  File* file_;
  uint32_t file_size_;
  std::string path_;
  uint32_t page_factor_;               // of a whole page
  std::vector<uint8_t> buffer_;        // the file's pages [buffer_first_, buffer_end_)
  std::vector<uint32_t> buffer_crcs_;  // and their CRC-32s
  uint32_t buffer_first_ = 0;
  uint32_t buffer_end_ = 0;
};

}  // namespace

const PageCrc* ManifestFile::Changed(uint32_t page) const {
  const auto it = std::lower_bound(pages.begin(), pages.end(), page,
                                   [](const PageCrc& p, uint32_t number) { return p.page < number; });
  return it != pages.end() && it->page == page ? &*it : nullptr;
}

std::string UtcTime(int64_t time) {
  using namespace std::chrono;
  const sys_seconds at{seconds{std::clamp<int64_t>(time, 0, kLatestTime)}};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss clock{at - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// Written by appending piece after piece (g++ 12 warns falsely on some
// sums of a literal and a temporary string).
std::string FormatManifest(const Manifest& m) {
  std::string text;
  const auto add = [&text](std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) text += piece;
  };
  add({"basvet backup manifest ", std::to_string(kManifestFormat), "\n"});
  add({"tool ", m.tool, "\n"});
  add({"time ", std::to_string(m.time), " ", UtcTime(m.time), "\n"});
  const std::pair<std::string_view, const ManifestFile*> files[] = {{"jdx", &m.jdx}, {"jhr", &m.jhr}};
  for (const auto& [ext, f] : files) {
    add({ext, " before ", std::to_string(f->before_size), " ", Hex8(f->before_crc), " after ",
         std::to_string(f->after_size), " ", Hex8(f->after_crc), "\n"});
    // Invariant: pages[i] starts a line; a line holds consecutive pages.
    for (size_t i = 0; i < f->pages.size();) {
      size_t j = i + 1;
      while (j < f->pages.size() && j - i < kCrcsPerLine && f->pages[j].page == f->pages[j - 1].page + 1) ++j;
      add({ext, " pages ", std::to_string(f->pages[i].page)});
      for (size_t k = i; k < j; ++k) add({" ", Hex8(f->pages[k].crc)});
      add({"\n"});
      i = j;
    }
    if (f->has_cut) add({ext, " cut ", Hex8(f->cut_crc), "\n"});
  }
  const CrcTable table = MakeCRCTable();
  const uint32_t crc = Crc32Update(table, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  add({"end ", Hex8(crc), "\n"});
  return text;
}

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  for (size_t at = 0; at <= line.size();) {
    const size_t space = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

// A decimal number of at most `digits` digits; false for anything else.
bool Decimal(const std::string& word, size_t digits, uint64_t* value) {
  if (word.empty() || word.size() > digits) return false;
  uint64_t v = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');  // at most 12 digits: no overflow
  }
  *value = v;
  return true;
}

bool Size(const std::string& word, uint32_t* size) {
  uint64_t v = 0;
  if (!Decimal(word, 10, &v) || v > kMaxFileSize) return false;
  *size = static_cast<uint32_t>(v);
  return true;
}

bool Crc(const std::string& word, uint32_t* crc) {
  if (word.size() != 8) return false;
  uint32_t v = 0;
  for (const char c : word) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    v = v << 4 | static_cast<uint32_t>(digit);
  }
  *crc = v;
  return true;
}

// The lines of a manifest's text after the first, read field by field.
class FieldReader {
 public:
  explicit FieldReader(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  bool Tool(std::string* tool) {
    if (!Next() || words_.size() < 2 || words_[0] != "tool") return false;
    *tool = line().substr(5);
    return std::all_of(tool->begin(), tool->end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  }

  bool Time(int64_t* time) {
    uint64_t v = 0;
    if (!Next() || words_.size() < 2 || words_[0] != "time" || !Decimal(words_[1], 12, &v) || v > kLatestTime)
      return false;
    *time = static_cast<int64_t>(v);
    return true;
  }

  bool File(const std::string& ext, ManifestFile* f) {
    if (!Next() || words_.size() != 7 || words_[0] != ext || words_[1] != "before" || words_[4] != "after" ||
        !Size(words_[2], &f->before_size) || !Crc(words_[3], &f->before_crc) || !Size(words_[5], &f->after_size) ||
        !Crc(words_[6], &f->after_crc))
      return false;
    const uint32_t pages = PagesOf(f->after_size);
    while (Peek(ext, "pages")) {
      Next();
      uint64_t first = 0;
      if (words_.size() < 4 || words_.size() > 3 + kCrcsPerLine || !Decimal(words_[2], 10, &first)) return false;
      for (size_t i = 3; i < words_.size(); ++i) {
        const uint64_t page = first + (i - 3);
        PageCrc p;
        if (page >= pages || !Crc(words_[i], &p.crc)) return false;
        if (!f->pages.empty() && page <= f->pages.back().page) return false;
        p.page = static_cast<uint32_t>(page);
        f->pages.push_back(p);
      }
    }
    if (Peek(ext, "cut")) {
      Next();
      if (words_.size() != 3 || !Crc(words_[2], &f->cut_crc)) return false;
      f->has_cut = true;
    }
    // A file that grows from inside a page changes that page and has its cut.
    return f->has_cut == f->NeedsCut() && (!f->has_cut || f->Changed(f->before_size / kPage) != nullptr);
  }

  bool AtEnd() { return Next() && words_.size() == 2 && words_[0] == "end" && next_ == lines_.size(); }

 private:
  bool Next() {
    if (next_ >= lines_.size()) return false;
    words_ = Words(lines_[next_++]);
    return true;
  }
  bool Peek(const std::string& ext, const char* field) const {
    if (next_ >= lines_.size()) return false;
    const std::string head = ext + " " + field + " ";
    return lines_[next_].rfind(head, 0) == 0;
  }
  const std::string& line() const { return lines_[next_ - 1]; }

  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::vector<std::string> words_;
};

}  // namespace

bool ParseManifest(const std::string& text, Manifest* manifest, std::string* why) {
  const std::string magic = "basvet backup manifest ";
  const size_t first_end = text.find('\n');
  if (text.rfind(magic, 0) != 0 || first_end == std::string::npos) {
    *why = "not a manifest";
    return false;
  }
  uint64_t format = 0;
  if (!Decimal(text.substr(magic.size(), first_end - magic.size()), 6, &format)) {
    *why = "not a manifest";
    return false;
  }
  if (format != kManifestFormat) {
    *why = "a manifest of format " + std::to_string(format) + ", not " + std::to_string(kManifestFormat);
    return false;
  }
  // The last line is "end CRC", the CRC-32 of every byte before it.
  const size_t end_line = text.size() >= 2 ? text.rfind('\n', text.size() - 2) + 1 : 0;
  uint32_t crc = 0;
  if (text.empty() || text.back() != '\n' || end_line <= first_end || text.compare(end_line, 4, "end ") != 0 ||
      !Crc(text.substr(end_line + 4, text.size() - end_line - 5), &crc)) {
    *why = "cut short";
    return false;
  }
  const CrcTable table = MakeCRCTable();
  if (Crc32Update(table, 0, reinterpret_cast<const uint8_t*>(text.data()), end_line) != crc) {
    *why = "its checksum does not match its contents";
    return false;
  }
  std::vector<std::string> lines;
  for (size_t at = first_end + 1; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  Manifest m;
  FieldReader read(std::move(lines));
  const bool fields =
      read.Tool(&m.tool) && read.Time(&m.time) && read.File("jdx", &m.jdx) && read.File("jhr", &m.jhr) && read.AtEnd();
  // Fields in another form than the tool writes them (a number with a
  // leading zero, pages split otherwise) are no manifest of this tool's.
  if (!fields || FormatManifest(m) != text) {
    *why = "its fields are not as the tool writes them";
    return false;
  }
  *manifest = std::move(m);
  return true;
}

Manifest DescribeWriteBack(Base& base, const BaseChanges& changes) {
  const CrcTable table = MakeCRCTable();
  Manifest m;
  m.tool = kToolVersion;
  m.time = base.fs->UnixTime();
  // A missing index is saved as an empty backup: nothing to read.
  const uint32_t jdx_size = base.jdx_missing ? 0 : static_cast<uint32_t>(base.jdx_stamp.size);
  m.jdx =
      FileDescriber(base, table, base.jdx_file.get(), jdx_size, base.JdxPath()).Describe(base.jdx, changes.jdx_differs);
  m.jhr = FileDescriber(base, table, base.jhr_file.get(), static_cast<uint32_t>(base.jhr_stamp.size), base.JhrPath())
              .Describe(base.jhr, changes.jhr_differs);
  return m;
}

void SaveManifest(Base& base, const Manifest& manifest, const FileOwner& owner, const WriteBackLog& log) {
  IoLatch& latch = *base.latch;
  const std::string path = base.ManifestPath();
  const std::string text = FormatManifest(manifest);
  std::string temp;
  std::unique_ptr<File> out;
  if (const int rc = base.fs->CreateUnique(TempPrefixOf(base.FileStem()) + "manifest", &temp, &out); rc != 0)
    FailAndEnd(latch, rc, "creating " + path);
  std::string where;
  int rc = out->SetOwner(owner);
  if (rc != 0) where = "setting the owner of " + temp;
  if (rc == 0 && (rc = WriteFully(*out, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size())) != 0)
    where = "writing " + temp;
  CommitTempFile(base, *out, temp, path, rc, where);
  if (log.manifest_saved) log.manifest_saved(path);
}

}  // namespace basvet
