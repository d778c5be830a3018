/* dbsv_prog: the dispatcher of program 300272 version 2.
 *
 * The procedure table is not in place yet, so every procedure is answered PROC_UNAVAIL for now. Procedure 0
 * (the customary null procedure, not served here), the unassigned 54 and numbers above 66 keep that answer. */
#include "dbsv/dbsv_prog.h"

void dbsv_prog_2(brv::SvcRequest *rqst, brv::SVCXPRT *xprt)
{
    (void)rqst;
    brv::svcerr_noproc(xprt);
}
