/* dbsv_prog: the dispatcher of program 300272 version 2, the agent's one RPC program. */
#ifndef BRV_DBSV_DBSV_PROG_H
#define BRV_DBSV_DBSV_PROG_H

#include <cstddef>
#include <cstdint>

#include "rpc/svc.h"

enum : uint32_t {
    DBSV_PROG = 300272,
    DBSV_VERS = 2,
};

/* True for the procedures the program serves: 1 to 66 but 54. */
bool dbsv_proc_served(uint32_t proc);

/* The argument and result coders of a served procedure; false for the others. */
bool dbsv_proc_coders(uint32_t proc, xdrproc_t *args_coder, xdrproc_t *res_coder);
/* Sizes of the largest argument and result records. */
size_t dbsv_args_area_size();
size_t dbsv_res_area_size();

/* Serves one call: decodes the arguments, calls the server procedure, replies and frees. */
void dbsv_prog_2(brv::SvcRequest *rqst, brv::SVCXPRT *xprt);

#endif
