#include "selvane/web_service/ws_client.h"

#include <uuid/uuid.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <future>
#include <optional>

#include "toolbelt/response/json_text.h"
#include "selvane/web_service/json_limits.h"
#include "toolbelt/logger/logger.h"

namespace selvane::web_service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

const char kBadHandshake[] = "websocket: the client is not using the websocket protocol: ";

bool headerHasToken(const Request& req, http::field f, std::string_view token) {
  for (auto it = req.find(f); it != req.end() && it->name() == f; ++it) {
    std::string_view v(it->value().data(), it->value().size());
    size_t start = 0;
    while (start <= v.size()) {
      size_t comma = v.find(',', start);
      std::string_view part = v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      size_t b = part.find_first_not_of(" \t"), e = part.find_last_not_of(" \t");
      if (b != std::string_view::npos) {
        std::string_view t = part.substr(b, e - b + 1);
        if (beast::iequals(beast::string_view(t.data(), t.size()), beast::string_view(token.data(), token.size()))) return true;
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return false;
}

// Decoded numbers are doubles, as the clients' JSON has always been read.
bool toDoubles(nlohmann::json& root) {
  return EveryValue(root, [](nlohmann::json& v) {
    switch (v.type()) {
      case nlohmann::json::value_t::number_integer:
        v = static_cast<double>(v.get<int64_t>());
        return true;
      case nlohmann::json::value_t::number_unsigned:
        v = static_cast<double>(v.get<uint64_t>());
        return true;
      case nlohmann::json::value_t::number_float:
        return std::isfinite(v.get<double>());
      default:
        return true;
    }
  });
}

// One message's text as the readers take it: the first JSON value.
toolbelt::Error decodeMessage(std::string_view text, nlohmann::json* out) {
  nlohmann::json v;
  std::string err;
  if (!ParseFirstValue(text, &v, &err)) return toolbelt::Error::New(err);
  if (!toDoubles(v)) return toolbelt::Error::New("json: number out of range");
  *out = std::move(v);
  return {};
}

std::string peerOf(const WSClient::Socket& sock) {
  beast::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  return ec ? std::string("?") : ep.address().to_string();
}

}  // namespace

struct WSClient::Message {
  std::string text;
  std::shared_ptr<ByteBudget> budget;
  uint64_t reserved = 0;
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() {
    if (budget) budget->Release(reserved);
  }
  std::string_view Text() const { return text; }
};

std::string NewUUID() {
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_lower(u, text);
  return text;
}

WSClient::WSClient(Socket socket, std::string id, WSOptions options)
    : ws_(std::move(socket)),
      strand_(net::make_strand(
          static_cast<net::io_context&>(net::query(ws_.get_executor(), net::execution::context)))),
      timer_(strand_),
      closeTimer_(strand_),
      readTimer_(strand_),
      readWindow_(options.messageWindow, options.messageMinRate),
      opts_(std::move(options)),
      id_(std::move(id)),
      peer_(peerOf(beast::get_lowest_layer(ws_))) {}

WSClient::~WSClient() {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).close(ec);
  if (opts_.budget) opts_.budget->Release(reserved_);
  ended();
}

void WSClient::ended() {
  if (opts_.end) opts_.end->Fire();
}

// The deadline of the handshake or of the write in progress: past it the
// connection is shut, which ends every pending operation.
void WSClient::arm(std::chrono::milliseconds d, const char* what) {
  uint64_t gen = ++timerGen_;
  timer_.expires_after(d);
  timer_.async_wait(net::bind_executor(strand_, [self = shared_from_this(), gen, what](beast::error_code ec) {
    if (ec || gen != self->timerGen_) return;
    toolbelt::logger::Warnf("ws %s deadline exceeded, closing the connection", what);
    self->shut();
  }));
}

void WSClient::disarm() {
  ++timerGen_;
  timer_.cancel();
}

toolbelt::Error WSClient::Accept(const Request& req) {
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.erase(http::field::server);
  }));
  // The caller waits on a worker: should the handshake end on an exception
  // (no memory) on a network thread, the dropped handler still answers it.
  struct Done {
    std::promise<beast::error_code> p;
    bool set = false;
    void Set(beast::error_code ec) {
      if (!std::exchange(set, true)) p.set_value(ec);
    }
    ~Done() { Set(net::error::operation_aborted); }
  };
  auto done = std::make_shared<Done>();
  auto fut = done->p.get_future();
  net::dispatch(strand_, [this, &req, done]() mutable {
    arm(opts_.handshake, "handshake");
    ws_.async_accept(req, net::bind_executor(strand_, [this, done](beast::error_code ec) {
                       disarm();
                       done->Set(ec);
                     }));
  });
  done.reset();
  beast::error_code ec = fut.get();
  if (ec) return toolbelt::Error::New("websocket: " + ec.message());
  return {};
}

