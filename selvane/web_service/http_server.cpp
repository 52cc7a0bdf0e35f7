#include "web_service/http_server.h"

#include <sys/socket.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <ctime>

#include "toolbelt/logger/format.h"

namespace selvane::web_service {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

struct HttpServer::Conn {
  enum State { kIdle, kActive, kHijacked, kClosed };
  std::mutex mu;
  State state = kIdle;
  int fd = -1;
};

namespace {

std::string httpDate() {
  char buf[64];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

void writeSimple(tcp::socket& sock, unsigned version, http::status status, const std::string& body) {
  Response res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = body;
  res.prepare_payload();
  beast::error_code ec;
  http::write(sock, res, ec);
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

}  // namespace

HttpServer::HttpServer(Handler handler)
    : handler_(std::move(handler)),
      work_(std::make_unique<net::executor_work_guard<net::io_context::executor_type>>(io_.get_executor())),
      acceptor_(io_) {
  for (int i = 0; i < 2; ++i) ioThreads_.emplace_back([this] { io_.run(); });
}

HttpServer::~HttpServer() {
  {
    beast::error_code ec;
    if (acceptor_.is_open()) acceptor_.close(ec);
  }
  shuttingDown_ = true;
  {
    // Connection threads use this object: close what is open and wait for them.
    std::unique_lock lk(mu_);
    for (const auto& c : conns_) {
      std::lock_guard cl(c->mu);
      if (c->state != Conn::kHijacked && c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    cv_.wait(lk, [this] { return threads_ == 0; });
  }
  work_.reset();
  io_.stop();
  for (auto& t : ioThreads_) t.join();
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
  for (;;) {
    tcp::socket sock(io_);
    beast::error_code ec;
    acceptor_.accept(sock, ec);
    if (shuttingDown_) return toolbelt::Error::New("http: Server closed");
    if (ec) {
      if (ec == net::error::connection_aborted || ec == net::error::no_buffer_space ||
          ec == net::error::no_descriptors || ec == net::error::no_memory) {
        // Transient: retry after a pause, as a busy server must.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      return toolbelt::Error::New("accept: " + ec.message());
    }
    sock.set_option(tcp::no_delay(true), ec);
    auto st = std::make_shared<Conn>();
    st->fd = sock.native_handle();
    {
      std::lock_guard lk(mu_);
      conns_.insert(st);
      ++threads_;
    }
    std::thread([this, st, s = std::move(sock)]() mutable { serveConn(st, std::move(s)); }).detach();
  }
}

void HttpServer::finish(const std::shared_ptr<Conn>& st) {
  std::lock_guard lk(mu_);
  conns_.erase(st);
  --threads_;
  cv_.notify_all();
}

void HttpServer::serveConn(std::shared_ptr<Conn> st, tcp::socket sock) {
  beast::flat_buffer buf;
  std::string peer = peerText(sock);
  beast::error_code ec;
  for (;;) {
    if (buf.size() == 0) {
      {
        std::lock_guard lk(st->mu);
        if (st->state == Conn::kClosed) break;
        st->state = Conn::kIdle;
      }
      if (shuttingDown_) break;
      sock.wait(tcp::socket::wait_read, ec);
      if (ec) break;
    }
    {
      std::lock_guard lk(st->mu);
      if (st->state == Conn::kClosed) break;
      st->state = Conn::kActive;
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(kBodyLimit);
    http::read_header(sock, buf, parser, ec);
    if (ec) {
      if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
          ec == net::error::operation_aborted || ec == net::error::bad_descriptor) {
        break;
      }
      if (ec == http::error::header_limit) {
        writeSimple(sock, 11, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
      } else {
        writeSimple(sock, 11, http::status::bad_request, "400 Bad Request");
      }
      break;
    }
    auto& head = parser.get();
    if (head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
      static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
      net::write(sock, net::buffer(cont, sizeof cont - 1), ec);
      if (ec) break;
    }
    http::read(sock, buf, parser, ec);
    if (ec) {
      if (ec == http::error::body_limit) {
        writeSimple(sock, head.version(), http::status::payload_too_large, "413 Request Entity Too Large");
      } else if (ec != http::error::end_of_stream && ec != net::error::eof && ec != net::error::connection_reset) {
        writeSimple(sock, head.version(), http::status::bad_request, "400 Bad Request");
      }
      break;
    }
    Request req = parser.release();
    Connection conn{&sock, &buf, [st] {
                      std::lock_guard lk(st->mu);
                      st->state = Conn::kHijacked;
                    }};
    Context c(req, peer, conn);
    try {
      handler_(c);
    } catch (...) {
      // The chain's own recovery answers panics; this is the last net.
      if (!c.Hijacked()) c.String(500, "text/plain; charset=utf-8", "");
    }
    if (c.Hijacked()) {
      // The handler owned the connection until it returned; it is done with it.
      finish(st);
      return;
    }
    Response& res = c.Res();
    res.result(static_cast<unsigned>(c.StatusCode()));
    res.version(req.version());
    res.set(http::field::date, httpDate());
    int code = c.StatusCode();
    bool bodyAllowed = !(code == 204 || code == 304 || (code >= 100 && code < 200));
    if (!bodyAllowed) res.body().clear();
    res.prepare_payload();
    if (!bodyAllowed) res.erase(http::field::content_length);
    bool keep = req.keep_alive() && !shuttingDown_;
    res.keep_alive(keep);
    if (req.method() == http::verb::head) {
      http::response_serializer<http::string_body> sr(res);
      http::write_header(sock, sr, ec);
    } else {
      http::write(sock, res, ec);
    }
    if (ec || !keep) break;
  }
  sock.shutdown(tcp::socket::shutdown_send, ec);
  {
    std::lock_guard lk(st->mu);
    st->state = Conn::kClosed;
    st->fd = -1;
    sock.close(ec);
  }
  finish(st);
}

toolbelt::Error HttpServer::Shutdown(std::chrono::milliseconds deadline) {
  shuttingDown_ = true;
  {
    beast::error_code ec;
    // Wake the accept loop: closing the descriptor alone does not interrupt accept().
    if (acceptor_.is_open()) {
      ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    }
  }
  auto until = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lk(mu_);
  for (;;) {
    bool busy = false;
    for (const auto& c : conns_) {
      std::lock_guard cl(c->mu);
      if (c->state == Conn::kIdle && c->fd >= 0) {
        ::shutdown(c->fd, SHUT_RDWR);
        c->state = Conn::kClosed;
      } else if (c->state == Conn::kActive) {
        busy = true;
      }
    }
    if (!busy) return {};
    if (std::chrono::steady_clock::now() >= until) return toolbelt::Error::New("context deadline exceeded");
    cv_.wait_for(lk, std::chrono::milliseconds(10));
  }
}

}  // namespace selvane::web_service
