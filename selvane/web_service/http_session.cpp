#include "selvane/web_service/http_session.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <ctime>

#include "selvane/web_service/nonblocking_io.h"
#include "toolbelt/logger/logger.h"

namespace selvane::web_service {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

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

// How long a worker that has just answered waits for the client's next
// request on the same connection before it leaves the connection to the
// network threads: a client calling in a loop is served without waking a
// network thread and handing the request over again.
constexpr std::chrono::milliseconds kFollow{2};

// The client went, or the connection was shut under the read: nothing to
// answer.
bool connectionEnded(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::operation_aborted || ec == net::error::bad_descriptor;
}

// Body bytes are reserved in steps, so a chunked body does not reserve per read.
constexpr uint64_t kReserveStep = 64 << 10;

}  // namespace

HttpServer::Session::Session(HttpServer* srv, tcp::socket sock, std::shared_ptr<void> ticket)
    : srv_(srv),
      sock_(std::move(sock)),
      timer_(sock_.get_executor()),
      bodyWindow_(srv->limits_.body, srv->limits_.bodyMinRate),
      peer_(peerText(sock_)),
      ticket_(std::move(ticket)),
      fd_(sock_.native_handle()) {}

HttpServer::Session::~Session() { giveBack(); }

// The body's share of the budget, and its large body's place, go back.
void HttpServer::Session::giveBack() {
  srv_->releaseBody(std::exchange(reserved_, 0));
  if (std::exchange(largePlace_, false)) srv_->giveLargeBody();
}

void HttpServer::Session::Start() {
  net::post(sock_.get_executor(), [self = shared_from_this()] { self->guard([&] { self->awaitRequest(true); }); });
}

// A connection over the cap: answered 503 at once.
void HttpServer::Session::Refuse() {
  net::post(sock_.get_executor(), [self = shared_from_this()] {
    self->guard([&] { self->answerAndClose(11, http::status::service_unavailable, "503 Service Unavailable"); });
  });
}

// Shutdown: an idle connection is closed, a busy one counts as busy.
bool HttpServer::Session::CloseIfIdle() {
  std::lock_guard lk(mu_);
  if (state_ == kIdle) {
    ::shutdown(fd_, SHUT_RDWR);
    state_ = kClosed;
    return false;
  }
  return state_ == kActive;
}

// Server teardown: every connection not taken over.
void HttpServer::Session::ForceClose() {
  std::lock_guard lk(mu_);
  if (state_ != kHijacked && state_ != kClosed) ::shutdown(fd_, SHUT_RDWR);
}

bool HttpServer::Session::setState(State s) {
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
void HttpServer::Session::arm(std::chrono::milliseconds d, bool body) {
  std::lock_guard lk(mu_);
  deadline_ = Clock::now() + d;
  bodyStep_ = body;
  if (state_ == kClosed || state_ == kHijacked) return;
  if (!timerWaiting_ || timerExpiry_ > deadline_) waitTimerLocked();
}

void HttpServer::Session::disarm() {
  std::lock_guard lk(mu_);
  deadline_ = Clock::time_point::max();
  bodyStep_ = false;
}

// The body's wait ends with its window (see progress_window.h).
void HttpServer::Session::armBody() {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(bodyWindow_.Deadline() - Clock::now());
  arm(std::max(left, std::chrono::milliseconds(0)), true);
}

void HttpServer::Session::waitTimerLocked() {
  timerWaiting_ = true;
  timerExpiry_ = std::min(deadline_, Clock::now() + srv_->shortestStep_);
  uint64_t gen = ++timerGen_;
  timer_.expires_at(timerExpiry_);  // ends a wait in progress, if any
  timer_.async_wait([self = shared_from_this(), gen](beast::error_code ec) {
    self->guard([&] { self->onTimer(ec, gen); });
  });
}

void HttpServer::Session::onTimer(beast::error_code ec, uint64_t gen) {
  std::lock_guard lk(mu_);
  if (gen != timerGen_) return;  // a later wait took its place
  timerWaiting_ = false;
  if (ec || state_ == kClosed || state_ == kHijacked || deadline_ == Clock::time_point::max()) return;
  if (Clock::now() < deadline_) return waitTimerLocked();
  if (bodyStep_) {
    // Bytes that came but wait for a busy network thread are not the
    // client's delay: their read counts them, and arms the body's wait anew.
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) return;
    // The wait for more body ends (the socket reads as ended) and the
    // answer 408 can still be written.
    bodyLate_ = true;
    ::shutdown(fd_, SHUT_RD);
    return;
  }
  timedOut_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

// The connection is closed or taken over: no wait may keep the session.
void HttpServer::Session::stopTimerLocked() {
  deadline_ = Clock::time_point::max();
  ++timerGen_;
  if (timerWaiting_) timer_.cancel();
  timerWaiting_ = false;
}

// Runs one step of the session. What it throws (a field the parser cannot
// hold, an allocation that fails, a response a handler got wrong) ends this
// connection alone: logged once, closed, and its caps given back; the
// network thread goes on with its other connections.
template <class F>
void HttpServer::Session::guard(F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unknown exception");
  }
}

