/* Test helpers for the driver: a log sink that keeps every line, a scrub of the variables the driver and
 * the OCI access layer read, so that each case starts from an unset environment, and SCOTT's logon record
 * for a connect. */
#ifndef TESTS_DRV_ORA8_DRV_SUPPORT_H
#define TESTS_DRV_ORA8_DRV_SUPPORT_H

#include <mutex>
#include <string>
#include <vector>

#include "records/xdr_types.h"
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

/* The logon record of SCOTT on the instance's database ORCL with password (kept by the caller while the
 * record is in use), the client id (may be none) and the access mode; every other field empty. */
ConnectInfo scott_connect_info(const std::string &password, const char *client_id = "client",
                               uint32_t access_mode = 0);

#endif
