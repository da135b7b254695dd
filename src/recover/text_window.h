// Rebuilding a message's text reference from its chain's text window.
//
// Texts lie in message order, so the first message of a chain is taken to
// start at the window's first byte. Its end is found in the text file: the
// text runs through its origin line (the line after a carriage return that
// begins " * Origin: ") and ends with the carriage return that closes it,
// never beyond the window's last byte.
#pragma once

#include <cstdint>
#include <string_view>

#include "recover/recovery.h"

namespace basvet {

inline constexpr std::string_view kOriginMark = "\r * Origin: ";
inline constexpr std::string_view kLineEnd = "\r";

// The position of the first occurrence of `pattern` (1 to 255 bytes) that
// starts at or after `from` and lies wholly inside the text file; `from`
// itself when there is none. Searches the .jdt cache's 64 KiB blocks in
// place, one after another, and tests an occurrence that straddles two
// where it starts. The last answer for each pattern is kept in the
// recovery's memos, so a later search that the answer covers reads nothing.
uint32_t SearchJDT(Recovery& rec, uint32_t from, std::string_view pattern);

// Whether the bytes right before `pos` of the .jdt close an origin line
// (a carriage return, " * Origin: ", the rest of the line, and its last
// byte ')') that no line end follows, as a text that lacks its final line
// end ends: where that text may end and the next begin. Lines longer than kLongestOriginLine are no
// origin line.
inline constexpr uint64_t kLongestOriginLine = 160;
bool EndsOriginLine(Base& base, uint64_t pos);

// Where a text may begin: at the file's start, after a line end, or after
// the close of an origin line (the text before lacks its final line end).
bool TextMayBeginAt(Base& base, uint64_t t);
// Where a text a byte or more long, inside the .jdt, may end: at the file's
// end, with a line end as its last byte, or with its origin line.
bool TextMayEndAt(Base& base, uint64_t e);

// The window a text reference is rebuilt in: its first and last byte
// (signed: a bound of 0xFFFFFFFF counts as -1), and where the next
// message's text begins when that is known (-1 when not).
struct TextBounds {
  int32_t from = 0;
  int32_t to = -1;
  int64_t next = -1;
  // No later message's text can lie in the window (the chain's messages
  // after this one are resolved elsewhere): what follows the text there is
  // its own or nobody's.
  bool alone = false;
  // How many later messages' texts may lie in the window: with some, a
  // text whose next one's start is not known is rebuilt only when the
  // window holds an origin line for each.
  uint32_t later = 0;
};

// Rebuilds TxtOffset and TxtLen of the header record n leads to in the
// window and reports it; returns false, changing and printing nothing, when
// the text already starts at the window's first byte, fits the window and
// ends where the next text begins (or nothing tells where that is). The
// rebuilt text starts at the window's first byte and ends where the next
// text begins (an origin line its body quotes does not cut it short); when
// that is not known, it runs through the first origin line, but only when
// the window holds one origin line for each text that may lie in it: with
// more (a body that quotes one) or fewer, the bytes do not say where this
// text ends, and nothing is rebuilt (a text that took the next one's start
// would give that one this one's bytes).
// A text that starts at the window and stops short of the next text without
// its final line end, while the bytes up to that text end with one, is
// extended to it instead, and reported as a wrong length.
bool FixTxtOfs(Recovery& rec, MsgPos n, const TextBounds& w);
// The same with nothing known beyond the window: the first origin line.
bool FixTxtOfs(Recovery& rec, MsgPos n, int32_t jdt_from, int32_t jdt_to);

// A text of message n (by its record) that lacks its final line end
// is extended through the closing carriage return of its own origin line
// (the first one from its start on), when that lies beyond its end and not
// after byte `last`; reports the new length. False when nothing changed.
bool ExtendThroughOrigin(Recovery& rec, MsgPos n, int64_t last);

// A text that the end of the .jdt cuts off: record n leads to a header that
// is whole but for its text reference and carries n's number, and its text
// begins inside the file, where a text may (after a line end), but runs past
// its end. The file lost its tail: the text keeps every byte that survives
// and ends with the file, and the change is reported. False, changing
// nothing, when that is not so or the bytes are a sound message's.
bool MendTextCutByEnd(Recovery& rec, MsgPos n);

// A message whose text began beyond the end of the .jdt (a file cut short
// before it): record n leads to a header as above whose text lies wholly
// past the end. The header keeps its every other byte and gets an empty
// text at the end of the file, and the loss is reported. False, changing
// nothing, when that is not so.
bool KeepWithoutText(Recovery& rec, MsgPos n);

// The last resort for a whole header of n's own (CheckHeader finds nothing
// wrong but perhaps the line ends around its text, and it carries n's
// number) whose text cannot be n's: it takes bytes of a sound message's
// text, or the repair found no text for it. Wiping its record would lose
// the message, and the bytes do not say which message owns the text. It
// keeps its record with an empty text at the end of the .jdt, and the loss
// is reported. False, changing nothing, for any other header, for a
// deleted one without /U, for one whose header takes bytes of a sound
// header, and for one whose signature the repair restored.
bool KeepHeaderWithoutText(Recovery& rec, MsgPos n);

// Whether the .jdt lost its tail: the texts of two whole headers or more
// (own number, whole subfields) that records lead to reach past its end,
// apart from each other and from every other text that does. One such text
// alone, or texts that overlap, are more likely damaged references.
// Decided at the first call, on the headers as they are then.
bool JdtLostItsTail(Recovery& rec);

// The same for an empty text past the end of the .jdt: it has nothing a
// window could give back, so the first pass mends it at once. False,
// changing nothing, for a text that is not empty.
bool KeepEmptyTextPastEnd(Recovery& rec, MsgPos n);

}  // namespace basvet
