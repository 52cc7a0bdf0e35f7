#pragma once

// Symbols of libposekit are hidden unless marked with POSEKIT_API.
#if defined(__GNUC__)
#define POSEKIT_API __attribute__((visibility("default")))
#else
#define POSEKIT_API
#endif
