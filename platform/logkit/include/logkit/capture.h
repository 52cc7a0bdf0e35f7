#pragma once

// Test hook: while a LogCapture lives, every line that any Logger of the
// process shows is also recorded in it, with its level and logger name.
// Lines below a logger's display threshold are not recorded. Captures may be
// used from several threads.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "logkit/logger.h"

namespace kro_log {

struct CapturedLine {
    MessageLevel level;
    std::string logger;  // name given to initLogger, empty when unnamed
    std::string text;    // the formatted message, without layout
};

class KRO_LOG_API LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines recorded so far, oldest first.
    std::vector<CapturedLine> lines() const;
    // True when a recorded line has this level and exactly this text.
    bool contains(MessageLevel level, const std::string& text) const;
    // Number of recorded lines at this level.
    std::size_t count(MessageLevel level) const;
    void clear();

    // Called by the loggers.
    void record(MessageLevel level, const std::string& logger, const std::string& text);

private:
    mutable std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

}  // namespace kro_log
