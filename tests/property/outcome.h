// What a repair did to each message of a base whose truth is known.
//
// Every message of the truth is compared with the undamaged sound base:
//   intact  its record leads to its own header; its UserCRC is as before or
//           the right one; its fixed part and subfields are byte for byte
//           as before save the field mends (Revision set to 1; bit 31 of
//           Attribute cleared with /U; MsgNum renumbered in place, only in
//           a base whose number the header-info block cannot hold, and
//           then every renumbered message carries n + B' - 1 for one B');
//           its text bytes are as before. A deleted message whose record
//           the re-deletion wipes (without /U) is intact; so is one whose
//           writer wiped its record, while that record stays wiped (with
//           /U it may lead to its own header again) and its header is as
//           built, save the field mends.
//   lost    its record is gone or wiped, or leads to no usable header.
//   harmed  anything else: its own header changed beyond the mends, or its
//           record re-pointed to another place.
// Apart from that, every index record after the run that leads to a usable
// header is checked for bytes of other messages: a text range that
// overlaps another message's text (as built, or what an edit left behind
// of it) or a header range that overlaps another message's header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "damage.h"
#include "invariants.h"

namespace basvet::testing {

enum class Fate { kIntact, kLost, kHarmed };
const char* FateName(Fate f);

struct MessageOutcome {
  int position = 0;
  bool touched = false;
  Fate fate = Fate::kIntact;
  std::string why;  // for a message not intact
};

struct Outcome {
  std::vector<MessageOutcome> messages;
  std::vector<std::string> others_text;    // one line per record that reads another message's text
  std::vector<std::string> others_header;  // one per record that leads into another message's header
  bool second_run_wrote = false;
  // It printed more than the banner, notes of texts without their final
  // line end, and a summary of no corrupted headers.
  bool second_run_unclean = false;
  std::string second_run_report;
};

// The runs: the first /F on the (damaged) base, then a second /F, with
// --status, on what the first left.
Outcome Evaluate(const SoundBase& base, const Damage* damage, const InMemoryRun& first, const InMemoryRun& second,
                 const Switches& sw);

}  // namespace basvet::testing
