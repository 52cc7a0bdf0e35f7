#include "selvane/web_service/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

#include "toolbelt/logger/format.h"
#include "toolbelt/logger/logger.h"

namespace selvane::web_service {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// What Serve answers once Shutdown has begun.
toolbelt::Error serverClosed() { return toolbelt::Error::New("http: Server closed", toolbelt::ErrorKind::Closed); }

std::string httpDate() {
  char buf[64];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string peerText(const tcp::socket& sock) {
  beast::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (ec) return {};
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string();
  }
  return a.to_string();
}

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
  explicit Ticket(std::shared_ptr<std::atomic<size_t>> c) : count(std::move(c)) { ++*count; }
  ~Ticket() { --*count; }
  std::shared_ptr<std::atomic<size_t>> count;
};

// Up to 16 non-empty buffers of a sequence as an iovec array; their count.
template <class Buffer, class Sequence>
size_t toIov(const Sequence& buffers, iovec (&iov)[16]) {
  size_t n = 0;
  for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && n < 16; ++it) {
    Buffer b(*it);
    if (b.size() > 0) iov[n++] = {const_cast<void*>(static_cast<const void*>(b.data())), b.size()};
  }
  return n;
}

// A connection's descriptor as a stream that never waits: what the socket
// cannot take at once ends the write with would_block, and the serializer
// keeps the place for the asynchronous rest.
struct SendNow {
  int fd;

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec) {
    iovec iov[16];
    size_t n = toIov<net::const_buffer>(buffers, iov);
    ec = {};
    if (n == 0) return 0;
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = n;
    ssize_t w;
    do {
      w = ::sendmsg(fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
      ec = (errno == EAGAIN || errno == EWOULDBLOCK) ? beast::error_code(net::error::would_block)
                                                     : beast::error_code(errno, boost::system::system_category());
      return 0;
    }
    return static_cast<size_t>(w);
  }

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

// The same descriptor read without waiting: what has not arrived yet ends
// the read with would_block, and the parser keeps its place for the
// asynchronous rest.
struct ReadNow {
  int fd;

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    iovec iov[16];
    size_t n = toIov<net::mutable_buffer>(buffers, iov);
    ec = {};
    if (n == 0) return 0;
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = n;
    ssize_t r;
    do {
      r = ::recvmsg(fd, &mh, MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      ec = net::error::eof;
      return 0;
    }
    if (r < 0) {
      ec = (errno == EAGAIN || errno == EWOULDBLOCK) ? beast::error_code(net::error::would_block)
                                                     : beast::error_code(errno, boost::system::system_category());
      return 0;
    }
    return static_cast<size_t>(r);
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

// How long a worker that has just answered waits for the client's next
// request on the same connection before it leaves the connection to the
// network threads: a client calling in a loop is served without waking a
// network thread and handing the request over again.
constexpr std::chrono::milliseconds kFollow{2};

// Body bytes are reserved in steps, so a chunked body does not reserve per read.
constexpr uint64_t kReserveStep = 64 << 10;

}  // namespace

// ------------------------------------------------------------------ session

class HttpServer::Session : public std::enable_shared_from_this<Session> {
 public:
  enum State { kIdle, kActive, kHijacked, kClosed };

  Session(HttpServer* srv, tcp::socket sock, std::shared_ptr<void> ticket)
      : srv_(srv),
        sock_(std::move(sock)),
        timer_(sock_.get_executor()),
        peer_(peerText(sock_)),
        ticket_(std::move(ticket)),
        fd_(sock_.native_handle()) {}

  ~Session() { srv_->releaseBody(reserved_); }

  void Start() {
    net::post(sock_.get_executor(), [self = shared_from_this()] { self->awaitRequest(true); });
  }

  // A connection over the cap: answered 503 at once.
  void Refuse() {
    net::post(sock_.get_executor(), [self = shared_from_this()] {
      self->answerAndClose(11, http::status::service_unavailable, "503 Service Unavailable");
    });
  }

  // Shutdown: an idle connection is closed, a busy one counts as busy.
  bool CloseIfIdle() {
    std::lock_guard lk(mu_);
    if (state_ == kIdle) {
      ::shutdown(fd_, SHUT_RDWR);
      state_ = kClosed;
      return false;
    }
    return state_ == kActive;
  }

  // Server teardown: every connection not taken over.
  void ForceClose() {
    std::lock_guard lk(mu_);
    if (state_ != kHijacked && state_ != kClosed) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  bool setState(State s) {
    std::lock_guard lk(mu_);
    if (state_ == kClosed || state_ == kHijacked) return false;
    state_ = s;
    return true;
  }

  // The deadline of the step in progress: past it the connection is shut,
  // which ends the pending operation with an error. A step's deadline is a
  // time kept here; the timer is not cancelled and set again for every step
  // (each cancel is a completion for the network thread to run). One wait at
  // a time ends no later than the shortest deadline any step can have from
  // when it began, so it never ends after the deadline of a step that starts
  // meanwhile; it then looks at the deadline in force and waits again.
  void arm(std::chrono::milliseconds d) {
    std::lock_guard lk(mu_);
    deadline_ = Clock::now() + d;
    if (state_ == kClosed || state_ == kHijacked) return;
    if (!timerWaiting_ || timerExpiry_ > deadline_) waitTimerLocked();
  }
  void disarm() {
    std::lock_guard lk(mu_);
    deadline_ = Clock::time_point::max();
  }
  void waitTimerLocked() {
    timerWaiting_ = true;
    timerExpiry_ = std::min(deadline_, Clock::now() + srv_->shortestStep_);
    uint64_t gen = ++timerGen_;
    timer_.expires_at(timerExpiry_);  // ends a wait in progress, if any
    timer_.async_wait([self = shared_from_this(), gen](beast::error_code ec) { self->onTimer(ec, gen); });
  }
  void onTimer(beast::error_code ec, uint64_t gen) {
    std::lock_guard lk(mu_);
    if (gen != timerGen_) return;  // a later wait took its place
    timerWaiting_ = false;
    if (ec || state_ == kClosed || state_ == kHijacked || deadline_ == Clock::time_point::max()) return;
    if (Clock::now() < deadline_) return waitTimerLocked();
    timedOut_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }
  // The connection is closed or taken over: no wait may keep the session.
  void stopTimerLocked() {
    deadline_ = Clock::time_point::max();
    ++timerGen_;
    if (timerWaiting_) timer_.cancel();
    timerWaiting_ = false;
  }

  // Waits for the first byte of a request: a new connection gets the header
  // deadline for it, a kept-alive one the idle deadline.
  void awaitRequest(bool first = false, std::chrono::milliseconds waited = std::chrono::milliseconds(0)) {
    if (buf_.size() > 0) return readHeader();
    if (!setState(kIdle)) return close();
    if (srv_->shuttingDown_) return close();
    arm((first ? srv_->limits_.header : srv_->limits_.idle) - waited);
    sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->disarm();
      if (ec || self->timedOut_) return self->close();
      self->readHeader();
    });
  }

  void newParser() {
    parser_.emplace();
    parser_->header_limit(1 << 20);
    parser_->body_limit(kBodyLimit);
  }

  void readHeader() {
    if (!setState(kActive)) return close();
    newParser();
    continueHeader();
  }

  void continueHeader() {
    arm(srv_->limits_.header);
    http::async_read_header(sock_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->disarm();
      self->onHeader(ec);
    });
  }

  void onHeader(beast::error_code ec) {
    if (ec) {
      if (timedOut_ || ec == http::error::end_of_stream || ec == net::error::eof ||
          ec == net::error::connection_reset || ec == net::error::operation_aborted ||
          ec == net::error::bad_descriptor) {
        return close();
      }
      if (ec == http::error::header_limit) {
        return answerAndClose(11, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
      }
      if (ec == http::error::body_limit) {  // a declared length above the limit
        return answerAndClose(11, http::status::payload_too_large, "413 Request Entity Too Large");
      }
      return answerAndClose(11, http::status::bad_request, "400 Bad Request");
    }
    afterHeader();
  }

  bool wantsContinue() {
    auto& head = parser_->get();
    return head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue");
  }

  void afterHeader() {
    if (auto len = parser_->content_length()) {
      if (!reserve(*len)) return busy();
    }
    if (wantsContinue()) {
      static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
      arm(srv_->limits_.write);
      net::async_write(sock_, net::buffer(cont, sizeof cont - 1), [self = shared_from_this()](beast::error_code e, size_t) {
        self->disarm();
        if (e || self->timedOut_) return self->close();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  bool reserve(uint64_t total) {
    if (total <= reserved_) return true;
    uint64_t want = std::min<uint64_t>(kBodyLimit, (total + kReserveStep - 1) / kReserveStep * kReserveStep);
    if (want < total) want = total;
    if (!srv_->reserveBody(want - reserved_)) return false;
    reserved_ = want;
    return true;
  }

  void readBody() {
    if (parser_->is_done()) return dispatch();
    arm(srv_->limits_.body);
    http::async_read_some(sock_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->disarm();
      self->onBody(ec);
    });
  }

  void onBody(beast::error_code ec) {
    unsigned version = parser_->get().version();
    if (ec) {
      if (timedOut_ || ec == http::error::end_of_stream || ec == net::error::eof ||
          ec == net::error::connection_reset || ec == net::error::operation_aborted ||
          ec == net::error::bad_descriptor) {
        return close();
      }
      if (ec == http::error::body_limit) {
        return answerAndClose(version, http::status::payload_too_large, "413 Request Entity Too Large");
      }
      return answerAndClose(version, http::status::bad_request, "400 Bad Request");
    }
    // A body of undeclared length takes its share of the budget as it grows.
    if (!reserve(parser_->get().body().size())) return busy();
    readBody();
  }

  void busy() {
    answerAndClose(parser_ ? parser_->get().version() : 11, http::status::service_unavailable,
                   "503 Service Unavailable");
  }

  void dispatch() {
    req_ = parser_->release();
    parser_.reset();
    auto self = shared_from_this();
    if (srv_->quick_ && srv_->quick_(req_)) {
      if (serve()) awaitRequest();
      return;
    }
    if (!srv_->workers_->Post([self] { self->serveOnWorker(); })) {
      toolbelt::logger::Warnf("http: no worker thread for %s %s", std::string(req_.method_string()),
                              std::string(req_.target()));
      answerAndClose(req_.version(), http::status::service_unavailable, "503 Service Unavailable");
    }
  }

  // A worker serves the request it was given, and the next ones the client
  // sends at once (see readNextHere).
  void serveOnWorker() {
    while (serve() && readNextHere()) {
    }
  }

  // After an answer on a worker: when the client's next request follows
  // within kFollow and arrives whole, it is read here without waiting and
  // this thread serves it (true). Otherwise the connection goes on along the
  // network thread's road from where the reading stopped (a partial request
  // keeps its parser), and that hand-over is the last thing this thread does
  // with the session (false). Never while other work waits for a thread.
  bool readNextHere() {
    bool ready = buf_.size() > 0;
    if (!ready) {
      if (srv_->shuttingDown_ || srv_->workers_->Queued() > 0 || !setState(kIdle)) {
        awaitRequest();
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      int n;
      do {
        n = ::poll(&p, 1, static_cast<int>(kFollow.count()));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        awaitRequest(false, kFollow);
        return false;
      }
    }
    if (!setState(kActive)) {
      close();
      return false;
    }
    newParser();
    ReadNow now{fd_};
    beast::error_code ec;
    http::read_header(now, buf_, *parser_, ec);
    if (ec == net::error::would_block) {
      continueHeader();
      return false;
    }
    if (ec) {
      onHeader(ec);
      return false;
    }
    if (wantsContinue()) {
      afterHeader();
      return false;
    }
    if (auto len = parser_->content_length()) {
      if (!reserve(*len)) {
        busy();
        return false;
      }
    }
    if (!parser_->is_done()) http::read(now, buf_, *parser_, ec);
    if (ec == net::error::would_block) {
      onBody({});
      return false;
    }
    if (ec) {
      onBody(ec);
      return false;
    }
    if (!reserve(parser_->get().body().size())) {
      busy();
      return false;
    }
    req_ = parser_->release();
    parser_.reset();
    return true;
  }

  // Runs the handler and sends its answer; true when the answer went whole
  // from this thread and the connection waits for its next request, which
  // the caller starts. On a worker thread (or inline for a quick request);
  // the session does no I/O meanwhile.
  bool serve() {
    auto self = shared_from_this();
    Connection conn{&sock_, &buf_,
                    [self] {
                      std::lock_guard lk(self->mu_);
                      self->state_ = kHijacked;
                      self->stopTimerLocked();
                    },
                    ticket_,
                    [srv = srv_](std::function<void()> f) { return srv->workers_->Post(std::move(f)); },
                    &srv_->limits_};
    Context c(req_, peer_, conn);
    try {
      srv_->handler_(c);
    } catch (...) {
      // The chain's own recovery answers panics; this is the last net.
      if (!c.Hijacked()) c.String(500, "text/plain; charset=utf-8", "");
    }
    srv_->releaseBody(reserved_);
    reserved_ = 0;
    if (c.Hijacked()) {
      // The handler owned the connection until it returned; it is done with it.
      req_ = {};
      srv_->forget(self);
      return false;
    }
    res_ = std::move(c.Res());
    res_.result(static_cast<unsigned>(c.StatusCode()));
    res_.version(req_.version());
    res_.set(http::field::date, httpDate());
    int code = c.StatusCode();
    bool bodyAllowed = !(code == 204 || code == 304 || (code >= 100 && code < 200));
    if (!bodyAllowed) res_.body().clear();
    res_.prepare_payload();
    if (!bodyAllowed) res_.erase(http::field::content_length);
    bool keep = req_.keep_alive() && !srv_->shuttingDown_;
    res_.keep_alive(keep);
    bool headOnly = req_.method() == http::verb::head;
    req_ = {};
    return writeResponse(keep, headOnly);
  }

  // Sends the answer from the thread that made it, as far as the socket
  // takes it at once (an answer nearly always goes whole): no hand-over to a
  // network thread on the way back. The session has no operation in
  // progress, so nothing else touches the socket meanwhile. What the socket
  // does not take goes out asynchronously under the write deadline. True
  // when all went and the connection stays.
  bool writeResponse(bool keep, bool headOnly) {
    serializer_.emplace(res_);
    SendNow now{fd_};
    beast::error_code ec;
    if (headOnly) {
      http::write_header(now, *serializer_, ec);
    } else {
      http::write(now, *serializer_, ec);
    }
    if (ec == net::error::would_block) {
      net::post(sock_.get_executor(), [self = shared_from_this(), keep, headOnly] { self->writeRest(keep, headOnly); });
      return false;
    }
    serializer_.reset();
    res_ = {};
    if (ec || timedOut_ || !keep) {
      close();
      return false;
    }
    return true;
  }

  void writeRest(bool keep, bool headOnly) {
    arm(srv_->limits_.write);
    auto done = [self = shared_from_this(), keep](beast::error_code ec, size_t) {
      self->disarm();
      self->afterWrite(ec, keep);
    };
    if (headOnly) {
      http::async_write_header(sock_, *serializer_, std::move(done));
    } else {
      http::async_write(sock_, *serializer_, std::move(done));
    }
  }

  void afterWrite(beast::error_code ec, bool keep) {
    serializer_.reset();
    res_ = {};
    if (ec || timedOut_ || !keep) return close();
    awaitRequest();
  }

  void answerAndClose(unsigned version, http::status status, const char* body) {
    res_ = Response{status, version};
    res_.set(http::field::content_type, "text/plain; charset=utf-8");
    res_.set(http::field::connection, "close");
    res_.body() = body;
    res_.prepare_payload();
    arm(srv_->limits_.write);
    http::async_write(sock_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->disarm();
      if (ec || self->timedOut_) return self->close();
      self->lingerThenClose();
    });
  }

  // The client may still be sending what was refused: read and drop it for a
  // moment before closing, so that the answer is not lost to a reset.
  void lingerThenClose() {
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    scratch_ = std::make_unique<char[]>(kScratch);
    arm(std::min<std::chrono::milliseconds>(srv_->limits_.write, std::chrono::milliseconds(1000)));
    drain();
  }
  void drain() {
    sock_.async_read_some(net::buffer(scratch_.get(), kScratch), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->timedOut_ || self->drained_ > kMaxDrain) return self->close();
      self->drain();
    });
  }

  void close() {
    {
      std::lock_guard lk(mu_);
      stopTimerLocked();
      if (state_ == kHijacked) return;
      beast::error_code ec;
      sock_.shutdown(tcp::socket::shutdown_send, ec);
      sock_.close(ec);
      state_ = kClosed;
    }
    srv_->releaseBody(reserved_);
    reserved_ = 0;
    srv_->forget(shared_from_this());
  }

  HttpServer* srv_;
  tcp::socket sock_;
  net::steady_timer timer_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request req_;
  Response res_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::string peer_;
  std::shared_ptr<void> ticket_;
  static constexpr size_t kScratch = 16 << 10;
  static constexpr uint64_t kMaxDrain = 4 << 20;
  std::unique_ptr<char[]> scratch_;
  uint64_t drained_ = 0;
  uint64_t reserved_ = 0;
  // The timer and the deadline are kept under mu_: a worker that has sent an
  // answer arms the next step while a wait may end on the network thread.
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timerExpiry_;
  uint64_t timerGen_ = 0;
  bool timerWaiting_ = false;
  std::atomic<bool> timedOut_{false};
  std::mutex mu_;  // state_ and the timer, against shutdown, the handler's take-over and the timer's end
  State state_ = kIdle;
  int fd_;
};

// ------------------------------------------------------------------ server

HttpServer::HttpServer(Handler handler, ServerLimits limits, QuickCheck quick)
    : handler_(std::move(handler)),
      limits_(limits),
      quick_(std::move(quick)),
      workers_(std::make_unique<WorkerPool>(limits.workerThreads, limits.workerIdle)),
      acceptor_(net::make_strand(io_)),
      acceptPause_(acceptor_.get_executor()) {
  shortestStep_ = std::max(std::chrono::milliseconds(1),
                           std::min({limits_.header, limits_.body, limits_.idle, limits_.write}));
  int n = std::max(1, limits_.ioThreads);
  for (int i = 1; i < n; ++i) moreIos_.push_back(std::make_unique<net::io_context>(1));
  for (int i = 0; i < n; ++i) {
    net::io_context& io = ioAt(static_cast<size_t>(i));
    works_.emplace_back(io.get_executor());
    ioThreads_.emplace_back([&io] { io.run(); });
  }
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

net::io_context& HttpServer::ioAt(size_t i) { return i == 0 ? io_ : *moreIos_[i - 1]; }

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
  boundPort_ = acceptor_.local_endpoint().port();
  return {};
}

toolbelt::Error HttpServer::Serve() {
  {
    std::lock_guard lk(mu_);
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
  if (served_) return;
  served_ = true;
  serveErr_ = std::move(err);
  cv_.notify_all();
}

void HttpServer::doAccept() {
  if (shuttingDown_ || !acceptor_.is_open()) return finishServe(serverClosed());
  // Connections are dealt to the network threads in turn.
  net::io_context& io = ioAt(nextIo_++ % ioThreads_.size());
  acceptor_.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket sock) {
    onAccept(ec, std::move(sock));
  });
}

void HttpServer::onAccept(boost::system::error_code ec, tcp::socket sock) {
  if (shuttingDown_) return finishServe(serverClosed());
  if (ec) {
    if (ec == net::error::connection_aborted || ec == net::error::no_buffer_space ||
        ec == net::error::no_descriptors || ec == net::error::no_memory) {
      // Transient: refuse the waiting client if a descriptor can be freed,
      // then try again after a pause, as a busy server must.
      if (ec == net::error::no_descriptors) refuseWithoutDescriptor();
      acceptPause_.expires_after(std::chrono::milliseconds(20));
      acceptPause_.async_wait([this](beast::error_code) { doAccept(); });
      return;
    }
    return finishServe(toolbelt::Error::New("accept: " + ec.message()));
  }
  beast::error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  bool over = connCount_->load() >= limits_.maxConnections;
  // Refused connections are not counted: they go within a second.
  auto s = std::make_shared<Session>(this, std::move(sock), over ? nullptr : std::make_shared<Ticket>(connCount_));
  {
    std::lock_guard lk(mu_);
    sessions_.insert(s);
  }
  if (over) {
    s->Refuse();
  } else {
    s->Start();
  }
  doAccept();
}

void HttpServer::refuseWithoutDescriptor() {
  if (spareFd_ < 0) return;
  ::close(spareFd_);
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
  do {
    if (cur + n > limits_.maxBodyBytesInFlight) return false;
  } while (!bodyBytes_.compare_exchange_weak(cur, cur + n));
  return true;
}

void HttpServer::releaseBody(uint64_t n) {
  if (n > 0) bodyBytes_ -= n;
}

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
  if (!serving) finishServe(serverClosed());
  auto until = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lk(mu_);
  for (;;) {
    bool busy = false;
    for (const auto& s : sessions_) busy = s->CloseIfIdle() || busy;
    if (!busy) return {};
    if (std::chrono::steady_clock::now() >= until) return toolbelt::Error::New("context deadline exceeded");
    cv_.wait_for(lk, std::chrono::milliseconds(10));
  }
}

}  // namespace selvane::web_service
