#include "mathcore/kinematics.h"

namespace mathcore {

// Defined here so the interface's vtable and type information live in the
// library once.
Kinematics::~Kinematics() = default;

}  // namespace mathcore
