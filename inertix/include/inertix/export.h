#pragma once

// Symbols of libinertix are hidden unless marked with INERTIX_API.
#if defined(__GNUC__)
#define INERTIX_API __attribute__((visibility("default")))
#else
#define INERTIX_API
#endif
