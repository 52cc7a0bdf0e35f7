// The alarm-code list: the embedded file's assignment lines turned into a
// YAML mapping. Fails by value only, never by a crash, a hang or an escape.
#include <cstdint>
#include <sstream>
#include <string>

#include "selvane/event_const/event_const.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  selvane::event_const::AlarmTable table;
  (void)selvane::event_const::ParseAlarmList(in, table);
  return 0;
}
