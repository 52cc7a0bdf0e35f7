#pragma once

// Counts the allocations of the test program (operator new is replaced in
// alloc_count.cpp), so a computing call can be checked to allocate nothing.

namespace inertix_test {

long allocationCount();

}  // namespace inertix_test
