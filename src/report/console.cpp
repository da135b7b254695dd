/*
 * Builds report lines piece by piece and passes them to the output stream in stages. Pieces gather
 * in line_ until a line end, which moves the line to held_ while lines are kept back, or else to
 * buffer_ and from there to the stream. A pending error is checked on the way into buffer_, not on
 * the way out.
 */
#include "report/console.h"

namespace basvet {

std::string HexStr(int n, uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(static_cast<size_t>(n), '0');
  // Fills from the right: 300 gives C (300 & 15 = 12), then 2, then 1, then zeros.
  for (int p = n - 1; p >= 0; --p) {
    s[static_cast<size_t>(p)] = kDigits[value & 15u];
    value >>= 4;
  }
  return s;
}

std::string FormatNum(int32_t value, int width) {
  // Widened so that the smallest 32-bit value negates without overflow.
  int64_t v = value;
  std::string digits;
  const bool negative = v < 0;
  if (negative) v = -v;
  // The body runs once even for 0, which would otherwise give no digit.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v != 0);
  if (negative) digits.insert(digits.begin(), '-');
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  return digits;
}

void Console::Text(std::string_view text) {
  if (latch_.pending() != 0) return;
  line_.append(text);
}

void Console::LineEnd() {
  if (latch_.pending() != 0) {
    // Drops the part gathered before the error, so it cannot run into a later line.
    line_.clear();
    return;
  }
  line_.append("\r\n");
  switch (state_) {
    case State::kHolding:
      held_.append(line_);
      if (held_.size() > hold_limit_) Release();
      break;
    case State::kReleaseOnNextLine:
      held_.append(line_);
      Release();
      break;
    case State::kStreaming: Write(line_); break;
  }
  line_.clear();
}

void Console::Write(const std::string& bytes) {
  if (failed_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= buffer_size_) Flush();
}

void Console::Flush() {
  if (failed_ || buffer_.empty()) return;
  const int rc = out_.Write(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size());
  // Cleared whatever the result, so the bytes of a failed write are not sent again.
  buffer_.clear();
  if (rc != 0) {
    failed_ = true;
    latch_.Fail(rc, "writing to standard output");
  }
}

void Console::Hold() {
  if (state_ == State::kStreaming) state_ = State::kHolding;
}

void Console::ReleaseOnNextLine() {
  if (state_ == State::kHolding) state_ = State::kReleaseOnNextLine;
}

void Console::Release() {
  state_ = State::kStreaming;
  std::string held;
  held.swap(held_);
  if (latch_.pending() == 0) Write(held);
}

void Console::Forget(size_t keep) {
  if (keep < held_.size()) held_.resize(keep);
  // Cancels a requested release, so the next line does not trigger it.
  if (state_ == State::kReleaseOnNextLine) state_ = State::kHolding;
}

void Console::WriteMsgLine(int32_t n, std::string_view text) {
  Text("Msg ");
  WriteNum(n, 0);
  Text(text);
  LineEnd();
}

}  // namespace basvet
