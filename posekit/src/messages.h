#pragma once

// Lines of the kinematics library, kept together so they can be compared
// with the ones the controller line expects at a glance. Literals, so the
// compiler checks each format against its arguments.

// Logger of the model and the lines of init.
#define POSEKIT_LOGGER_NAME "kinematics_kvz"
#define POSEKIT_MSG_SINGULARITY_FILE "Failed to load Kinematic_kvz singularity file"
#define POSEKIT_MSG_SINGULARITY_PARAMS "Failed to load Kinematic_kvz singularity parameters"
#define POSEKIT_MSG_SINGULARITY_VALUE "singular1=%lf"
#define POSEKIT_MSG_RATIO_FILE "Failed to load Kinematic_kvz ikSolutionRatio file"
#define POSEKIT_MSG_RATIO_PARAMS "Failed to load Kinematic_kvz ikSolutionRatio parameters"
#define POSEKIT_MSG_RATIO_SIZE "Kinematic_kvz ikSolutionRatio size is not correct"
#define POSEKIT_MSG_SOFT_LOAD "Kinematic_kvz Fail loading soft constraint from config file"
#define POSEKIT_MSG_SOFT_SIZE "Kinematic_kvz Invalid array size of soft constraint."
