#pragma once
// WSClient: one WebSocket connection taken over from an HTTP request.
//
// All network work runs asynchronously on the connection's own strand, so
// reads, writes from any thread and a Close from anywhere never race each
// other. Writes never wait: each message joins the client's outgoing queue,
// and past the queue's bounds the oldest queued messages are dropped (a client
// that does not read loses its own pushes, nobody else's). A message that
// cannot be written within the write deadline closes the connection. The
// handshake answer has a deadline too.
//
// Incoming messages are read in pieces (piece_buffer.h), so what a message
// holds stays within one piece of what has come; past its first
// kOwnMessageBytes it is counted in the server's budget for all connections
// before each piece is added, and given back once the message is handled. A
// message that would pass the budget ends its connection with close code
// 1013 (try again later); the others go on. A message that has started must
// keep coming at the options' minimum rate (progress_window.h), or the
// connection is closed with 1008 and its bytes given back.
//
//   std::shared_ptr<WSClient> client;
//   if (auto err = NewWSClient(c, &client)) { ...the HTTP error answer is already written... }
//   client->WriteJSON(nlohmann::ordered_json{{"topicHash", 7}, {"path", "/p"}, {"values", nullptr}});
//   client->ReadAsync([](toolbelt::Error err, nlohmann::json msg) { ...; return true; });
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "toolbelt/errors/errors.h"
#include "selvane/web_service/context.h"
#include "selvane/web_service/piece_buffer.h"
#include "selvane/web_service/progress_window.h"

namespace selvane::web_service {

// Deadlines and bounds of one client; NewWSClient takes them from the server.
struct WSOptions {
  std::chrono::milliseconds handshake{15000};
  std::chrono::milliseconds write{15000};
  size_t queueMessages = 1024;
  size_t queueBytes = 4u << 20;
  // An incoming message, once started, brings minRate bytes a second within
  // each window.
  std::chrono::milliseconds messageWindow{15000};
  uint64_t messageMinRate = 1024;
  // Where ReadAsync's handler runs (a worker thread); on the strand when empty.
  std::function<bool(std::function<void()>)> offload;
  // Held for the client's lifetime (the server counts the connection).
  std::shared_ptr<void> ticket;
  // Incoming message bytes of all connections; none: no count.
  std::shared_ptr<ByteBudget> budget;
  // Fired once when the connection ends, however it ends.
  std::shared_ptr<ConnectionEnd> end;
};

class WSClient : public std::enable_shared_from_this<WSClient> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // Gets each decoded message, or the error that ended the reading (then
  // called no more); returns whether to read the next message.
  using MessageHandler = std::function<bool(toolbelt::Error err, nlohmann::json msg)>;

  WSClient(Socket socket, std::string id, WSOptions options = {});
  ~WSClient();
  WSClient(const WSClient&) = delete;
  WSClient& operator=(const WSClient&) = delete;

  // Writes the value as one text message: its JSON text and a line feed.
  // Queued, never waited for. Failures are logged ("ws write json error:
  // %v"), never returned; a write after a close frame went out is dropped
  // silently.
  void WriteJSON(const nlohmann::json& v);
  void WriteJSON(const nlohmann::ordered_json& v);
  // The same for a text that already is one JSON value.
  void WriteJSONText(std::string json);

  // Reads the next data message (text or binary) and decodes the first JSON
  // value at its start; what follows that value is ignored. Numbers come back
  // as doubles. A value nested deeper than kMaxJSONDepth fails like text that
  // is not JSON. Waits for the message: for callers off the I/O threads.
  toolbelt::Error ReadJSON(nlohmann::json* out);
  // The same, one message after another, without holding a thread while
  // waiting; the handler runs through the options' offload.
  void ReadAsync(MessageHandler handler);
  // After a failed ReadJSON: the peer had sent a close frame.
  bool PeerClosed() const { return peerClosed_; }

  // Closes the network connection at once, without a close frame; queued
  // messages are dropped.
  toolbelt::Error Close();
  // Messages dropped from the full outgoing queue so far.
  uint64_t Dropped() const { return dropped_.load(); }

  const std::string& ID() const { return id_; }

  // Accepts the handshake of an upgrade request on this connection (used by
  // NewWSClient; off the I/O threads, before any other use).
  toolbelt::Error Accept(const Request& req);

  // The part of each message's buffer that is not counted in the budget:
  // small commands go on while large messages fill it.
  static constexpr size_t kOwnMessageBytes = 16 << 10;

 private:
  // One received message and its share of the budget, given back with it.
  struct Message;
  using MessageDone = std::function<void(toolbelt::Error err, std::shared_ptr<Message> msg)>;
  void readMessage(MessageDone done);
  void readPiece(MessageDone done);
  MessageDone oneAnswer(MessageDone done);
  bool grow();
  void dropMessage();
  void overBudget(MessageDone done);
  void messageMoved();
  void armRead(ProgressWindow::Clock::time_point at);
  void disarmRead();
  void tooSlow();
  void closeTooSlow();
  void drainThenShut();
  void closeWith(boost::beast::websocket::close_code code, std::function<void()> after);
  void ended();

  void write(std::string text);
  void enqueue(std::shared_ptr<std::string> msg);
  void writeNext();
  void readNext(std::shared_ptr<MessageHandler> handler);
  void arm(std::chrono::milliseconds d, const char* what);
  void disarm();
  void shut();
  toolbelt::Error readError(const boost::system::error_code& ec);
  bool closeSent(const boost::system::error_code& ec) const;

  boost::beast::websocket::stream<Socket> ws_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer timer_;  // the handshake's, then each write's deadline
  boost::asio::steady_timer closeTimer_;  // the close handshake's deadline
  boost::asio::steady_timer readTimer_;   // the window of the message being received
  // The message being received and its state, on the strand only.
  PieceBuffer readBuf_;
  uint64_t reserved_ = 0;  // readBuf_'s share of the budget
  ProgressWindow readWindow_;
  bool reading_ = false;   // a message has started and readWindow_ runs
  bool tooSlow_ = false;   // its window passed: the connection is closing
  uint64_t readGen_ = 0;
  WSOptions opts_;
  std::string id_;
  std::string peer_;  // the client's address, for the log
  std::atomic<bool> closed_{false};
  std::atomic<bool> peerClosed_{false};
  std::atomic<uint64_t> dropped_{0};
  // On the strand only.
  std::deque<std::shared_ptr<std::string>> queue_;
  size_t queuedBytes_ = 0;
  bool writing_ = false, shut_ = false, dropping_ = false;
  bool writeCut_ = false;  // a write ended on an error, maybe within a frame
  uint64_t timerGen_ = 0;
};

// Upgrades the request and wraps the connection in a WSClient with a fresh
// random id. A request that is not a valid upgrade is answered with an HTTP
// error status here, and the reason is returned.
toolbelt::Error NewWSClient(Context& c, std::shared_ptr<WSClient>* out);

// A random version-4 UUID in its 36-character text form.
std::string NewUUID();

}  // namespace selvane::web_service
