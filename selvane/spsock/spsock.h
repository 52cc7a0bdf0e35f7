#pragma once
// A thin layer over libnng: the two SP client sockets the gateway needs (REQ and
// SUB), carried over WebSocket. Every binding setting the controller relies on
// is set here explicitly rather than left to the library's defaults.
//
//   auto req = spsock::ReqSocket::Open();          // resend 60 s, redial 100 ms, 1 MiB limit
//   req.sock->SetRecvTimeout(10s); req.sock->SetSendTimeout(10s);
//   req.sock->Dial("ws://10.0.0.5:5600");           // dials ws://10.0.0.5:5600/
//   req.sock->Send(frame); req.sock->Recv(&reply);
//
// All calls are safe from several threads at once; Close() wakes a blocked Recv.
// Failures carry libnng's own text and a kind that callers test: Timeout,
// Closed, TooLarge (above the receive limit), Unreachable (refused, reset,
// shut or no route), else Other.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "toolbelt/errors/errors.h"

namespace spsock {

namespace testing {
struct Access;
}

// The settings the controller relies on.
inline constexpr size_t kRecvMaxSize = 1u << 20;                    // larger messages are refused
inline constexpr std::chrono::milliseconds kReconnectMin{100};      // fixed redial interval
inline constexpr std::chrono::milliseconds kReconnectMax{0};        // 0: no back-off growth
inline constexpr std::chrono::milliseconds kReqResendTime{60000};   // REQ re-sends after this
inline constexpr int kSubRecvQueue = 128;                           // frames queued on SUB
// libnng 1.5 can abort ("appending node already on a list") or hang when a
// socket is closed while its WebSocket dialer completes a redial. Close first
// stops further redials, then waits up to this long for the dial under way to
// end (a connection comes up) before it closes.
inline constexpr std::chrono::milliseconds kCloseSettle{300};

// The URL actually dialled for a controller address: a WebSocket address
// without a path gets "/" (libnng would otherwise send an empty request target).
std::string DialUrl(std::string_view addr);

class Socket {
 public:
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  virtual ~Socket();

  // Dials addr (see DialUrl) and waits for the first connection. After a
  // failure the socket stays usable and can dial again; after a success the
  // library redials a lost connection by itself.
  toolbelt::Error Dial(std::string_view addr);
  // One SP message each way, bounded by the send / receive deadlines.
  toolbelt::Error Send(std::string_view msg);
  toolbelt::Error Recv(std::string* msg);
  toolbelt::Error SetRecvTimeout(std::chrono::milliseconds d);
  toolbelt::Error SetSendTimeout(std::chrono::milliseconds d);
  // Closes the socket and its connections; later calls fail with the
  // library's "closed" error. Closing twice is harmless. A socket that has
  // dialled is closed only once its dialer is idle (see kCloseSettle).
  void Close();

 protected:
  explicit Socket(uint32_t id);
  uint32_t id() const { return id_; }
  // Bytes of SP header in front of each received body on the wire; they
  // count toward the size limit.
  size_t spHeader_ = 0;
  // Applies the redial and size settings to the socket (they are applied to
  // every dialer again in Dial).
  toolbelt::Error ApplyCommon();

 private:
  friend struct testing::Access;
  struct Pipes;
  uint32_t id_;  // the library's socket id
  std::shared_ptr<Pipes> pipes_;  // connections up and dialers started, kept by pipe events
};

class ReqSocket : public Socket {
 public:
  // A REQ socket with the fixed settings; deadlines are set by the caller.
  static toolbelt::Error Open(std::unique_ptr<ReqSocket>* out);

 private:
  using Socket::Socket;
};

class SubSocket : public Socket {
 public:
  // A SUB socket with the fixed settings (queue, redial, size); the deadline
  // and the subscription are set by the caller.
  static toolbelt::Error Open(std::unique_ptr<SubSocket>* out);
  toolbelt::Error Subscribe(std::string_view prefix);

 private:
  using Socket::Socket;
};

}  // namespace spsock
