#pragma once
// Lookup of a record member by its name. C++ has no reflection, so a record
// lists its members once:
//
//   struct Item { std::string tp, controller, pc;
//     static constexpr auto kFields = std::make_tuple(
//         selvane::util::Field{"Tp", &Item::tp}, selvane::util::Field{"Controller", &Item::controller},
//         selvane::util::Field{"Pc", &Item::pc}); };
//   const std::string* v = selvane::util::GetStructFieldByName<std::string>(item, "Pc");
//
// The result is nullptr when no member has exactly that name (and type).
#include <string_view>
#include <tuple>
#include <type_traits>

namespace selvane::util {

template <typename R, typename M>
struct Field {
  std::string_view name;
  M R::*member;
};
template <typename R, typename M>
Field(const char*, M R::*) -> Field<R, M>;

template <typename M, typename R>
  requires(!std::is_pointer_v<R>)
const M* GetStructFieldByName(const R& rec, std::string_view name) {
  const M* found = nullptr;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          using F = std::remove_cvref_t<decltype(rec.*(field.member))>;
          if constexpr (std::is_same_v<F, M>) {
            if (found == nullptr && field.name == name) found = &(rec.*(field.member));
          }
        };
        (one(f), ...);
      },
      R::kFields);
  return found;
}

template <typename M, typename R>
const M* GetStructFieldByName(const R* rec, std::string_view name) {
  return rec == nullptr ? nullptr : GetStructFieldByName<M>(*rec, name);
}

}  // namespace selvane::util
