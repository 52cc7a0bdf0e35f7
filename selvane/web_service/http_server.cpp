/*
 * Accepts TCP connections and deals them out to a fixed set of network threads, each running its
 * own io_context. Listen must come first; Serve then posts the first accept and blocks until
 * finishServe records a result. Accepting runs as a chain on the acceptor's strand: doAccept leads
 * to onAccept, which makes a Session and calls doAccept again, or goes through retryAccept after a
 * transient error. The mutex mu_ guards the session set and the serving state, and cv_ wakes
 * Serve, Shutdown and the destructor when these change. Byte and connection counts are atomics, as
 * sessions on different threads touch them.
 */
#include "selvane/web_service/http_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>

#include <algorithm>
#include <cctype>

#include "selvane/web_service/http_session.h"
#include "toolbelt/logger/format.h"
#include "toolbelt/logger/logger.h"

namespace selvane::web_service {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

// What Serve answers once Shutdown has begun.
toolbelt::Error serverClosed() { return toolbelt::Error::New("http: Server closed", toolbelt::ErrorKind::Closed); }

// Content-Length 23 is the length of "503 Service Unavailable"; it must change with the body. The
// send leaves out the literal's closing zero byte.
const char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
    "Content-Length: 23\r\n\r\n503 Service Unavailable";

// Answers 503 on a connection the server cannot take, without waiting on it.
void refuseNow(int fd) {
  (void)!::send(fd, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
}

// Counts a connection for as long as a copy is held.
struct Ticket {
  // Shares ownership of the counter, so a ticket held by a hijacked connection can still count
  // down after the server object is gone.
  explicit Ticket(std::shared_ptr<std::atomic<size_t>> c) : count(std::move(c)) { ++*count; }
  ~Ticket() { --*count; }
  std::shared_ptr<std::atomic<size_t>> count;
};

}  // namespace

HttpServer::HttpServer(Handler handler, ServerLimits limits, QuickCheck quick)
    : handler_(std::move(handler)),
      limits_(limits),
      quick_(std::move(quick)),
      workers_(std::make_unique<WorkerPool>(limits.workerThreads, limits.workerIdle)),
      acceptor_(net::make_strand(io_)),
      acceptPause_(acceptor_.get_executor()) {
  // The smallest of the four time limits, but at least 1 ms: limits of 5000, 30000, 60000 and 0 ms
  // give 1.
  shortestStep_ = std::max(std::chrono::milliseconds(1),
                           std::min({limits_.header, limits_.body, limits_.idle, limits_.write}));
  int n = std::max(1, limits_.ioThreads);
  // All contexts exist before the first thread starts, and each sits behind its own pointer, so
  // the references the threads capture stay valid.
  for (int i = 1; i < n; ++i) moreIos_.push_back(std::make_unique<net::io_context>(1));
  for (int i = 0; i < n; ++i) {
    net::io_context& io = ioAt(static_cast<size_t>(i));
    // Keeps run() from returning while a context has nothing to do; without it an idle network
    // thread would end.
    works_.emplace_back(io.get_executor());
    ioThreads_.emplace_back([&io] { runIo(io); });
  }
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The last net under a network thread: the sessions and the listener catch
// what their own steps throw; anything else thrown by a handler run here is
// logged and the thread goes on serving its other connections.
void HttpServer::runIo(net::io_context& io) {
  // After an exception run() can be called again without a restart, so the loop simply re-enters
  // it. A normal return means the context was stopped or ran out of work.
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      toolbelt::logger::Errorf("http: network thread: exception: %s", std::string(e.what()));
    } catch (...) {
      toolbelt::logger::Errorf("http: network thread: unknown exception");
    }
  }
}

net::io_context& HttpServer::ioAt(size_t i) { return i == 0 ? io_ : *moreIos_[i - 1]; }

