/* log: the logger's sinks, line styles and format expansion.
 *
 * Sinks form a circular doubly linked list behind a static head, newest first. The head is set up by the first
 * sink; before that every line goes raw to standard error. log_lock guards the list, every sink's header date
 * and each whole line, so two threads never interleave inside one line. */
#include "util/log.h"

#include "util/utenv.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/opt.h"

// Turns one log call into a finished text line for each sink that admits it and hands the line to
// that sink's emit operation. The printf-like entry points end in log_vprintf, which expands the
// logger's own directives at most once, then for each sink writes a day header if due, builds the
// prefix and formats the arguments behind it. The openers go through sink_make, which fills a
// record completely before linking it. Closing runs the sink's close operation and takes the
// record out of the ring. The flag parser at the end shares none of this state.
static LogSink log_head;         /* list head; next == nullptr until the first sink */
// Not recursive, and emit and close operations both run while it is held, so neither may log, open
// or close a sink, or change a mask.
static std::mutex log_lock;
static LogSink **log_all_sinks;  /* every sink ever made: records are never freed, and stay reachable */
static size_t log_all_count;
static size_t log_all_capacity;

static const char *const log_level_names[8] = {"EMERG", "ALERT", "CRIT", "ERROR",
                                               "WARNING", "NOTICE", "INFO", "DEBUG"};

// Keeps a level usable as an index into the eight names and the eight masks: -3 becomes 0 and 12
// becomes 7.
static int clamp_level(int level)
{
    return level < 0 ? 0 : level > 7 ? 7 : level;
}

/* Appends text to out at *pos (limit: room for a newline and the terminator), doubling each percent sign. */
static void put_literal(char *out, size_t *pos, size_t limit, const char *text)
{
    for (; *text != '\0'; text++) {
        size_t need = *text == '%' ? 2 : 1;
        // Stops before a character whose escaped form does not fit, so a doubled percent sign is
        // never split. At limit 2046 and position 2045 a letter still goes in, but a percent sign
        // needs two places and ends the copy.
        if (*pos + need > limit)
            return;
        out[(*pos)++] = *text;
        if (*text == '%')
            out[(*pos)++] = '%';
    }
}

void log_expand_format(const char *format, char *out, int err, const char *file, int line)
{
    // With a 2048-byte buffer the limit is 2046, so at worst the newline lands at index 2046 and
    // the terminator at 2047.
    const size_t limit = LOG_LINE_MAX - 2; /* the newline and the terminator always fit */
    size_t pos = 0;
    char tmp[256];
    for (const char *p = format; *p != '\0' && *p != '\n' && pos < limit; p++) {
        if (*p != '%' || p[1] == '\0' || p[1] == '\n') {
            out[pos++] = *p; /* a percent sign that ends the format (or its first line) stays as it is */
            continue;
        }
        // The directive letter must directly follow the percent sign. This takes %F and the L
        // length modifier away from printf: "%Lf" gives the line number followed by an "f".
        switch (p[1]) {
        case 'F':
            put_literal(out, &pos, limit, file != nullptr ? file : "(null)");
            break;
        case 'L':
            snprintf(tmp, sizeof tmp, "%d", line);
            put_literal(out, &pos, limit, tmp);
            break;
        case 'm':
            put_literal(out, &pos, limit, errno_text(err));
            break;
        default:
            // Other directives are copied as two characters and left for the later formatting.
            // "%5d" passes as "%5" and then a plain "d"; "%%F" passes as "%%" and then a plain
            // "F", so an escaped percent sign never starts an expansion.
            if (pos + 2 > limit)
                goto done; /* never leave half a directive behind */
            out[pos++] = p[0];
            out[pos++] = p[1];
            break;
        }
        p++;
    }
done:
    out[pos++] = '\n';
    out[pos] = '\0';
}

