// The one record of what the recovery finds and changes, in the order it
// decides it.
//
// Every problem the recovery reports, with or without a change to the base,
// becomes an Event with its kind from the problem table, at the moment the
// change is decided; so does every /D entry line. The events go to a sink
// (the report's printer, which prints them and counts them by kind), so no
// pass prints.
//
// A round of the chain repair may take a step back: when it gives up on a
// message whose index record was wiped before the round, the record goes
// back to the wiped form (the message's record would be wiped again at the
// end anyway), and the reset of that record must leave no line. So the
// events of a round are held until the round ends and only then go to the
// sink; everything else goes at once, which keeps the memory of a run small
// however many lines it prints.
//
// An I/O error that becomes pending during a round (a failed read of the
// .jdt) hides the lines made after it, as it hides every console line
// printed while it is pending, and those made before it show: the held
// events carry whether an error was pending when they were made.
#pragma once

#include <cstdint>
#include <vector>

#include "base/base.h"
#include "platform/io_latch.h"
#include "report/events.h"

namespace basvet {

class Changes {
 public:
  Changes(IoLatch& latch, EventSink& sink) : latch_(latch), sink_(sink) {}

  // Problem `kind` of the message at position n, which carries `number`
  // (see ProblemInfo for whether the line shows it).
  void Report(Problem kind, MsgPos n, int32_t number);
  // A problem of the base as a whole.
  void ReportBase(Problem kind) { Report(kind, 0, 0); }
  void Entry(MsgPos n, uint32_t jdx_offset, uint32_t hdr, uint32_t txt_first, uint32_t txt_last);

  // A round holds its events until it ends.
  void BeginRound();
  void EndRound();
  // In a round: forgets the round's events of `kind` for position n (their
  // change was taken back).
  void Forget(Problem kind, MsgPos n);
  // In a round: forgets the round's /D entry lines of position n.
  void ForgetEntries(MsgPos n);

 private:
  void Add(const Event& e);
  void Release();

  IoLatch& latch_;
  EventSink& sink_;
  bool in_round_ = false;
  std::vector<Event> held_;
};

}  // namespace basvet
