// Whole transfers over the platform's positioned reads and writes, which
// may move fewer bytes than asked: these loop until every byte has moved,
// and turn a transfer that stops early into the tool's own codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/io_latch.h"

namespace basvet {

// Reads `count` bytes from `pos` on. A read that ends early (end of file)
// is a short read.
inline int ReadFully(File& file, uint64_t pos, uint8_t* buf, size_t count) {
  while (count > 0) {
    size_t done = 0;
    if (const int rc = file.ReadAt(pos, buf, count, &done); rc != 0) return rc;
    if (done == 0) return kShortRead;
    pos += done;
    buf += done;
    count -= done;
  }
  return 0;
}

// Writes `count` bytes at `pos`. A write that puts nothing is a short write.
inline int WriteFully(File& file, uint64_t pos, const uint8_t* buf, size_t count) {
  while (count > 0) {
    size_t done = 0;
    if (const int rc = file.WriteAt(pos, buf, count, &done); rc != 0) return rc;
    if (done == 0) return kShortWrite;
    pos += done;
    buf += done;
    count -= done;
  }
  return 0;
}

// Records `rc` and where it happened in the latch and ends the run there.
inline void FailAndEnd(IoLatch& latch, int rc, std::string where) {
  latch.Fail(rc, std::move(where));
  latch.Check();
}

}  // namespace basvet
