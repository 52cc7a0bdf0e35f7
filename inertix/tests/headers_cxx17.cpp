// Compiled on its own as C++17 by the build's header check.
#include <inertix/inertix_kvz.h>
#include <inertix/inertix_kvz_param.h>
#include <inertix/inertix_payload.h>

static_assert(__cplusplus == 201703L, "this check runs as C++17");
