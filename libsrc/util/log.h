/* log: the logger. One call per line (log_printf) with a syslog-style level, a source file and line.
 * (Interface stub: the sinks and line styles are built in log.cpp.) */
#ifndef BRV_UTIL_LOG_H
#define BRV_UTIL_LOG_H

#include <cstdarg>
#include <cstdint>

enum {
    LOGL_EMERG = 0,
    LOGL_ALERT = 1,
    LOGL_CRIT = 2,
    LOGL_ERROR = 3,
    LOGL_WARNING = 4,
    LOGL_NOTICE = 5,
    LOGL_INFO = 6,
    LOGL_DEBUG = 7,
};

int log_printf(int level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int log_vprintf(int level, const char *file, int line, uint32_t mask, const char *format, va_list args);

#endif
