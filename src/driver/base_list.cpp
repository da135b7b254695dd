#include "driver/base_list.h"

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "base/base.h"
#include "base/base_names.h"

namespace basvet {
namespace {

// A list file larger than this is refused rather than read into memory.
constexpr uint64_t kMaxListFile = 16u << 20;

constexpr const char* kExtensions[] = {".jhr", ".jdx", ".jdt"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` ends with `ext` (lower case), in any case.
bool EndsWithAnyCase(const std::string& name, const char* ext) {
  const std::string e = ext;
  if (name.size() <= e.size()) return false;
  for (size_t i = 0; i < e.size(); ++i)
    if (Lower(name[name.size() - e.size() + i]) != e[i]) return false;
  return true;
}

bool IsFile(FileSystem& fs, const std::string& path) { return fs.KindOf(path) == PathKind::kFile; }

// The base that `arg` names by its extension: "Base.JHR" names "Base" when
// "Base.JHR.jhr" does not exist and "Base.JHR" does. Empty when it does not.
std::string BaseOfFileName(FileSystem& fs, const std::string& arg) {
  for (const char* ext : kExtensions)
    if (EndsWithAnyCase(arg, ext) && IsFile(fs, arg)) return arg.substr(0, arg.size() - 4);
  return {};
}

// `dir` joined with `name`, with the separator the directory already uses.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (std::string(PathSeparators()).find(dir.back()) != std::string::npos) return dir + name;
  const bool slashes = dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos;
  return dir + (slashes ? '/' : PreferredSeparator()) + name;
}

// A directory's bases (each name with a .jhr file), and with `recursive`
// its subdirectories, in byte order of their names; a base comes before a
// subdirectory of the same name.
struct DirectoryItem {
  std::string name;
  bool directory;
  bool operator<(const DirectoryItem& o) const { return std::tie(name, directory) < std::tie(o.name, o.directory); }
  bool operator==(const DirectoryItem& o) const = default;
};

// The directories a recursive walk has entered, by device and inode.
using Visited = std::set<std::pair<uint64_t, uint64_t>>;

// Whether `dir` was entered before; directories whose identity cannot be
// told count as new (symbolic links are not followed, so only a bind
// mount can lead back to one).
bool SeenBefore(FileSystem& fs, const std::string& dir, Visited& visited) {
  FileStamp stamp;
  if (fs.Stamp(dir, &stamp) != 0) return false;
  return !visited.insert({stamp.device, stamp.inode}).second;
}

// Adds the bases in `dir` (and below it, with `recursive`) to `list`.
void WalkDirectory(FileSystem& fs, const std::string& dir, bool recursive, Visited& visited, BaseList& list) {
  std::vector<std::string> names;
  if (const int rc = fs.ListDirectory(dir, &names); rc != 0) {
    list.entries.push_back({dir, dir + ": " + ErrorText(rc)});
    return;
  }
  std::vector<DirectoryItem> items;
  for (const std::string& name : names) {
    const std::string path = Join(dir, name);
    if (EndsWithAnyCase(name, ".jhr") && IsFile(fs, path))
      items.push_back({name.substr(0, name.size() - 4), false});
    else if (recursive && !fs.IsLink(path) && fs.KindOf(path) == PathKind::kDirectory)
      items.push_back({name, true});
  }
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  for (const DirectoryItem& item : items) {
    const std::string path = Join(dir, item.name);
    if (!item.directory)
      list.entries.push_back({path, ""});
    else if (!SeenBefore(fs, path, visited))
      WalkDirectory(fs, path, recursive, visited, list);
  }
}

void AddDirectory(FileSystem& fs, const std::string& dir, bool recursive, BaseList& list) {
  const size_t before = list.entries.size();
  Visited visited;
  SeenBefore(fs, dir, visited);
  WalkDirectory(fs, dir, recursive, visited, list);
  if (list.entries.size() == before)
    list.entries.push_back({dir, dir + (recursive ? ": no JAM base (no .jhr file) in or below this directory"
                                                  : ": no JAM base (no .jhr file) in this directory")});
  list.expanded = true;
}

// A name of the command line or of a list file: a base, or a directory.
void AddName(FileSystem& fs, const std::string& name, bool recursive, BaseList& list) {
  if (NamesBaseAsItIs(fs, name)) {
    list.entries.push_back({name, ""});
  } else if (fs.KindOf(name) == PathKind::kDirectory) {
    AddDirectory(fs, name, recursive, list);
  } else if (const std::string base = BaseOfFileName(fs, name); !base.empty()) {
    list.entries.push_back({base, ""});
  } else {
    list.entries.push_back({name, ""});
  }
}

// The whole content of a small file, or the reason it cannot be read.
bool ReadSmallFile(FileSystem& fs, const std::string& path, std::string* text, std::string* why) {
  std::unique_ptr<File> file;
  uint64_t size = 0;
  int rc = fs.Open(path, OpenMode::kRead, &file);
  if (rc == 0) rc = file->Size(&size);
  if (rc == 0 && size > kMaxListFile) {
    *why = "list file too large";
    return false;
  }
  text->assign(static_cast<size_t>(size), '\0');
  for (size_t done = 0; rc == 0 && done < text->size();) {
    size_t n = 0;
    rc = file->ReadAt(done, reinterpret_cast<uint8_t*>(text->data() + done), text->size() - done, &n);
    if (rc == 0 && n == 0) rc = kShortRead;
    done += n;
  }
  if (file != nullptr) file->Close();
  if (rc != 0) *why = ReasonText(rc);
  return rc == 0;
}

std::string Trimmed(const std::string& line) {
  const char* blanks = " \t\r";
  const size_t from = line.find_first_not_of(blanks);
  if (from == std::string::npos) return {};
  return line.substr(from, line.find_last_not_of(blanks) - from + 1);
}

void AddListFile(FileSystem& fs, const std::string& arg, bool recursive, BaseList& list) {
  const std::string path = arg.substr(1);
  std::string text, why;
  if (!ReadSmallFile(fs, path, &text, &why)) {
    list.entries.push_back({arg, path + ": " + why});
    return;
  }
  const size_t before = list.entries.size();
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string name = Trimmed(text.substr(at, end - at));
    at = end + 1;
    if (name.empty() || name[0] == '#' || name[0] == ';') continue;
    AddName(fs, name, recursive, list);
  }
  if (list.entries.size() == before) list.entries.push_back({arg, path + ": lists no base"});
  list.expanded = true;
}

}  // namespace

bool NamesExistingBase(FileSystem& fs, const std::string& arg) {
  return NamesBaseAsItIs(fs, arg) || !BaseOfFileName(fs, arg).empty();
}

BaseList ExpandBaseNames(FileSystem& fs, const std::vector<std::string>& given, bool recursive) {
  BaseList list;
  for (const std::string& arg : given) {
    if (arg.size() > 1 && arg[0] == '@' && !NamesBaseAsItIs(fs, arg))
      AddListFile(fs, arg, recursive, list);
    else
      AddName(fs, arg, recursive, list);
  }
  return list;
}

}  // namespace basvet
