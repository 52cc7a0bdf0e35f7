/*
 * Builds the server's limits by laying environment overrides and machine bounds over the defaults
 * in the header. Each setting is read on its own, so a missing or malformed one keeps its default
 * and leaves the others alone. The connection cap comes last because the descriptor limit can
 * lower even a value set through the environment.
 */
#include "selvane/web_service/limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <string>

namespace selvane::web_service {

namespace {

// A positive whole number from the environment, else the default.
template <class T>
T envNumber(const char* name, T def) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return def;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  // The whole text must be digits that parse to more than zero: "12x" stops at the x and "0" is no
  // limit, so both give the default.
  if (*end != '\0' || !(n > 0)) return def;
  return static_cast<T>(n);
}

std::chrono::milliseconds envMillis(const char* name, std::chrono::milliseconds def) {
  return std::chrono::milliseconds(envNumber<long long>(name, def.count()));
}

// Descriptors kept for the rest of the process (controller links, logs, files).
constexpr rlim_t kReservedDescriptors = 64;

}  // namespace

ServerLimits ServerLimits::FromEnv() {
  ServerLimits l;
  l.header = envMillis("WEB_SERVICE_HEADER_TIMEOUT_MS", l.header);
  l.body = envMillis("WEB_SERVICE_BODY_TIMEOUT_MS", l.body);
  l.bodyMinRate = envNumber<uint64_t>("WEB_SERVICE_BODY_MIN_RATE", l.bodyMinRate);
  l.idle = envMillis("WEB_SERVICE_IDLE_TIMEOUT_MS", l.idle);
  l.handshake = envMillis("WEB_SERVICE_HANDSHAKE_TIMEOUT_MS", l.handshake);
  l.write = envMillis("WEB_SERVICE_WRITE_TIMEOUT_MS", l.write);
  l.maxConnections = envNumber<size_t>("WEB_SERVICE_MAX_CONNECTIONS", l.maxConnections);
  l.maxBodyBytesInFlight = envNumber<uint64_t>("WEB_SERVICE_MAX_BODY_BYTES", l.maxBodyBytesInFlight);
  l.maxWSMessageBytesInFlight =
      envNumber<uint64_t>("WEB_SERVICE_MAX_WS_MESSAGE_BYTES", l.maxWSMessageBytesInFlight);
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 2, and
  // 16 cores into 4.
  l.ioThreads = static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 2, 4));
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    // With a soft limit of 1024, room is 960 and lowers the default cap of 1024. At 128 or below,
    // half is taken instead, so the unsigned subtraction can't wrap: 100 gives 50.
    rlim_t room = rl.rlim_cur > 2 * kReservedDescriptors ? rl.rlim_cur - kReservedDescriptors : rl.rlim_cur / 2;
    if (room < l.maxConnections) l.maxConnections = room > 0 ? room : 1;
  }
  return l;
}

}  // namespace selvane::web_service
