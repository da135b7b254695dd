// Reads a file into memory on a thread of its own, one chunk after another,
// while the caller goes on: the caller may use the bytes that are in and
// wait for the rest.
//
// What the read delivers never depends on the timing: the bytes are the
// file's, read in order from its first byte, and a read that fails or comes
// back short ends with the code a single whole read would give
// (ReadFully's: the system's error number, or kShortRead). Only when the
// caller learns it may differ.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/file.h"

namespace basvet {

class ChunkReader {
 public:
  // One read call moves at most this much. A consumer waiting for the next
  // bytes learns of them a chunk at a time.
  static constexpr size_t kChunk = size_t{1} << 20;

  // Starts reading the first `size` bytes of `file` into `dest`. Both must
  // stay as they are until the reader is destroyed, and no one else may
  // touch the bytes of `dest` that WaitFor has not confirmed. Where no
  // thread can be started, the whole read is done here and now.
  ChunkReader(File& file, uint8_t* dest, uint64_t size);
  // Stops the read after the chunk in hand and waits for the thread.
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Waits until the first `end` bytes are in (true), or the read ended
  // short of them (false). `end` beyond the size asked for is never in.
  bool WaitFor(uint64_t end);
  // Waits for the end of the read: 0 when every byte is in, else the code
  // that ended it.
  int Wait();

 private:
  void Run();

  File& file_;
  uint8_t* const dest_;
  const uint64_t size_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The bytes in so far. Written by the reading thread only; the release
  // store after each chunk publishes that chunk's bytes to whoever loads
  // it with acquire.
  std::atomic<uint64_t> in_{0};
  bool ended_ = false;  // guarded by mutex_: the read is done or failed
  int code_ = 0;        // guarded by mutex_: what ended it
  bool stop_ = false;   // guarded by mutex_: the owner is going away
  std::thread thread_;  // last: started once everything above is set
};

}  // namespace basvet
