#pragma once
// For the tests of spsock only: the libnng side of a socket, to read its
// settings back, and the error value made of a libnng result code.
#include <nng/nng.h>

#include "selvane/spsock/spsock.h"

namespace spsock {

toolbelt::Error NngError(int rv);

namespace testing {

struct Access {
  static nng_socket Raw(const Socket& s) { return nng_socket{s.id_}; }
};

inline nng_socket Raw(const Socket& s) { return Access::Raw(s); }

}  // namespace testing
}  // namespace spsock
