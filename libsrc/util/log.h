/* log: the logger. One call per line (log_printf) with a syslog-style level, a source file and line.
 *
 * A line goes to every open sink whose level mask admits it, each sink with its own line style (day header,
 * time prefix, level name, program name, source position). Until the first sink exists every line goes to
 * standard error without any prefix; once every sink is closed again, lines are dropped.
 * The format may carry %F (source file), %L (source line) and %m (text of errno at the call).
 *
 * Lock: one process-wide mutex is held around each line (all sinks) and around opening and closing sinks,
 * so an emit operation must not log.
 *
 *   log_printf, log_printf_ex, log_error .. log_debug, log_vprintf   write a line
 *   log_sink_new, log_open_callback, log_open_fp[_noclose], log_open_file, log_open_syslog   open a sink
 *   log_set_mask, log_set_level                                     which levels a sink takes
 *   log_close, log_close_all                                        close sinks (records stay allocated)
 *   log_fopen_append                                                open a log file the safe way
 *   str_to_flags                                                    comma list of names to a bit set */
#ifndef BRV_UTIL_LOG_H
#define BRV_UTIL_LOG_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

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

/* LogStyle bits of a sink. */
enum {
    LOGSTYLE_DAY = 1,     /* a day header line when the date changes */
    LOGSTYLE_TIME = 2,    /* time prefix (with the date unless LOGSTYLE_DAY) */
    LOGSTYLE_LEVEL = 4,   /* level name */
    LOGSTYLE_PROGRAM = 8, /* program name */
    LOGSTYLE_SOURCE = 16, /* "(file:line)" when a file is given */
};

#define LOG_LINE_MAX 2048 /* line buffer and expanded-format buffer */

struct LogSink;
typedef void (*LogEmitFn)(LogSink *sink, int32_t level, const char *line);
typedef void (*LogCloseFn)(LogSink *sink);

struct LogSink {
    LogSink *next;
    LogSink *prev;
    uint32_t level_mask[8]; /* a line of level L needs a bit in common with level_mask[L] */
    uint32_t style;         /* LOGSTYLE_* bits */
    uint32_t header_month;  /* date of the last day header written here (0 at first) */
    uint32_t header_day;
    uint32_t header_year;
    LogEmitFn emit;   /* may be empty */
    LogCloseFn close; /* may be empty */
    FILE *stream;     /* stream sinks only */
};

struct LogFlagName {
    const char *name;
    uint32_t bit;
};

int log_printf(int level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int log_printf_ex(int level, const char *file, int line, uint32_t mask, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
int log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_vprintf(int level, const char *file, int line, uint32_t mask, const char *format, va_list args)
    __attribute__((format(printf, 5, 0)));

/* Expands %F, %L and %m of format into out (LOG_LINE_MAX bytes), stopping at the first newline and
 * appending one. Percent signs in the inserted file and error texts are doubled so that the later
 * formatting prints them as they are. */
void log_expand_format(const char *format, char *out, int err, const char *file, int line);

LogSink *log_sink_new(int32_t max_level, uint32_t mask, uint32_t style);
LogSink *log_open_callback(LogEmitFn emit, LogCloseFn close, int32_t max_level, uint32_t mask, uint32_t style);
LogSink *log_open_fp(FILE *stream, int32_t max_level, uint32_t mask, uint32_t style);
LogSink *log_open_fp_noclose(FILE *stream, int32_t max_level, uint32_t mask, uint32_t style);
LogSink *log_open_file(const char *path, int32_t max_level, uint32_t mask, uint32_t style);
LogSink *log_open_syslog(const char *ident, int option, int facility, int32_t max_level, uint32_t mask,
                         uint32_t style);
int log_set_mask(LogSink *sink, int32_t max_level, uint32_t mask);
int log_set_level(LogSink *sink, int32_t max_level);
int log_close(LogSink *sink);
int log_close_all();

/* Opens path for appending as a log file: O_APPEND|O_CREAT|O_NOFOLLOW, mode 0600, and only when it is a
 * regular file owned by this process's user. Empty otherwise (a symbolic link, a FIFO, another user's file). */
FILE *log_fopen_append(const char *path);

/* Splits text at commas and ORs the bit of each name found exactly in the first count rows of table.
 * 0, or -1 at the first unknown name. */
int str_to_flags(const char *text, const LogFlagName *table, int count, uint32_t *result);

#endif
