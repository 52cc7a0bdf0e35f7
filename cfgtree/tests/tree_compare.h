#pragma once
// Test helpers: a strict tree comparison (types, tags, member names and
// bit-exact reals, which ParamValue equality does not look at) and a check
// for thrown ParamException.
#include <string>

#include "cfgtree/cfgtree_param_value.h"

namespace cfgtest {

// Empty when equal; otherwise where and how the trees differ.
std::string strictDiff(const kro_parameter::ParamValue& a, const kro_parameter::ParamValue& b);

// A one-line description of a tree, with types and tags, for messages.
std::string describe(const kro_parameter::ParamValue& v);

}  // namespace cfgtest

#define EXPECT_PARAM_THROW(stmt, message, code)                                     \
  do {                                                                              \
    bool thrown_ = false;                                                           \
    try {                                                                           \
      stmt;                                                                         \
    } catch (const kro_parameter::ParamException& e_) {                             \
      thrown_ = true;                                                               \
      EXPECT_EQ(e_.getMessage(), std::string(message));                             \
      EXPECT_EQ(e_.getCode(), static_cast<unsigned long long>(code));               \
    }                                                                               \
    EXPECT_TRUE(thrown_) << "expected ParamException: " << (message);               \
  } while (0)
