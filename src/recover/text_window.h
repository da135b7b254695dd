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

#include "check/header.h"

namespace basvet {

inline constexpr std::string_view kOriginMark = "\r * Origin: ";
inline constexpr std::string_view kLineEnd = "\r";

// The position of the first occurrence of `pattern` (1 to 255 bytes) that
// starts at or after `from` and lies wholly inside the text file; `from`
// itself when there is none. Reads the file in chunks of at most 255 bytes
// that overlap by the pattern's length minus one.
uint32_t SearchJDT(Base& base, uint32_t from, std::string_view pattern);

// Rebuilds TxtOffset and TxtLen of the current header (message n's) from
// the window jdtFrom..jdtTo (signed: a bound of 0xFFFFFFFF counts as -1) and
// reports the rebuilt text offset; returns false, changing and printing
// nothing, when the text already starts at the window's first byte and is
// not longer than the window.
bool FixTxtOfs(Checker& chk, MsgPos n, int32_t jdt_from, int32_t jdt_to);

}  // namespace basvet
