/* o-initsql: the initial SQL file that runs at every connect. */
#include "drv_ora8/o-initsql.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drv_ora8/db-conn.h"
#include "drv_ora8/o-log.h"
#include "drv_ora8/o-sql.h"
#include "util/log.h"
#include "util/utpath.h"

// Reads the whole file into memory, scans it as one request and executes the translated text
// through the connection object. The steps form one else-if chain: the first that fails logs its
// own message and leaves the result at -1, and every outcome after the open passes through the
// same release of texts, buffer and file.
int32_t ORA_RunInitSql(DB_Conn *conn, const char *file)
{
    char path[PATH_EXT_ROOM * 4];
    if (!file || path_set_ext(path, sizeof path, file, "sql", PATH_EXT_DEFAULT) != 0) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "unable to read from initial SQL file %s (%m)",
                   file ? file : "");
        return -1;
    }
    FILE *fp = fopen(path, "rb");
    if (!fp) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "unable to read from initial SQL file %s (%m)", path);
        return -1;
    }
    int32_t result = -1;
    // One byte more than the file is allocated and zeroed, so the text ends with a NUL: 20 bytes
    // take 21.
    char *buf = nullptr;
    // Zeroed because its texts are also freed when the scan was not reached.
    Request req{};
    struct stat sb;
    if (fstat(fileno(fp), &sb) != 0 || sb.st_size < 0 || (uint64_t)sb.st_size >= SQLSCAN_TEXT_MAX) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "stat failed on %s (%m)", path);
    } else if (!(buf = static_cast<char *>(calloc((size_t)sb.st_size + 1, 1))) ||
               fread(buf, 1, (size_t)sb.st_size, fp) != (size_t)sb.st_size) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "read error on %s (%m)", path);
    } else if (RequestScan(&req, buf, conn->conn) != RC_OK || !req.translated) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "preparation of %s failed", path);
    } else if (DB_Conn_ExecSQL(conn, req.translated) != RC_OK) {
        log_printf(LOGL_ERROR, __FILE__, __LINE__, "execution of %s failed", path);
        log_printf(LOGL_DEBUG, __FILE__, __LINE__, "failing SQL: %s",
                   ORA_MaskSecrets(req.translated).c_str());
    } else {
        result = 0;
    }
    Request_FreeTexts(&req);
    free(buf);
    fclose(fp);
    return result;
}
