// The platform layer on POSIX systems. This file is the only place that
// makes system calls.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/file.h"

namespace basvet {
namespace {

// One kernel call moves at most this much; larger transfers come back short
// and the callers loop.
constexpr size_t kMaxTransfer = 1u << 30;

// Both Stamp methods build their result here, so a stamp taken through an open file can be
// compared with one taken by name. Seconds and nanoseconds join into one number: 5 s and 7 ns give
// 5000000007.
FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

// Gives the file `fd` the user and group of `owner` as far as the process
// may: both as root, else the group alone (allowed for a group the process
// belongs to); a change not permitted is left out.
int SetOwnerOf(int fd, const FileOwner& owner) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  const auto user = static_cast<uid_t>(owner.user);
  const auto group = static_cast<gid_t>(owner.group);
  // With the owner already right, no fchown is made, so the mode bits stay untouched.
  if (st.st_uid == user && st.st_gid == group) return 0;
  if (::fchown(fd, user, group) == 0) return 0;
  if (errno != EPERM) return errno;
  // Reached only after EPERM. A user of -1 tells fchown to leave the user alone. For a file
  // 1000:1000 and a wanted owner 0:50, a non-root process in group 50 ends with 1000:50 and
  // returns 0. The errno returned below is that of the second fchown.
  if (st.st_gid == group || ::fchown(fd, static_cast<uid_t>(-1), group) == 0 || errno == EPERM) return 0;
  return errno;
}

// Owns the descriptor. The destructor drops the result of close, so a caller that needs to know
// whether closing failed has to call Close itself.
class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  int Stamp(FileStamp* stamp) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    *stamp = StampOf(st);
    return 0;
  }

  int ReadAt(uint64_t pos, uint8_t* buf, size_t count, size_t* done) override {
    *done = 0;
    if (count == 0) return 0;
    // A position that off_t cannot hold would turn negative in the cast below. It is treated as
    // lying past the end: 0 bytes and no error.
    if (pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    ssize_t n;
    do {
      // pread leaves the descriptor's own offset alone, so the order of transfers does not matter.
      // At the end of the file it returns 0, which reaches the caller as success with `*done` 0.
      n = ::pread(fd_, buf, count < kMaxTransfer ? count : kMaxTransfer, static_cast<off_t>(pos));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    *done = static_cast<size_t>(n);
    return 0;
  }

  int WriteAt(uint64_t pos, const uint8_t* buf, size_t count, size_t* done) override {
    *done = 0;
    if (count == 0) return 0;
    ssize_t n;
    do {
      // A disk that fills up midway can give a short count with success; the error then shows when
      // the caller writes the remainder.
      n = ::pwrite(fd_, buf, count < kMaxTransfer ? count : kMaxTransfer, static_cast<off_t>(pos));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    *done = static_cast<size_t>(n);
    return 0;
  }

  int Truncate(uint64_t length) override { return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 ? 0 : errno; }

  int CopyAt(File& to, uint64_t pos, size_t count, size_t* done) override {
    *done = 0;
#if defined(__linux__)
    // The system copy needs the other file's descriptor, which only a PosixFile has. kNoSystemCopy
    // is negative and so cannot be mistaken for an errno value.
    auto* const target = dynamic_cast<PosixFile*>(&to);
    if (target == nullptr) return kNoSystemCopy;
    if (count == 0) return 0;
    if (pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    // copy_file_range advances the offsets it is given and leaves those of the descriptors alone.
    // Both are throwaway copies of `pos`; the caller moves on by `*done`.
    off_t in = static_cast<off_t>(pos);
    off_t out = static_cast<off_t>(pos);
    ssize_t n;
    do {
      n = ::copy_file_range(fd_, &in, target->fd_, &out, count < kMaxTransfer ? count : kMaxTransfer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    *done = static_cast<size_t>(n);
    return 0;
#else
    (void)to, (void)pos, (void)count;
    return kNoSystemCopy;
#endif
  }

  int Sync() override { return ::fsync(fd_) == 0 ? 0 : errno; }

  int Owner(FileOwner* owner) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    *owner = {static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid)};
    return 0;
  }

  int SetOwner(const FileOwner& owner) override { return SetOwnerOf(fd_, owner); }

  // A record lock belongs to the process, not to the descriptor: closing another descriptor of the
  // same file in this process drops it too. While the lock is needed, the file must not be opened
  // and closed a second time.
  int LockWriter(bool* held_elsewhere) override {
    *held_elsewhere = false;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // A length of 0 would lock through to the end of the file, however far it grows.
    fl.l_len = 1;
    if (::fcntl(fd_, F_SETLK, &fl) == 0) return 0;
    // POSIX allows either code for a lock held by another process. That case returns 0, so callers
    // must look at the flag as well as the result.
    if (errno == EACCES || errno == EAGAIN) {
      *held_elsewhere = true;
      return 0;
    }
    return errno;
  }

  int Close() override {
    const int fd = fd_;
    // Cleared before closing, so the destructor does not close the same number again, which may by
    // then belong to another file.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override {
    const int flags = (mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int fd;
    do {
      fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    // A base file is a regular file; a directory or device is refused here
    // rather than misread later.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return e;
    }
    // Opening a directory read-only succeeds on POSIX, so it takes this test to report EISDIR as a
    // read-write open does.
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return EISDIR;
    }
    *file = std::make_unique<PosixFile>(fd);
    return 0;
  }

  int CreateUnique(const std::string& prefix, std::string* path, std::unique_ptr<File>* file) override {
    // The pid and a counter make the name unique among our own runs; O_EXCL
    // makes sure an existing file (or a planted link) is never opened.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      // With prefix "a.jhr" and pid 4242 the first candidate is "a.jhr.tmp4242.0", the next
      // "a.jhr.tmp4242.1".
      char suffix[48];
      std::snprintf(suffix, sizeof suffix, ".tmp%ld.%u", static_cast<long>(::getpid()), attempt);
      const std::string candidate = prefix + suffix;
      // Owner only: a backup must not make a private base readable by others.
      const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        *path = candidate;
        *file = std::make_unique<PosixFile>(fd);
        return 0;
      }
      // A taken name or an interrupted call uses up one attempt; other errors end the search at
      // once.
      if (errno != EEXIST && errno != EINTR) return errno;
    }
    return EEXIST;
  }

  int CreateLike(const std::string& path, const std::string& like, std::unique_ptr<File>* file) override {
    struct stat st;
    if (::stat(like.c_str(), &st) != 0) return errno;
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100640 becomes 0640.
    const mode_t mode = st.st_mode & 07777;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    // The owner first (a change of owner may clear mode bits), then the mode
    // of `like` exactly, whatever the process's umask.
    const FileOwner owner{static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid)};
    int rc = SetOwnerOf(fd, owner);
    if (rc == 0 && ::fchmod(fd, mode) != 0) rc = errno;
    // The half-prepared file is removed, as O_EXCL would otherwise make a later try fail with
    // EEXIST. `rc` already holds the error, so close and unlink cannot disturb it.
    if (rc != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return rc;
    }
    *file = std::make_unique<PosixFile>(fd);
    return 0;
  }

  // Follows symbolic links. When another file is renamed over `path`, the inode differs, so the
  // stamp changes even if size and time agree.
  int Stamp(const std::string& path, FileStamp* stamp) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    *stamp = StampOf(st);
    return 0;
  }

  // The replacement is atomic, but both names must be on one file system (else EXDEV), and it is
  // durable only after SyncDirectoryOf.
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

  int SyncDirectoryOf(const std::string& path) override {
    const size_t slash = path.find_last_of('/');
    // "a.jhr" gives ".", "/a.jhr" gives "/", and "/b/a.jhr" gives "/b".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = ::fsync(fd) == 0 ? 0 : errno;
    // Some file systems cannot sync a directory; the rename itself stands.
    if (rc == EINVAL || rc == EROFS) rc = 0;
    ::close(fd);
    return rc;
  }

  PathKind KindOf(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return PathKind::kNone;
    if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
    return S_ISREG(st.st_mode) ? PathKind::kFile : PathKind::kOther;
  }

  // lstat looks at the name itself where KindOf follows it, so a dangling link is kNone there and
  // still true here.
  bool IsLink(const std::string& path) override {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  int ListDirectory(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return errno;
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart. It
      // is reset every round because the work in between may set it.
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) break;
      const std::string name = e->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    // Taken before closedir can change errno. On failure `names` keeps the entries read so far.
    const int rc = errno;
    ::closedir(d);
    return rc;
  }

  int64_t MonotonicMs() override {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  void SleepMs(uint32_t ms) override {
    // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second
    // or more.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // An interrupted nanosleep stores the time left in `ts`, so the loop sleeps only the
    // remainder.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  int64_t UnixTime() override { return static_cast<int64_t>(::time(nullptr)); }
};

// Borrows its descriptor and never closes it. Bytes go straight to write without a buffer, so
// nothing is left to flush at exit. On failure, part of the data may already be out.
class FdStream final : public OutputStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  int Write(const uint8_t* bytes, size_t count) override {
    while (count > 0) {
      const ssize_t n = ::write(fd_, bytes, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      bytes += n;
      count -= static_cast<size_t>(n);
    }
    return 0;
  }

 private:
  int fd_;
};

}  // namespace

// The text is copied into the string at once, since a later strerror call may overwrite its
// buffer.
std::string ErrorText(int error) { return std::strerror(error); }

const char* PathSeparators() { return "/"; }
bool FileNamesIgnoreCase() { return false; }
char PreferredSeparator() { return '/'; }

// Built on first use and kept until the program ends, so the reference can be held for the whole
// run.
FileSystem& SystemFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

OutputStream& StandardOutput() {
  static FdStream out(1);
  return out;
}

OutputStream& StandardError() {
  static FdStream err(2);
  return err;
}

}  // namespace basvet