void WSClient::WriteJSON(const nlohmann::json& v) {
  std::string text, err;
  if (!toolbelt::response::AppendJSON(text, v, &err)) {
    toolbelt::logger::Errorf("ws write json error: %v", err);
    return;
  }
  write(std::move(text));
}

void WSClient::WriteJSON(const nlohmann::ordered_json& v) {
  std::string text, err;
  if (!toolbelt::response::AppendJSON(text, v, &err)) {
    toolbelt::logger::Errorf("ws write json error: %v", err);
    return;
  }
  write(std::move(text));
}

void WSClient::WriteJSONText(std::string json) { write(std::move(json)); }

void WSClient::write(std::string text) {
  text += '\n';
  auto msg = std::make_shared<std::string>(std::move(text));
  net::dispatch(strand_, [self = shared_from_this(), msg] { self->enqueue(msg); });
}

void WSClient::enqueue(std::shared_ptr<std::string> msg) {
  if (shut_) return;
  queuedBytes_ += msg->size();
  queue_.push_back(std::move(msg));
  size_t before = dropped_.load();
  while (queue_.size() > 1 && (queue_.size() > opts_.queueMessages || queuedBytes_ > opts_.queueBytes)) {
    queuedBytes_ -= queue_.front()->size();
    queue_.pop_front();
    ++dropped_;
  }
  if (dropped_.load() != before && !dropping_) {
    dropping_ = true;  // logged once per spell of a full queue
    toolbelt::logger::Warnf("ws client %s does not keep up: dropping its oldest messages", id_);
  }
  if (!writing_) writeNext();
}

void WSClient::writeNext() {
  if (queue_.empty() || shut_) {
    writing_ = false;
    dropping_ = false;
    return;
  }
  auto msg = std::move(queue_.front());
  queue_.pop_front();
  queuedBytes_ -= msg->size();
  writing_ = true;
  arm(opts_.write, "write");
  ws_.text(true);
  ws_.async_write(net::buffer(*msg), net::bind_executor(strand_, [self = shared_from_this(), msg](beast::error_code ec, size_t) {
                    self->disarm();
                    if (ec) {
                      self->writeCut_ = true;
                      if (!self->closeSent(ec)) toolbelt::logger::Errorf("ws write json error: %v", ec.message());
                      self->queue_.clear();
                      self->queuedBytes_ = 0;
                      self->writing_ = false;
                      return;
                    }
                    self->writeNext();
                  }));
}

// A write after the close frame went out (the answer to the peer's close).
bool WSClient::closeSent(const boost::system::error_code& ec) const {
  return ec == websocket::error::closed || (peerClosed_ && ec == net::error::operation_aborted);
}

toolbelt::Error WSClient::readError(const boost::system::error_code& ec) {
  if (ec == websocket::error::closed) {
    peerClosed_ = true;
    auto reason = ws_.reason();
    return toolbelt::Error::New(toolbelt::Sprintf("websocket: close %d", static_cast<int>(reason.code)));
  }
  return toolbelt::Error::New(ec.message());
}

// Reads the next message piece by piece; each piece past kOwnMessageBytes
// is first taken from the budget.
void WSClient::readMessage(MessageDone done) {
  readBuf_.Clear();
  readPiece(oneAnswer(std::move(done)));
}

