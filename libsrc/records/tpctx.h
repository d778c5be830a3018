/* tpctx: the worker context of a connection (the record the connection record points at once it has been
 * through an XA open) and the field operations the layers below the worker-thread layer use on it. The
 * worker itself (TpWorker) belongs to the worker-thread layer (engine/tp). */
#ifndef BRV_RECORDS_TPCTX_H
#define BRV_RECORDS_TPCTX_H

#include <cstdint>

struct TpWorker;

struct TpContext {
    uint32_t mode;          /* worker-thread request of the XA open that made it; non-zero: has a worker */
    uint32_t in_global_txn; /* 1 while the connection is inside a global transaction */
    uint32_t keep;          /* 1: a later XA open keeps the context; 0: it replaces it */
    TpWorker *worker;       /* present exactly when mode is non-zero */
    uint32_t xa_flags;      /* the XA switch's flags, stored by the driver's XA open */
};

/* 21 without a context; else stores 1 (flag non-zero) or 0 and answers 0. */
uint32_t tp_set_global_txn(TpContext *ctx, uint32_t flag);
/* 0 without a context, else the in-global-transaction field. */
uint32_t tp_in_global_txn(const TpContext *ctx);
/* 21 without a context; else stores the flags and answers 0. */
uint32_t tp_set_xa_flags(TpContext *ctx, uint32_t flags);

#endif
