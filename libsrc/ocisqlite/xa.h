/* xa: the client library's XA resource manager interface, by the names and codes of the X/Open XA interface.
 *
 *   xaosw                the switch: name, flags, version and the ten entry points
 *   xaoEnv / xaoSvcCtx   the OCI environment and service context of the session an open made, by its
 *                        database name (the "DB=" field of the open string); none or "" names the first open
 *
 * The integers of xid_t and of the switch are 32 bits wide. */
#ifndef OCISQLITE_XA_H
#define OCISQLITE_XA_H

#include <cstdint>

#include "oci.h"

enum { XIDDATASIZE = 128, MAXGTRIDSIZE = 64, MAXBQUALSIZE = 64, RMNAMESZ = 32 };

struct xid_t {
    int32_t formatID; /* -1: the null XID */
    int32_t gtrid_length;
    int32_t bqual_length;
    char data[XIDDATASIZE];
};
typedef struct xid_t XID_T;

struct xa_switch_t {
    char name[RMNAMESZ];
    int32_t flags;
    int32_t version;
    int (*xa_open_entry)(char *info, int rmid, long flags);
    int (*xa_close_entry)(char *info, int rmid, long flags);
    int (*xa_start_entry)(xid_t *xid, int rmid, long flags);
    int (*xa_end_entry)(xid_t *xid, int rmid, long flags);
    int (*xa_rollback_entry)(xid_t *xid, int rmid, long flags);
    int (*xa_prepare_entry)(xid_t *xid, int rmid, long flags);
    int (*xa_commit_entry)(xid_t *xid, int rmid, long flags);
    int (*xa_recover_entry)(xid_t *xids, long count, int rmid, long flags);
    int (*xa_forget_entry)(xid_t *xid, int rmid, long flags);
    int (*xa_complete_entry)(int *handle, int *retval, int rmid, long flags);
};

/* flags */
constexpr long TMNOFLAGS = 0x00000000L;
constexpr long TMREGISTER = 0x00000001L;
constexpr long TMNOMIGRATE = 0x00000002L;
constexpr long TMUSEASYNC = 0x00000004L;
constexpr long TMASYNC = 0x80000000L;
constexpr long TMONEPHASE = 0x40000000L;
constexpr long TMFAIL = 0x20000000L;
constexpr long TMNOWAIT = 0x10000000L;
constexpr long TMRESUME = 0x08000000L;
constexpr long TMSUCCESS = 0x04000000L;
constexpr long TMSUSPEND = 0x02000000L;
constexpr long TMSTARTRSCAN = 0x01000000L;
constexpr long TMENDRSCAN = 0x00800000L;
constexpr long TMMULTIPLE = 0x00400000L;
constexpr long TMJOIN = 0x00200000L;
constexpr long TMMIGRATE = 0x00100000L;

/* return codes */
enum {
    XA_RBBASE = 100,
    XA_RBROLLBACK = 100,
    XA_RBEND = 107,
    XA_RDONLY = 3,
    XA_OK = 0,
    XAER_ASYNC = -2,
    XAER_RMERR = -3,
    XAER_NOTA = -4,
    XAER_INVAL = -5,
    XAER_PROTO = -6,
    XAER_RMFAIL = -7,
    XAER_DUPID = -8,
    XAER_OUTSIDE = -9,
};

extern struct xa_switch_t xaosw;

OCIEnv *xaoEnv(const char *dbname);
OCISvcCtx *xaoSvcCtx(const char *dbname);

#endif
