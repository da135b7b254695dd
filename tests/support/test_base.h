// A base loaded from bytes in memory, with everything a routine needs around
// it: the report captured in a string, the checks' context, the record of
// changes and the recovery state. Unit tests build one, call a single
// routine and look at the bytes and the lines afterwards.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/base.h"
#include "base/crc.h"
#include "check/header.h"
#include "mem_fs.h"
#include "recover/changes.h"
#include "recover/recovery.h"
#include "report/console.h"
#include "report/events.h"

namespace basvet::testing {

struct TestBase {
  TestBase(Bytes jhr, Bytes jdx, Bytes jdt, bool fix = false, bool undelete = false, bool debug = false)
      : rec(chk, log, undelete, debug) {
    fs.Put("t.jhr", std::move(jhr));
    fs.Put("t.jdx", std::move(jdx));
    fs.Put("t.jdt", std::move(jdt));
    std::string why;
    loaded = LoadBase(fs, latch, "t", fix, &base, &why);
  }

  // The report so far, with CR LF shown as "\n" for readable expectations.
  std::string Lines() const {
    std::string s;
    for (size_t i = 0; i < out.text.size(); ++i) {
      if (out.text[i] == '\r' && i + 1 < out.text.size() && out.text[i + 1] == '\n') continue;
      s += out.text[i];
    }
    return s;
  }

  MemFileSystem fs;
  MemStream out;
  IoLatch latch;
  Console console{out, latch, 0};  // unbuffered: `out` holds every finished line
  CrcTable crc = MakeCRCTable();
  Base base;
  bool loaded = false;
  Checker chk{base, crc};
  ReportPrinter printer{console};
  Changes log{latch, printer};
  Recovery rec;
};

// The .jhr of a loaded base as a load that is still reading it: the image
// holds other bytes past what the checks have asked for, and `In(end)`
// brings in the file's bytes up to `end` (false past the file), as a
// check made while the file loads asks for them.
class JhrComingIn {
 public:
  explicit JhrComingIn(Base& base) : base_(base), file_(base.jhr) {
    std::fill(base_.jhr.begin(), base_.jhr.end(), uint8_t{0xA5});
  }
  bool In(uint64_t end) {
    if (end > file_.size()) return false;
    for (; in_ < end; ++in_) base_.jhr[in_] = file_[in_];
    return true;
  }

 private:
  Base& base_;
  const Image file_;
  uint64_t in_ = 0;
};

}  // namespace basvet::testing