// A read that ends on an exception (no memory) on a network thread drops
// its handler unanswered: the answer then comes as an error from here, on
// the strand, so the reader is not left waiting and the connection ends.
WSClient::MessageDone WSClient::oneAnswer(MessageDone done) {
  struct Once {
    MessageDone f;
    std::optional<net::strand<net::io_context::executor_type>> strand;
    std::shared_ptr<WSClient> self;
    ~Once() {
      if (!f) return;
      try {
        net::post(*strand, [f = std::move(f), self = std::move(self)] {
          self->dropMessage();
          self->shut();
          f(toolbelt::Error::New("websocket: the read ended on an exception"), nullptr);
        });
      } catch (...) {  // nothing more can be done for this connection
      }
    }
  };
  auto once = std::make_shared<Once>();  // made in place: a copy would answer as it goes
  once->f = std::move(done);
  once->strand = strand_;
  once->self = shared_from_this();
  return [once](toolbelt::Error err, std::shared_ptr<Message> msg) {
    auto f = std::exchange(once->f, nullptr);
    once->self.reset();
    if (f) f(std::move(err), std::move(msg));
  };
}

void WSClient::readPiece(MessageDone done) {
  if (readBuf_.Room().size() == 0 && !grow()) return overBudget(std::move(done));
  ws_.async_read_some(readBuf_.Room(), net::bind_executor(strand_, [self = shared_from_this(), done = std::move(done)](
                                                                         beast::error_code ec, size_t n) mutable {
    if (n > 0) self->readBuf_.Commit(n);
    if (ec || self->tooSlow_) {
      self->dropMessage();
      if (!self->tooSlow_) return done(self->readError(ec), nullptr);
      self->closeTooSlow();
      return done(toolbelt::Error::New("websocket: message too slow, closed with 1008"), nullptr);
    }
    if (!self->ws_.is_message_done()) {
      self->messageMoved();
      return self->readPiece(std::move(done));
    }
    self->disarmRead();
    auto msg = std::make_shared<Message>();
    msg->text = self->readBuf_.Take();
    msg->budget = self->opts_.budget;
    msg->reserved = std::exchange(self->reserved_, 0);
    done({}, std::move(msg));
  }));
}

// Adds the next piece to the message buffer, its share taken from the budget
// first; false when the budget (or the memory) has no room for it.
bool WSClient::grow() {
  uint64_t want = readBuf_.Held() + readBuf_.NextPieceSize();
  uint64_t need = want > kOwnMessageBytes ? want - kOwnMessageBytes : 0;
  if (need > reserved_) {
    if (opts_.budget && !opts_.budget->Reserve(need - reserved_)) return false;
    reserved_ = need;
  }
  try {
    readBuf_.AddPiece();
  } catch (const std::exception&) {  // no memory: as busy as a full budget
    return false;
  }
  return true;
}

void WSClient::dropMessage() {
  disarmRead();
  readBuf_.Clear();
  if (opts_.budget) opts_.budget->Release(reserved_);
  reserved_ = 0;
}

// A piece of a message came and more is to come: its window starts with the
// first piece, and moves on as the message keeps its rate.
void WSClient::messageMoved() {
  if (reading_) return readWindow_.Progress(readBuf_.Size());
  reading_ = true;
  readWindow_.Start(readBuf_.Size());
  armRead(readWindow_.Deadline());
}

// One wait at a time: when it ends, the window may have moved on meanwhile,
// and then the wait starts again for the window in force.
void WSClient::armRead(ProgressWindow::Clock::time_point at) {
  uint64_t gen = ++readGen_;
  readTimer_.expires_at(at);
  readTimer_.async_wait(net::bind_executor(strand_, [self = shared_from_this(), gen](beast::error_code ec) {
    if (ec || gen != self->readGen_ || !self->reading_) return;
    auto now = ProgressWindow::Clock::now();
    if (now < self->readWindow_.Deadline()) return self->armRead(self->readWindow_.Deadline());
    // Bytes that came but wait for a busy network thread are not the
    // client's delay: the window is looked at again once they are read.
    beast::error_code e;
    if (beast::get_lowest_layer(self->ws_).available(e) > 0 && !e) {
      return self->armRead(now + std::chrono::milliseconds(50));
    }
    self->tooSlow();
  }));
}

