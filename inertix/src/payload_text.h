#pragma once
// Comment text of a payload record: a fixed field of 256 bytes.
#include <string>

#include "inertix/inertix_payload.h"

namespace mathcore {

// Stores text in info.comment, cut to at most 255 bytes at a UTF-8
// character boundary, always zero-terminated.
void setComment(PayloadInfo& info, const std::string& text);

// The comment of a record that came from outside: read up to its first zero
// or the end of the field, whichever comes first.
std::string commentOf(const PayloadInfo& info);

}  // namespace mathcore