// Tears down in a fixed order: stop accepting, close the sessions, end the workers, wait for the
// sessions to leave, then stop and join the network threads. The threads must still run during the
// wait, because the closing steps are carried out on them.
HttpServer::~HttpServer() {
  shuttingDown_ = true;
  net::post(acceptor_.get_executor(), [this] {
    beast::error_code ec;
    acceptPause_.cancel();
    if (acceptor_.is_open()) acceptor_.close(ec);
  });
  {
    std::lock_guard lk(mu_);
    for (const auto& s : sessions_) s->ForceClose();
  }
  // Handlers still running use this object: let them end first.
  workers_->Stop();
  {
    std::unique_lock lk(mu_);
    // A second pass reaches sessions that were added after the first one. The wait is bounded, so
    // a session that never leaves delays destruction by five seconds at most.
    for (const auto& s : sessions_) s->ForceClose();
    cv_.wait_for(lk, std::chrono::seconds(5), [this] { return sessions_.empty(); });
  }
  works_.clear();
  for (size_t i = 0; i < ioThreads_.size(); ++i) ioAt(i).stop();
  for (auto& t : ioThreads_) t.join();
  if (spareFd_ >= 0) ::close(spareFd_);
}

toolbelt::Error HttpServer::Listen(int64_t port) {
  if (!(port >= 0 && port <= 65535)) {
    return toolbelt::Error::New(toolbelt::Sprintf("listen tcp: address %d: invalid port", port));
  }
  beast::error_code ec;
  tcp::endpoint ep(tcp::v6(), static_cast<unsigned short>(port));
  acceptor_.open(ep.protocol(), ec);
  if (!ec) {
    // Lets the one IPv6 socket take IPv4 clients too; it has to be set before bind.
    acceptor_.set_option(net::ip::v6_only(false), ec);
  } else {
    // No IPv6 on this host: every IPv4 interface.
    ep = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    acceptor_.open(ep.protocol(), ec);
    if (ec) return toolbelt::Error::New(toolbelt::Sprintf("listen tcp :%d: socket: %s", port, ec.message()));
  }
  acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  acceptor_.bind(ep, ec);
  if (ec) {
    acceptor_.close();
    std::string msg = ec.message();
    if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
    return toolbelt::Error::New(toolbelt::Sprintf("listen tcp :%d: bind: %s", port, msg));
  }
  acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close();
    return toolbelt::Error::New(toolbelt::Sprintf("listen tcp :%d: listen: %s", port, ec.message()));
  }
  // Port 0 lets the system choose, so the real port is read back from the socket.
  boundPort_ = acceptor_.local_endpoint().port();
  return {};
}

toolbelt::Error HttpServer::Serve() {
  {
    std::lock_guard lk(mu_);
    // Checked under the same lock that Shutdown takes to read serving_: either this call sees the
    // shutdown, or Shutdown sees that Serve is running and leaves the result to the accept chain.
    if (shuttingDown_) return serverClosed();
    serving_ = true;
  }
  net::post(acceptor_.get_executor(), [this] { doAccept(); });
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return served_; });
  return serveErr_;
}

void HttpServer::finishServe(toolbelt::Error err) {
  std::lock_guard lk(mu_);
  // The first result wins; later calls change nothing.
  if (served_) return;
  served_ = true;
  serveErr_ = std::move(err);
  cv_.notify_all();
}

void HttpServer::doAccept() {
  // Ends the chain and releases Serve. This is also reached when Listen was never called or
  // failed, since the acceptor is then not open.
  if (shuttingDown_ || !acceptor_.is_open()) return finishServe(serverClosed());
  // Connections are dealt to the network threads in turn.
  net::io_context& io = ioAt(nextIo_++ % ioThreads_.size());
  try {
    acceptor_.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket sock) {
      onAccept(ec, std::move(sock));
    });
  } catch (const std::exception& e) {
    toolbelt::logger::Errorf("http: accept: %s", std::string(e.what()));
    retryAccept();
  }
}

// Accepting again after a pause, as a busy server must.
void HttpServer::retryAccept() {
  // The timer shares the acceptor's strand, so its handler never overlaps an accept step. A
  // cancelled wait also calls doAccept, which then notices the shutdown.
  acceptPause_.expires_after(std::chrono::milliseconds(20));
  acceptPause_.async_wait([this](beast::error_code) { doAccept(); });
}

