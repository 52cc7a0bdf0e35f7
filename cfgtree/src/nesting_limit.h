#pragma once
// Nested values are read by recursion, so outside text may nest them only
// this deep; real files nest a few levels, and deeper input would exhaust
// the stack.
namespace kro_parameter {

constexpr int kMaxNesting = 128;

}  // namespace kro_parameter
