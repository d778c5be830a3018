/* dbsv_prog: the dispatcher of program 300272 version 2, the agent's one RPC program. */
#ifndef BRV_DBSV_DBSV_PROG_H
#define BRV_DBSV_DBSV_PROG_H

#include <cstdint>

#include "rpc/svc.h"

enum : uint32_t {
    DBSV_PROG = 300272,
    DBSV_VERS = 2,
};

/* True for the procedures the program serves: 1 to 66 but 54. */
bool dbsv_proc_served(uint32_t proc);

/* Serves one call: decodes the arguments, calls the server procedure, replies and frees. */
void dbsv_prog_2(brv::SvcRequest *rqst, brv::SVCXPRT *xprt);

#endif
