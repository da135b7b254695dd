/*
 * Keeps files in memory as nodes found by path, with faults a test can set on a node or on the
 * whole file system. An open handle shares its node, so it goes on working on the same data after
 * the path is renamed, removed or given a new node. Steps that change a file or the directory pass
 * through Operation, which counts them and throws at a chosen count, so a test can stop a run
 * between two steps and look at what is left. Times come from a counter, which makes runs
 * repeatable.
 */
#include "mem_fs.h"

#include <algorithm>
#include <cerrno>

namespace basvet::testing {

// A handle refers to its file system for the operation count and the clock, so the file system
// must outlive it.
class MemFile final : public File {
 public:
  MemFile(MemFileSystem& fs, std::shared_ptr<MemNode> node, bool writable)
      : fs_(fs), node_(std::move(node)), writable_(writable) {}

  int Size(uint64_t* size) override {
    *size = node_->data.size();
    return 0;
  }
  int Stamp(FileStamp* stamp) override {
    *stamp = StampOf(*node_);
    return 0;
  }
  // Reading at or past the end gives 0 with nothing done. A read_limit of 0 or more acts as an
  // earlier end: with 10 bytes and a limit of 6, a read of 4 at offset 4 yields 2.
  int ReadAt(uint64_t pos, uint8_t* buf, size_t count, size_t* done) override {
    *done = 0;
    if (node_->read_error != 0) return node_->read_error;
    uint64_t end = node_->data.size();
    if (node_->read_limit >= 0) end = std::min<uint64_t>(end, static_cast<uint64_t>(node_->read_limit));
    if (pos >= end) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, end - pos));
    std::copy_n(node_->data.begin() + static_cast<std::ptrdiff_t>(pos), n, buf);
    *done = n;
    return 0;
  }
  // A write is one operation for each 4 KiB page it touches, stored page
  // after page: a kill inside a large write leaves its first pages written,
  // as a killed process's write does.
  int WriteAt(uint64_t pos, const uint8_t* buf, size_t count, size_t* done) override {
    *done = 0;
    if (!writable_) return EBADF;
    if (node_->write_error != 0) {
      // A write that fails still counts, so a kill can fall on it as well.
      fs_.Operation();
      return node_->write_error;
    }
    size_t n = count;
    // A write that crosses the mark is cut there, and one that starts at or past it reports
    // success with nothing done, so a caller must check the count as well as the return value.
    if (node_->short_write_at >= 0) {
      const auto at = static_cast<uint64_t>(node_->short_write_at);
      if (pos >= at) return 0;
      n = static_cast<size_t>(std::min<uint64_t>(n, at - pos));
    }
    // A full disk: with a capacity of 100, a write of 50 at offset 80 stores 20 and returns 0, and
    // only the next one, at 100, gets ENOSPC.
    if (node_->capacity >= 0) {
      const auto cap = static_cast<uint64_t>(node_->capacity);
      if (pos >= cap) return ENOSPC;
      n = static_cast<size_t>(std::min<uint64_t>(n, cap - pos));
    }
    constexpr uint64_t kPage = 4096;
    // A write of 5000 at offset 4000 takes three operations: [4000, 4096), [4096, 8192) and [8192,
    // 9000). The second condition lets a write of nothing through once, so that it too is counted.
    for (uint64_t at = pos; at < pos + n || at == pos;) {
      // Counted before the page is stored: a kill here leaves the earlier pages written and this
      // one untouched.
      fs_.Operation();
      const uint64_t end = std::min<uint64_t>(pos + n, (at / kPage + 1) * kPage);
      if (node_->data.size() < end) node_->data.resize(end);
      std::copy_n(buf + (at - pos), end - at, node_->data.begin() + static_cast<std::ptrdiff_t>(at));
      node_->mtime = fs_.clock_++;
      if (end == at) break;  // a write of nothing
      at = end;
    }
    *done = n;
    return 0;
  }
  int Truncate(uint64_t length) override {
    if (!writable_) return EBADF;
    // A kill here leaves the old length in place.
    fs_.Operation();
    if (node_->truncate_error != 0) return node_->truncate_error;
    node_->data.resize(length);
    node_->mtime = fs_.clock_++;
    return 0;
  }
  int CopyAt(File& to, uint64_t pos, size_t count, size_t* done) override {
    *done = 0;
    auto* const target = dynamic_cast<MemFile*>(&to);
    if (node_->system_copy_below < 0 || target == nullptr) return kNoSystemCopy;
    // A copy can begin well and be refused further on, so the caller must be able to change to
    // plain reads and writes midway.
    if (pos >= static_cast<uint64_t>(node_->system_copy_below)) return EXDEV;
    constexpr size_t kStep = 100;  // short copies: the caller must loop
    // With the mark at 250, a copy from 0 goes in steps of 100, 100 and 50, and the next call gets
    // EXDEV.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>({count, kStep, static_cast<uint64_t>(node_->system_copy_below) - pos}));
    uint8_t bytes[kStep];
    size_t got = 0;
    if (const int rc = ReadAt(pos, bytes, want, &got); rc != 0 || got == 0) return rc;
    // Goes through ReadAt and WriteAt, so the faults set on either file apply to copies too.
    return target->WriteAt(pos, bytes, got, done);
  }
  int Sync() override {
    fs_.Operation();
    return node_->sync_error;
  }
  int Owner(FileOwner* owner) override {
    *owner = node_->owner;
    return 0;
  }
  // As POSIX has it: root gives a file to anyone, another process only to
  // a group of its own (here: none but its own group).
  int SetOwner(const FileOwner& owner) override {
    fs_.Operation();
    // The result is 0 even when nothing changed; only Owner shows what was taken over.
    if (fs_.process_is_root)
      node_->owner = owner;
    else if (owner.group == fs_.process.group)
      node_->owner.group = owner.group;
    return 0;
  }
  // Takes no lock; it only reports what the test has set on the node.
  int LockWriter(bool* held_elsewhere) override {
    *held_elsewhere = node_->locked_elsewhere;
    return 0;
  }
  int Close() override { return node_->close_error; }

  // The device is the same for all files, so the inode is what tells a replaced file from the one
  // before it.
  static FileStamp StampOf(const MemNode& node) {
    FileStamp s;
    s.device = 1;
    s.inode = node.inode;
    s.size = node.data.size();
    s.mtime_ns = node.mtime;
    return s;
  }

 private:
  MemFileSystem& fs_;
  std::shared_ptr<MemNode> node_;
  bool writable_;
};

