// The fixed middleware chain of the web service.
#include <execinfo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <algorithm>
#include <vector>

#include "toolbelt/logger/logger.h"
#include "selvane/web_service/web_service.h"

namespace selvane::web_service {

namespace logger = toolbelt::logger;

namespace {

// Up to 64 frames, one per line, without this function's own frame, which is frame 0. The names
// share one allocation, so a single free releases them; if it fails, the text is empty.
std::string currentStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out;
  char** names = ::backtrace_symbols(frames, n);
  if (names == nullptr) return out;
  for (int i = 1; i < n; ++i) {
    out += names[i];
    out += '\n';
  }
  std::free(names);
  return out;
}

// The text of the exception being handled, and the stack where it is known.
std::string panicText(std::exception_ptr p, std::string* stack) {
  // Rethrowing is how the type behind an exception_ptr is recovered. A PanicError brings its own
  // stack; for anything else the stack is taken here, after unwinding, so it shows where the
  // exception was caught and not where it was thrown.
  try {
    std::rethrow_exception(p);
  } catch (const logger::PanicError& e) {
    *stack = e.StackText();
    return e.Message();
  } catch (const std::exception& e) {
    *stack = currentStack();
    return e.what();
  } catch (...) {
    *stack = currentStack();
    return "unknown panic";
  }
}

}  // namespace

HandlerFunc OuterRecovery() {
  return [](Context& c) {
    try {
      c.Next();
    } catch (...) {
      std::string stack;
      std::string text = panicText(std::current_exception(), &stack);
      std::string report = "[Recovery] panic recovered:\n" + c.Method() + " " + c.RequestURI() + "\n" + text + "\n" +
                           stack + "\n";
      // The report goes straight to stderr and not through the logger, in a single write.
      std::fwrite(report.data(), 1, report.size(), stderr);
      // Drops whatever a handler had put in the body before it threw, so the 500 does not carry
      // half an answer.
      c.Res().body().clear();
      c.AbortWithStatus(500);
    }
  };
}

// Holds weak references, so the list keeps no connection alive. Expired ones are swept only when
// the list reaches pruneAt_, which is then set to twice the survivors but at least 64: 100 left
// means the next sweep at 200, 10 left means at 64. That spreads the cost of sweeping over many
// calls.
void OpenConnections::Add(const std::shared_ptr<ConnectionEnd>& end) {
  std::lock_guard lk(mu_);
  if (ends_.size() >= pruneAt_) {
    std::erase_if(ends_, [](const std::weak_ptr<ConnectionEnd>& e) { return e.expired(); });
    pruneAt_ = std::max<size_t>(64, 2 * ends_.size());
  }
  ends_.push_back(end);
}

void OpenConnections::EndAll() {
  std::vector<std::weak_ptr<ConnectionEnd>> ends;
  {
    std::lock_guard lk(mu_);
    // The list is taken out under the lock and fired after it is released, so whatever Fire runs
    // may call Add without deadlocking on mu_.
    ends.swap(ends_);
  }
  for (auto& w : ends) {
    if (auto e = w.lock()) e->Fire();
  }
}

HandlerFunc AccessLog(std::shared_ptr<OpenConnections> open) {
  return [open](Context& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    // Copies the request's details, because for a connection taken over this runs later, when the
    // Context may be gone. The elapsed time is computed when the line is written, not here.
    auto line = [start, method = c.Method(), uri = c.RequestURI(), ip = c.ClientIP()] {
      auto elapsed = std::chrono::steady_clock::now() - start;
      logger::Infof("%s %s (%s) %v", method, uri, ip, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
    };
    // A connection taken over (WebSocket) is logged when it ends, with its lifetime.
    if (auto end = c.HijackedEnd()) {
      if (open) open->Add(end);
      end->Then(std::move(line));
      return;
    }
    line();
  };
}

HandlerFunc Cors() {
  return [](Context& c) {
    std::string origin = c.Header("Origin");
    if (origin.empty()) return;
    std::string host = c.Header("Host");
    // A page served from this same host needs no CORS headers; the scheme is not known here, so
    // both are tried.
    if (origin == "http://" + host || origin == "https://" + host) return;
    c.SetHeader("Access-Control-Allow-Origin", "*");
    // A preflight is answered here with 204 and goes no further; other cross-origin requests get
    // the allow-origin header alone.
    if (c.Method() == "OPTIONS") {
      c.SetHeader("Access-Control-Allow-Methods", "PUT,OPTIONS,DELETE");
      c.SetHeader("Access-Control-Allow-Headers", "Name,Content-Type,Content-Length");
      c.SetHeader("Access-Control-Max-Age", "86400");
      c.AbortWithStatus(204);
    }
  };
}

HandlerFunc Recovery() {
  return [](Context& c) {
    try {
      c.Next();
    } catch (...) {
      std::string stack;
      std::string text = panicText(std::current_exception(), &stack);
      logger::Errorf("url: %s, error: %+v", c.RequestURI(), text);
      logger::Errorf("%s", stack);
      // An event stream may already be under way, and an error body would land in the middle of
      // it, so the chain is only stopped. The search covers the whole URI, query string included.
      if (c.RequestURI().find("alarm_sse") != std::string::npos) {
        logger::Warnf("SSE连接发生错误，不发送错误响应: %v", text);
        c.Abort();
        return;
      }
      c.Failure(text);
    }
  };
}

HandlerFunc PoweredByHeader() {
  return [](Context& c) {
    // Set before Next, so the header is already there when a later handler answers or throws.
    c.SetHeader("X-Powered-By", PoweredBy());
    c.Next();
  };
}

HandlerFunc Favicon() {
  return [](Context& c) {
    // Compares the full URI, so "/favicon.ico?v=1" is passed on.
    if (c.RequestURI() == "/favicon.ico") {
      c.String(404, "text/plain; charset=utf-8", "404: Not Found");
      c.Abort();
      return;
    }
    c.Next();
  };
}

}  // namespace selvane::web_service
