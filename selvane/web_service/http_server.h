#pragma once
// The HTTP/1.1 server: a fixed pool of I/O threads (one io_context each), one
// session per connection on its own strand, and every read and write of a
// session under a deadline (header, body progress, keep-alive idle, write;
// see limits.h). Handlers run on a pool of worker threads, never on the I/O
// threads, since some wait on the controller (routes marked quick excepted);
// the thread that ran the handler sends the answer when the socket takes it
// at once, and serves the client's next request itself when it follows at
// once (see http_session.h). Connections and request body bytes held at once
// are capped (503 above the caps); a body larger than kBodyLimit is answered
// 413 whether its length is declared or chunked, a header section larger
// than kHeaderLimit 431, and a body whose framing is ambiguous (see
// Session::refuseFraming) 400. An exception thrown while a connection is
// served ends that connection only. A graceful shutdown stops
// accepting, closes idle connections and waits for requests in progress.
// Connections taken over by a handler (WebSocket) are neither waited for nor
// closed.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "toolbelt/errors/errors.h"
#include "selvane/web_service/context.h"
#include "selvane/web_service/limits.h"
#include "selvane/web_service/worker_pool.h"

namespace selvane::web_service {

class HttpServer {
 public:
  using Handler = std::function<void(Context&)>;
  // True for a request whose handler never blocks: it runs on the I/O thread
  // and saves the hand-over to a worker.
  using QuickCheck = std::function<bool(const Request&)>;

  explicit HttpServer(Handler handler, ServerLimits limits = ServerLimits::FromEnv(), QuickCheck quick = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds every interface on the port (0 picks a free one). The error text
  // is the one the listener reports, e.g. "listen tcp :5609: bind: address
  // already in use".
  toolbelt::Error Listen(int64_t port);
  int BoundPort() const { return boundPort_; }

  // Accepts until Shutdown; returns the reason, "server closed" (kind Closed) after Shutdown.
  toolbelt::Error Serve();

  // Graceful shutdown with a deadline: "context deadline exceeded" when
  // requests were still running when it passed.
  toolbelt::Error Shutdown(std::chrono::milliseconds deadline);

  boost::asio::io_context& IO() { return io_; }
  const ServerLimits& Limits() const { return limits_; }
  // Open connections, taken-over ones included.
  size_t Connections() const { return connCount_->load(); }
  // Request body bytes held now by all connections together.
  uint64_t BodyBytesInUse() const { return bodyBytes_.load(); }

  // Largest request body accepted (answered 413 above it).
  static constexpr uint64_t kBodyLimit = 64ull << 20;
  // A body past this size needs one of the large bodies' places (503 when
  // none is free).
  static constexpr uint64_t kLargeBody = 1ull << 20;
  // Largest request header section, start line included (answered 431
  // above it). Kept below what one field can hold in the parser's header
  // (64 KiB), so that no field reaches that bound before this one refuses.
  static constexpr uint32_t kHeaderLimit = 60u << 10;
  static_assert(kHeaderLimit < 0xffff);

 private:
  class Session;
  friend class Session;
  boost::asio::io_context& ioAt(size_t i);
  static void runIo(boost::asio::io_context& io);
  void doAccept();
  void retryAccept();
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket sock);
  void refuseWithoutDescriptor();
  void forget(const std::shared_ptr<Session>& s);
  bool reserveBody(uint64_t n);
  void releaseBody(uint64_t n);
  bool takeLargeBody();
  void giveLargeBody();
  void finishServe(toolbelt::Error err);

  Handler handler_;
  ServerLimits limits_;
  QuickCheck quick_;
  // One io_context per network thread, each run by its thread alone: the
  // events, handlers and timers of a connection stay on the thread that owns
  // it, and no network thread wakes another to pass work on. io_ is the
  // first (the listener's).
  boost::asio::io_context io_{1};
  std::vector<std::unique_ptr<boost::asio::io_context>> moreIos_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> works_;
  std::vector<std::thread> ioThreads_;
  size_t nextIo_ = 0;  // on the listener's strand only
  // The shortest deadline a step of a session can have.
  std::chrono::milliseconds shortestStep_{1000};
  std::unique_ptr<WorkerPool> workers_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer acceptPause_;
  int spareFd_ = -1;  // given up to accept and refuse a client when descriptors run out
  int boundPort_ = 0;
  std::atomic<bool> shuttingDown_{false};
  std::shared_ptr<std::atomic<size_t>> connCount_ = std::make_shared<std::atomic<size_t>>(0);
  std::atomic<uint64_t> bodyBytes_{0};
  // Bodies past kLargeBody grow only in one of these places, as many as the
  // budget holds bodies of the largest size: bodies counted as they come would
  // otherwise grow side by side and all run out of the budget at once.
  std::atomic<uint64_t> largeBodies_{0};

  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::shared_ptr<Session>> sessions_;
  bool serving_ = false, served_ = false;
  toolbelt::Error serveErr_;
};

}  // namespace selvane::web_service
