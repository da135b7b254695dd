// Every line the tool prints, and the two number formats it prints with.
//
// All report lines go to standard output and end with CR LF, written byte
// for byte. A line is handed to the stream when its line end is written, so
// the report can be followed while a run goes on and is complete up to the
// last finished line when a run ends early. While an I/O error is pending,
// every console write does nothing at all; a write that fails becomes the
// pending error. Checks and passes print through this module only.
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
  Console(OutputStream& out, IoLatch& latch) : out_(out), latch_(latch) {}

  void Text(std::string_view text);
  void LineEnd();
  void Line(std::string_view text) {
    Text(text);
    LineEnd();
  }
  void WriteNum(int32_t value, int width) { Text(FormatNum(value, width)); }
  // A problem line: "Msg " n text, e.g. "Msg 12: invalid index".
  void WriteMsgLine(int32_t n, std::string_view text);
  // Ends the run when an I/O error is pending.
  void CheckIo() const { latch_.Check(); }

  IoLatch& latch() const { return latch_; }

 private:
  OutputStream& out_;
  IoLatch& latch_;
  std::string line_;
};

}  // namespace basvet
