#pragma once

#include <memory>

#include <spdlog/sinks/sink.h>

namespace kro_log {

// The sink every logger writes to besides stderr; it hands each line to the
// live LogCapture objects.
std::shared_ptr<spdlog::sinks::sink> captureSink();

}  // namespace kro_log
