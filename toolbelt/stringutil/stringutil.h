#pragma once
#include <string>
#include <string_view>

namespace toolbelt::stringutil {

// snake_case to CamelCase, byte by byte: "tp" -> "Tp", "foo_bar" -> "FooBar",
// "foo__bar" -> "Foo_Bar", "_foo" -> "_Foo", "TP" stays "TP".
std::string CamelString(std::string_view s);

// True when a and b are equal with ASCII letters compared without regard to case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace toolbelt::stringutil
