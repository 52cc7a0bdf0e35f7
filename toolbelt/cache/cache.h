#pragma once
// Process-wide memoiser for parameterless functions: the first computed result
// of a function is kept for the life of the process.
//
//   std::string GetLocalIp();   // slow
//   std::string ip = toolbelt::cache::Memoize(&GetLocalIp);
//
// The store is keyed by the function itself. The computation runs without a
// lock, so two first calls at the same moment may both compute; each gets its
// own result and the one stored last stays.
#include <any>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace toolbelt::cache {

namespace detail {
std::optional<std::any> lookup(const void* key);
void store(const void* key, std::any value);
}  // namespace detail

// Makes the store (done at start-up; the first use makes it anyway).
void New();

template <typename T>
T Memoize(T (*fn)()) {
  const void* key = reinterpret_cast<const void*>(fn);
  if (auto v = detail::lookup(key)) return std::any_cast<T>(*v);
  T value = fn();
  detail::store(key, value);
  return value;
}

}  // namespace toolbelt::cache
