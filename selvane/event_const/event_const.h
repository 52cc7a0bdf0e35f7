#pragma once
// The alarm-code names carried in the embedded event_const.py, loaded once at
// start-up into a table from alarm name to its 16-digit code.
#include <istream>
#include <map>
#include <string>

#include "toolbelt/errors/errors.h"

namespace selvane::event_const {

using AlarmTable = std::map<std::string, std::string>;

// The table filled by Init.
extern AlarmTable EventConst;

// Turns the file's assignment lines into "name: value" lines (comment lines
// and lines without "=" are passed over; reading stops at a line over 64 KiB)
// and parses them as a YAML mapping from text to text.
toolbelt::Error ParseAlarmList(std::istream& in, AlarmTable& out);

// Start-up step: loads event_const.py from the unpacked folder "py". A file
// that cannot be opened is a fatal line (exit 1); one that does not parse is a
// panic line (exit 2).
void Init();

}  // namespace selvane::event_const
