#pragma once
// Deadlines and caps of the HTTP and WebSocket front. The defaults hold for
// the service; each can be changed through the environment (milliseconds,
// bytes or counts), which the tests use to keep their waits short:
//   WEB_SERVICE_HEADER_TIMEOUT_MS      15000  a new connection's first byte, then a request header from its first byte to its end
//   WEB_SERVICE_BODY_TIMEOUT_MS        15000  a request body, and a WebSocket message once it has started,
//                                              must bring WEB_SERVICE_BODY_MIN_RATE bytes a second within
//                                              each such window, counted from its start and from each
//                                              point where it met that (else 408 and close; 1008 on a
//                                              WebSocket)
//   WEB_SERVICE_BODY_MIN_RATE           1024  bytes a second, see above
//   WEB_SERVICE_IDLE_TIMEOUT_MS        60000  a kept-alive connection waiting for its next request
//   WEB_SERVICE_HANDSHAKE_TIMEOUT_MS   15000  the WebSocket handshake answer
//   WEB_SERVICE_WRITE_TIMEOUT_MS       15000  one response or one WebSocket message going out
//   WEB_SERVICE_MAX_CONNECTIONS         1024  open connections, WebSocket ones included (503 above)
//   WEB_SERVICE_MAX_BODY_BYTES     134217728  request body bytes held at once by all requests (503 above)
//   WEB_SERVICE_MAX_WS_MESSAGE_BYTES 67108864  WebSocket message bytes being received at once by all connections
//                                              (the connection that would pass it is closed with 1013)
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace selvane::web_service {

struct ServerLimits {
  std::chrono::milliseconds header{15000};
  std::chrono::milliseconds body{15000};
  uint64_t bodyMinRate = 1024;
  std::chrono::milliseconds idle{60000};
  std::chrono::milliseconds handshake{15000};
  std::chrono::milliseconds write{15000};
  size_t maxConnections = 1024;
  uint64_t maxBodyBytesInFlight = 128ull << 20;
  // Incoming WebSocket messages: each connection's first 16 KiB of a message
  // are its own, the rest is counted here until the message is handled.
  uint64_t maxWSMessageBytesInFlight = 64ull << 20;
  // Outgoing queue of one WebSocket client: past either bound the oldest
  // queued messages are dropped, so a client that does not read loses its
  // own data and holds nobody else up.
  size_t wsQueueMessages = 1024;
  size_t wsQueueBytes = 4u << 20;
  // Threads: a fixed few for the network, and up to workerThreads for the
  // handlers (made on demand, ended after workerIdle without work).
  int ioThreads = 4;  // at most; fewer on a machine with fewer cores
  size_t workerThreads = 256;
  std::chrono::milliseconds workerIdle{10000};

  // The defaults with the environment's overrides; the connection cap is
  // also kept below the process's descriptor limit.
  static ServerLimits FromEnv();
};

}  // namespace selvane::web_service
