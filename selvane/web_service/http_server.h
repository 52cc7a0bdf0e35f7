#pragma once
// A plain HTTP/1.1 server: one thread per connection, keep-alive, and a
// graceful shutdown that stops accepting, closes idle connections and waits
// for requests in progress. Connections taken over by a handler (WebSocket)
// are neither waited for nor closed. It also runs the small pool of threads
// on which the taken-over WebSocket connections do their asynchronous work.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "errors/errors.h"
#include "web_service/context.h"

namespace selvane::web_service {

class HttpServer {
 public:
  using Handler = std::function<void(Context&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds every interface on the port (0 picks a free one). The error text
  // is the one the listener reports, e.g. "listen tcp :5609: bind: address
  // already in use".
  toolbelt::Error Listen(int64_t port);
  int BoundPort() const { return boundPort_; }

  // Accepts until Shutdown; returns the reason, "server closed" after Shutdown.
  toolbelt::Error Serve();

  // Graceful shutdown with a deadline: "context deadline exceeded" when
  // requests were still running when it passed.
  toolbelt::Error Shutdown(std::chrono::milliseconds deadline);

  boost::asio::io_context& IO() { return io_; }

  // Largest request body accepted (answered 413 above it).
  static constexpr uint64_t kBodyLimit = 64ull << 20;

 private:
  struct Conn;
  void serveConn(std::shared_ptr<Conn> st, boost::asio::ip::tcp::socket sock);
  void finish(const std::shared_ptr<Conn>& st);

  Handler handler_;
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> ioThreads_;
  boost::asio::ip::tcp::acceptor acceptor_;
  int boundPort_ = 0;
  std::atomic<bool> shuttingDown_{false};

  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::shared_ptr<Conn>> conns_;
  int threads_ = 0;  // connection threads still running (taken-over ones included)
};

}  // namespace selvane::web_service
