#include "recover/changes.h"

#include <algorithm>
#include <string>

namespace basvet {

void Changes::Report(Problem kind, MsgPos n, int32_t number) {
  Event e;
  e.kind = kind;
  e.n = n;
  e.number = number;
  Add(e);
}

void Changes::Entry(MsgPos n, uint32_t jdx_offset, uint32_t hdr, uint32_t txt_first, uint32_t txt_last) {
  Event e;
  e.type = Event::Type::kEntry;
  e.n = n;
  e.entry[0] = jdx_offset;
  e.entry[1] = hdr;
  e.entry[2] = txt_first;
  e.entry[3] = txt_last;
  Add(e);
}

void Changes::Add(const Event& e) {
  if (!in_round_) {
    sink_.Emit(e);
    return;
  }
  held_.push_back(e);
  held_.back().io_pending = latch_.pending() != 0;
}

void Changes::BeginRound() { in_round_ = true; }

void Changes::EndRound() {
  in_round_ = false;
  Release();
}

void Changes::Forget(Problem kind, MsgPos n) {
  std::erase_if(held_, [&](const Event& e) { return e.type == Event::Type::kProblem && e.kind == kind && e.n == n; });
}

void Changes::ForgetEntries(MsgPos n) {
  std::erase_if(held_, [&](const Event& e) { return e.type == Event::Type::kEntry && e.n == n; });
}

// The held events go to the sink as they would have when made: the error
// pending now, if any, is set aside while the events made before it are
// emitted, and pending again from the first event made after it.
void Changes::Release() {
  const std::string where = latch_.where();
  const int code = latch_.Take();
  bool restored = code == 0;
  for (const Event& e : held_) {
    if (!restored && e.io_pending) {
      latch_.Fail(code, where);
      restored = true;
    }
    sink_.Emit(e);
  }
  held_.clear();
  if (!restored) latch_.Fail(code, where);
}

}  // namespace basvet