void HttpServer::Session::fail(const char* what) noexcept {
  try {
    toolbelt::logger::Errorf("http: connection from %s ends on an exception: %s", peer_, std::string(what));
  } catch (...) {
  }
  close();
}

// Waits until the socket is ready one way, then runs the next step (the
// deadline in force stays as it is).
void HttpServer::Session::waitThen(tcp::socket::wait_type w, void (Session::*next)()) {
  sock_.async_wait(w, [self = shared_from_this(), next](beast::error_code ec) {
    self->guard([&] {
      if (ec || self->timedOut_) return self->close();
      ((*self).*next)();
    });
  });
}

// Waits for the first byte of a request: a new connection gets the header
// deadline for it, a kept-alive one the idle deadline.
void HttpServer::Session::awaitRequest(bool first, std::chrono::milliseconds waited) {
  if (buf_.size() > 0) return readHeader();
  if (!setState(kIdle)) return close();
  if (srv_->shuttingDown_) return close();
  arm((first ? srv_->limits_.header : srv_->limits_.idle) - waited);
  sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
    self->guard([&] {
      self->disarm();
      if (ec || self->timedOut_) return self->close();
      self->readHeader();
    });
  });
}

void HttpServer::Session::newParser() {
  parser_.emplace();
  bodyStarted_ = false;
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
}

void HttpServer::Session::readHeader() {
  if (!setState(kActive)) return close();
  newParser();
  arm(srv_->limits_.header);
  headerNow();
}

// The header goes on from where the reading stopped, on the network thread.
void HttpServer::Session::continueHeader() {
  arm(srv_->limits_.header);
  waitThen(tcp::socket::wait_read, &Session::headerNow);
}

// Parses as much of the header as has arrived; waits for the rest.
void HttpServer::Session::headerNow() {
  NowStream now{fd_};
  beast::error_code ec;
  http::read_header(now, buf_, *parser_, ec);
  if (ec == net::error::would_block) return waitThen(tcp::socket::wait_read, &Session::headerNow);
  disarm();
  if (ec) return onHeader(ec);
  afterHeader();
}

