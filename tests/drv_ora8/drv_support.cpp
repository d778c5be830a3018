/* Test helpers for the driver (see drv_support.h). */
#include "drv_support.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "drv_ora8/o-info.h"
#include "util/rescode.h"

namespace {

// The log callback is static and gets no object, so the captured lines live at file level, shared
// by every LogCapture. The mutex covers them because lines may be logged from driver threads.
// Creating a second capture clears the lines of the first.
std::mutex g_mu;
std::vector<std::string> g_lines;

} // namespace

LogCapture::LogCapture()
{
    std::lock_guard<std::mutex> lk(g_mu);
    // Cleared before the sink opens, so no line from an earlier capture can satisfy a check.
    g_lines.clear();
    sink_ = log_open_callback(emit, nullptr, LOGL_DEBUG, ~0u, 0);
}

LogCapture::~LogCapture()
{
    log_close(sink_);
}

void LogCapture::emit(LogSink *, int32_t, const char *line)
{
    std::lock_guard<std::mutex> lk(g_mu);
    g_lines.emplace_back(line);
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lk(g_mu);
    // Returns a copy made under the lock, so a caller can walk it while logging goes on.
    return g_lines;
}

bool LogCapture::contains(const std::string &text) const
{
    // lines() takes the lock itself; holding g_mu here as well would deadlock, as std::mutex is
    // not recursive.
    for (const std::string &l : lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

void scrub_driver_variables()
{
    for (const char *name :
         {"EMPTY_STRING_ISNT_NULL", "BRV_USR_TBLS_FIRST", "SHOW_REMARKS", "SHOW_SYNONYMS", "SQL_DBMS_NAME",
          "CURSOR_SENSITIVITY", "BRV_OPSYS_LOGIN", "ODBC_CATALOGS", "BRV_TAF_ENABLE", "BRV_TAF_RETRY_INTERVAL",
          "BRV_TAF_MAX_RETRIES", "OCI_PREFETCH_ROWS", "OCI_PREFETCH_MEMORY", "OCI_STMTCACHESIZE",
          "OCI_CONNPOOL_MIN", "OCI_CONNPOOL_INCR", "OCI_CONNPOOL_MAX", "OCI_CONNPOOL_WAIT",
          "OCI_CONNPOOL_LINGER", "BRV_ORA_COUNT_PROC_PARMS"})
        unsetenv(name);
}

ConnectInfo scott_connect_info(const std::string &password, const char *client_id, uint32_t access_mode)
{
    // The record borrows the pointers it is given, so a temporary password string would leave it
    // dangling.
    ConnectInfo info{};
    info.user = const_cast<char *>("SCOTT");
    info.password = const_cast<char *>(password.c_str());
    info.database = const_cast<char *>("ORCL");
    info.client_id = const_cast<char *>(client_id);
    info.access_mode = access_mode;
    return info;
}

void drv_env_open(const EngineTable &t, uint32_t *env)
{
    EnvOpenArgs args{};
    ASSERT_EQ(RC_OK, t.DRV_EnvOpen(&args, env));
    char text[32] = {};
    uint16_t len = 0;
    ASSERT_EQ(RC_OK, t.DRV_GetInfo(*env, ATTR_ENV_AGENT_TYPE, text, sizeof text, &len));
}

uint32_t drv_errors(const EngineTable &t, uint32_t handle, std::string *out, int32_t *native)
{
    ErrorAnswer a{};
    uint32_t rc = t.DRV_GetErrors(handle, &a);
    // Cleared up front, so an empty list gives an empty string rather than the caller's old text.
    out->clear();
    for (uint32_t i = 0; i < a.count; i++) {
        if (i)
            *out += "|";
        *out += a.texts[i] ? a.texts[i] : "";
        free(a.texts[i]);
    }
    free(a.texts);
    if (native)
        *native = a.native_error;
    return rc;
}

OsqFailoverPlan plan_of(unsigned errors, bool abort, int fail, bool reauth, unsigned type)
{
    OsqFailoverPlan p;
    p.errors = errors;
    p.abort = abort;
    p.fail = fail;
    p.reauth = reauth;
    p.type = type;
    return p;
}
