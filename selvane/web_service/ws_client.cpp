#include "web_service/ws_client.h"

#include <uuid/uuid.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <cmath>
#include <future>
#include <sstream>

#include "response/json_text.h"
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
bool toDoubles(nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::number_integer:
      v = static_cast<double>(v.get<int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      v = static_cast<double>(v.get<uint64_t>());
      return true;
    case nlohmann::json::value_t::number_float:
      return std::isfinite(v.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (auto& e : v) {
        if (!toDoubles(e)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

std::string NewUUID() {
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_lower(u, text);
  return text;
}

WSClient::WSClient(Socket socket, std::string id)
    : ws_(std::move(socket)),
      strand_(net::make_strand(
          static_cast<net::io_context&>(net::query(ws_.get_executor(), net::execution::context)))),
      id_(std::move(id)) {}

WSClient::~WSClient() {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).close(ec);
}

toolbelt::Error WSClient::Accept(const Request& req) {
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.erase(http::field::server);
  }));
  beast::error_code ec;
  ws_.accept(req, ec);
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
  std::lock_guard lk(writeMutex_);
  if (strand_.running_in_this_thread()) {
    // Called from the connection's own strand: cannot wait for ourselves.
    auto msg = std::make_shared<std::string>(std::move(text));
    auto self = shared_from_this();
    ws_.text(true);
    ws_.async_write(net::buffer(*msg), net::bind_executor(strand_, [self, msg](beast::error_code ec, size_t) {
                      if (ec && !self->closeSent(ec)) toolbelt::logger::Errorf("ws write json error: %v", ec.message());
                    }));
    return;
  }
  std::promise<beast::error_code> done;
  auto fut = done.get_future();
  net::dispatch(strand_, [this, &text, &done] {
    ws_.text(true);
    ws_.async_write(net::buffer(text), net::bind_executor(strand_, [&done](beast::error_code ec, size_t) {
                      done.set_value(ec);
                    }));
  });
  beast::error_code ec = fut.get();
  if (ec && !closeSent(ec)) toolbelt::logger::Errorf("ws write json error: %v", ec.message());
}

// A write after the close frame went out (the answer to the peer's close).
bool WSClient::closeSent(const boost::system::error_code& ec) const {
  return ec == websocket::error::closed || (peerClosed_ && ec == net::error::operation_aborted);
}

toolbelt::Error WSClient::ReadJSON(nlohmann::json* out) {
  std::promise<beast::error_code> done;
  auto fut = done.get_future();
  net::dispatch(strand_, [this, &done] {
    readBuf_.clear();
    ws_.async_read(readBuf_, net::bind_executor(strand_, [&done](beast::error_code ec, size_t) { done.set_value(ec); }));
  });
  beast::error_code ec = fut.get();
  if (ec) {
    if (ec == websocket::error::closed) {
      peerClosed_ = true;
      auto reason = ws_.reason();
      return toolbelt::Error::New(toolbelt::Sprintf("websocket: close %d", static_cast<int>(reason.code)));
    }
    return toolbelt::Error::New(ec.message());
  }
  std::istringstream in(beast::buffers_to_string(readBuf_.data()));
  nlohmann::json v;
  try {
    in >> v;  // the first value; what follows it is not looked at
  } catch (const nlohmann::json::exception& e) {
    return toolbelt::Error::New(e.what());
  }
  if (!toDoubles(v)) return toolbelt::Error::New("json: number out of range");
  *out = std::move(v);
  return {};
}

toolbelt::Error WSClient::Close() {
  if (closed_.exchange(true)) return toolbelt::Error::New("use of closed network connection");
  auto self = shared_from_this();
  auto doClose = [self] {
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(self->ws_);
    sock.shutdown(net::socket_base::shutdown_both, ec);
    sock.cancel(ec);
  };
  if (strand_.running_in_this_thread()) {
    doClose();
    return {};
  }
  std::promise<void> done;
  auto fut = done.get_future();
  net::dispatch(strand_, [&] {
    doClose();
    done.set_value();
  });
  fut.get();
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
  auto client = std::make_shared<WSClient>(std::move(*conn.socket), NewUUID());
  if (auto err = client->Accept(req)) return err;
  *out = std::move(client);
  return {};
}

}  // namespace selvane::web_service
