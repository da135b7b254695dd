// Every line the tool prints, and the two number formats it prints with.
//
// All report lines go to standard output and end with CR LF, written byte
// for byte. Finished lines wait in a buffer (of kBufferSize bytes in a run),
// which goes to the stream when it fills, at every CheckIo (where the run
// may end, so the report is complete up to the last finished line when a
// run ends early), and before anything goes to standard error; a badly
// damaged base thus costs a few writes instead of one per line. While an
// I/O error is pending, every console write does nothing at all; a write
// that fails becomes the pending error. Checks and passes print through
// this module only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/io_latch.h"

namespace basvet {

// The upper-case hexadecimal digits of the low 4 * n bits of value, most
// significant first, exactly n characters (n >= 1).
std::string HexStr(int n, uint32_t value);

// value in decimal, "-" in front when negative, padded with blanks in front
// to `width` characters; a longer number is written whole.
std::string FormatNum(int32_t value, int width);

class Console {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;
  // `buffer_size` 0 hands every line to the stream at its line end.
  Console(OutputStream& out, IoLatch& latch, size_t buffer_size = kBufferSize)
      : out_(out), latch_(latch), buffer_size_(buffer_size) {}

  void Text(std::string_view text);
  void LineEnd();
  void Line(std::string_view text) {
    Text(text);
    LineEnd();
  }
  void WriteNum(int32_t value, int width) { Text(FormatNum(value, width)); }
  // A problem line: "Msg " n text, e.g. "Msg 12: invalid index".
  void WriteMsgLine(int32_t n, std::string_view text);
  // Writes the buffered lines, then ends the run when an I/O error is
  // pending (a failed write of those lines included).
  void CheckIo() {
    Flush();
    latch_.Check();
  }
  // Writes the buffered lines now. They were finished before any error
  // became pending, so they go out even while one is; only a stream that
  // failed already takes nothing more.
  void Flush();

  IoLatch& latch() const { return latch_; }

  // Holding lines back (--quiet): while holding, a finished line is kept
  // in a small buffer instead of written. Only the few lines that open a
  // base's report are ever kept; everything after them streams.
  void Hold();
  // The next finished line writes the kept lines first, then itself, and
  // from then on lines stream again.
  void ReleaseOnNextLine();
  // Writes the kept lines now; lines stream from then on.
  void Release();
  // Lines keep being kept back until this many bytes are kept; then they
  // are released. --preen --quiet holds a whole base's report until it
  // knows whether the base needs a look, and this bounds what that costs.
  void LimitHold(size_t bytes) { hold_limit_ = bytes; }
  // Whether lines are still kept back (nothing has been released).
  bool holding() const { return state_ != State::kStreaming; }
  // The bytes kept back so far, and forgetting those after the first
  // `keep`: a base that needs nothing leaves no trace, the banner stays
  // kept for the next base. Holding goes on.
  size_t kept() const { return held_.size(); }
  void Forget(size_t keep);
  // Drops a line begun but not finished (the run of a base ended inside it).
  void DropPartialLine() { line_.clear(); }

  // --verbose: the lines that the default report leaves out are printed.
  bool verbose() const { return verbose_; }
  void set_verbose(bool v) { verbose_ = v; }
  // Whether a write to the stream has failed: nothing more can be said.
  bool failed() const { return failed_; }

 private:
  enum class State { kStreaming, kHolding, kReleaseOnNextLine };
  void Write(const std::string& bytes);

  OutputStream& out_;
  IoLatch& latch_;
  size_t buffer_size_;
  std::string line_;
  std::string held_;
  std::string buffer_;  // finished lines not yet handed to the stream
  State state_ = State::kStreaming;
  size_t hold_limit_ = SIZE_MAX;
  bool verbose_ = false;
  bool failed_ = false;
};

}  // namespace basvet
