/*
 * Turns the arguments of a log call into one coloured line, writes it to a shared descriptor, and
 * carries out the endings of Fatal and Panic. Calls arrive in logValues or logFormat, which render
 * the message and hand it to emit; emit builds the line before taking the mutex, so the lock
 * covers just the write. A panic leaves emit as a PanicError carrying its own stack, and if
 * nothing catches it, onTerminate or RunMain reports it through dieWithReport. Descriptor, output
 * switch and mutex live in one process-wide State.
 */
#include "toolbelt/logger/logger.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "toolbelt/errors/errors.h"

namespace toolbelt::logger {
namespace {

struct LevelInfo {
  const char* tag;
  int colour;
};

// Indexed by the numeric value of Level, so the rows must keep the enum's order: Level::Warn is 3
// and picks {"WARN", 33}.
const LevelInfo kLevels[] = {
    {"PANI", 31}, {"FATA", 31}, {"ERRO", 31}, {"WARN", 33}, {"INFO", 36}, {"DEBU", 37},
};

constexpr Level kThreshold = Level::Info;

// The atomics let the setters run without the mutex, which exists to keep lines of different
// threads from mixing when one line takes several writes.
struct State {
  std::mutex mu;
  std::atomic<bool> enabled{true};
  std::atomic<int> fd{2};
};

State& state() {
  static State* s = new State;  // never destroyed: threads may log during exit
  return *s;
}

// Continues after a short write: if 60 of 100 bytes are taken, the next round sends the other 40.
// Errors other than EINTR drop the rest silently.
void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Appends "YYYY-MM-DD HH:MM:SS" and the truncated milliseconds without
// trailing zeros. The seconds part is cached per thread.
void appendTime(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // Division truncates toward zero, so times before the epoch need a borrow: -1.5 s gives sec -1
  // and frac -500000000, which becomes sec -2 and frac 500000000.
  if (frac < 0) {
    frac += 1000000000;
    --sec;
  }
  // INT64_MIN is out of reach for a nanosecond count divided by 1e9, so a thread's first call
  // fills the buffer before it is read.
  thread_local int64_t cachedSec = INT64_MIN;
  thread_local char cached[24];
  if (sec != cachedSec) {
    time_t tt = static_cast<time_t>(sec);
    struct tm tmv;
    localtime_r(&tt, &tmv);
    strftime(cached, sizeof(cached), "%Y-%m-%d %H:%M:%S", &tmv);
    cachedSec = sec;
  }
  out += cached;
  int ms = static_cast<int>(frac / 1000000);
  if (ms != 0) {
    char buf[5] = {'.', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                   static_cast<char>('0' + ms % 10), 0};
    // 250 ms gives ".25" and 7 ms gives ".007". As ms is not zero, the trimming stops at a digit
    // before it can reach the dot.
    int len = 4;
    while (buf[len - 1] == '0') --len;
    out.append(buf, len);
  }
}

bool plainValue(std::string_view v) {
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// Bytes of 0x80 and above fail whether char is signed (negative, below 0x20) or unsigned (above
// 0x7e), so non-ASCII names go to Quote.
bool simpleAscii(std::string_view v) {
  for (char c : v)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  return true;
}

void appendColour(std::string& out, int colour) {
  out += "\x1b[";
  out += static_cast<char>('0' + colour / 10);
  out += static_cast<char>('0' + colour % 10);
  out += 'm';
}

void buildLine(std::string& out, Level lv, std::string_view msg, std::string_view file,
               std::chrono::system_clock::time_point t) {
  const LevelInfo& li = kLevels[static_cast<int>(lv)];
  if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
  out.reserve(out.size() + msg.size() + 120);
  appendColour(out, li.colour);
  out += li.tag;
  out += "\x1b[0m[";
  appendTime(out, t);
  out += "] ";
  out += msg;
  size_t runes = 0;
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so "中文" is 2 characters in 6 bytes and
  // gets 42 blanks. Longer messages are not cut.
  for (unsigned char c : msg) runes += (c & 0xC0) != 0x80;
  if (runes < 44) out.append(44 - runes, ' ');
  out += ' ';
  out += ' ';
  appendColour(out, li.colour);
  out += "file\x1b[0m=";
  if (plainValue(file)) {
    out += file;
  } else if (simpleAscii(file)) {  // the usual "name.cpp:12": quoting adds only the quotes
    out += '"';
    out += file;
    out += '"';
  } else {
    out += Quote(file);
  }
  out += '\n';
}

std::vector<void*> captureStack(int skip) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // Clamping keeps the range valid when fewer frames than skip were found. Beyond 64 frames the
  // outermost are lost.
  if (skip > n) skip = n;
  return std::vector<void*>(frames + skip, frames + n);
}

// "prog(_ZN3foo3barEv+0x12) [0x4011]" -> "prog(foo::bar()+0x12) [0x4011]"
std::string demangleFrame(const char* sym) {
  std::string s(sym);
  size_t open = s.find('(');
  size_t plus = s.find('+', open == std::string::npos ? 0 : open);
  // Frames without a symbol name, such as "prog(+0x12) [0x4011]", have the plus right after the
  // parenthesis and are returned unchanged.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  char* dm = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || dm == nullptr) return s;
  std::string r = s.substr(0, open + 1) + dm + s.substr(plus);
  std::free(dm);
  return r;
}

std::string stackText(const std::vector<void*>& stack) {
  std::string out;
  std::vector<std::string> names = StackFrameNames(stack);
  for (size_t i = 0; i < stack.size(); ++i) {
    out += '\t';
    if (!names.empty()) {
      out += demangleFrame(names[i].c_str());
    } else {
      out += Sprintf("%p", stack[i]);
    }
    out += '\n';
  }
  return out;
}

// Writes to descriptor 2 directly, so the report appears even when log output is switched off or
// redirected. _Exit skips destructors and atexit handlers.
[[noreturn]] void dieWithReport(std::string_view message, const std::string& stack) {
  std::string out = "panic: ";
  out += message;
  out += "\n\n";
  out += stack;
  writeAll(2, out.data(), out.size());
  std::_Exit(2);
}

void onTerminate() {
  std::exception_ptr ep = std::current_exception();
  if (ep) {
    try {
      // Rethrowing is the way to learn the exception's type. PanicError needs its own branch and
      // brings the stack of its origin; the others can show just the stack at termination.
      std::rethrow_exception(ep);
    } catch (const PanicError& p) {
      DieOfPanic(p);
    } catch (const std::exception& e) {
      dieWithReport(e.what(), stackText(captureStack(1)));
    } catch (...) {
      dieWithReport("unknown exception", stackText(captureStack(1)));
    }
  }
  dieWithReport("terminate called", stackText(captureStack(1)));
}

// Runs during static initialisation, so the handler is in place without any log call.
struct InstallAtLoad {
  InstallAtLoad() { InstallPanicHandler(); }
} installAtLoad;

}  // namespace

// The two skipped frames are captureStack and this constructor, provided neither is inlined.
PanicError::PanicError(Entry e) : entry_(std::move(e)), stack_(captureStack(2)) {}

std::string PanicError::StackText() const { return stackText(stack_); }

void Logger::SetOutputEnabled(bool on) { state().enabled = on; }

bool Logger::OutputEnabled() const { return state().enabled; }

void Logger::SetOutputFd(int fd) { state().fd = fd < 0 ? 2 : fd; }

// Returns the same object as Default(), so references taken earlier stay valid and see the reset
// values.
Logger& New() {
  InstallPanicHandler();
  Logger& l = Default();
  l.logLevel = Level::Debug;
  l.logDays = 15;
  state().fd = 2;
  state().enabled = true;
  return l;
}

Logger& Default() {
  static Logger* l = new Logger;
  return *l;
}

std::string FormatLine(Level lv, std::string_view message, std::string_view file,
                       std::chrono::system_clock::time_point t) {
  std::string out;
  buildLine(out, lv, message, file, t);
  return out;
}

std::string FileField(const std::source_location& loc) {
  std::string_view f = loc.file_name();
  size_t slash = f.rfind('/');
  if (slash != std::string_view::npos) f.remove_prefix(slash + 1);
  std::string out(f);
  out += ':';
  out += std::to_string(loc.line());
  return out;
}

namespace detail {

// Lower values are more severe: Warn (3) passes the threshold Info (4), Debug (5) does not.
bool enabled(Level lv) { return static_cast<int>(lv) <= static_cast<int>(kThreshold); }

namespace {
void emit(Level lv, const std::source_location& loc, std::string message) {
  // Built even with output off, because a panic carries the entry to its catcher.
  Entry e{lv, std::move(message), FileField(loc), std::chrono::system_clock::now()};
  State& s = state();
  if (s.enabled) {
    std::string line;
    buildLine(line, lv, e.message, e.file, e.time);
    // The guard's scope ends before the throw below, so a handler that catches the panic can log
    // without deadlock.
    std::lock_guard<std::mutex> g(s.mu);
    writeAll(s.fd, line.data(), line.size());
  }
  if (lv == Level::Fatal) std::_Exit(1);
  if (lv == Level::Panic) {
    InstallPanicHandler();  // a panic before main's first log still ends with status 2
    throw PanicError(std::move(e));
  }
}
}  // namespace

// The Args point into the caller's values, so the text must be rendered before this returns.
void logValues(Level lv, const std::source_location& loc, const fmtdetail::Arg* args, size_t n) {
  std::string msg;
  fmtdetail::printArgs(msg, args, n);
  emit(lv, loc, std::move(msg));
}

void logFormat(Level lv, const std::source_location& loc, std::string_view fmt, const fmtdetail::Arg* args,
               size_t n) {
  std::string msg;
  fmtdetail::formatArgs(msg, fmt, args, n);
  emit(lv, loc, std::move(msg));
}

void unreachable() { std::abort(); }

}  // namespace detail

void Abort(std::string text) {
  Entry e;
  e.level = Level::Panic;
  e.message = std::move(text);
  e.time = std::chrono::system_clock::now();
  throw PanicError(std::move(e));
}

void DieOfPanic(const PanicError& p) { dieWithReport(p.Message(), p.StackText()); }

void InstallPanicHandler() {
  // Only the first call sets the handler; one that other code installs later stays in place.
  static std::once_flag once;
  std::call_once(once, [] { std::set_terminate(onTerminate); });
}

// Types not caught here still reach onTerminate. The body has already unwound when a catch runs,
// so for a std::exception the printed stack is that of RunMain, not of the throw.
int RunMain(const std::function<int()>& body) {
  InstallPanicHandler();
  try {
    return body();
  } catch (const PanicError& p) {
    DieOfPanic(p);
  } catch (const std::exception& e) {
    dieWithReport(e.what(), stackText(captureStack(1)));
  }
}

}  // namespace toolbelt::logger
