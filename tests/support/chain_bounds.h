// The bounds of a chain as a plain value, for tests that compare or set a
// whole chain list at once.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "recover/chains.h"

namespace basvet::testing {

struct Bounds {
  MsgPos MsgFrom, MsgTo;
  uint32_t JhrFrom, JhrTo, JdtFrom, JdtTo;
  bool operator==(const Bounds&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Bounds& b) {
  return os << b.MsgFrom << ".." << b.MsgTo << " jhr " << b.JhrFrom << ".." << b.JhrTo << " jdt " << b.JdtFrom
            << ".." << b.JdtTo;
}

inline Chain ToChain(const Bounds& b) {
  Chain c;
  c.MsgFrom = b.MsgFrom;
  c.MsgTo = b.MsgTo;
  c.JhrFrom = b.JhrFrom;
  c.JhrTo = b.JhrTo;
  c.JdtFrom = b.JdtFrom;
  c.JdtTo = b.JdtTo;
  return c;
}

// The chains of the list, in list order.
inline std::vector<Bounds> Walk(const ChainList& list) {
  std::vector<Bounds> out;
  for (ChainId c = list.First(); c != kNil; c = list[c].Next) {
    const Chain& ch = list[c];
    out.push_back({ch.MsgFrom, ch.MsgTo, ch.JhrFrom, ch.JhrTo, ch.JdtFrom, ch.JdtTo});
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
