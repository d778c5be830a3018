/* Test helpers for the driver: a log sink that keeps every line, and a scrub of the variables the driver
 * and the OCI access layer read, so that each case starts from an unset environment. */
#ifndef TESTS_DRV_ORA8_DRV_SUPPORT_H
#define TESTS_DRV_ORA8_DRV_SUPPORT_H

#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

/* Every line logged while it lives, at every level. */
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string &text) const; /* some line holds text */

private:
    static void emit(LogSink *sink, int32_t level, const char *line);
    LogSink *sink_;
};

/* Unsets every variable of the driver settings and the OCI settings. */
void scrub_driver_variables();

#endif
