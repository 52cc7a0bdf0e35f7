#include "selvane/spsock/spsock.h"

#include "selvane/spsock/testing.h"

#include <nng/protocol/pubsub0/sub.h>
#include <nng/protocol/reqrep0/req.h>
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace spsock {

std::string DialUrl(std::string_view addr) {
  std::string url(addr);
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  if (url.find('/', scheme + 3) == std::string::npos) url += '/';
  return url;
}

toolbelt::ErrorKind NngErrorKind(int rv) {
  switch (rv) {
    case NNG_ETIMEDOUT:
      return toolbelt::ErrorKind::Timeout;
    case NNG_ECLOSED:
      return toolbelt::ErrorKind::Closed;
    case NNG_EMSGSIZE:
      return toolbelt::ErrorKind::TooLarge;
    case NNG_ECONNREFUSED:
    case NNG_ECONNRESET:
    case NNG_ECONNSHUT:
    case NNG_ECONNABORTED:
    case NNG_EUNREACHABLE:
    case NNG_EADDRINVAL:
      return toolbelt::ErrorKind::Unreachable;
    default:
      return toolbelt::ErrorKind::Other;
  }
}

toolbelt::Error NngError(int rv) { return toolbelt::Error::New(nng_strerror(rv), NngErrorKind(rv)); }

namespace {
nng_duration Ms(std::chrono::milliseconds d) { return static_cast<nng_duration>(d.count()); }
nng_socket Handle(uint32_t id) { return nng_socket{id}; }

// libnng 1.5 passes a message through a chain of its worker threads, about
// ten hand-overs for one request and its reply, each to whichever of its
// threads is free. Spread over the machine, every hand-over wakes another
// CPU, and where the CPUs are virtual each such wake-up costs tens of
// microseconds: most of a controller call. The library starts its threads
// when the first socket opens, and they inherit the opening thread's CPU set.
// So the first open runs confined to the CPU the caller is on (one of the
// process's own set, which taskset or a cgroup chooses), and the caller gets
// its own set back at once. Where the set cannot be read or changed, the open
// runs as it is.
int OpenKeepingLibraryOnOneCpu(int (*open)(nng_socket*), nng_socket* s) {
  static std::once_flag first;
  int rv = 0;
  bool opened = false;
  std::call_once(first, [&] {
    cpu_set_t own;
    int cpu = ::sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || ::pthread_getaffinity_np(::pthread_self(), sizeof own, &own) != 0 ||
        !CPU_ISSET(cpu, &own)) {
      return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) != 0) return;
    rv = open(s);
    opened = true;
    ::pthread_setaffinity_np(::pthread_self(), sizeof own, &own);
  });
  return opened ? rv : open(s);
}
}  // namespace

// The socket's live connections, from libnng's pipe events, and its
// started dialers. Shared with the event callbacks, which the library stops
// calling once the socket is closed.
struct Socket::Pipes {
  std::mutex mu;
  std::condition_variable cv;
  std::set<uint32_t> up;  // pipes past their handshake, not yet removed
  uint64_t added = 0;     // connections made so far
  std::vector<nng_dialer> dialers;
  bool closed = false;

  static void OnEvent(nng_pipe p, nng_pipe_ev ev, void* arg) {
    auto* self = static_cast<Pipes*>(arg);
    std::lock_guard lk(self->mu);
    if (ev == NNG_PIPE_EV_ADD_POST) {
      self->up.insert(nng_pipe_id(p));
      ++self->added;
    } else {
      self->up.erase(nng_pipe_id(p));
    }
    self->cv.notify_all();
  }
};

Socket::Socket(uint32_t id) : id_(id), pipes_(std::make_shared<Pipes>()) {
  nng_pipe_notify(Handle(id_), NNG_PIPE_EV_ADD_POST, &Pipes::OnEvent, pipes_.get());
  nng_pipe_notify(Handle(id_), NNG_PIPE_EV_REM_POST, &Pipes::OnEvent, pipes_.get());
}

Socket::~Socket() { Close(); }

void Socket::Close() {
  std::vector<nng_dialer> dialers;
  {
    std::lock_guard lk(pipes_->mu);
    if (pipes_->closed) return;
    pipes_->closed = true;
    dialers.swap(pipes_->dialers);
  }
  if (!dialers.empty()) {
    // No redial from now on: the next one would come after a day.
    for (nng_dialer d : dialers) {
      nng_dialer_set_ms(d, NNG_OPT_RECONNMINT, 24 * 3600 * 1000);
      nng_dialer_set_ms(d, NNG_OPT_RECONNMAXT, 0);
    }
    // While a connection is up its dialer is idle. Otherwise a redial may be
    // under way (its timer runs at most kReconnectMin): it ends with a new
    // connection, or fails and waits the day.
    std::unique_lock lk(pipes_->mu);
    uint64_t before = pipes_->added;
    pipes_->cv.wait_for(lk, kCloseSettle, [&] { return !pipes_->up.empty() || pipes_->added != before; });
  }
  nng_close(Handle(id_));
}

