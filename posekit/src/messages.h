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

// Lines on standard output during inverse kinematics.
#define POSEKIT_OUT_J1 "get j1 is not ok\n"
#define POSEKIT_OUT_J2 "get j2 is not ok\n"
#define POSEKIT_OUT_J3 "get j3 is not ok\n"
#define POSEKIT_OUT_J4 "get j4 is not ok\n"
#define POSEKIT_OUT_J5 "get j5 is not ok\n"
#define POSEKIT_OUT_J6 "get j6 is not ok\n"
#define POSEKIT_OUT_J5_SINGULAR "j5 singularity\n"
#define POSEKIT_OUT_J5_SINGULAR_VALUES "j5 singularity: %f,valve=%f\n"
#define POSEKIT_OUT_J3_VALUES "J3 sinj3s, cosj3t: %f,%f\n"
#define POSEKIT_OUT_J4_VALUES "J4 sinj234 , cosj234: %f,%f\n"
#define POSEKIT_OUT_NO_SOLUTION "无合适逆解\n"
#define POSEKIT_OUT_SOLUTION_ROW "numbur %d solution: %f, %f, %f, %f, %f, %f \n"
