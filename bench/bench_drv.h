/* bench_drv: the connect that the benchmarks calling the driver's engine table share, made as the agent
 * makes it: the environment opened, the agent type read, then user BENCH connected to ORCL.
 *
 *   bench_drv_connect  env and conn opened through the given table with the instance's password
 *
 * Header only, like bench_oci.h: each benchmark executable includes it once. */
#ifndef BRV_BENCH_BENCH_DRV_H
#define BRV_BENCH_BENCH_DRV_H

#include <cstdint>
#include <string>

#include "drv_ora8/o-info.h"
#include "records/engine.h"
#include "records/xdr_types.h"
#include "util/rescode.h"

namespace bench {

/* Opens an environment and connects user BENCH (password pw) to ORCL through t; false on any failure. */
inline bool bench_drv_connect(const EngineTable &t, const std::string &pw, uint32_t *env, uint32_t *conn)
{
    EnvOpenArgs args{};
    char text[32] = {};
    uint16_t len = 0;
    ConnectInfo info{};
    info.user = const_cast<char *>("BENCH");
    info.password = const_cast<char *>(pw.c_str());
    info.database = const_cast<char *>("ORCL");
    info.client_id = const_cast<char *>("bench");
    return t.DRV_EnvOpen(&args, env) == RC_OK &&
           t.DRV_GetInfo(*env, ATTR_ENV_AGENT_TYPE, text, sizeof text, &len) == RC_OK &&
           t.DRV_Connect(*env, &info, conn) == RC_OK;
}

} // namespace bench

#endif