void WSClient::disarmRead() {
  if (!reading_) return;
  reading_ = false;
  ++readGen_;
  readTimer_.cancel();
}

// The message being received missed its window: the read in progress is
// cancelled, and its end gives the message's bytes back and closes the
// connection with 1008 (closeTooSlow). The stream's own close cannot be
// used here: it waits for the read in progress, which may wait for it.
void WSClient::tooSlow() {
  tooSlow_ = true;
  toolbelt::logger::Warnf(
      "ws client %s (%s): a message came slower than %d bytes in %v, closing the connection (1008)", id_, peer_,
      readWindow_.Quota(), readWindow_.Window());
  closeTimer_.expires_after(std::min<std::chrono::milliseconds>(opts_.write, std::chrono::milliseconds(1000)));
  closeTimer_.async_wait(net::bind_executor(strand_, [self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->shut();
  }));
  beast::error_code ec;
  beast::get_lowest_layer(ws_).cancel(ec);
}

// After the cancelled read the stream sends nothing more: the close frame
// goes on the socket itself, unless a message going out was cut short (its
// frame would swallow it). The connection is shut once the peer has closed
// its side, or a second after.
void WSClient::closeTooSlow() {
  shut_ = true;
  queue_.clear();
  queuedBytes_ = 0;
  if (writing_ || writeCut_) return shut();
  static const char frame[] = {'\x88', '\x02', '\x03', '\xf0'};  // close, 1008
  auto& sock = beast::get_lowest_layer(ws_);
  net::async_write(sock, net::buffer(frame), net::bind_executor(strand_, [self = shared_from_this()](
                                                                           beast::error_code ec, size_t) {
    if (ec) return self->shut();
    beast::get_lowest_layer(self->ws_).shutdown(net::socket_base::shutdown_send, ec);
    self->drainThenShut();
  }));
}

void WSClient::drainThenShut() {
  auto scratch = std::make_shared<std::array<char, 4096>>();
  beast::get_lowest_layer(ws_).async_read_some(
      net::buffer(*scratch), net::bind_executor(strand_, [self = shared_from_this(), scratch](beast::error_code ec, size_t) {
        if (!ec) return self->drainThenShut();
        self->closeTimer_.cancel();
        self->shut();
      }));
}

// The budget is spent: the connection is told to try again later (close
// code 1013) and ends.
void WSClient::overBudget(MessageDone done) {
  dropMessage();
  toolbelt::logger::Warnf("ws client %s: incoming messages over their budget, closing the connection (1013)", id_);
  closeWith(websocket::close_code::try_again_later, [done = std::move(done)] {
    done(toolbelt::Error::New("websocket: incoming messages over the budget, closed with 1013"), nullptr);
  });
}

// Sends a close frame and ends the connection; the rest of what the peer
// sends is read and dropped while it answers the close, for a second at
// most.
void WSClient::closeWith(websocket::close_code code, std::function<void()> after) {
  auto self = shared_from_this();
  closeTimer_.expires_after(std::min<std::chrono::milliseconds>(opts_.write, std::chrono::milliseconds(1000)));
  closeTimer_.async_wait(net::bind_executor(strand_, [self](beast::error_code ec) {
    if (!ec) self->shut();
  }));
  ws_.async_close(websocket::close_reason(code),
                  net::bind_executor(strand_, [self, after = std::move(after)](beast::error_code) {
                    self->closeTimer_.cancel();
                    // A peer still sending would wait on a closed window after a
                    // plain close: it is reset, its close frame already sent.
                    beast::error_code ec;
                    beast::get_lowest_layer(self->ws_).set_option(net::socket_base::linger(true, 0), ec);
                    self->shut();
                    if (after) after();
                  }));
}

toolbelt::Error WSClient::ReadJSON(nlohmann::json* out) {
  std::promise<std::pair<toolbelt::Error, std::shared_ptr<Message>>> done;
  auto fut = done.get_future();
  net::dispatch(strand_, [this, &done] {
    readMessage([&done](toolbelt::Error err, std::shared_ptr<Message> msg) { done.set_value({std::move(err), std::move(msg)}); });
  });
  auto [err, msg] = fut.get();
  if (err) {
    ended();  // the connection can read no more
    return err;
  }
  return decodeMessage(msg->Text(), out);
}

