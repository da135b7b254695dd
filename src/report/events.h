// What the recovery tells the report: one event per problem line or /D
// entry line, in the order the recovery decides them, and the printer that
// turns them into console lines.
#pragma once

#include <cstdint>

#include "base/base.h"
#include "report/console.h"
#include "report/problems.h"

namespace basvet {

struct Event {
  enum class Type : uint8_t {
    kProblem,  // a line of the problem table
    kEntry,    // a /D entry line
  };
  Type type = Type::kProblem;
  Problem kind = Problem::kRevision;
  bool io_pending = false;  // an I/O error was pending when it was made
  MsgPos n = 0;             // the message's position (0: a line about the whole base)
  int32_t number = 0;       // the message number the line shows
  // kEntry: the byte offset of record n in the .jdx, its HdrOffset, and the
  // first and last byte of the text (32-bit values, shown as 32 bits).
  uint32_t entry[4] = {};
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Emit(const Event& e) = 0;
};

// Prints each event as it comes and counts the problems by kind.
class ReportPrinter : public EventSink {
 public:
  explicit ReportPrinter(Console& out) : out_(out) {}

  void Emit(const Event& e) override;
  const ProblemCounts& counts() const { return counts_; }
  // Index records reported wrong: a receiver CRC that did not match, or a
  // record that led nowhere useful.
  int32_t InvalidIndices() const { return counts_[Problem::kIndexCrc] + counts_[Problem::kInvalidIndex]; }

 private:
  Console& out_;
  ProblemCounts counts_;
};

}  // namespace basvet
