/* tirpc_null_server: a bare libtirpc server for the round-trip benchmark. It serves program 300272 version 2
 * on a TCP loopback port, answering NULLPROC with an empty success and anything else PROC_UNAVAIL, and prints
 * the port on its first line. Built apart from the project's headers and libraries, so that libtirpc's own
 * server side is what runs. */
#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

static void dispatch(struct svc_req *rq, SVCXPRT *xprt)
{
    /* xdr_void takes no arguments in this header: cast through the generic function type */
    if (rq->rq_proc == NULLPROC)
        svc_sendreply(xprt, (xdrproc_t)(void (*)(void))xdr_void, NULL);
    else
        svcerr_noproc(xprt);
}

int main(void)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin = {0};
    socklen_t len = sizeof sin;
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr *)&sin, sizeof sin) != 0 || listen(fd, 256) != 0 ||
        getsockname(fd, (struct sockaddr *)&sin, &len) != 0)
        return 2;
    SVCXPRT *xprt = svctcp_create(fd, 0, 0);
    if (xprt == NULL || !svc_register(xprt, 300272, 2, dispatch, 0))
        return 2;
    printf("%u\n", (unsigned)ntohs(sin.sin_port));
    fflush(stdout);
    svc_run();
    return 1;
}
