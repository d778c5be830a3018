/* tpctx: field operations on a connection's worker context. */
#include "records/tpctx.h"

#include "util/rescode.h"

// The setters refuse a missing context with RC_BAD_ARGUMENT, while the getter reads it as 0, the
// same answer as for a connection outside a global transaction.
uint32_t tp_set_global_txn(TpContext *ctx, uint32_t flag)
{
    if (ctx == nullptr)
        return RC_BAD_ARGUMENT;
    ctx->in_global_txn = flag != 0 ? 1 : 0;
    return 0;
}

uint32_t tp_in_global_txn(const TpContext *ctx)
{
    return ctx != nullptr ? ctx->in_global_txn : 0;
}

uint32_t tp_set_xa_flags(TpContext *ctx, uint32_t flags)
{
    if (ctx == nullptr)
        return RC_BAD_ARGUMENT;
    ctx->xa_flags = flags;
    return 0;
}
