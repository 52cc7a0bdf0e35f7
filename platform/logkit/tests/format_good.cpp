// Compiled on its own, as C++17 with warnings as errors, by the format check.
#include <logkit/capture.h>
#include <logkit/logger.h>

void useLogger(kro_log::Logger& log, const char* text, int n, double x) {
    log.info("%s", text);
    log.warn("n=%d", n);
    log.error("x=%lf %s %d", x, text, n);
}
