#pragma once
// What the tests of the built program over raw sockets share: the raw client
// with its /ping on a new connection, and whether this build runs under
// AddressSanitizer (whose memory figures need an allowance of their own).
#include "selvane/web_service/tests/raw_client.h"

#if defined(__SANITIZE_ADDRESS__)
#define ARMGATE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARMGATE_TEST_ASAN 1
#endif
#endif

namespace controller_e2e {

using peer::Ping;

}  // namespace controller_e2e
