#pragma once
// The service's one levelled logger: coloured text lines on standard error,
// each with the caller's "file" field (base name and line).
//
//   namespace logger = toolbelt::logger;
//   logger::Infof("连接 %v 失败: %v", addr, err);   // Go-style verbs, see format.h
//   logger::Warn("retry", n, "of", max);             // values, like Go's fmt.Sprint
//
// Levels: panic, fatal, error, warn, info, debug; the threshold is info, so
// Debug/Debugf write nothing.
//
// Endings:
//   Fatal/Fatalf  write the line, then end the process at once with exit status 1
//                 (no destructors, no atexit handlers, other threads just stop).
//   Panic/Panicf  write the line, then throw toolbelt::logger::PanicError. An HTTP
//                 handler's recovery catches it (catch (const logger::PanicError&)).
//                 Uncaught, the process writes "panic: <message>" and the call
//                 stack to standard error and ends with exit status 2. This works
//                 through std::terminate (installed when the logger is first used,
//                 and again by New()); main may also wrap its body in RunMain().
// PanicError deliberately does not derive from std::exception, so a
// `catch (const std::exception&)` never swallows a panic by accident.
//
// The caller's file and line come from std::source_location, captured by the
// implicit conversion of the first argument (Format for the ...f variants,
// First for the value variants), so call sites need no macro.
#include <chrono>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "toolbelt/logger/format.h"

namespace toolbelt::logger {

enum class Level { Panic = 0, Fatal, Error, Warn, Info, Debug };

// One log entry, as written.
struct Entry {
  Level level = Level::Info;
  std::string message;
  std::string file;  // "name.cpp:12"
  std::chrono::system_clock::time_point time;
};

// Raised by Panic/Panicf after the line is written; its value is the entry.
class PanicError {
 public:
  explicit PanicError(Entry e);
  const Entry& entry() const { return entry_; }
  const std::string& Message() const { return entry_.message; }
  // The call stack where the panic was raised, one frame per line.
  std::string StackText() const;

 private:
  Entry entry_;
  std::vector<void*> stack_;
};

class Logger {
 public:
  // true sends lines to standard error, false discards them.
  void SetOutputEnabled(bool on);
  bool OutputEnabled() const;
  // Sends lines to another descriptor (tests, benchmarks); -1 restores stderr.
  void SetOutputFd(int fd);

  // Kept as the service sets them; nothing reads them.
  Level logLevel = Level::Debug;
  unsigned logDays = 15;
};

// Makes (or resets) the process's logger: threshold info, stderr, output on.
Logger& New();
// The process's logger (made on first use).
Logger& Default();

// Format text with the caller's location.
struct Format {
  std::string_view text;
  std::source_location loc;
  Format(const char* s, std::source_location l = std::source_location::current()) : text(s), loc(l) {}
  Format(std::string_view s, std::source_location l = std::source_location::current()) : text(s), loc(l) {}
  Format(const std::string& s, std::source_location l = std::source_location::current()) : text(s), loc(l) {}
};

// The first value of a value-logging call, with the caller's location.
struct First {
  fmtdetail::Arg arg;
  std::source_location loc;
  template <typename T>
  First(const T& v, std::source_location l = std::source_location::current()) : arg(fmtdetail::makeArg(v)), loc(l) {}
};

namespace detail {
bool enabled(Level lv);
void logValues(Level lv, const std::source_location& loc, const fmtdetail::Arg* args, size_t n);
void logFormat(Level lv, const std::source_location& loc, std::string_view fmt, const fmtdetail::Arg* args, size_t n);
[[noreturn]] void unreachable();

template <typename... Rest>
void values(Level lv, const First& first, const Rest&... rest) {
  if (!enabled(lv)) return;
  const fmtdetail::Arg a[] = {first.arg, fmtdetail::makeArg(rest)...};
  logValues(lv, first.loc, a, 1 + sizeof...(Rest));
}
template <typename... Args>
void formatted(Level lv, const Format& f, const Args&... args) {
  if (!enabled(lv)) return;
  if constexpr (sizeof...(Args) == 0) {
    logFormat(lv, f.loc, f.text, nullptr, 0);
  } else {
    const fmtdetail::Arg a[] = {fmtdetail::makeArg(args)...};
    logFormat(lv, f.loc, f.text, a, sizeof...(Args));
  }
}
}  // namespace detail

template <typename... R>
void Debug(First a, const R&... r) { detail::values(Level::Debug, a, r...); }
template <typename... R>
void Info(First a, const R&... r) { detail::values(Level::Info, a, r...); }
template <typename... R>
void Warn(First a, const R&... r) { detail::values(Level::Warn, a, r...); }
template <typename... R>
void Error(First a, const R&... r) { detail::values(Level::Error, a, r...); }
template <typename... R>
[[noreturn]] void Fatal(First a, const R&... r) {
  detail::values(Level::Fatal, a, r...);
  detail::unreachable();
}
template <typename... R>
[[noreturn]] void Panic(First a, const R&... r) {
  detail::values(Level::Panic, a, r...);
  detail::unreachable();
}

template <typename... A>
void Debugf(Format f, const A&... a) { detail::formatted(Level::Debug, f, a...); }
template <typename... A>
void Infof(Format f, const A&... a) { detail::formatted(Level::Info, f, a...); }
template <typename... A>
void Warnf(Format f, const A&... a) { detail::formatted(Level::Warn, f, a...); }
template <typename... A>
void Errorf(Format f, const A&... a) { detail::formatted(Level::Error, f, a...); }
template <typename... A>
[[noreturn]] void Fatalf(Format f, const A&... a) {
  detail::formatted(Level::Fatal, f, a...);
  detail::unreachable();
}
template <typename... A>
[[noreturn]] void Panicf(Format f, const A&... a) {
  detail::formatted(Level::Panic, f, a...);
  detail::unreachable();
}

// The whole text of one line (colours, time, padded message, file field).
std::string FormatLine(Level lv, std::string_view message, std::string_view file,
                       std::chrono::system_clock::time_point t);
// The value of the "file" field for a call site: base name, ':', line.
std::string FileField(const std::source_location& loc);

// Raises a panic whose value is text, without writing a log line (like a
// failed type assertion): exit status 2 when nothing catches it.
[[noreturn]] void Abort(std::string text);

// Writes the report of an uncaught panic (message and stack) to stderr and
// ends the process with exit status 2.
[[noreturn]] void DieOfPanic(const PanicError& p);
// Installs the std::terminate handler that turns an uncaught panic (or any
// uncaught exception) into DieOfPanic. Idempotent.
void InstallPanicHandler();

// Runs main's body; an escaping PanicError or exception ends the process with
// the panic report and exit status 2.
int RunMain(const std::function<int()>& body);

}  // namespace toolbelt::logger
