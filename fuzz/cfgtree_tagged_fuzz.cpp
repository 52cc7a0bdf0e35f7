// Tagged text form: reading never crashes, fails without moving the offset,
// and what was read is written and read back to the same text (after one
// pass, which settles the 16-digit reals).
#include <cstdint>
#include <sstream>
#include <string>

#include "cfgtree/cfgtree_param_value.h"
#include "fuzz/fuzz_check.h"

using kro_parameter::ParamValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParamValue v(1);
  int offset = 0;
  if (!v.fromXml(text, offset)) {
    FUZZ_CHECK(offset == 0 && !v.isValid(), text);
    return 0;
  }
  FUZZ_CHECK(offset > 0 && offset <= static_cast<int>(text.size()), text);
  std::ostringstream print;
  v.write(print);

  const std::string first = v.toXml();
  ParamValue w;
  int o1 = 0;
  FUZZ_CHECK(w.fromXml(first, o1) && o1 == static_cast<int>(first.size()), first);
  FUZZ_CHECK(w.getType() == v.getType(), first);
  const std::string second = w.toXml();
  ParamValue u;
  int o2 = 0;
  FUZZ_CHECK(u.fromXml(second, o2) && o2 == static_cast<int>(second.size()), second);
  FUZZ_CHECK(u.toXml() == second, second);
  return 0;
}
