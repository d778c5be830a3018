/* svc_auth: authentication of received calls (AUTH_NONE, AUTH_UNIX, AUTH_SHORT); see svc_auth.h.
 *
 * An AUTH_UNIX body is, in XDR: stamp, machine name (counted, padded to 4), uid, gid, count of further gids,
 * the gids. It is read in place from the credential body (at most 400 bytes) with every count checked against
 * what is left of the body before anything is copied. */
#include "rpc/svc_auth.h"

#include <arpa/inet.h>
#include <cstring>

namespace brv {

namespace {

typedef enum auth_stat (*AuthHandler)(SvcRequest *, struct rpc_msg *);

const AuthHandler svcauthsw[] = {
    _svcauth_null,   /* AUTH_NONE */
    _svcauth_unix,   /* AUTH_UNIX */
    _svcauth_short,  /* AUTH_SHORT */
};

/* A reader over the credential body that never passes its end. */
struct BodyReader {
    const unsigned char *at;
    uint32_t left;
};

bool take_u32(BodyReader *br, uint32_t *out)
{
    if (br->left < 4)
        return false;
    uint32_t net;
    memcpy(&net, br->at, 4);
    *out = ntohl(net);
    br->at += 4;
    br->left -= 4;
    return true;
}

}  // namespace

enum auth_stat _authenticate(SvcRequest *rqst, struct rpc_msg *msg)
{
    rqst->rq_cred = msg->rm_call.cb_cred;
    rqst->rq_xprt->xp_verf.oa_flavor = AUTH_NONE;
    rqst->rq_xprt->xp_verf.oa_length = 0;
    uint32_t flavor = static_cast<uint32_t>(rqst->rq_cred.oa_flavor);
    if (flavor >= sizeof svcauthsw / sizeof svcauthsw[0])
        return AUTH_REJECTEDCRED;
    return svcauthsw[flavor](rqst, msg);
}

enum auth_stat _svcauth_null(SvcRequest *, struct rpc_msg *) { return AUTH_OK; }

enum auth_stat _svcauth_short(SvcRequest *, struct rpc_msg *) { return AUTH_REJECTEDCRED; }

enum auth_stat _svcauth_unix(SvcRequest *rqst, struct rpc_msg *msg)
{
    const struct opaque_auth *cred = &msg->rm_call.cb_cred;
    SvcAuthUnix *area = static_cast<SvcAuthUnix *>(rqst->rq_clntcred);
    if (cred->oa_length > MAX_AUTH_BYTES || (cred->oa_length > 0 && !cred->oa_base))
        return AUTH_BADCRED;
    memset(area, 0, sizeof *area);

    BodyReader br = {reinterpret_cast<const unsigned char *>(cred->oa_base), cred->oa_length};
    uint32_t namelen;
    if (!take_u32(&br, &area->aup_time) || !take_u32(&br, &namelen))
        return AUTH_BADCRED;
    if (namelen > SVCAUTH_MAX_MACHNAME)
        return AUTH_BADCRED;
    uint32_t padded = (namelen + 3) & ~3u;
    if (br.left < padded)
        return AUTH_BADCRED;
    memcpy(area->aup_machname, br.at, namelen);
    area->aup_machname[namelen] = '\0';
    br.at += padded;
    br.left -= padded;
    uint32_t count;
    if (!take_u32(&br, &area->aup_uid) || !take_u32(&br, &area->aup_gid) || !take_u32(&br, &count))
        return AUTH_BADCRED;
    if (count > SVCAUTH_MAX_GIDS)
        return AUTH_BADCRED;
    area->aup_len = count;
    for (uint32_t i = 0; i < count; i++)
        if (!take_u32(&br, &area->aup_gids[i]))
            return AUTH_BADCRED;

    rqst->rq_xprt->xp_verf.oa_flavor = AUTH_NONE;
    rqst->rq_xprt->xp_verf.oa_length = 0;
    return AUTH_OK;
}

}  // namespace brv
