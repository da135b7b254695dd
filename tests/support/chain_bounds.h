// The bounds of a chain as a plain value, for tests that compare or set a
// whole chain list at once.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "recover/chains.h"

namespace basvet::testing {

struct Bounds {
  MsgPos msg_from, msg_to;
  uint32_t jhr_from, jhr_to, jdt_from, jdt_to;
  bool operator==(const Bounds&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Bounds& b) {
  return os << b.msg_from << ".." << b.msg_to << " jhr " << b.jhr_from << ".." << b.jhr_to << " jdt " << b.jdt_from
            << ".." << b.jdt_to;
}

inline Chain ToChain(const Bounds& b) {
  Chain c;
  c.msg_from = b.msg_from;
  c.msg_to = b.msg_to;
  c.jhr_from = b.jhr_from;
  c.jhr_to = b.jhr_to;
  c.jdt_from = b.jdt_from;
  c.jdt_to = b.jdt_to;
  return c;
}

// The chains of the list, in list order.
inline std::vector<Bounds> Walk(const ChainList& list) {
  std::vector<Bounds> out;
  for (ChainId c = list.First(); c != kNil; c = list.Next(c)) {
    const Chain& ch = list[c];
    out.push_back({ch.msg_from, ch.msg_to, ch.jhr_from, ch.jhr_to, ch.jdt_from, ch.jdt_to});
  }
  return out;
}

// Replaces the whole list with `chains`.
inline void SetChains(ChainList& list, const std::vector<Bounds>& chains) {
  list.Clear();
  ChainId prev = kHead;
  for (const Bounds& b : chains) prev = list.InsertAfter(prev, ToChain(b));
}

}  // namespace basvet::testing
