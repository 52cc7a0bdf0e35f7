#pragma once

// Named loggers for the algorithm libraries. Lines go to standard error as
//   [date time.ms] [name] [level] text
// A logging call never fails from the caller's side and never throws.

#if defined(__GNUC__)
#define KRO_LOG_API __attribute__((visibility("default")))
// Lets the compiler check a printf-style format against its arguments;
// argument 1 of a member function is `this`.
#define KRO_LOG_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define KRO_LOG_API
#define KRO_LOG_PRINTF(fmt_index, first_arg)
#endif

namespace kro_log {

// Display threshold: a line is shown when its level is at or above the
// threshold. Any int may be cast to it: below Debug shows everything, above
// Error shows nothing.
enum class MessageLevel : int {
    Debug = 0,
    Info = 1,
    Warn = 2,
    Error = 3,
    Off = 4,
};

class KRO_LOG_API Logger {
public:
    // An unnamed logger with the threshold Info.
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Names the logger; may be called again to rename it. Null means unnamed.
    void initLogger(const char* name);
    void setDisplayLevel(MessageLevel level);

    // One line at that level; printf-style format. Outside text belongs in
    // an argument ("%s"), never in the format.
    void info(const char* format, ...) KRO_LOG_PRINTF(2, 3);
    void warn(const char* format, ...) KRO_LOG_PRINTF(2, 3);
    void error(const char* format, ...) KRO_LOG_PRINTF(2, 3);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace kro_log
