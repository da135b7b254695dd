// An in-memory file system and output stream for tests, with failures that
// a real disk produces on demand: refused opens, short or failing reads and
// writes, a full disk, a writer lock held by another program, a file
// changed by another program while a run goes on, and a run killed at any
// one of the operations that change what is stored. Files have owners and
// permission bits, which only the test looks at.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"

namespace basvet::testing {

using Bytes = std::vector<uint8_t>;

// What MemFileSystem throws at the operation `kill_at` names: the run ends
// there as a killed process's would, with everything done before it kept.
struct MemKilled {};

// One stored file and the faults armed on it.
struct MemNode {
  Bytes data;
  uint64_t inode = 0;
  int64_t mtime = 0;
  FileOwner owner;       // the process's when the file is created
  uint32_t mode = 0644;  // 0600 for a unique temporary, that of `like` for CreateLike
  bool writable = true;  // an open for writing fails with EACCES when false
  bool locked_elsewhere = false;
  int open_error = 0;           // every open fails with this error
  int read_error = 0;           // every read fails with this error
  int64_t read_limit = -1;      // reads see only this many bytes (a file cut behind our back)
  int write_error = 0;          // every write fails with this error
  int64_t capacity = -1;        // writes beyond this size fail with ENOSPC (a full disk)
  int64_t short_write_at = -1;  // a write crossing this offset stops there and then puts nothing
  int sync_error = 0;
  int truncate_error = 0;
  int close_error = 0;
  // The system copies (CopyAt) the bytes of this file below this offset, a
  // few at a time, and refuses beyond it; -1: it offers no such copy.
  int64_t system_copy_below = -1;
};

class MemFileSystem final : public FileSystem {
 public:
  // Stores a file (replacing one of that name) and returns it for arming.
  MemNode& Put(const std::string& path, Bytes data);
  bool Exists(const std::string& path) const { return files_.count(path) != 0; }
  MemNode& Node(const std::string& path) { return *files_.at(path); }
  const Bytes& Data(const std::string& path) const { return files_.at(path)->data; }
  std::vector<std::string> Names() const;

  // Runs once, right before the first stamp of a path is taken by name:
  // the moment a write-back checks whether the base changed.
  std::function<void(MemFileSystem&)> before_stamp;
  // Runs before every rename, with its two names: a test can end the run
  // there as a kill would (by throwing), or change the files.
  std::function<void(MemFileSystem&, const std::string& from, const std::string& to)> before_rename;
  int rename_error = 0;
  int create_error = 0;
  int remove_error = 0;  // every Remove of an existing file fails with this error

  // The process the file system serves: the owner it gives new files, and
  // whether it may give a file to anyone (root) or to nobody else.
  FileOwner process;
  bool process_is_root = true;

  // The operations that change what is stored (creating, writing a page,
  // truncating, flushing, renaming and removing files, flushing a directory,
  // setting an owner) are counted; the one numbered `kill_at` (from 0)
  // throws MemKilled instead of running. A write counts one operation for
  // each 4 KiB page it touches.
  int64_t operations = 0;
  int64_t kill_at = -1;
  void Operation();

  // The time of day UnixTime gives.
  int64_t unix_time = 1796270400;  // 2026-12-03 04:00:00 UTC

  // Directories: a name is one when added here or when a stored file lies
  // below it ("dir/x"). Names without "/" lie in ".".
  void AddDirectory(const std::string& path) { dirs_.insert(path); }

  // The clock of MonotonicMs; SleepMs moves it on and then calls on_sleep.
  int64_t now_ms = 0;
  std::function<void(MemFileSystem&)> on_sleep;

  int Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) override;
  int CreateUnique(const std::string& prefix, std::string* path, std::unique_ptr<File>* file) override;
  int CreateLike(const std::string& path, const std::string& like, std::unique_ptr<File>* file) override;
  int Stamp(const std::string& path, FileStamp* stamp) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int SyncDirectoryOf(const std::string&) override {
    Operation();
    return 0;
  }
  PathKind KindOf(const std::string& path) override;
  int ListDirectory(const std::string& dir, std::vector<std::string>* names) override;
  int64_t MonotonicMs() override { return now_ms; }
  void SleepMs(uint32_t ms) override;
  int64_t UnixTime() override { return unix_time; }

  // A change made by another program: new content, new modification time.
  void Modify(const std::string& path, Bytes data);

 private:
  std::map<std::string, std::shared_ptr<MemNode>> files_;
  std::set<std::string> dirs_;
  uint64_t next_inode_ = 1;
  int64_t clock_ = 1;
  unsigned temp_counter_ = 0;
  friend class MemFile;
};

// Collects what a run writes; can be made to fail like a full device.
class MemStream final : public OutputStream {
 public:
  int Write(const uint8_t* bytes, size_t count) override;
  std::string text;
  int fail_with = 0;    // every write fails with this error once armed
  int fail_after = -1;  // writes that succeed before fail_with applies
  int writes = 0;
};

}  // namespace basvet::testing
