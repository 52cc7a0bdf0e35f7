/*
 * Looks up members of a small record by name and type, and expects a null pointer for any
 * mismatch.
 */
#include "selvane/util/util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Count differs in type from the rest, so asking for it as a string must fail although the name
// matches.
struct Rec {
  std::string tp = "1", controller = "2", pc = "3";
  int count = 4;
  static constexpr auto kFields =
      std::make_tuple(selvane::util::Field{"Tp", &Rec::tp}, selvane::util::Field{"Controller", &Rec::controller},
                      selvane::util::Field{"Pc", &Rec::pc}, selvane::util::Field{"Count", &Rec::count});
};

TEST(GetStructFieldByName, ExactNamesOnly) {
  Rec r;
  const std::pair<const char*, const char*> cases[] = {
      {"Tp", "1"}, {"Controller", "2"}, {"Pc", "3"}, {"TP", nullptr}, {"tp", nullptr}, {"", nullptr}, {"Count", nullptr},
  };
  for (const auto& [name, want] : cases) {
    const std::string* v = selvane::util::GetStructFieldByName<std::string>(r, name);
    if (want == nullptr) {
      EXPECT_EQ(v, nullptr) << name;
    } else {
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(*v, want);
    }
  }
  // Uses the pointer overload, which also has to accept a null record.
  const int* c = selvane::util::GetStructFieldByName<int>(&r, "Count");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(*c, 4);
  EXPECT_EQ(selvane::util::GetStructFieldByName<int>(static_cast<const Rec*>(nullptr), "Count"), nullptr);
}

}  // namespace
