/*
 * Ends the run by throwing the pending code with its place.
 */
#include "platform/io_latch.h"

namespace basvet {

void IoLatch::Check() const {
  if (code_ != 0) throw RunEnd{code_, where_};
}

}  // namespace basvet
