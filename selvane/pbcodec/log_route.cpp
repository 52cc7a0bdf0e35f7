/*
 * Passes lines libprotobuf logs to a replaceable sink, or to the service logger while none is set.
 * Handler is registered once; it maps the level, adds the source position, then calls a copy of
 * the current sink. The mutex guards only the sink variable, so a sink may run on several threads
 * at once.
 */
#include "selvane/pbcodec/log_route.h"

#include <google/protobuf/stubs/logging.h>

#include <mutex>
#include <string>

#include "toolbelt/logger/logger.h"

namespace pbcodec {
namespace {

std::mutex g_sink_mu;
LogSink g_sink;  // guarded by g_sink_mu

void DefaultSink(LogLevel level, std::string_view text) {
  namespace logger = toolbelt::logger;
  switch (level) {
    case LogLevel::kInfo: logger::Infof("protobuf: %s", text); break;
    case LogLevel::kWarn: logger::Warnf("protobuf: %s", text); break;
    case LogLevel::kError: logger::Errorf("protobuf: %s", text); break;
  }
}

void Handler(google::protobuf::LogLevel level, const char* filename, int line, const std::string& message) {
  // Levels other than info and warning, fatal included, are reported as errors.
  LogLevel ours = LogLevel::kError;
  if (level == google::protobuf::LOGLEVEL_INFO) ours = LogLevel::kInfo;
  if (level == google::protobuf::LOGLEVEL_WARNING) ours = LogLevel::kWarn;
  std::string text = message + " (" + (filename ? filename : "?") + ":" + std::to_string(line) + ")";
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_mu);
    // Calling a copy after the lock is released lets a sink replace itself without deadlocking on
    // g_sink_mu.
    sink = g_sink;
  }
  if (sink) {
    sink(ours, text);
  } else {
    DefaultSink(ours, text);
  }
}

}  // namespace

void InstallProtobufLogRoute() {
  static const bool installed = [] {
    google::protobuf::SetLogHandler(&Handler);
    return true;
  }();
  (void)installed;
}

void SetProtobufLogSink(LogSink sink) {
  InstallProtobufLogRoute();
  std::lock_guard<std::mutex> lock(g_sink_mu);
  g_sink = std::move(sink);
}

// Installed at start as well, so lines from code that never calls the codec
// (descriptor pool building, generated parsers) are routed too.
static const bool g_route_at_start = (InstallProtobufLogRoute(), true);

}  // namespace pbcodec
