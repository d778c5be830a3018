/* o-xa: the driver's XA slots (55 to 64). Each passes to the XA library's switch through a process-wide
 * copy made at the first XA open; open and close also swap the connection between its local session and
 * the XA session.
 *
 *   ORA_XaOpen / ORA_XaClose      build the open or close string, call the switch, swap the session
 *   ORA_Xa<entry>                 the eight pass-through operations
 *   XA_DbName / XA_DbClause       "DB%p" of the connection record, and "+DB=" with it
 *   XA_OpenString                 the open string of a connection (tests read it) */
#ifndef BRV_DRV_ORA8_O_XA_H
#define BRV_DRV_ORA8_O_XA_H

#include <cstdint>
#include <string>

#include "records/records.h"
#include "records/xdr_types.h"

enum { XA_DBNAME_MAX = 32, XA_STRING_MAX = 256 };

/* The process-wide copy of the XA switch: name, flags, version and the ten entry points. */
struct XaSwitchCopy {
    char name[32];
    int32_t flags;
    int32_t version;
    int (*open)(char *, int, long);
    int (*close)(char *, int, long);
    int (*start)(void *, int, long);
    int (*end)(void *, int, long);
    int (*rollback)(void *, int, long);
    int (*prepare)(void *, int, long);
    int (*commit)(void *, int, long);
    int (*recover)(void *, long, int, long);
    int (*forget)(void *, int, long);
    int (*complete)(int *, int *, int, long);
    uint32_t done; /* 1 once the copy exists */
};

void XA_DbName(const ConnRecord *conn, char buf[XA_DBNAME_MAX]);
void XA_DbClause(const ConnRecord *conn, char buf[XA_DBNAME_MAX + 4]);

/* Builds the open string of conn with the client's xa_info into *out (the caller wipes it: it holds the
 * password). The connection's texts are read, never changed. */
void XA_OpenString(const ConnRecord *conn, const char *xa_info, std::string *out);

/* False when a text of the connection would add fields of its own to the open or close string: a "+" in
 * the user text, the password or the database name, or a DB= field in xa_info (the driver's DB clause names
 * the connection's own session, which another connection's texts must never reach). */
bool XA_OpenTextsSafe(const ConnRecord *conn, const char *xa_info);

int32_t ORA_XaClose(uint32_t conn, const char *xa_info, int32_t rmid, int32_t flags);
int32_t ORA_XaCommit(uint32_t conn, XID *xid, int32_t rmid, int32_t flags);
int32_t ORA_XaComplete(uint32_t conn, int32_t *handle, int32_t *retval, int32_t rmid, int32_t flags);
int32_t ORA_XaEnd(uint32_t conn, XID *xid, int32_t rmid, int32_t flags);
int32_t ORA_XaForget(uint32_t conn, XID *xid, int32_t rmid, int32_t flags);
int32_t ORA_XaOpen(uint32_t conn, uint32_t worker, const char *xa_info, int32_t rmid, int32_t flags);
int32_t ORA_XaPrepare(uint32_t conn, XID *xid, int32_t rmid, int32_t flags);
int32_t ORA_XaRecover(uint32_t conn, XID *xids, int32_t capacity, int32_t rmid, int32_t flags);
int32_t ORA_XaRollback(uint32_t conn, XID *xid, int32_t rmid, int32_t flags);
int32_t ORA_XaStart(uint32_t conn, XID *xid, int32_t rmid, int32_t flags);

#endif
