/* o-initsql: the initial SQL file that runs at every connect (the agent's initsql option). Its failure is
 * logged with the secrets of the text masked (o-log).
 *
 * The whole file is one statement (one SQL statement or one PL/SQL block); it is scanned with the escape
 * translation and the connection's settings and run with the connection object's own statement, which
 * commits on success. A missing or failing file is only logged. */
#ifndef BRV_DRV_ORA8_O_INITSQL_H
#define BRV_DRV_ORA8_O_INITSQL_H

#include <cstddef>
#include <string>

#include "drv_ora8/db-private.h"

/* Runs the file (extension "sql" added when it has none) on the connection. 0 when the statement ran, else
 * -1 (logged at level 3). */
int32_t ORA_RunInitSql(DB_Conn *conn, const char *file);

#endif
