/* svc_auth: authentication of received calls. A call passes when its credential is AUTH_NONE, or a well-formed
 * AUTH_UNIX credential; AUTH_SHORT and every other flavour are refused. There is no access policy: the decoded
 * identity is kept in the request and looked at by nothing. Replies always carry an AUTH_NONE verifier. */
#ifndef BRV_RPC_SVC_AUTH_H
#define BRV_RPC_SVC_AUTH_H

#include <cstdint>

#include "rpc/svc.h"

namespace brv {

enum : uint32_t {
    SVCAUTH_MAX_MACHNAME = 255,
    SVCAUTH_MAX_GIDS = 16,
};

/* The decoded AUTH_UNIX credential, in the request's decoded-credential area. */
struct SvcAuthUnix {
    uint32_t aup_time;
    char aup_machname[SVCAUTH_MAX_MACHNAME + 1];
    uint32_t aup_uid;
    uint32_t aup_gid;
    uint32_t aup_len;                     /* number of further group ids, 0 to 16 */
    uint32_t aup_gids[SVCAUTH_MAX_GIDS];
};

enum auth_stat _authenticate(SvcRequest *rqst, struct rpc_msg *msg);
enum auth_stat _svcauth_null(SvcRequest *rqst, struct rpc_msg *msg);
enum auth_stat _svcauth_unix(SvcRequest *rqst, struct rpc_msg *msg);
enum auth_stat _svcauth_short(SvcRequest *rqst, struct rpc_msg *msg);

}  // namespace brv

#endif
