// Must NOT compile: the format asks for an int and gets a string. Checked by
// the build's format test.
#include <logkit/logger.h>

void useLogger(kro_log::Logger& log, const char* text) { log.info("%d", text); }
