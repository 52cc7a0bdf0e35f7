/*
 * Builds the process-wide state of the event history once and handles the times and indexes that
 * go with it. Get calls Init, which runs makeState a single time; that reads the environment, the
 * working directory and two system links, and logs what it cannot find out. ParseRFC3339 turns
 * time texts into EventTime values, which LOG_MAP::LoadFile uses as keys and FormatTime prints in
 * the offset they were written in.
 */
#include "selvane/event_history/event_history.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "toolbelt/logger/logger.h"

namespace selvane::event_history {

namespace fs = std::filesystem;
namespace logger = toolbelt::logger;
using toolbelt::Error;

namespace {


// Reads exactly n decimal digits from pos; false when the text is too short or another character
// turns up. out may then hold a partial number, so callers use it only after true.
bool digits(const std::string& s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the given Gregorian date, negative before it. Years are counted from
// March, so the leap day falls at the end and needs no case of its own. 1970-01-01 belongs to the
// shifted year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string joinClean(const std::string& a, const std::string& b) {
  std::string s = (fs::path(a) / b).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

State* state = nullptr;
std::once_flag stateOnce;

}  // namespace

std::optional<EventTime> ParseRFC3339(const std::string& s) {
  int Y, M, D, h, m, sec;
  // The length is tested before single characters are read: the shortest accepted text, with Z and
  // no fraction, has 20.
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  // The month is checked first because it indexes mdays. A leap second (60) is refused.
  if (!(M >= 1 && M <= 12) || !(D >= 1 && D <= mdays[M - 1]) || (M == 2 && D == 29 && !leap) || !(h <= 23) ||
      !(m <= 59) || !(sec <= 59))
    return std::nullopt;
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    // Worth of the first fraction digit in nanoseconds: .5 gives 500000000. After nine digits
    // scale is 0, so further digits are read but add nothing.
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  EventTime et;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) {
    et.zone = "UTC";
  } else if (i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && s[i + 3] == ':') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || !digits(s, i + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    et.offsetSeconds = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Subtracting the offset turns the written local time into UTC: 10:40:38+08:00 is 02:40:38Z.
  int64_t secs = daysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D)) * 86400 + h * 3600 + m * 60 +
                 sec - et.offsetSeconds;
  et.t = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
  return et;
}