/* Appends text to buf at *len, keeping room for the terminator. */
static void put_text(char *buf, size_t size, size_t *len, const char *text)
{
    size_t n = strlen(text);
    // Text that does not fit is cut. The subtraction relies on *len being at most size - 1 on
    // entry, which holds because every append keeps it so.
    if (n > size - 1 - *len)
        n = size - 1 - *len;
    memcpy(buf + *len, text, n);
    *len += n;
    buf[*len] = '\0';
}

/* Appends value as at least width decimal digits (zero-padded), then sep when it is not 0. */
static void put_num(char *buf, size_t size, size_t *len, unsigned value, int width, char sep)
{
    char tmp[16];
    int n = 0;
    // Digits come out lowest first, and the loop body runs at least once so that 0 still yields a
    // digit. For 7 with width 2, tmp holds "7" then "0", and the reversed copy gives "07".
    do {
        tmp[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 10);
    while (n < width)
        tmp[n++] = '0';
    char out[16];
    int k = 0;
    while (n > 0)
        out[k++] = tmp[--n];
    if (sep != 0)
        out[k++] = sep;
    out[k] = '\0';
    put_text(buf, size, len, out);
}

/* Builds the sink's prefix into buf; returns its length. */
static size_t build_prefix(const LogSink *sink, char *buf, size_t size, int level, const struct tm *tm,
                           const char *file, int line)
{
    size_t len = 0;
    buf[0] = '\0';
    if (sink->style & LOGSTYLE_TIME) {
        if (!(sink->style & LOGSTYLE_DAY)) {
            /* "%02u/%02u/%04u " */
            put_num(buf, size, &len, unsigned(tm->tm_mon + 1), 2, '/');
            put_num(buf, size, &len, unsigned(tm->tm_mday), 2, '/');
            put_num(buf, size, &len, unsigned(tm->tm_year + 1900), 4, ' ');
        }
        /* "%02u:%02u:%02u " */
        put_num(buf, size, &len, unsigned(tm->tm_hour), 2, ':');
        put_num(buf, size, &len, unsigned(tm->tm_min), 2, ':');
        put_num(buf, size, &len, unsigned(tm->tm_sec), 2, ' ');
    }
    if (sink->style & LOGSTYLE_LEVEL) {
        put_text(buf, size, &len, log_level_names[level]);
        put_text(buf, size, &len, " ");
    }
    if (sink->style & LOGSTYLE_PROGRAM) {
        put_text(buf, size, &len, program_name());
        put_text(buf, size, &len, " ");
    }
    // Calls such as log_error pass no file, so their lines carry no source position even on a sink
    // with this style.
    if ((sink->style & LOGSTYLE_SOURCE) && file != nullptr && *file != '\0') {
        put_text(buf, size, &len, "(");
        put_text(buf, size, &len, file);
        put_text(buf, size, &len, ":");
        char num[16];
        snprintf(num, sizeof num, "%d", line);
        put_text(buf, size, &len, num);
        put_text(buf, size, &len, ") ");
    }
    // Each part so far ended in a space; the last one is turned into a colon and a new space
    // follows. "ERROR prog " (length 11) becomes "ERROR prog: " (length 12). A prefix of time
    // alone keeps its plain space.
    if (len > 0 && (sink->style & (LOGSTYLE_LEVEL | LOGSTYLE_PROGRAM | LOGSTYLE_SOURCE)) && len + 1 < size) {
        buf[len - 1] = ':';
        buf[len++] = ' ';
        buf[len] = '\0';
    }
    return len;
}

// Uses the caller's line buffer as scratch space, so it has to run before the prefix is built
// there. A new sink's stored date is all zero and a month here is at least 1, so its first line
// always brings a header.
static void write_day_header(LogSink *sink, int level, const struct tm *tm, char *buf)
{
    unsigned month = tm->tm_mon + 1, day = tm->tm_mday, year = tm->tm_year + 1900;
    if (sink->header_month == month && sink->header_day == day && sink->header_year == year)
        return;
    // strftime leaves the buffer's contents undefined when it returns 0, so the text is emptied
    // before it is passed on.
    if (strftime(buf, LOG_LINE_MAX, "\n\t\t%a %b %d %Y\n", tm) == 0)
        buf[0] = '\0';
    if (sink->emit != nullptr)
        sink->emit(sink, level, buf);
    sink->header_month = month;
    sink->header_day = day;
    sink->header_year = year;
}

int log_vprintf(int level, const char *file, int line, uint32_t mask, const char *format, va_list args)
{
    // Saved before any other call can change it: %m must describe the caller's error, and the same
    // value is put back on return so that logging does not disturb the caller's errno.
    int err = errno;
    char expanded[LOG_LINE_MAX];
    std::lock_guard<std::mutex> guard(log_lock);

    // True only before the first sink is ever made. Closing every sink leaves the head pointing at
    // itself, not at null, so this branch is not taken again. Level and mask play no part here.
    if (log_head.next == nullptr) {
        log_expand_format(format, expanded, err, file, line);
        va_list ap;
        va_copy(ap, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        vfprintf(stderr, expanded, ap);
#pragma GCC diagnostic pop
        va_end(ap);
        errno = err;
        return 0;
    }

    level = clamp_level(level);
    // Read once per call, so all sinks show the same time for the same line.
    time_t now = time(nullptr);
    struct tm tm;
    // A failed conversion still leaves defined fields; the date then prints as 01/00/1900.
    if (localtime_r(&now, &tm) == nullptr)
        memset(&tm, 0, sizeof tm);

    char buf[LOG_LINE_MAX];
    // The expansion does not depend on the sink, so it is done for the first sink that admits the
    // line and reused by the rest. A line no sink wants costs no expansion.
    bool have_expanded = false;
    for (LogSink *sink = log_head.next; sink != &log_head; sink = sink->next) {
        // A mask of 0 skips the test and reaches every sink whatever its level setting.
        if (mask != 0 && (sink->level_mask[level] & mask) == 0)
            continue;
        if (sink->style & LOGSTYLE_DAY)
            write_day_header(sink, level, &tm, buf);
        size_t len = build_prefix(sink, buf, sizeof buf, level, &tm, file, line);
        if (!have_expanded) {
            log_expand_format(format, expanded, err, file, line);
            have_expanded = true;
        }
        /* Each sink formats from its own copy: a va_list is consumed by use. */
        va_list ap;
        va_copy(ap, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The prefix is already in the buffer as plain text and never passes through the format,
        // so a percent sign in the program name or file path is printed as it is. The message is
        // cut to the room left after the prefix.
        vsnprintf(buf + len, sizeof buf - len, expanded, ap);
#pragma GCC diagnostic pop
        va_end(ap);
        if (sink->emit != nullptr)
            sink->emit(sink, level, buf);
    }
    errno = err;
    return 0;
}

int log_printf(int level, const char *file, int line, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // Mask 1 means the sink needs bit 0 set for this level; a sink opened with only other bits
    // does not get these lines.
    log_vprintf(level, file, line, 1, format, ap);
    va_end(ap);
    return 0;
}

int log_printf_ex(int level, const char *file, int line, uint32_t mask, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    log_vprintf(level, file, line, mask, format, ap);
    va_end(ap);
    return 0;
}

#define LOG_AT_LEVEL(fn, lvl)                                                                                  \
    int fn(const char *format, ...)                                                                            \
    {                                                                                                          \
        va_list ap;                                                                                            \
        va_start(ap, format);                                                                                  \
        log_vprintf(lvl, nullptr, 0, 1, format, ap);                                                           \
        va_end(ap);                                                                                            \
        return 0;                                                                                              \
    }
LOG_AT_LEVEL(log_error, LOGL_ERROR)
LOG_AT_LEVEL(log_warning, LOGL_WARNING)
LOG_AT_LEVEL(log_info, LOGL_INFO)
LOG_AT_LEVEL(log_debug, LOGL_DEBUG)

/* ---- sinks ---- */

static void unlink_locked(LogSink *sink)
{
    sink->prev->next = sink->next;
    sink->next->prev = sink->prev;
    // Pointing the record at itself means that unlinking it a second time leaves the ring
    // unchanged.
    sink->next = sink->prev = sink;
}

// Changes only the bits in mask. With max_level 4 and mask 1, levels 0 to 4 gain bit 0, levels 5
// to 7 lose it, and other bits stay. A negative max_level is clamped to 0, so level 0 is still
// admitted.
static void set_mask_locked(LogSink *sink, int32_t max_level, uint32_t mask)
{
    max_level = clamp_level(max_level);
    for (int i = 0; i < 8; i++) {
        if (i <= max_level)
            sink->level_mask[i] |= mask;
        else
            sink->level_mask[i] &= ~mask;
    }
}

/* Makes and links a sink with its operations in place before any line can reach it. */
static LogSink *sink_make(LogEmitFn emit, LogCloseFn close, FILE *stream, int32_t max_level, uint32_t mask,
                          uint32_t style)
{
    auto *sink = static_cast<LogSink *>(calloc(1, sizeof(LogSink)));
    if (sink == nullptr)
        return nullptr;
    sink->style = style;
    sink->emit = emit;
    sink->close = close;
    sink->stream = stream;
    // Needs no lock here, because no other thread can reach the record yet.
    set_mask_locked(sink, max_level, mask);
    std::lock_guard<std::mutex> guard(log_lock);
    // Room in the registry is secured before the sink is linked, so a failed allocation leaves the
    // ring untouched and the new record can simply be freed.
    if (log_all_count == log_all_capacity) {
        size_t cap = log_all_capacity + 8;
        auto **grown = static_cast<LogSink **>(realloc(log_all_sinks, cap * sizeof(LogSink *)));
        if (grown == nullptr) {
            free(sink);
            return nullptr;
        }
        log_all_sinks = grown;
        log_all_capacity = cap;
    }
    log_all_sinks[log_all_count++] = sink;
    // The first sink turns the head into an empty ring, which also ends the raw output to standard
    // error for good.
    if (log_head.next == nullptr)
        log_head.next = log_head.prev = &log_head;
    sink->next = log_head.next;
    sink->prev = &log_head;
    // The old first sink must be given its new neighbour before log_head.next is overwritten, as
    // that pointer is the way to reach it.
    log_head.next->prev = sink;
    log_head.next = sink;
    return sink;
}

LogSink *log_sink_new(int32_t max_level, uint32_t mask, uint32_t style)
{
    // Without an emit operation, admitted lines are formatted but go nowhere.
    return sink_make(nullptr, nullptr, nullptr, max_level, mask, style);
}

LogSink *log_open_callback(LogEmitFn emit, LogCloseFn close, int32_t max_level, uint32_t mask, uint32_t style)
{
    return sink_make(emit, close, nullptr, max_level, mask, style);
}

static void stream_emit(LogSink *sink, int32_t level, const char *line)
{
    if (sink->stream == nullptr)
        return;
    fputs(line, sink->stream);
    // Flushed after every line, so that a line already logged is not lost in the stdio buffer if
    // the process dies.
    fflush(sink->stream);
}

static void stream_close(LogSink *sink)
{
    if (sink->stream != nullptr)
        fclose(sink->stream);
    // Cleared so that closing the sink again does not close the stream twice, and so that
    // stream_emit has nothing to write to.
    sink->stream = nullptr;
}

// On success the sink owns the stream and closes it with itself. On failure the stream still
// belongs to the caller.
LogSink *log_open_fp(FILE *stream, int32_t max_level, uint32_t mask, uint32_t style)
{
    return sink_make(stream_emit, stream_close, stream, max_level, mask, style);
}

// For streams that must outlive the sink, such as stderr: with no close operation, closing only
// unlinks the record.
LogSink *log_open_fp_noclose(FILE *stream, int32_t max_level, uint32_t mask, uint32_t style)
{
    return sink_make(stream_emit, nullptr, stream, max_level, mask, style);
}

FILE *log_fopen_append(const char *path)
{
    /* O_NONBLOCK so that a FIFO planted at the path cannot hold the caller; cleared once it is known to be
     * a regular file. */
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Checks the opened descriptor rather than the path, so the answer is about the very file that
    // will be written, even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return nullptr;
    }
    int fl = fcntl(fd, F_GETFL);
    // Removes one flag from the current set; writing a fresh set instead could drop O_APPEND.
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FILE *fp = fdopen(fd, "a");
    // fdopen takes over the descriptor only when it succeeds, so on failure it must be closed
    // here.
    if (fp == nullptr)
        close(fd);
    return fp;
}

LogSink *log_open_file(const char *path, int32_t max_level, uint32_t mask, uint32_t style)
{
    FILE *fp = log_fopen_append(path);
    if (fp == nullptr)
        return nullptr;
    LogSink *sink = log_open_fp(fp, max_level, mask, style);
    if (sink == nullptr)
        fclose(fp);
    return sink;
}

static void nothing_emit(LogSink *, int32_t, const char *) {}
static void nothing_close(LogSink *) {}

LogSink *log_open_syslog(const char *, int, int, int32_t max_level, uint32_t mask, uint32_t style)
{
    return sink_make(nothing_emit, nothing_close, nullptr, max_level, mask, style);
}

int log_set_mask(LogSink *sink, int32_t max_level, uint32_t mask)
{
    std::lock_guard<std::mutex> guard(log_lock);
    set_mask_locked(sink, max_level, mask);
    return 0;
}

int log_set_level(LogSink *sink, int32_t max_level)
{
    // All 32 bits are replaced at once: level 6 makes masks 0 to 6 all ones and mask 7 zero, which
    // discards any finer choice made through log_set_mask.
    return log_set_mask(sink, max_level, 0xFFFFFFFFu);
}

static void close_locked(LogSink *sink)
{
    // Runs under the lock and before unlinking, so no line can reach the sink between the two
    // steps.
    if (sink->close != nullptr)
        sink->close(sink);
    if (sink->next != nullptr)
        unlink_locked(sink);
}

int log_close(LogSink *sink)
{
    if (sink == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(log_lock);
    close_locked(sink);
    return 0;
}

int log_close_all()
{
    std::lock_guard<std::mutex> guard(log_lock);
    if (log_head.next == nullptr)
        return 0;
    // Each pass removes the first sink, so the head's next pointer moves on by itself. Following a
    // closed sink's own next pointer would not work, since unlinking makes it point to itself.
    while (log_head.next != &log_head)
        close_locked(log_head.next);
    return 0;
}

/* ---- flags ---- */

int str_to_flags(const char *text, const LogFlagName *table, int count, uint32_t *result)
{
    *result = 0;
    char name[LOG_LINE_MAX];
    const char *p = text;
    for (;;) {
        const char *end = strchr(p, ',');
        // The last name has no comma and runs to the end of the text. "ab,c" yields lengths 2 and
        // 1.
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (n >= sizeof name)
            return -1; /* longer than any name can be */
        memcpy(name, p, n);
        name[n] = '\0';
        int i = 0;
        while (i < count && strcmp(table[i].name, name) != 0)
            i++;
        // An empty name, as from "a,,b", a trailing comma or empty text, is looked up like any
        // other and fails unless the table has one. On failure, bits of the names already matched
        // remain in *result.
        if (i == count)
            return -1;
        *result |= table[i].bit;
        if (end == nullptr)
            return 0;
        p = end + 1;
    }
}
