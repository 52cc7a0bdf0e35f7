#pragma once
// The common constant tables; see selvane/common/common.h.
#include "selvane/common/common.h"

namespace selvane::global_values {
using selvane::common::CommonConst;
using selvane::common::ConstTable;
using selvane::common::ConstValue;
using selvane::common::MustBool;
using selvane::common::MustInt;
using selvane::common::MustText;
using selvane::common::NetConfig;
}  // namespace selvane::global_values