void HttpServer::onAccept(boost::system::error_code ec, tcp::socket sock) {
  // Comes before the error check, so the accept cancelled by Shutdown is reported as a closed
  // server and not as a failure.
  if (shuttingDown_) return finishServe(serverClosed());
  if (ec) {
    if (ec == net::error::connection_aborted || ec == net::error::no_buffer_space ||
        ec == net::error::no_descriptors || ec == net::error::no_memory) {
      // Transient: refuse the waiting client if a descriptor can be freed,
      // then try again after a pause, as a busy server must.
      if (ec == net::error::no_descriptors) refuseWithoutDescriptor();
      return retryAccept();
    }
    return finishServe(toolbelt::Error::New("accept: " + ec.message()));
  }
  beast::error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  // New tickets are made only on this strand, so the count cannot rise between this check and the
  // ticket below; it can only fall as connections end.
  bool over = connCount_->load() >= limits_.maxConnections;
  std::shared_ptr<Session> s;
  try {
    // Refused connections are not counted: they go within a second.
    s = std::make_shared<Session>(this, std::move(sock), over ? nullptr : std::make_shared<Ticket>(connCount_));
    {
      // The set holds a reference to the session until forget, so it is added before it starts and
      // could finish.
      std::lock_guard lk(mu_);
      sessions_.insert(s);
    }
    if (over) {
      s->Refuse();
    } else {
      s->Start();
    }
  } catch (const std::exception& e) {
    // This client alone goes; the listener goes on.
    toolbelt::logger::Errorf("http: accept: %s", std::string(e.what()));
    if (s) forget(s);
  }
  doAccept();
}

void HttpServer::refuseWithoutDescriptor() {
  if (spareFd_ < 0) return;
  ::close(spareFd_);
  // Closing the spare descriptor frees one slot, which this accept uses to take the waiting client
  // and answer it. If the spare cannot be reopened, spareFd_ is -1 and later calls return at once.
  int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    refuseNow(fd);
    ::close(fd);
  }
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void HttpServer::forget(const std::shared_ptr<Session>& s) {
  std::lock_guard lk(mu_);
  sessions_.erase(s);
  cv_.notify_all();
}

bool HttpServer::reserveBody(uint64_t n) {
  uint64_t cur = bodyBytes_.load();
  // A failed exchange reloads cur, so the limit is tested again against the newest count before n
  // is added.
  do {
    if (cur + n > limits_.maxBodyBytesInFlight) return false;
  } while (!bodyBytes_.compare_exchange_weak(cur, cur + n));
  return true;
}

void HttpServer::releaseBody(uint64_t n) {
  if (n > 0) bodyBytes_ -= n;
}

bool HttpServer::takeLargeBody() {
  // One place per kBodyLimit that fits in the total, and at least one: a total of 2.5 times
  // kBodyLimit gives two places, half of it still gives one. Each success must be matched by one
  // giveLargeBody.
  uint64_t places = std::max<uint64_t>(1, limits_.maxBodyBytesInFlight / kBodyLimit);
  uint64_t cur = largeBodies_.load();
  do {
    if (cur >= places) return false;
  } while (!largeBodies_.compare_exchange_weak(cur, cur + 1));
  return true;
}

void HttpServer::giveLargeBody() { --largeBodies_; }

// Stops accepting, then sweeps the sessions until none is busy or the deadline passes. Even a
// deadline of zero gets one sweep, and sessions still busy at the end are left running.
toolbelt::Error HttpServer::Shutdown(std::chrono::milliseconds deadline) {
  shuttingDown_ = true;
  net::post(acceptor_.get_executor(), [this] {
    beast::error_code ec;
    acceptPause_.cancel();
    if (acceptor_.is_open()) acceptor_.cancel(ec);
    acceptor_.close(ec);
  });
  bool serving;
  {
    std::lock_guard lk(mu_);
    serving = serving_;
  }
  // With no Serve running there is no accept chain to record the result, so it is done here.
  if (!serving) finishServe(serverClosed());
  auto until = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lk(mu_);
  for (;;) {
    bool busy = false;
    // CloseIfIdle stands first in the expression on purpose: with busy first, the short circuit
    // would skip the remaining sessions after the first busy one.
    for (const auto& s : sessions_) busy = s->CloseIfIdle() || busy;
    if (!busy) return {};
    if (std::chrono::steady_clock::now() >= until) return toolbelt::Error::New("context deadline exceeded");
    // Waits for forget to signal, but no longer than 10 ms, so a session that turns idle without
    // leaving the set is found by the next sweep.
    cv_.wait_for(lk, std::chrono::milliseconds(10));
  }
}

}  // namespace selvane::web_service