// Puts a new node with a new inode at the path even if a file is there; handles opened earlier
// keep the old node. Not counted as an operation.
MemNode& MemFileSystem::Put(const std::string& path, Bytes data) {
  auto node = std::make_shared<MemNode>();
  node->data = std::move(data);
  node->inode = next_inode_++;
  node->mtime = clock_++;
  node->owner = process;
  files_[path] = node;
  return *node;
}

void MemFileSystem::Operation() {
  // Counts from 0, so kill_at 0 stops the first operation. The count moves on even when this
  // throws, so later calls get through.
  if (operations++ == kill_at) throw MemKilled{};
}

std::vector<std::string> MemFileSystem::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, node] : files_) names.push_back(name);
  return names;
}

// Changes the node in place, unlike Put: the inode stays and open handles see the new data. The
// path must exist, or at() throws.
void MemFileSystem::Modify(const std::string& path, Bytes data) {
  MemNode& node = *files_.at(path);
  node.data = std::move(data);
  node.mtime = clock_++;
}

int MemFileSystem::Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file) {
  const auto it = files_.find(path);
  if (it == files_.end()) return ENOENT;
  if (it->second->open_error != 0) return it->second->open_error;
  const bool write = mode == OpenMode::kReadWrite;
  if (write && !it->second->writable) return EACCES;
  *file = std::make_unique<MemFile>(*this, it->second, write);
  return 0;
}

