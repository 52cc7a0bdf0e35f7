#pragma once
// WSClient: one WebSocket connection taken over from an HTTP request.
//
// All network work runs asynchronously on the connection's own strand, so the
// read of the connection's thread, writes from any other thread and a Close
// from anywhere never race each other: WriteJSON waits for its own whole
// message to go out (one message at a time), and a Close makes a waiting
// ReadJSON return with an error.
//
//   std::shared_ptr<WSClient> client;
//   if (auto err = NewWSClient(c, &client)) { ...the HTTP error answer is already written... }
//   client->WriteJSON(nlohmann::ordered_json{{"topicHash", 7}, {"path", "/p"}, {"values", nullptr}});
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "errors/errors.h"
#include "web_service/context.h"

namespace selvane::web_service {

class WSClient : public std::enable_shared_from_this<WSClient> {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  WSClient(Socket socket, std::string id);
  ~WSClient();
  WSClient(const WSClient&) = delete;
  WSClient& operator=(const WSClient&) = delete;

  // Writes the value as one text message: its JSON text and a line feed.
  // Failures are logged ("ws write json error: %v"), never returned; a write
  // after a close frame went out is dropped silently.
  void WriteJSON(const nlohmann::json& v);
  void WriteJSON(const nlohmann::ordered_json& v);
  // The same for a text that already is one JSON value.
  void WriteJSONText(std::string json);

  // Reads the next data message (text or binary) and decodes the first JSON
  // value at its start; what follows that value is ignored. Numbers come back
  // as doubles.
  toolbelt::Error ReadJSON(nlohmann::json* out);
  // After a failed ReadJSON: the peer had sent a close frame.
  bool PeerClosed() const { return peerClosed_; }

  // Closes the network connection at once, without a close frame.
  toolbelt::Error Close();

  const std::string& ID() const { return id_; }

  // Accepts the handshake of an upgrade request on this connection (used by
  // NewWSClient; the connection's thread, before any other use).
  toolbelt::Error Accept(const Request& req);

 private:
  void write(std::string text);
  bool closeSent(const boost::system::error_code& ec) const;

  boost::beast::websocket::stream<Socket> ws_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::beast::flat_buffer readBuf_;
  std::mutex writeMutex_;
  std::string id_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> peerClosed_{false};
};

// Upgrades the request and wraps the connection in a WSClient with a fresh
// random id. A request that is not a valid upgrade is answered with an HTTP
// error status here, and the reason is returned.
toolbelt::Error NewWSClient(Context& c, std::shared_ptr<WSClient>* out);

// A random version-4 UUID in its 36-character text form.
std::string NewUUID();

}  // namespace selvane::web_service
