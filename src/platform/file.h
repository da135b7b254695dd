// The platform layer: files, the standard streams and a little of the file
// system, behind small interfaces.
//
// Everything the tool asks of the operating system goes through these
// classes, so the rest of the code holds no system call and every routine
// can run against an in-memory file system in tests (where short reads,
// short writes and failures are injected). Every operation returns 0 or the
// operating system's error number; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace basvet {

// What identifies the state of a file on disk: which file a name leads to,
// and its size and modification time. Two equal stamps mean "not changed".
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Who owns a file: its user and group (0 and 0 where the system has no such
// owners).
struct FileOwner {
  uint32_t user = 0;
  uint32_t group = 0;
  bool operator==(const FileOwner&) const = default;
};

enum class OpenMode { kRead, kReadWrite };

// What a name leads to. A name that cannot be looked up at all (missing, no
// permission on a directory on the way) counts as kNone; opening it then
// says why.
enum class PathKind { kNone, kFile, kDirectory, kOther };

// What CopyAt returns where the system cannot copy between two files; the
// caller copies through memory instead, so the code is never reported.
inline constexpr int kNoSystemCopy = -1;

class File {
 public:
  virtual ~File() = default;
  virtual int Size(uint64_t* size) = 0;
  virtual int Stamp(FileStamp* stamp) = 0;
  // One positioned transfer; `*done` may come out below `count`.
  virtual int ReadAt(uint64_t pos, uint8_t* buf, size_t count, size_t* done) = 0;
  virtual int WriteAt(uint64_t pos, const uint8_t* buf, size_t count, size_t* done) = 0;
  virtual int Truncate(uint64_t length) = 0;
  // One positioned copy of up to `count` bytes from `pos` of this file to
  // the same place in `to`, done by the system without passing through the
  // process (on file systems that share blocks, a clone). `*done` may come
  // out below `count`, 0 at this file's end. Fails, copying nothing, where
  // the system offers no such copy between these two files; the caller then
  // copies through memory.
  virtual int CopyAt(File& to, uint64_t pos, size_t count, size_t* done) {
    (void)to, (void)pos, (void)count;
    *done = 0;
    return kNoSystemCopy;
  }
  // Flushes the file's data to stable storage.
  virtual int Sync() = 0;
  // The owner of the open file.
  virtual int Owner(FileOwner* owner) {
    *owner = {};
    return 0;
  }
  // Gives the open file this user and group as far as the process may: all
  // of it as root, the group alone when the process belongs to it, nothing
  // otherwise. What the process may not change is left as it is, not an
  // error: the files a repair creates follow the base's owner where they
  // can. Systems without owners do nothing.
  virtual int SetOwner(const FileOwner& owner) {
    (void)owner;
    return 0;
  }
  // Takes the lock every JAM writer takes before it writes: byte 0, length 1,
  // exclusive, without waiting. `*held_elsewhere` is set when another
  // program holds it. The lock lasts until Close.
  virtual int LockWriter(bool* held_elsewhere) = 0;
  virtual int Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file; reading and writing by others stay allowed.
  virtual int Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) = 0;
  // Creates a new file with a unique name that starts with `prefix`,
  // exclusively (never an existing file), open for reading and writing.
  virtual int CreateUnique(const std::string& prefix, std::string* path, std::unique_ptr<File>* file) = 0;
  // Creates the file `path`, which must not exist yet (never an existing
  // file, nor a planted link), with the permissions of the existing file
  // `like` and, as far as the process may (see File::SetOwner), its owner
  // and group; open for reading and writing.
  virtual int CreateLike(const std::string& path, const std::string& like, std::unique_ptr<File>* file) = 0;
  virtual int Stamp(const std::string& path, FileStamp* stamp) = 0;
  // Puts `from` in the place of `to`, replacing an existing `to`.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Remove(const std::string& path) = 0;
  // Makes a rename in the directory that holds `path` durable.
  virtual int SyncDirectoryOf(const std::string& path) = 0;
  virtual PathKind KindOf(const std::string& path) = 0;
  // Whether `path` itself is a symbolic link (or on Windows another
  // reparse point, such as a junction), whatever it leads to.
  virtual bool IsLink(const std::string& path) {
    (void)path;
    return false;
  }
  // The names in directory `dir` ("." and ".." left out), in no particular
  // order.
  virtual int ListDirectory(const std::string& dir, std::vector<std::string>* names) = 0;
  // A clock that only moves forward, in milliseconds, and a pause: what
  // waiting for another program's lock takes.
  virtual int64_t MonotonicMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // The time of day, in seconds since 1970-01-01 00:00 UTC: when a repair
  // ran, for the manifest beside its backups.
  virtual int64_t UnixTime() = 0;
};

// A byte stream such as standard output: Write puts all bytes or fails.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual int Write(const uint8_t* bytes, size_t count) = 0;
};

// The operating system's own text for an error number.
std::string ErrorText(int error);

// The characters that end a directory part of a name ("/" here, also "\\"
// and ":" on Windows), and the one put between a directory and a name.
const char* PathSeparators();
char PreferredSeparator();
// Whether the file system takes names that differ only in case for one.
bool FileNamesIgnoreCase();

// The real implementations for the platform the tool is built for.
FileSystem& SystemFileSystem();
OutputStream& StandardOutput();
OutputStream& StandardError();

}  // namespace basvet
