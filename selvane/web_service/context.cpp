/*
 * Runs a request's handlers around one shared position, index_, and gathers their answer in res_,
 * status_ and written_ without sending it. Next moves the position forward and Abort throws it
 * past the end, which stops the loops of all nested Next calls at once. Hijack hands the
 * connection to a handler together with a ConnectionEnd, whose callbacks run once when that
 * connection is over. The lookups for headers, parameters and the client's address only read what
 * was set before.
 */
#include "selvane/web_service/context.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <climits>

namespace selvane::web_service {

namespace {
// Far above a real handler count, yet with room below INT_MAX for the increments that Next still
// makes after an abort.
constexpr int kAbortIndex = INT_MAX / 2;

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool DecodePath(std::string_view raw, std::string* out) {
  out->clear();
  out->reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      *out += raw[i];
      continue;
    }
    // An escape needs two more characters: "%41" passes with i = 0 and size 3 and gives "A", while
    // "%4" is refused. On failure out keeps what was decoded so far, so callers must check the
    // result.
    if (i + 2 >= raw.size()) return false;
    int h = hexVal(raw[i + 1]), l = hexVal(raw[i + 2]);
    if (h < 0 || l < 0) return false;
    *out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return true;
}

bool IsIPAddress(std::string_view s) {
  std::string t(s);
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, t.c_str(), buf) == 1 || inet_pton(AF_INET6, t.c_str(), buf) == 1;
}

// Keeps a reference to req, which must outlive the context; the target is copied into uri_.
Context::Context(Request& req, std::string peerAddress, Connection conn)
    : req_(req), peer_(std::move(peerAddress)), conn_(std::move(conn)), uri_(req.target()) {
  res_.version(11);
}

std::string Context::Header(std::string_view name) const {
  auto it = req_.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req_.end()) return {};
  return std::string(it->value());
}

std::string Context::Param(const std::string& name) const {
  auto it = params_.find(name);
  return it == params_.end() ? std::string() : it->second;
}

std::string Context::ClientIP() const {
  // X-Forwarded-For counts only when every hop in it is an address.
  std::string xff = Header("X-Forwarded-For");
  if (!xff.empty()) {
    std::vector<std::string> hops;
    size_t start = 0;
    for (;;) {
      size_t comma = xff.find(',', start);
      hops.push_back(trim(std::string_view(xff).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    bool ok = true;
    for (const auto& h : hops) ok = ok && IsIPAddress(h);
    if (ok) return hops.front();
  }
  std::string real = trim(Header("X-Real-IP"));
  if (!real.empty() && IsIPAddress(real)) return real;
  if (!peer_.empty() && IsIPAddress(peer_)) return peer_;
  return "::1";
}

void Context::Next() {
  // With handlers A, B, C where only A calls Next: the outer call runs A at 0, the inner one runs
  // B at 1 and C at 2 and leaves 3, and the outer loop then steps to 4 and ends. A handler that
  // never calls Next is still followed by the next one.
  ++index_;
  if (!handlers_) return;
  while (index_ < static_cast<int>(handlers_->size())) {
    (*handlers_)[static_cast<size_t>(index_)](*this);
    ++index_;
  }
}

void Context::Abort() { index_ = kAbortIndex; }

bool Context::IsAborted() const { return index_ >= kAbortIndex; }

void Context::Status(int code) { status_ = code; }

void Context::SetHeader(std::string_view name, std::string_view value) {
  res_.set(boost::beast::string_view(name.data(), name.size()), boost::beast::string_view(value.data(), value.size()));
}

void Context::String(int code, std::string_view contentType, std::string body) {
  status_ = code;
  SetHeader("Content-Type", contentType);
  res_.body() = std::move(body);
  written_ = true;
}

void Context::AbortWithStatus(int code) {
  status_ = code;
  // Marks the answer as written although no body is set here; Status alone leaves written_ as it
  // was.
  written_ = true;
  Abort();
}

void Context::JSON(const toolbelt::response::VorneticResponse& r) {
  Abort();
  String(200, "application/json; charset=utf-8", toolbelt::response::Encode(r));
}

void Context::Success(nlohmann::json result) { JSON(toolbelt::response::Success(std::move(result))); }

void Context::Failure(nlohmann::json result) { JSON(toolbelt::response::Failure(std::move(result))); }

void ConnectionEnd::Then(std::function<void()> f) {
  {
    std::lock_guard lk(mu_);
    if (!fired_) {
      then_.push_back(std::move(f));
      return;
    }
  }
  // Runs outside the lock, so f may itself call Then or Fire on this object without deadlock.
  f();
}

void ConnectionEnd::Fire() noexcept {
  std::vector<std::function<void()>> then;
  {
    std::lock_guard lk(mu_);
    if (fired_) return;
    fired_ = true;
    // Taking the list out under the lock, after setting fired_, means a second Fire finds nothing
    // to do and a late Then runs its callback directly.
    then.swap(then_);
  }
  for (auto& f : then) {
    try {
      f();
    } catch (...) {
      // A connection's end is reached on network threads and in destructors:
      // nothing may leave it.
    }
  }
}

Connection Context::Hijack() {
  if (hijacked_) return {};
  hijacked_ = true;
  // Made before the copy is returned, so the new owner and HijackedEnd share the same end.
  if (!conn_.end) conn_.end = std::make_shared<ConnectionEnd>();
  if (conn_.onHijack) conn_.onHijack();
  return conn_;
}

bool Context::ClientGone() const {
  // After Hijack the socket belongs to its new owner, so it is no longer looked at.
  if (conn_.socket == nullptr || hijacked_) return false;
  pollfd p{conn_.socket->native_handle(), POLLRDHUP, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  // A client that only shuts down its sending side raises POLLRDHUP and so also counts as gone. A
  // zero timeout keeps the call from waiting.
  return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace selvane::web_service
