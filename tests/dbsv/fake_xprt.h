/* fake_xprt: a transport for dispatcher tests. The arguments are decoded from a byte string through a memory
 * stream; a reply is recorded with its accept status and, for a successful one, the encoded results. */
#ifndef BRV_TESTS_DBSV_FAKE_XPRT_H
#define BRV_TESTS_DBSV_FAKE_XPRT_H

#include <string>
#include <vector>

#include "dbsv/dbsv_prog.h"

struct FakeXprt {
    std::string args;           /* the call's argument bytes */
    int replies = 0;
    int accept = -1;            /* accept status of the last reply */
    std::string results;        /* the encoded results of the last successful reply */
    bool result_encoded = false;
    int frees = 0;
    brv::XprtOps ops{};
    brv::SVCXPRT xprt{};

    FakeXprt();
    /* Serves one call of the procedure through dbsv_prog_2. */
    void call(uint32_t proc);
};

#endif
