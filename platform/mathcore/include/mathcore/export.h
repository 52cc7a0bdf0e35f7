#pragma once

// Symbols of libmathcore are hidden unless marked with MATHCORE_API.
#if defined(__GNUC__)
#define MATHCORE_API __attribute__((visibility("default")))
#else
#define MATHCORE_API
#endif
