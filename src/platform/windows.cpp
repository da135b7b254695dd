// The platform layer on Windows. This file is the only place that calls the
// Win32 API.
//
// Error numbers are the GetLastError() codes (2 for a missing file, 5 for
// access denied, 33 for a locked region, 112 for a full disk, ...); they are
// what "Runtime error N" reports and what the exit status carries.
//
// Names are byte strings from the command line, taken to be in the ANSI code
// page and converted to UTF-16 for the wide functions. Long names get the
// "\\?\" form, so a name is never cut at MAX_PATH.
//
// The writer lock is a Windows byte-range lock, and those are mandatory:
// while the tool holds byte 0 of the .jhr, no other handle may read or write
// it, so the base store does every read and write of that file through the
// handle that holds the lock.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/file.h"

namespace basvet {
namespace {

// One ReadFile or WriteFile moves at most this much; larger transfers come
// back short and the callers loop.
constexpr DWORD kMaxTransfer = 1u << 30;

// FILETIME counts 100 ns ticks since 1601; the stamp counts ns since 1970.
constexpr uint64_t kUnixEpochTicks = 116444736000000000u;

DWORD Clamp(size_t count) { return count < kMaxTransfer ? static_cast<DWORD>(count) : kMaxTransfer; }

OVERLAPPED At(uint64_t pos) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(pos);
  ov.OffsetHigh = static_cast<DWORD>(pos >> 32);
  return ov;
}

int LastError() { return static_cast<int>(GetLastError()); }

std::string Narrow(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));  // the terminating zero
  return s;
}

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The name as the wide functions take it: as given while it is short, else
// made absolute and put in the "\\?\" form that has no MAX_PATH limit.
std::wstring SystemPath(const std::string& path) {
  std::wstring w = Wide(path);
  if (w.size() < MAX_PATH - 12 || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return w;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStamp s;
  s.device = info.dwVolumeSerialNumber;
  s.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  s.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const uint64_t ticks = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  // Wraps instead of overflowing for absurd times; only equality matters.
  s.mtime_ns = static_cast<int64_t>((ticks - kUnixEpochTicks) * 100u);
  return s;
}

int StampOf(HANDLE h, FileStamp* stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return LastError();
  *stamp = StampOf(info);
  return 0;
}

class WindowsFile final : public File {
 public:
  explicit WindowsFile(HANDLE h) : h_(h) {}
  ~WindowsFile() override { Close(); }

  int Size(uint64_t* size) override {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(h_, &li)) return LastError();
    *size = static_cast<uint64_t>(li.QuadPart);
    return 0;
  }

  int Stamp(FileStamp* stamp) override { return StampOf(h_, stamp); }

  int ReadAt(uint64_t pos, uint8_t* buf, size_t count, size_t* done) override {
    *done = 0;
    if (count == 0) return 0;
    // Byte-range locks are mandatory here: a JAM writer that holds byte 0 of
    // the .jhr while it writes blocks our read of it. Writers hold the lock
    // briefly, so the read is tried again for about two seconds before the
    // lock counts as a failure.
    for (int attempt = 0;; ++attempt) {
      OVERLAPPED ov = At(pos);
      DWORD n = 0;
      if (ReadFile(h_, buf, Clamp(count), &n, &ov)) {
        *done = n;
        return 0;
      }
      const DWORD error = GetLastError();
      // A read that starts at or beyond the end reads nothing.
      if (error == ERROR_HANDLE_EOF) return 0;
      if (error != ERROR_LOCK_VIOLATION || attempt == 40) return static_cast<int>(error);
      Sleep(50);
    }
  }

  int WriteAt(uint64_t pos, const uint8_t* buf, size_t count, size_t* done) override {
    *done = 0;
    if (count == 0) return 0;
    OVERLAPPED ov = At(pos);
    DWORD n = 0;
    if (!WriteFile(h_, buf, Clamp(count), &n, &ov)) return LastError();
    *done = n;
    return 0;
  }

  int Truncate(uint64_t length) override {
    // A file that has the length already is left alone: there is nothing to
    // do, and wine sets the end of a file by writing a byte past it first,
    // which fails on a full disk.
    uint64_t size = 0;
    if (const int rc = Size(&size); rc != 0) return rc;
    if (size == length) return 0;
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(h_, li, nullptr, FILE_BEGIN) || !SetEndOfFile(h_)) return LastError();
    return 0;
  }

  int Sync() override { return FlushFileBuffers(h_) ? 0 : LastError(); }

  int LockWriter(bool* held_elsewhere) override {
    *held_elsewhere = false;
    OVERLAPPED ov = At(0);
    if (LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      locked_ = true;
      return 0;
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION) {
      *held_elsewhere = true;
      return 0;
    }
    return LastError();
  }

  int Close() override {
    if (h_ == INVALID_HANDLE_VALUE) return 0;
    // Windows frees the locks of a closed handle only some time later, so
    // the lock is given back first.
    if (locked_) {
      OVERLAPPED ov = At(0);
      UnlockFileEx(h_, 0, 1, 0, &ov);
      locked_ = false;
    }
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) ? 0 : LastError();
  }

 private:
  HANDLE h_;
  bool locked_ = false;
};

class WindowsFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    const DWORD access = mode == OpenMode::kReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const HANDLE h = CreateFileW(SystemPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    // A base file is a file on disk; a device such as NUL or CON is refused
    // here rather than misread later (a directory does not open at all).
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      return ERROR_NOT_SUPPORTED;
    }
    *file = std::make_unique<WindowsFile>(h);
    return 0;
  }

  // A new file takes the protection of its directory, as `like` did; of its
  // attributes only the read-only one matters, and a base file being
  // repaired is not read-only. The tool sets no owners here (File::SetOwner).
  int CreateLike(const std::string& path, const std::string&, std::unique_ptr<File>* file) override {
    const HANDLE h =
        CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    *file = std::make_unique<WindowsFile>(h);
    return 0;
  }

  int CreateUnique(const std::string& prefix, std::string* path, std::unique_ptr<File>* file) override {
    // The process id and a counter make the name unique among our own runs;
    // CREATE_NEW makes sure an existing file is never opened.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      char suffix[48];
      std::snprintf(suffix, sizeof suffix, ".tmp%lu.%u", static_cast<unsigned long>(GetCurrentProcessId()), attempt);
      const std::string candidate = prefix + suffix;
      const HANDLE h =
          CreateFileW(SystemPath(candidate).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        *path = candidate;
        *file = std::make_unique<WindowsFile>(h);
        return 0;
      }
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return LastError();
    }
    return ERROR_FILE_EXISTS;
  }

  int Stamp(const std::string& path, FileStamp* stamp) override {
    // Opened for its attributes only, which neither a sharing mode nor a
    // byte-range lock held by anyone (this run included) stands against;
    // a directory too (backup semantics), so that a walk can tell one it
    // has entered before.
    const HANDLE h = CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    const int rc = StampOf(h, stamp);
    CloseHandle(h);
    return rc;
  }

  int Rename(const std::string& from, const std::string& to) override {
    // Write-through: the rename is on disk when the call returns.
    return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : LastError();
  }

  int Remove(const std::string& path) override { return DeleteFileW(SystemPath(path).c_str()) ? 0 : LastError(); }

  // Rename writes through already; Windows has no directory flush.
  int SyncDirectoryOf(const std::string&) override { return 0; }

  PathKind KindOf(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kNone;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory : PathKind::kFile;
  }

  bool IsLink(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  int ListDirectory(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    std::string pattern = dir;
    if (pattern.empty() || std::string("/\\:").find(pattern.back()) == std::string::npos) pattern += '\\';
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(SystemPath(pattern + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
      const int rc = LastError();
      return rc == ERROR_FILE_NOT_FOUND ? 0 : rc;  // nothing matched: an empty directory
    }
    do {
      const std::string name = Narrow(found.cFileName);
      if (name != "." && name != ".." && !name.empty()) names->push_back(name);
    } while (FindNextFileW(h, &found));
    const int rc = GetLastError() == ERROR_NO_MORE_FILES ? 0 : LastError();
    FindClose(h);
    return rc;
  }

  int64_t MonotonicMs() override { return static_cast<int64_t>(GetTickCount64()); }
  void SleepMs(uint32_t ms) override { Sleep(ms); }

  int64_t UnixTime() override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    return static_cast<int64_t>((ticks - kUnixEpochTicks) / 10000000u);
  }
};

// A standard handle, written as bytes: no text mode, so CR LF goes out as
// it is.
class HandleStream final : public OutputStream {
 public:
  explicit HandleStream(DWORD which) : which_(which) {}
  int Write(const uint8_t* bytes, size_t count) override {
    const HANDLE h = GetStdHandle(which_);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    if (h == nullptr) return ERROR_INVALID_HANDLE;
    while (count > 0) {
      DWORD n = 0;
      if (!WriteFile(h, bytes, Clamp(count), &n, nullptr)) return LastError();
      if (n == 0) return ERROR_WRITE_FAULT;
      bytes += n;
      count -= n;
    }
    return 0;
  }

 private:
  DWORD which_;
};

}  // namespace

std::string ErrorText(int error) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  // The system's messages end with a period and CR LF; the report adds its
  // own line end.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
  if (n == 0) return "Unknown error " + std::to_string(error);
  return std::string(text, n);
}

const char* PathSeparators() { return "/\\:"; }
bool FileNamesIgnoreCase() { return true; }
char PreferredSeparator() { return '\\'; }

FileSystem& SystemFileSystem() {
  static WindowsFileSystem fs;
  return fs;
}

OutputStream& StandardOutput() {
  static HandleStream out(STD_OUTPUT_HANDLE);
  return out;
}

OutputStream& StandardError() {
  static HandleStream err(STD_ERROR_HANDLE);
  return err;
}

}  // namespace basvet