toolbelt::Error Socket::ApplyCommon() {
  if (int rv = nng_socket_set_ms(Handle(id_), NNG_OPT_RECONNMINT, Ms(kReconnectMin))) return NngError(rv);
  if (int rv = nng_socket_set_ms(Handle(id_), NNG_OPT_RECONNMAXT, Ms(kReconnectMax))) return NngError(rv);
  if (int rv = nng_socket_set_size(Handle(id_), NNG_OPT_RECVMAXSZ, kRecvMaxSize)) return NngError(rv);
  return {};
}

toolbelt::Error Socket::Dial(std::string_view addr) {
  std::string url = DialUrl(addr);
  nng_dialer d;
  if (int rv = nng_dialer_create(&d, Handle(id_), url.c_str())) return NngError(rv);
  // Set on the dialer too: the WebSocket transport keeps its own size limit.
  int rv = nng_dialer_set_ms(d, NNG_OPT_RECONNMINT, Ms(kReconnectMin));
  if (rv == 0) rv = nng_dialer_set_ms(d, NNG_OPT_RECONNMAXT, Ms(kReconnectMax));
  if (rv == 0) rv = nng_dialer_set_size(d, NNG_OPT_RECVMAXSZ, kRecvMaxSize);
  if (rv == 0) rv = nng_dialer_start(d, 0);  // blocking: report the first failure
  if (rv != 0) {
    nng_dialer_close(d);
    return NngError(rv);
  }
  std::lock_guard lk(pipes_->mu);
  pipes_->dialers.push_back(d);
  return {};
}

toolbelt::Error Socket::Send(std::string_view msg) {
  if (int rv = nng_send(Handle(id_), const_cast<char*>(msg.data()), msg.size(), 0)) return NngError(rv);
  return {};
}

toolbelt::Error Socket::Recv(std::string* msg) {
  nng_msg* m = nullptr;
  if (int rv = nng_recvmsg(Handle(id_), &m, 0)) return NngError(rv);
  // libnng checks its size limit per WebSocket frame only, so a message sent
  // in fragments can exceed it; refuse it here as an unfragmented one is
  // refused: drop the connection (the dialer redials) and fail this receive.
  if (nng_msg_len(m) + spHeader_ > kRecvMaxSize) {
    nng_pipe_close(nng_msg_get_pipe(m));
    nng_msg_free(m);
    return NngError(NNG_EMSGSIZE);
  }
  msg->assign(static_cast<const char*>(nng_msg_body(m)), nng_msg_len(m));
  nng_msg_free(m);
  return {};
}

toolbelt::Error Socket::SetRecvTimeout(std::chrono::milliseconds d) {
  if (int rv = nng_socket_set_ms(Handle(id_), NNG_OPT_RECVTIMEO, Ms(d))) return NngError(rv);
  return {};
}

toolbelt::Error Socket::SetSendTimeout(std::chrono::milliseconds d) {
  if (int rv = nng_socket_set_ms(Handle(id_), NNG_OPT_SENDTIMEO, Ms(d))) return NngError(rv);
  return {};
}

toolbelt::Error ReqSocket::Open(std::unique_ptr<ReqSocket>* out) {
  nng_socket s;
  if (int rv = OpenKeepingLibraryOnOneCpu(nng_req0_open, &s)) return NngError(rv);
  std::unique_ptr<ReqSocket> sock(new ReqSocket(s.id));
  sock->spHeader_ = 4;  // the request id rides in front of every reply
  if (auto err = sock->ApplyCommon()) return err;
  if (int rv = nng_socket_set_ms(s, NNG_OPT_REQ_RESENDTIME, Ms(kReqResendTime))) return NngError(rv);
  *out = std::move(sock);
  return {};
}

toolbelt::Error SubSocket::Open(std::unique_ptr<SubSocket>* out) {
  nng_socket s;
  if (int rv = OpenKeepingLibraryOnOneCpu(nng_sub0_open, &s)) return NngError(rv);
  std::unique_ptr<SubSocket> sock(new SubSocket(s.id));
  if (auto err = sock->ApplyCommon()) return err;
  if (int rv = nng_socket_set_int(s, NNG_OPT_RECVBUF, kSubRecvQueue)) return NngError(rv);
  *out = std::move(sock);
  return {};
}

toolbelt::Error SubSocket::Subscribe(std::string_view prefix) {
  if (int rv = nng_socket_set(Handle(id()), NNG_OPT_SUB_SUBSCRIBE, prefix.data(), prefix.size())) return NngError(rv);
  return {};
}

}  // namespace spsock