void WSClient::ReadAsync(MessageHandler handler) {
  auto h = std::make_shared<MessageHandler>(std::move(handler));
  net::dispatch(strand_, [self = shared_from_this(), h] { self->readNext(h); });
}

void WSClient::readNext(std::shared_ptr<MessageHandler> handler) {
  readMessage([self = shared_from_this(), handler](toolbelt::Error err, std::shared_ptr<Message> msg) {
    auto work = [self, handler, err, msg = std::move(msg)]() mutable {
      nlohmann::json v;
      toolbelt::Error e = err;
      if (!e) e = decodeMessage(msg->Text(), &v);
      bool more = (*handler)(e, std::move(v));
      msg.reset();  // handled: its bytes go back to the budget
      if (e) return self->ended();
      if (more) net::dispatch(self->strand_, [self, handler] { self->readNext(handler); });
    };
    if (self->opts_.offload) {
      // The handler may block (controller calls): never on an I/O thread.
      if (self->opts_.offload(work)) return;
      toolbelt::logger::Errorf("ws client %s: no worker thread, closing the connection", self->id_);
      self->shut();
      auto h = handler;
      (*h)(toolbelt::Error::New("no worker thread"), nlohmann::json());
      return;
    }
    work();
  });
}

void WSClient::shut() {
  shut_ = true;
  queue_.clear();
  queuedBytes_ = 0;
  beast::error_code ec;
  auto& sock = beast::get_lowest_layer(ws_);
  sock.shutdown(net::socket_base::shutdown_both, ec);
  sock.cancel(ec);
  ended();
}

toolbelt::Error WSClient::Close() {
  if (closed_.exchange(true)) return toolbelt::Error::New("use of closed network connection");
  net::dispatch(strand_, [self = shared_from_this()] { self->shut(); });
  return {};
}

toolbelt::Error NewWSClient(Context& c, std::shared_ptr<WSClient>* out) {
  const Request& req = c.Req();
  std::string reason;
  int status = 400;
  if (req.method() != http::verb::get) {
    reason = std::string(kBadHandshake) + "request method is not GET";
    status = 405;
  } else if (!headerHasToken(req, http::field::connection, "upgrade")) {
    reason = std::string(kBadHandshake) + "'upgrade' token not found in 'Connection' header";
  } else if (!headerHasToken(req, http::field::upgrade, "websocket")) {
    reason = std::string(kBadHandshake) + "'websocket' token not found in 'Upgrade' header";
  } else if (!headerHasToken(req, http::field::sec_websocket_version, "13")) {
    reason = "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header";
  } else if (req[http::field::sec_websocket_key].size() != 24) {
    reason = "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte in length";
  }
  if (!reason.empty()) {
    c.SetHeader("Sec-Websocket-Version", "13");
    c.SetHeader("X-Content-Type-Options", "nosniff");
    c.String(status, "text/plain; charset=utf-8", status == 405 ? "Method Not Allowed\n" : "Bad Request\n");
    return toolbelt::Error::New(reason);
  }
  Connection conn = c.Hijack();
  if (conn.socket == nullptr) return toolbelt::Error::New("websocket: response already taken over");
  WSOptions opts;
  if (conn.limits != nullptr) {
    opts.handshake = conn.limits->handshake;
    opts.write = conn.limits->write;
    opts.queueMessages = conn.limits->wsQueueMessages;
    opts.queueBytes = conn.limits->wsQueueBytes;
    opts.messageWindow = conn.limits->body;
    opts.messageMinRate = conn.limits->bodyMinRate;
  }
  opts.offload = conn.offload;
  opts.ticket = conn.ticket;
  opts.budget = conn.messageBudget;
  opts.end = conn.end;
  auto client = std::make_shared<WSClient>(std::move(*conn.socket), NewUUID(), std::move(opts));
  if (auto err = client->Accept(req)) return err;
  *out = std::move(client);
  return {};
}

}  // namespace selvane::web_service
