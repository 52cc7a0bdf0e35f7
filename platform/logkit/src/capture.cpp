/*
 * Forwards lines from the shared spdlog sink to whichever LogCapture objects are alive.
 * Constructors and destructors keep a process-wide registry up to date, and the sink walks it for
 * each message, calling record() on the entries. Locks nest in one order, registry first and then
 * the capture's own mutex; the query methods take only the second.
 */
#include "logkit/capture.h"

#include <algorithm>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include "capture_sink.h"

namespace kro_log {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<LogCapture*> captures;
};

// Never destroyed: loggers may still write while the process exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

MessageLevel fromSpdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug: return MessageLevel::Debug;
        case spdlog::level::info: return MessageLevel::Info;
        case spdlog::level::warn: return MessageLevel::Warn;
        // Takes err, critical and off, so a critical message is recorded as Error.
        default: return MessageLevel::Error;
    }
}

class CaptureSink : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Without a live capture, the two string copies below are skipped.
        if (r.captures.empty()) return;
        const std::string name(msg.logger_name.data(), msg.logger_name.size());
        const std::string text(msg.payload.data(), msg.payload.size());
        // The registry lock is held across the loop, so a capture being destroyed on another
        // thread waits in its destructor until record() has returned.
        for (LogCapture* c : r.captures) c->record(fromSpdlog(msg.level), name, text);
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    // The raw payload is recorded, so patterns and formatters have no effect here.
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> captureSink() {
    static auto* sink = new std::shared_ptr<spdlog::sinks::sink>(std::make_shared<CaptureSink>());
    return *sink;
}

LogCapture::LogCapture() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.captures.push_back(this);
}

LogCapture::~LogCapture() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), this), r.captures.end());
}

std::vector<CapturedLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made before the lock is released, so the caller's vector is unaffected by later
    // record() or clear() calls.
    return lines_;
}

bool LogCapture::contains(MessageLevel level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const CapturedLine& l) { return l.level == level && l.text == text; });
}

std::size_t LogCapture::count(MessageLevel level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const CapturedLine& l) { return l.level == level; }));
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

void LogCapture::record(MessageLevel level, const std::string& logger, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(CapturedLine{level, logger, text});
}

}  // namespace kro_log
