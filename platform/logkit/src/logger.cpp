/*
 * Formats printf-style messages and passes them to spdlog, which writes them to stderr and to the
 * capture sink. The public methods go through one macro into Impl::write, which applies the
 * threshold, formats the text and logs it. Each Logger owns its Impl and its own spdlog logger,
 * while the sinks are shared by the process. If construction fails, impl_ stays null and later
 * calls do nothing.
 */
#include "logkit/logger.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "capture_sink.h"

namespace kro_log {

namespace {

// One stderr sink for every logger of the process, so lines of different
// loggers never interleave inside a line.
std::shared_ptr<spdlog::sinks::sink> stderrSink() {
    // The initializer runs once, even with several threads, so the pattern is set before any
    // logger receives the sink. The pointer is never freed, which keeps the sink usable during
    // process exit.
    static auto* sink = [] {
        auto* s = new std::shared_ptr<spdlog::sinks::sink>(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
        (*s)->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] %v");
        return s;
    }();
    return *sink;
}

spdlog::level::level_enum toSpdlog(MessageLevel level) {
    switch (level) {
        case MessageLevel::Debug: return spdlog::level::debug;
        case MessageLevel::Info: return spdlog::level::info;
        case MessageLevel::Warn: return spdlog::level::warn;
        default: return spdlog::level::err;
    }
}

}  // namespace

struct Logger::Impl {
    std::shared_ptr<spdlog::logger> logger;
    // Kept outside the spdlog logger, so renaming does not reset it.
    MessageLevel threshold = MessageLevel::Info;

    // Builds the replacement completely before assigning it; if an allocation throws, the previous
    // logger remains in place.
    void rename(const char* name) {
        // Not registered with spdlog's global registry: several models may
        // use the same name at once.
        auto next = std::make_shared<spdlog::logger>(name != nullptr ? name : "",
                                                     spdlog::sinks_init_list{stderrSink(), captureSink()});
        next->set_level(spdlog::level::trace);  // the threshold is applied before formatting
        // Flushes after each line, so output is not left in a buffer if the process dies.
        next->flush_on(spdlog::level::trace);
        logger = std::move(next);
    }

    void write(MessageLevel level, const char* format, va_list args) {
        // With threshold Warn (2), Info (1) returns here and Error (3) passes; with Off (4), Error
        // is dropped too.
        if (static_cast<int>(level) < static_cast<int>(threshold)) return;
        if (!logger || format == nullptr) return;
        char small[512];
        va_list again;
        // The first vsnprintf consumes args, so a second pass for long text needs its own copy.
        va_copy(again, args);
        const int n = std::vsnprintf(small, sizeof small, format, args);
        std::string big;
        spdlog::string_view_t text;
        if (n < 0) {
            text = format;  // no valid conversion: show the format as it is
        } else if (static_cast<size_t>(n) < sizeof small) {
            text = spdlog::string_view_t(small, static_cast<size_t>(n));
        } else {
            // n excludes the terminating zero: a 512-character message does not fit in small and
            // needs 513 bytes here. The resize below drops that zero again.
            big.resize(static_cast<size_t>(n) + 1);
            std::vsnprintf(big.data(), big.size(), format, again);
            big.resize(static_cast<size_t>(n));
            text = big;
        }
        va_end(again);
        // The text is already formatted: spdlog must not read braces in it.
        logger->log(toSpdlog(level), text);
    }
};

Logger::Logger() : impl_(nullptr) {
    try {
        impl_ = new Impl;
        impl_->rename("");
    } catch (...) {
        // Reached with impl_ null if new threw, which delete accepts, or with a built Impl if
        // rename threw.
        delete impl_;
        impl_ = nullptr;
    }
}

Logger::~Logger() { delete impl_; }

void Logger::initLogger(const char* name) {
    if (impl_ == nullptr) return;
    try {
        impl_->rename(name);
    } catch (...) {
        // Keep the old logger.
    }
}

void Logger::setDisplayLevel(MessageLevel level) {
    if (impl_ != nullptr) impl_->threshold = level;
}

// A macro because va_start must run in the variadic function itself; it relies on a parameter
// named format. Swallowing exceptions keeps logging from throwing and lets va_end run.
#define KRO_LOG_WRITE(level)                           \
    do {                                               \
        if (impl_ == nullptr) return;                  \
        va_list args;                                  \
        va_start(args, format);                        \
        try {                                          \
            impl_->write(level, format, args);         \
        } catch (...) {                                \
        }                                              \
        va_end(args);                                  \
    } while (0)

void Logger::info(const char* format, ...) { KRO_LOG_WRITE(MessageLevel::Info); }

void Logger::warn(const char* format, ...) { KRO_LOG_WRITE(MessageLevel::Warn); }

void Logger::error(const char* format, ...) { KRO_LOG_WRITE(MessageLevel::Error); }

}  // namespace kro_log
