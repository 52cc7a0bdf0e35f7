/*
 * Holds the one table behind Memoize; entries are added or replaced but not removed. Lookups share
 * the lock, while a store takes it alone.
 */
#include "toolbelt/cache/cache.h"

namespace toolbelt::cache {
namespace {
struct Store {
  std::shared_mutex mu;
  std::unordered_map<const void*, std::any> values;
};
Store& theStore() {
  static Store* s = new Store;  // never emptied, never destroyed
  return *s;
}
}  // namespace

void New() { (void)theStore(); }

namespace detail {
std::optional<std::any> lookup(const void* key) {
  Store& s = theStore();
  std::shared_lock<std::shared_mutex> g(s.mu);
  auto it = s.values.find(key);
  if (it == s.values.end()) return std::nullopt;
  // Copied out while the lock is held, since a concurrent store may replace the value.
  return it->second;
}
void store(const void* key, std::any value) {
  Store& s = theStore();
  std::unique_lock<std::shared_mutex> g(s.mu);
  s.values[key] = std::move(value);
}
}  // namespace detail
}  // namespace toolbelt::cache
