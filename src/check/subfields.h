// The subfield area of the current header: the SubfieldLen bytes after its
// 76-byte fixed part, a sequence of subfields (LoID, HiID, DatLen, data).
//
// CheckJHRSubFields walks the subfields from the start of the area and
// decides whether SubfieldLen agrees with what is stored, using only the
// bytes before `limit`. The walk stops at a signature (the next header), when
// the declared length is used up, at a negative DatLen, or at a subfield
// that does not fit the bytes left. In fix mode it sets SubfieldLen to the
// bytes walked. GetSubField returns the data of the first subfield of a kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "check/header.h"

namespace basvet {

// limit: the first byte the walk may not use (signed 32-bit). Check mode
// (fix false) changes nothing.
bool CheckJHRSubFields(Checker& chk, int32_t limit, bool fix);

// The data (1 to 255 bytes) of the first subfield of `kind` in the current
// header's declared area; empty when there is none or its length is outside
// 1..255. The result points into the header image.
std::string_view FindSubField(Checker& chk, uint16_t kind);

inline std::string GetSubField(Checker& chk, uint16_t kind) { return std::string(FindSubField(chk, kind)); }

// Whether whole subfields tile the header-image bytes from `from` up to `to`
// exactly (to <= the image size).
bool SubfieldsTile(const Base& base, uint64_t from, uint64_t to);

}  // namespace basvet
