#include "base/chunk_reader.h"

#include <algorithm>
#include <system_error>

#include "base/file_io.h"

namespace basvet {

ChunkReader::ChunkReader(File& file, uint8_t* dest, uint64_t size) : file_(file), dest_(dest), size_(size) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    Run();  // no thread to be had (a limit on processes): the caller waits for the whole read here
  }
}

ChunkReader::~ChunkReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

// Invariant: the first `pos` bytes of dest_ hold the file's bytes, and
// every byte before in_ was in before in_ said so.
void ChunkReader::Run() {
  uint64_t pos = 0;
  int code = 0;
  for (;;) {
    bool end = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      in_.store(pos, std::memory_order_release);
      if (pos == size_ || code != 0 || stop_) {
        ended_ = true;
        code_ = code;
        end = true;
      }
    }
    changed_.notify_all();
    if (end) return;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size_ - pos));
    code = ReadFully(file_, pos, dest_ + pos, n);
    if (code == 0) pos += n;
  }
}

bool ChunkReader::WaitFor(uint64_t end) {
  if (end > size_) return false;
  if (in_.load(std::memory_order_acquire) >= end) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return ended_ || in_.load(std::memory_order_acquire) >= end; });
  return in_.load(std::memory_order_acquire) >= end;
}

int ChunkReader::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return ended_; });
  return code_;
}

}  // namespace basvet