void HttpServer::Session::onHeader(beast::error_code ec) {
  if (timedOut_ || connectionEnded(ec)) return close();
  if (ec == http::error::header_limit) {
    return answerAndClose(11, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
  }
  if (ec == http::error::body_limit) {  // a declared length above the limit
    return answerAndClose(11, http::status::payload_too_large, "413 Request Entity Too Large");
  }
  answerAndClose(11, http::status::bad_request, "400 Bad Request");
}

// A body whose length two parties could read differently is refused before
// any of it is read, and the connection closed: a Transfer-Encoding that
// does not end in one chunked, or that comes with a Content-Length, or on
// HTTP/1.0 (which has none). A coding before the final chunked is not one
// this server decodes. True when refused.
bool HttpServer::Session::refuseFraming() {
  auto& head = parser_->get();
  auto [first, last] = head.equal_range(http::field::transfer_encoding);
  if (first == last) return false;
  bool chunked = false, other = false, bad = head.version() < 11 || head.count(http::field::content_length) > 0;
  for (auto it = first; it != last && !bad; ++it) {
    http::opt_token_list codings{it->value()};
    if (!http::validate_list(codings)) bad = true;
    for (auto c : codings) {
      if (chunked) bad = true;  // a coding after chunked, or chunked twice
      if (beast::iequals(c, "chunked")) {
        chunked = true;
      } else {
        other = true;
      }
    }
  }
  if (bad || !chunked) {
    answerAndClose(head.version(), http::status::bad_request, "400 Bad Request");
  } else if (other) {
    answerAndClose(head.version(), http::status::not_implemented, "501 Not Implemented");
  } else {
    return false;
  }
  return true;
}

bool HttpServer::Session::wantsContinue() {
  auto& head = parser_->get();
  return head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue");
}

void HttpServer::Session::afterHeader() {
  if (refuseFraming()) return;
  if (wantsContinue()) return sendContinue();
  bodyNow();
}

void HttpServer::Session::sendContinue() {
  static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
  arm(srv_->limits_.write);
  net::async_write(sock_, net::buffer(cont, sizeof cont - 1), [self = shared_from_this()](beast::error_code e, size_t) {
    self->guard([&] {
      self->disarm();
      if (e || self->timedOut_) return self->close();
      self->bodyNow();
    });
  });
}

bool HttpServer::Session::reserve(uint64_t total) {
  if (total <= reserved_) return true;
  if (total > kLargeBody && !largePlace_) {
    if (!srv_->takeLargeBody()) return false;
    largePlace_ = true;
  }
  uint64_t want = std::min<uint64_t>(kBodyLimit, (total + kReserveStep - 1) / kReserveStep * kReserveStep);
  if (want < total) want = total;
  if (!srv_->reserveBody(want - reserved_)) return false;
  reserved_ = want;
  return true;
}

// Reads as much of the body as has arrived. True when the request is whole;
// otherwise the session goes on without the caller: it waits for more on the
// network thread (each wait within the body's window), or refuses.
bool HttpServer::Session::readBodyNow() {
  NowStream now{fd_};
  // The window starts with the body's first read.
  if (!bodyStarted_) {
    bodyStarted_ = true;
    bodyWindow_.Start(parser_->get().body().Size());
  }
  while (!parser_->is_done()) {
    beast::error_code ec;
    http::read_some(now, buf_, *parser_, ec);
    if (ec && ec != net::error::would_block) {
      onBodyError(ec);
      return false;
    }
    // The budget counts what the body holds, never the length it declares.
    const PieceBuffer& body = parser_->get().body();
    if (!reserve(body.Held())) {
      busy();
      return false;
    }
    bodyWindow_.Progress(body.Size());
    if (ec) {
      armBody();
      waitThen(tcp::socket::wait_read, &Session::bodyNow);
      return false;
    }
  }
  disarm();
  return true;
}

void HttpServer::Session::bodyNow() {
  if (readBodyNow()) dispatch();
}

void HttpServer::Session::onBodyError(beast::error_code ec) {
  disarm();
  unsigned version = parser_->get().version();
  if (bodyLate_) {
    toolbelt::logger::Warnf("http: %s sent less than %d bytes of its request body in %v, answered 408", peer_,
                            bodyWindow_.Quota(), bodyWindow_.Window());
    return answerAndClose(version, http::status::request_timeout, "408 Request Timeout");
  }
  if (timedOut_ || connectionEnded(ec)) return close();
  if (ec == http::error::body_limit) {
    return answerAndClose(version, http::status::payload_too_large, "413 Request Entity Too Large");
  }
  answerAndClose(version, http::status::bad_request, "400 Bad Request");
}

void HttpServer::Session::busy() {
  disarm();
  answerAndClose(parser_ ? parser_->get().version() : 11, http::status::service_unavailable,
                 "503 Service Unavailable");
}

void HttpServer::Session::takeRequest() {
  req_ = WithStringBody(parser_->release());
  parser_.reset();
}

void HttpServer::Session::dispatch() {
  takeRequest();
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
void HttpServer::Session::serveOnWorker() {
  guard([&] {
    while (serve() && readNextHere()) {
    }
  });
}

// After an answer on a worker: when the client's next request follows
// within kFollow and arrives whole, it is read here without waiting and
// this thread serves it (true). Otherwise the connection goes on along the
// network thread's road from where the reading stopped (a partial request
// keeps its parser), and that hand-over is the last thing this thread does
// with the session (false). Never while other work waits for a thread.
bool HttpServer::Session::readNextHere() {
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
  NowStream now{fd_};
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
  if (refuseFraming()) return false;
  if (wantsContinue()) {
    sendContinue();
    return false;
  }
  if (!readBodyNow()) return false;
  takeRequest();
  return true;
}

// Runs the handler and sends its answer; true when the answer went whole
// from this thread and the connection waits for its next request, which
// the caller starts. On a worker thread (or inline for a quick request);
// the session does no I/O meanwhile.
bool HttpServer::Session::serve() {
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
  giveBack();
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
// does not take goes out from the network thread under the write deadline.
// True when all went and the connection stays.
bool HttpServer::Session::writeResponse(bool keep, bool headOnly) {
  serializer_.emplace(res_);
  headOnly_ = headOnly;
  then_ = keep ? Then::kNext : Then::kClose;
  NowStream now{fd_};
  beast::error_code ec;
  if (headOnly) {
    http::write_header(now, *serializer_, ec);
  } else {
    http::write(now, *serializer_, ec);
  }
  if (ec == net::error::would_block) {
    net::post(sock_.get_executor(), [self = shared_from_this()] {
      self->guard([&] {
        self->arm(self->srv_->limits_.write);
        self->writeNow();
      });
    });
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

// Writes what the socket takes of the answer in progress; waits for room
// for the rest.
void HttpServer::Session::writeNow() {
  NowStream now{fd_};
  beast::error_code ec;
  if (headOnly_) {
    http::write_header(now, *serializer_, ec);
  } else {
    http::write(now, *serializer_, ec);
  }
  if (ec == net::error::would_block) return waitThen(tcp::socket::wait_write, &Session::writeNow);
  disarm();
  afterWrite(ec);
}

void HttpServer::Session::afterWrite(beast::error_code ec) {
  serializer_.reset();
  res_ = {};
  if (ec || timedOut_ || then_ == Then::kClose) return close();
  if (then_ == Then::kLinger) return lingerThenClose();
  awaitRequest();
}

void HttpServer::Session::answerAndClose(unsigned version, http::status status, const char* body) {
  // What a refused body held goes back at once.
  parser_.reset();
  giveBack();
  res_ = Response{status, version};
  res_.set(http::field::content_type, "text/plain; charset=utf-8");
  res_.set(http::field::connection, "close");
  res_.body() = body;
  res_.prepare_payload();
  serializer_.emplace(res_);
  headOnly_ = false;
  then_ = Then::kLinger;
  arm(srv_->limits_.write);
  writeNow();
}

// The client may still be sending what was refused: read and drop it for a
// moment before closing, so that the answer is not lost to a reset.
void HttpServer::Session::lingerThenClose() {
  beast::error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  scratch_ = std::make_unique<char[]>(kScratch);
  arm(std::min<std::chrono::milliseconds>(srv_->limits_.write, std::chrono::milliseconds(1000)));
  drain();
}

void HttpServer::Session::drain() {
  sock_.async_read_some(net::buffer(scratch_.get(), kScratch), [self = shared_from_this()](beast::error_code ec, size_t n) {
    self->guard([&] {
      self->drained_ += n;
      if (ec || self->timedOut_ || self->drained_ > kMaxDrain) return self->close();
      self->drain();
    });
  });
}

// Also the end of a step that threw: whatever it left half done, the
// connection goes, and with it the session's body budget, its place among
// the server's connections and its ticket.
void HttpServer::Session::close() noexcept {
  {
    std::lock_guard lk(mu_);
    stopTimerLocked();
    if (state_ == kHijacked) return;
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    sock_.close(ec);
    state_ = kClosed;
  }
  giveBack();
  srv_->forget(shared_from_this());
}

}  // namespace selvane::web_service
