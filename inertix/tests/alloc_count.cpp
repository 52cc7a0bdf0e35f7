/*
 * Replaces the global operator new with one that counts its calls before taking memory from
 * malloc, so a test can compare two readings.
 */
#include "alloc_count.h"

#include <cstdlib>
#include <new>

namespace {
long g_allocations = 0;
}

void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace inertix_test {

long allocationCount() { return g_allocations; }

}  // namespace inertix_test
