#include "driver/base_list.h"

#include <algorithm>
#include <memory>

#include "base/base.h"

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

void AddDirectory(FileSystem& fs, const std::string& dir, BaseList& list) {
  std::vector<std::string> names;
  if (const int rc = fs.ListDirectory(dir, &names); rc != 0) {
    list.entries.push_back({dir, dir + ": " + ErrorText(rc)});
    return;
  }
  std::vector<std::string> stems;
  for (const std::string& name : names)
    if (EndsWithAnyCase(name, ".jhr") && IsFile(fs, Join(dir, name))) stems.push_back(name.substr(0, name.size() - 4));
  std::sort(stems.begin(), stems.end());
  stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
  if (stems.empty()) list.entries.push_back({dir, dir + ": no JAM base (no .jhr file) in this directory"});
  for (const std::string& stem : stems) list.entries.push_back({Join(dir, stem), ""});
  list.expanded = true;
}

// A name of the command line or of a list file: a base, or a directory.
void AddName(FileSystem& fs, const std::string& name, BaseList& list) {
  if (IsFile(fs, name + ".jhr")) {
    list.entries.push_back({name, ""});
  } else if (fs.KindOf(name) == PathKind::kDirectory) {
    AddDirectory(fs, name, list);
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

void AddListFile(FileSystem& fs, const std::string& arg, BaseList& list) {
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
    AddName(fs, name, list);
  }
  if (list.entries.size() == before) list.entries.push_back({arg, path + ": lists no base"});
  list.expanded = true;
}

}  // namespace

bool NamesExistingBase(FileSystem& fs, const std::string& arg) {
  return IsFile(fs, arg + ".jhr") || !BaseOfFileName(fs, arg).empty();
}

BaseList ExpandBaseNames(FileSystem& fs, const std::vector<std::string>& given) {
  BaseList list;
  for (const std::string& arg : given) {
    if (arg.size() > 1 && arg[0] == '@' && !IsFile(fs, arg + ".jhr"))
      AddListFile(fs, arg, list);
    else
      AddName(fs, arg, list);
  }
  return list;
}

}  // namespace basvet
