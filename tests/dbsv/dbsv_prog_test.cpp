// The dispatcher's procedure gate: the procedures that are never served answer PROC_UNAVAIL.
#include <gtest/gtest.h>

#include <cstring>

#include "dbsv/dbsv_prog.h"

namespace brv {
namespace {

struct Recorder {
    int replies = 0;
    int stat = -1;
    int accept = -1;
};

bool rec_reply(SVCXPRT *x, struct rpc_msg *msg)
{
    Recorder *r = static_cast<Recorder *>(x->xp_p1);
    r->replies++;
    r->stat = msg->rm_reply.rp_stat;
    r->accept = msg->rm_reply.rp_acpt.ar_stat;
    return true;
}

bool no_getargs(SVCXPRT *, xdrproc_t, void *)
{
    ADD_FAILURE() << "arguments decoded for a procedure that is not served";
    return false;
}

TEST(DbsvProg, UnservedProceduresAnswerProcUnavail)
{
    XprtOps ops{};
    ops.xp_reply = rec_reply;
    ops.xp_getargs = no_getargs;
    for (uint32_t proc : {0u, 54u, 67u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(proc);
        Recorder rec;
        SVCXPRT x{};
        x.xp_ops = &ops;
        x.xp_p1 = &rec;
        SvcRequest r{};
        r.rq_prog = DBSV_PROG;
        r.rq_vers = DBSV_VERS;
        r.rq_proc = proc;
        r.rq_xprt = &x;
        dbsv_prog_2(&r, &x);
        EXPECT_EQ(rec.replies, 1);
        EXPECT_EQ(rec.stat, MSG_ACCEPTED);
        EXPECT_EQ(rec.accept, PROC_UNAVAIL);
    }
}

}  // namespace
}  // namespace brv
