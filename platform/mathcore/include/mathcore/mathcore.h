#pragma once

// Everything of libmathcore.
#include "mathcore/joint.h"
#include "mathcore/kinematics.h"
#include "mathcore/pose.h"
#include "mathcore/transform.h"