std::string FormatTime(const EventTime& et) {
  using namespace std::chrono;
  int64_t ns = duration_cast<nanoseconds>(et.t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000, frac = ns % 1000000000;
  // Division rounds towards zero, so times before 1970 need a borrow: -500000000 ns gives 0 s and
  // a fraction of -500000000, which become -1 s and 500000000, printed as 23:59:59.5 in UTC.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  // Adding the offset first lets gmtime_r yield the written local time, whatever the zone of the
  // machine.
  time_t local = static_cast<time_t>(secs + et.offsetSeconds);
  struct tm tmv;
  gmtime_r(&local, &tmv);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tmv);
  std::string out = buf;
  if (frac != 0) {
    std::string f = toolbelt::Sprintf("%09d", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  int off = et.offsetSeconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::string offText = toolbelt::Sprintf("%c%02d%02d", sign, off / 3600, off / 60 % 60);
  out += " " + offText + " " + (et.zone.empty() ? offText : et.zone);
  return out;
}

std::string LOG_INFO::String() const {
  std::string s = "LOG_INFO: " + FormatTime(Time) + ": " + Code + " ";
  for (const auto& p : Params) s += p + " ";
  return s;
}

// Level and Time are built aside and moved in only when complete, so an abort leaves the old table
// in place. A missing key leaves its field alone, and so does a max_time or min_time that does not
// parse.
void LOG_MAP::LoadFile(const nlohmann::json& table) {
  for (const char* key : {"max_time", "min_time"}) {
    auto it = table.find(key);
    if (it == table.end() || !it->is_string()) continue;
    if (auto t = ParseRFC3339(it->get<std::string>())) (std::string(key) == "max_time" ? MaxTime : MinTime) = *t;
  }
  if (auto it = table.find("level"); it != table.end()) {
    if (!it->is_object()) logger::Abort("interface conversion: level is not map[string][]int");
    std::map<std::string, std::vector<int64_t>> levels;
    for (auto l = it->begin(); l != it->end(); ++l) {
      if (!l.value().is_array()) logger::Abort("interface conversion: level " + l.key() + " is not []int");
      std::vector<int64_t> v;
      for (const auto& n : l.value()) {
        if (!n.is_number_integer()) logger::Abort("interface conversion: level " + l.key() + " holds a non-integer");
        v.push_back(n.get<int64_t>());
      }
      levels[l.key()] = std::move(v);
    }
    Level = std::move(levels);
  }
  if (auto it = table.find("time"); it != table.end()) {
    if (!it->is_object()) logger::Abort("interface conversion: time is not map[string]interface {}");
    std::map<EventTime, int64_t> times;
    for (auto e = it->begin(); e != it->end(); ++e) {
      auto t = ParseRFC3339(e.key());
      if (!t) continue;
      if (!e.value().is_number_integer()) logger::Abort("interface conversion: time " + e.key() + " is not int");
      // EventTime compares the instant only, so two keys that name one instant in different
      // offsets share an entry.
      times[*t] = e.value().get<int64_t>();
    }
    Time = std::move(times);
  }
}

int64_t LOG_MAP::Count() const {
  if (!Time) return 0;
  // Starting at 0 makes an empty table and one holding only -5 both count 1; indexes 3 and 7 give
  // 8.
  int64_t maxIndex = 0;
  for (const auto& [t, idx] : *Time)
    if (idx > maxIndex) maxIndex = idx;
  return maxIndex + 1;
}

LogLevelTables MakeLogLevel() {
  static const char* names[] = {"ALL",     "NONE",    "INFO",   "PAUSE-L", "PAUSE-G", "STOP-L", "STOP-G",
                                "SERV01",  "ABORT-L", "ABORT-G", "SERV02", "SYSTEM",  "WARNING"};
  LogLevelTables t;
  // The number of a level is its position in names, so reordering the list renumbers the levels.
  for (int i = 0; i < 13; ++i) {
    t.Level[names[i]] = i;
    t.Name[i] = names[i];
  }
  return t;
}

namespace {

// The local zone's name: TZ, else the zoneinfo name /etc/localtime points to.
std::optional<std::string> localZone() {
  const char* tz = std::getenv("TZ");
  if (tz != nullptr) {
    // A leading colon is dropped: ":Asia/Shanghai" gives Asia/Shanghai. A set but empty TZ means
    // UTC.
    std::string name = *tz == ':' ? tz + 1 : tz;
    return name.empty() ? "UTC" : name;
  }
  std::error_code ec;
  fs::path target = fs::read_symlink("/etc/localtime", ec);
  if (!ec) {
    std::string s = target.string();
    size_t p = s.find("zoneinfo/");
    if (p != std::string::npos) return s.substr(p + 9);
  }
  if (fs::exists("/etc/localtime", ec)) return std::string("Local");
  return std::nullopt;
}

State* makeState() {
  auto* s = new State;
  s->LogLevel = MakeLogLevel();
  const char* prefix = std::getenv("ROBOT_DATA_PREFIX");
  std::string p = prefix == nullptr ? "" : prefix;
  s->FileManager.RobotDataPath = p.empty() ? "~" : p;
  if (p.empty()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) logger::Errorf("获取根路径失败：%v", Error::New("getwd: " + ec.message()));
    p = ec ? "" : cwd.string();
  }
  s->EventHistoryPath = joinClean(p, "robot_data/event_history");
  std::error_code ec;
  // For a program at /opt/a/bin/prog the result is /opt/a/app_server/tp_config. If the link cannot
  // be read, TpConfigPath stays empty.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    logger::Errorf("获取TP_CONFIG_PATH失败：%v", Error::New("readlink /proc/self/exe: " + ec.message()));
  else
    s->TpConfigPath = joinClean(exe.parent_path().string(), "../app_server/tp_config");
  s->Cache.RegionSize = 10000;
  s->Cache.LruCache = std::make_unique<Lru<std::string, LOG_CACHE>>(20000);
  auto zone = localZone();
  if (!zone) {
    logger::Errorf("获取当前时区失败：%v", Error::New("unknown time zone Local"));
    zone = "UTC";
  }
  s->Time.tz = *zone;
  logger::Debug("当前时区是： ", s->Time.tz);
  return s;
}

}  // namespace

// Threads that arrive during the first call wait until the state is ready. Later changes of the
// environment have no effect on it.
void Init() {
  std::call_once(stateOnce, [] { state = makeState(); });
}

State& Get() {
  Init();
  return *state;
}

}  // namespace selvane::event_history
