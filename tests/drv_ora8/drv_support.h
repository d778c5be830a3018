/* Test helpers for the driver: a log sink that keeps every line, a scrub of the variables the driver and
 * the OCI access layer read, so that each case starts from an unset environment, SCOTT's logon record
 * for a connect, the opening of an environment as the agent does it, and the reading of a handle's error
 * list. */
#ifndef TESTS_DRV_ORA8_DRV_SUPPORT_H
#define TESTS_DRV_ORA8_DRV_SUPPORT_H

#include <mutex>
#include <string>
#include <vector>

#include "ocisqlite/ocisqlite.h"
#include "records/engine.h"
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

/* Opens an environment through table t and asks its agent-type item, as the agent does before a connect;
 * both must succeed (fatal failures: wrap in ASSERT_NO_FATAL_FAILURE). */
void drv_env_open(const EngineTable &t, uint32_t *env);

/* Every record of the handle's list through table t, in client form, joined by "|", into *out; the list is
 * emptied. The native error of the answer into *native when given. The result code of the read. */
uint32_t drv_errors(const EngineTable &t, uint32_t handle, std::string *out, int32_t *native = nullptr);

/* A failover plan for the stand-in's seam: errors ERROR events, then ABORT or the session re-opened
 * (with REAUTH when asked), the interrupted call then failing with Oracle error fail (0: it runs). */
OsqFailoverPlan plan_of(unsigned errors, bool abort, int fail = 0, bool reauth = false, unsigned type = 2);

#endif