int MemFileSystem::CreateUnique(const std::string& prefix, std::string* path, std::unique_ptr<File>* file) {
  if (create_error != 0) return create_error;
  // Comes before the file is made, so a kill here leaves no temporary file behind.
  Operation();
  std::string name;
  do {
    name = prefix + ".tmp" + std::to_string(temp_counter_++);
  } while (Exists(name));
  Put(name, {}).mode = 0600;
  *path = name;
  *file = std::make_unique<MemFile>(*this, files_.at(name), true);
  return 0;
}

int MemFileSystem::CreateLike(const std::string& path, const std::string& like, std::unique_ptr<File>* file) {
  if (create_error != 0) return create_error;
  if (!Exists(like)) return ENOENT;
  if (Exists(path)) return EEXIST;
  Operation();
  const MemNode& model = Node(like);
  MemNode& node = Put(path, {});
  node.mode = model.mode;
  if (process_is_root)
    node.owner = model.owner;
  else if (model.owner.group == process.group)
    node.owner.group = model.owner.group;
  *file = std::make_unique<MemFile>(*this, files_.at(path), true);
  return 0;
}

int MemFileSystem::Stamp(const std::string& path, FileStamp* stamp) {
  if (before_stamp) {
    // The hook is taken out before it runs, so it fires once and may call Stamp itself. It runs
    // ahead of the lookup, so the stamp shows its changes.
    auto hook = std::move(before_stamp);
    before_stamp = nullptr;
    hook(*this);
  }
  const auto it = files_.find(path);
  if (it == files_.end()) return ENOENT;
  *stamp = MemFile::StampOf(*it->second);
  return 0;
}

int MemFileSystem::Rename(const std::string& from, const std::string& to) {
  // Runs at each call, even one that is about to fail.
  if (before_rename) before_rename(*this, from, to);
  if (rename_error != 0) return rename_error;
  Operation();
  const auto it = files_.find(from);
  if (it == files_.end()) return ENOENT;
  // The node is held here because erasing the entry ends the use of `it`. A file already at `to`
  // is replaced.
  auto node = it->second;
  files_.erase(it);
  files_[to] = node;
  return 0;
}

int MemFileSystem::Remove(const std::string& path) {
  if (!Exists(path)) return ENOENT;
  if (remove_error != 0) return remove_error;
  Operation();
  files_.erase(path);
  return 0;
}

PathKind MemFileSystem::KindOf(const std::string& given) {
  if (Exists(given)) return PathKind::kFile;
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (dirs_.count(path) != 0 || path == ".") return PathKind::kDirectory;
  // A directory also exists by virtue of a file below it: "a/b" makes "a" one. The added slash
  // keeps "ab/c" from doing so.
  for (const auto& [name, node] : files_)
    if (name.rfind(path + "/", 0) == 0) return PathKind::kDirectory;
  return PathKind::kNone;
}

int MemFileSystem::ListDirectory(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  if (KindOf(dir) != PathKind::kDirectory) return Exists(dir) ? ENOTDIR : ENOENT;
  std::string prefix = dir == "." ? "" : dir;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::set<std::string> seen;
  const auto add = [&](const std::string& path) {
    if (path.size() <= prefix.size() || path.rfind(prefix, 0) != 0) return;
    const std::string rest = path.substr(prefix.size());
    // Only the first part below the directory is kept: for "d", the files "d/s/x", "d/s/y" and
    // "d/z" give "s" and "z", the set dropping the repeat.
    seen.insert(rest.substr(0, rest.find('/')));
  };
  for (const auto& [name, node] : files_) add(name);
  for (const std::string& d : dirs_) add(d);
  names->assign(seen.begin(), seen.end());
  return 0;
}

void MemFileSystem::SleepMs(uint32_t ms) {
  // No real waiting; the time moves first, so the hook sees the new value.
  now_ms += ms;
  if (on_sleep) on_sleep(*this);
}

int MemStream::Write(const uint8_t* bytes, size_t count) {
  // With fail_after 2 the first two writes pass and the third fails; a negative value fails from
  // the first. A failed write is counted but adds no text.
  const bool failing = fail_with != 0 && (fail_after < 0 || writes >= fail_after);
  ++writes;
  if (failing) return fail_with;
  text.append(reinterpret_cast<const char*>(bytes), count);
  return 0;
}

}  // namespace basvet::testing
