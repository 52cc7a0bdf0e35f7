#pragma once
// libprotobuf writes its own warnings and errors to standard error unless a
// handler is installed. Everything it says goes to the service logger instead.
#include <functional>
#include <string_view>

namespace pbcodec {

enum class LogLevel { kInfo, kWarn, kError };

// Installs the handler once; every codec entry point calls it, so a program
// need not. Safe to call from any thread.
void InstallProtobufLogRoute();

// Where routed lines go. The default sink is the service logger; tests replace
// it to observe what libprotobuf said. Pass nullptr to restore the default.
using LogSink = std::function<void(LogLevel, std::string_view)>;
void SetProtobufLogSink(LogSink sink);

}  // namespace pbcodec
