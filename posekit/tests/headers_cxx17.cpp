// Compiled on its own as C++17 by the build's header check.
#include <posekit/joint_constraint.h>
#include <posekit/kinematics_kvz.h>

static_assert(__cplusplus == 201703L, "this check runs as C++17");
