#pragma once
// A small concurrent map: every call takes the map's own lock for that call
// only, so callers never hold it while doing anything else (an RPC, a push).
// Walks go over a snapshot, so a visitor may look up and remove entries.
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace controller_sub {

template <class K, class V>
class ConcurrentMap {
 public:
  std::optional<V> Get(const K& k) const {
    std::lock_guard lk(mu_);
    auto it = m_.find(k);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  bool Has(const K& k) const {
    std::lock_guard lk(mu_);
    return m_.count(k) != 0;
  }
  void Store(const K& k, V v) {
    std::lock_guard lk(mu_);
    m_.insert_or_assign(k, std::move(v));
  }
  void Delete(const K& k) {
    std::lock_guard lk(mu_);
    m_.erase(k);
  }
  // Removes the entry only while pred(value) holds.
  bool DeleteIf(const K& k, const std::function<bool(const V&)>& pred) {
    std::lock_guard lk(mu_);
    auto it = m_.find(k);
    if (it == m_.end() || !pred(it->second)) return false;
    m_.erase(it);
    return true;
  }
  std::vector<std::pair<K, V>> Snapshot() const {
    std::lock_guard lk(mu_);
    return {m_.begin(), m_.end()};
  }
  size_t Size() const {
    std::lock_guard lk(mu_);
    return m_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<K, V> m_;
};

}  // namespace controller_sub
