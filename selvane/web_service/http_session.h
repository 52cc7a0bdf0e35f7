#pragma once
// One connection of the HTTP server (see http_server.h): its reads, writes
// and deadlines on its strand, the handler run on a worker, and the answer
// sent from the thread that made it. Private to the server.
//
// Beast parses and serializes only inside the session's own steps, over a
// stream that never waits (nonblocking_io.h); the session waits for the
// socket itself. So whatever the parser, an allocation or a handler throws
// is caught by the step it happened in, and ends this connection alone
// (see guard).
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "selvane/web_service/http_server.h"
#include "selvane/web_service/piece_body.h"
#include "selvane/web_service/progress_window.h"

namespace selvane::web_service {

class HttpServer::Session : public std::enable_shared_from_this<Session> {
  using tcp = boost::asio::ip::tcp;
  using Clock = std::chrono::steady_clock;

 public:
  enum State { kIdle, kActive, kHijacked, kClosed };

  Session(HttpServer* srv, tcp::socket sock, std::shared_ptr<void> ticket);
  ~Session();
  void Start();
  void Refuse();
  bool CloseIfIdle();
  void ForceClose();

 private:
  bool setState(State s);
  void arm(std::chrono::milliseconds d, bool body = false);
  void armBody();
  void disarm();
  void waitTimerLocked();
  void onTimer(boost::beast::error_code ec, uint64_t gen);
  void stopTimerLocked();
  enum class Then { kNext, kClose, kLinger };
  template <class F>
  void guard(F&& f) noexcept;
  void fail(const char* what) noexcept;
  void waitThen(tcp::socket::wait_type w, void (Session::*next)());
  void awaitRequest(bool first = false, std::chrono::milliseconds waited = std::chrono::milliseconds(0));
  void newParser();
  void readHeader();
  void continueHeader();
  void headerNow();
  void onHeader(boost::beast::error_code ec);
  bool refuseFraming();
  bool wantsContinue();
  void afterHeader();
  void sendContinue();
  bool reserve(uint64_t total);
  void giveBack();
  bool readBodyNow();
  void bodyNow();
  void onBodyError(boost::beast::error_code ec);
  void takeRequest();
  void busy();
  void dispatch();
  void serveOnWorker();
  bool readNextHere();
  bool serve();
  bool writeResponse(bool keep, bool headOnly);
  void writeNow();
  void afterWrite(boost::beast::error_code ec);
  void answerAndClose(unsigned version, http::status status, const char* body);
  void lingerThenClose();
  void drain();
  void close() noexcept;

  HttpServer* srv_;
  tcp::socket sock_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buf_;
  std::optional<http::request_parser<PieceBody>> parser_;
  ProgressWindow bodyWindow_;
  bool bodyStarted_ = false;  // bodyWindow_ runs for the request being read
  Request req_;
  Response res_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  // The answer going out: its head alone (HEAD), and what follows it.
  bool headOnly_ = false;
  Then then_ = Then::kClose;
  std::string peer_;
  std::shared_ptr<void> ticket_;
  static constexpr size_t kScratch = 16 << 10;
  static constexpr uint64_t kMaxDrain = 4 << 20;
  std::unique_ptr<char[]> scratch_;
  uint64_t drained_ = 0;
  uint64_t reserved_ = 0;
  bool largePlace_ = false;  // holds one of the server's large body places
  // The timer and the deadline are kept under mu_: a worker that has sent an
  // answer arms the next step while a wait may end on the network thread.
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point timerExpiry_;
  uint64_t timerGen_ = 0;
  bool timerWaiting_ = false;
  std::atomic<bool> timedOut_{false};
  // The body's window ended: the read side alone was shut, so that the
  // answer 408 can still go out.
  std::atomic<bool> bodyLate_{false};
  bool bodyStep_ = false;  // the step in force reads a body (under mu_)
  std::mutex mu_;  // state_ and the timer, against shutdown, the handler's take-over and the timer's end
  State state_ = kIdle;
  int fd_;
};

}  // namespace selvane::web_service
