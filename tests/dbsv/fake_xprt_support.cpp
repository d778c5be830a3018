// The dispatcher tests' memory transport.
#include "fake_xprt.h"

#include <cstring>

namespace {

// Replaces the network by three local callbacks that find their FakeXprt again through xp_p1. Each
// call builds a fresh request and hands it to the dispatcher; arguments then come out of args, and
// the reply's status and encoded results are left in the fields for the test to read.
FakeXprt *of(brv::SVCXPRT *x) { return static_cast<FakeXprt *>(x->xp_p1); }

bool fake_getargs(brv::SVCXPRT *x, xdrproc_t coder, void *args)
{
    FakeXprt *f = of(x);
    XDR xdrs;
    xdrmem_create(&xdrs, f->args.data(), static_cast<u_int>(f->args.size()), XDR_DECODE);
    return coder(&xdrs, args);
}

bool fake_freeargs(brv::SVCXPRT *x, xdrproc_t coder, void *args)
{
    of(x)->frees++;
    XDR xdrs;
    // XDR_FREE releases what decoding allocated and reads no bytes, so the stream needs no buffer.
    xdrmem_create(&xdrs, nullptr, 0, XDR_FREE);
    return coder(&xdrs, args);
}

bool fake_reply(brv::SVCXPRT *x, struct rpc_msg *msg)
{
    FakeXprt *f = of(x);
    f->replies++;
    f->accept = msg->rm_reply.rp_acpt.ar_stat;
    f->results.clear();
    f->result_encoded = false;
    if (f->accept == SUCCESS) {
        std::vector<char> buf(1 << 20);
        XDR xdrs;
        xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        f->result_encoded = msg->rm_reply.rp_acpt.ar_results.proc(&xdrs, msg->rm_reply.rp_acpt.ar_results.where);
        f->results.assign(buf.data(), xdr_getpos(&xdrs));
    }
    return true;
}

} // namespace

FakeXprt::FakeXprt()
{
    ops.xp_getargs = fake_getargs;
    ops.xp_freeargs = fake_freeargs;
    ops.xp_reply = fake_reply;
    xprt.xp_ops = &ops;
    // Both pointers lead into this object, so a copy would still refer to the original.
    xprt.xp_p1 = this;
}

void FakeXprt::call(uint32_t proc)
{
    brv::SvcRequest r{};
    r.rq_prog = DBSV_PROG;
    r.rq_vers = DBSV_VERS;
    r.rq_proc = proc;
    r.rq_xprt = &xprt;
    replies = 0;
    frees = 0;
    dbsv_prog_2(&r, &xprt);
}
