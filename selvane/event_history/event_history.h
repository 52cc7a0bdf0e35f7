#pragma once
// State of the event-history store shared with other programs of the line:
// event levels, folders, size limits, a cache and the time zone, prepared once
// at start-up (Init). This program only prepares it.
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolbelt/errors/errors.h"

namespace selvane::event_history {

// A point in time with the zone it was written in.
struct EventTime {
  std::chrono::system_clock::time_point t;
  int offsetSeconds = 0;  // east of UTC
  std::string zone;       // "UTC", a zone abbreviation, or "" (offset only)
  bool operator<(const EventTime& o) const { return t < o.t; }
  bool operator==(const EventTime& o) const { return t == o.t; }
};

// Parses "2006-01-02T15:04:05[.frac](Z|+hh:mm|-hh:mm)".
std::optional<EventTime> ParseRFC3339(const std::string& s);
// "2006-01-02 15:04:05.999999999 -0700 MST" (fraction without trailing zeros).
std::string FormatTime(const EventTime& t);

struct LOG_INFO {
  EventTime Time;
  std::string Code;
  std::vector<std::string> Params;
  std::string ID;
  int64_t Index = 0;
  // "LOG_INFO: <time>: <code> <param> <param> ".
  std::string String() const;
};

struct LOG_MAP {
  std::optional<std::map<EventTime, int64_t>> Time;  // absent until loaded
  std::map<std::string, std::vector<int64_t>> Level;
  std::optional<EventTime> MaxTime, MinTime;

  // Loads from a JSON object; a "level" or "time" of another kind, or a
  // non-integer index, aborts (logger::PanicError).
  void LoadFile(const nlohmann::json& table);
  // 0 without Time; else one more than the largest index (0 at least).
  int64_t Count() const;
};

struct LOG_CACHE {
  std::vector<LOG_INFO> Log;
  LOG_MAP LogMap;
};

// A least-recently-used cache of a fixed number of entries.
template <typename K, typename V>
class Lru {
 public:
  explicit Lru(size_t size) : size_(size) {}
  void Add(const K& k, V v) {
    auto it = index_.find(k);
    if (it != index_.end()) {
      it->second->second = std::move(v);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(k, std::move(v));
    index_[k] = order_.begin();
    if (order_.size() > size_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  V* Get(const K& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }
  size_t Len() const { return order_.size(); }
  size_t Size() const { return size_; }

 private:
  size_t size_;
  std::list<std::pair<K, V>> order_;
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator> index_;
};

// Event levels: name to number and number to name.
struct LogLevelTables {
  std::map<std::string, int> Level;
  std::map<int, std::string> Name;
};

struct LogFileManager {
  std::string RobotDataPath;  // ROBOT_DATA_PREFIX, "~" when empty or unset
};

struct HistoryLogCache {
  int RegionSize = 10000;
  std::unique_ptr<Lru<std::string, LOG_CACHE>> LruCache;
};

struct TimeHandle {
  std::string tz;  // the local zone's name, "UTC" when it cannot be loaded
};

struct State {
  LogLevelTables LogLevel;
  LogFileManager FileManager;
  std::string EventHistoryPath;
  std::string TpConfigPath;
  int64_t MaxSize = 262144000;       // 250 MiB
  int64_t CleanSize = 249036800;     // 95 % of it
  HistoryLogCache Cache;
  TimeHandle Time;
};

// The 13 event levels.
LogLevelTables MakeLogLevel();

// Start-up step: prepares the state (logging the error lines the steps give).
void Init();
// The prepared state (Init runs on first use when not run yet).
State& Get();

}  // namespace selvane::event_history
