#include "base/chunk_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "mem_fs.h"
#include "platform/io_latch.h"

namespace basvet {
namespace {

using testing::Bytes;
using testing::MemFileSystem;

constexpr uint64_t kChunk = ChunkReader::kChunk;

Bytes Pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + i / 4099);
  return b;
}

// A file whose reads wait until the test lets them through: a read is
// served once every byte it asks for lies below the gate.
class GatedFile final : public File {
 public:
  explicit GatedFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}
  void Open(uint64_t upto) {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_ = upto;
    moved_.notify_all();
  }
  int Size(uint64_t* size) override { return inner_->Size(size); }
  int Stamp(FileStamp* stamp) override { return inner_->Stamp(stamp); }
  int ReadAt(uint64_t pos, uint8_t* buf, size_t count, size_t* done) override {
    std::unique_lock<std::mutex> lock(mutex_);
    moved_.wait(lock, [&] { return pos + count <= gate_; });
    lock.unlock();
    return inner_->ReadAt(pos, buf, count, done);
  }
  int WriteAt(uint64_t pos, const uint8_t* buf, size_t count, size_t* done) override {
    return inner_->WriteAt(pos, buf, count, done);
  }
  int Truncate(uint64_t length) override { return inner_->Truncate(length); }
  int Sync() override { return inner_->Sync(); }
  int LockWriter(bool* held_elsewhere) override { return inner_->LockWriter(held_elsewhere); }
  int Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<File> inner_;
  std::mutex mutex_;
  std::condition_variable moved_;
  uint64_t gate_ = 0;
};

struct Fixture {
  explicit Fixture(size_t size) : content(Pattern(size)), dest(size) {
    fs.Put("f", content);
    EXPECT_EQ(fs.Open("f", OpenMode::kRead, &file), 0);
  }
  bool Holds(uint64_t end) const { return std::equal(dest.begin(), dest.begin() + end, content.begin()); }
  MemFileSystem fs;
  Bytes content;
  Bytes dest;
  std::unique_ptr<File> file;
};

// Every byte arrives, and the bytes a wait confirms are the file's, at the
// ends of chunks and inside them.
TEST(ChunkReaderTest, DeliversTheFileAChunkAtATime) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{kChunk}, size_t{3 * kChunk + 12345}}) {
    SCOPED_TRACE(size);
    Fixture f(size);
    ChunkReader reader(*f.file, f.dest.data(), size);
    for (const uint64_t end : {uint64_t{0}, uint64_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk, uint64_t{size}}) {
      if (end > size) continue;
      ASSERT_TRUE(reader.WaitFor(end)) << end;
      EXPECT_TRUE(f.Holds(end)) << end;
    }
    EXPECT_FALSE(reader.WaitFor(size + 1)) << "no byte beyond the size asked for";
    EXPECT_EQ(reader.Wait(), 0);
    EXPECT_EQ(f.dest, f.content);
  }
}

// A read that fails or comes back short gives what one whole read gives;
// the bytes before a cut are in, the bytes after it never are.
TEST(ChunkReaderTest, AFailureEndsTheReadWithTheCodeOfAWholeRead) {
  const size_t size = 3 * kChunk + 100;
  const struct {
    const char* name;
    int64_t read_limit;
    int read_error;
    uint64_t in;  // bytes that arrive
  } cases[] = {
      {"cut inside a chunk", int64_t{2 * kChunk + 7}, 0, 2 * kChunk + 7},
      {"cut at a chunk's end", int64_t{kChunk}, 0, kChunk},
      {"cut before the first byte", 0, 0, 0},
      {"a failing device", -1, EIO, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(size);
    f.fs.Node("f").read_limit = c.read_limit;
    f.fs.Node("f").read_error = c.read_error;
    const int expected = c.read_error != 0 ? c.read_error : kShortRead;
    ChunkReader reader(*f.file, f.dest.data(), size);
    // What the chunks arrive by: everything before the cut is confirmed.
    const uint64_t full_chunks = c.in / kChunk * kChunk;
    EXPECT_TRUE(reader.WaitFor(full_chunks));
    EXPECT_TRUE(f.Holds(full_chunks));
    EXPECT_FALSE(reader.WaitFor(c.in + 1));
    EXPECT_FALSE(reader.WaitFor(size));
    EXPECT_EQ(reader.Wait(), expected);
  }
}

// A wait for bytes not yet read blocks until they are; bytes already in
// are confirmed while later reads are held up.
TEST(ChunkReaderTest, AWaitFollowsTheReadBehind) {
  const size_t size = 3 * kChunk;
  Fixture f(size);
  GatedFile gated(std::move(f.file));
  ChunkReader reader(gated, f.dest.data(), size);
  auto second = std::async(std::launch::async, [&] { return reader.WaitFor(kChunk + 1); });
  gated.Open(kChunk);
  EXPECT_TRUE(reader.WaitFor(kChunk));
  EXPECT_TRUE(f.Holds(kChunk));
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "confirmed a byte of a chunk not read yet";
  gated.Open(size);
  EXPECT_TRUE(second.get());
  EXPECT_EQ(reader.Wait(), 0);
  EXPECT_EQ(f.dest, f.content);
}

// The owner may go away while the read goes on: the reader stops after
// the chunk in hand and nothing touches the memory afterwards.
TEST(ChunkReaderTest, DestroyedWhileReadingStopsAfterItsChunk) {
  const size_t size = 8 * kChunk;
  Fixture f(size);
  GatedFile gated(std::move(f.file));
  auto dest = std::make_unique<Bytes>(size);
  {
    ChunkReader reader(gated, dest->data(), size);
    gated.Open(2 * kChunk);
    EXPECT_TRUE(reader.WaitFor(2 * kChunk));
    gated.Open(size);  // the read in hand may finish; the destructor stops the next one
  }
  dest.reset();  // the sanitizers report any write after this
}

}  // namespace
}  // namespace basvet
