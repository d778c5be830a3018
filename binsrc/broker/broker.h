/* broker: the broker's side of the broker link. It starts the agent as its child with the +internal option,
 * sends it the list of transports to open and reads back the reply: the address of the agent's signal entry
 * printed with "%p", then a comma and a port for every transport, in request order.
 *
 * Two forms, as the agent offers them:
 *   socket form      the agent creates a Unix-domain SOCK_SEQPACKET socket at "%sbrvagent%u" (temporary
 *                    directory, the agent's process id); the broker connects, checks that the socket belongs to
 *                    its child, and sends the request and reads the reply as one message each.
 *   inherited form   the broker makes three pipes and passes the agent's ends as "+internal %p,%p,%p" (read the
 *                    request, write the reply, watch); the broker keeps the write end of the watch pipe while
 *                    the agent is to run: closing it stops the agent.
 * The agent takes the inherited form only when its platform query says so (a test build's seam).
 *
 *   broker_start        start the agent
 *   broker_exchange     send the request, read the reply
 *   broker_parse_reply  the ports of a reply
 *   broker_poll_exit / broker_wait   the agent's end
 *   broker_release      close the broker's descriptors (in the inherited form this stops the agent) */
#ifndef BRV_BROKER_BROKER_H
#define BRV_BROKER_BROKER_H

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

enum : uint32_t {
    BROKER_FORM_SOCKET = 0,
    BROKER_FORM_INHERITED = 1,
    BROKER_LIST_MAX = 60,    /* request bytes */
    BROKER_ANSWER_MAX = 128, /* reply bytes with the NUL */
};

struct BrokerChild {
    pid_t pid;          /* the agent, -1 before start */
    uint32_t form;
    int request_fd;     /* inherited form: write end of the request pipe, else -1 */
    int reply_fd;       /* inherited form: read end of the reply pipe, else -1 */
    int watch_fd;       /* inherited form: write end of the watch pipe, else -1 */
    int exited;         /* 1 once the agent's end has been collected */
    int status;         /* then its exit status, or 128 + the signal that ended it */
};

/* Starts the agent: argv[0] is its path, the rest its options; "+internal" and its value follow them. The
 * agent gets a process group of its own (a terminal's Ctrl+C reaches the broker alone), the default signal
 * mask and dispositions, and SIGTERM when the broker's thread that started it ends. 0, or -1 with a message in err (room bytes). */
int broker_start(BrokerChild *child, uint32_t form, const char *const *argv, char *err, size_t room);

/* Sends the transport list (at most 60 bytes) and reads the reply, NUL-terminated, into reply (room bytes),
 * waiting at most timeout_ms in all (negative: no limit). 0, or -1 with a message in err; an agent that ends
 * meanwhile is collected (child->exited). */
int broker_exchange(BrokerChild *child, const char *transports, int32_t timeout_ms, char *reply, size_t room,
                    char *err, size_t errroom);

/* The ports of a reply into ports (max entries), their number into *count. 0, or -1 for a malformed reply. */
int broker_parse_reply(const char *reply, uint32_t *ports, size_t max, size_t *count);

/* 1 when the agent has ended (its status then in child->status), 0 while it runs. */
int broker_poll_exit(BrokerChild *child);
/* Waits for the agent's end; its exit status, or 128 + the signal that ended it. */
int broker_wait(BrokerChild *child);

void broker_release(BrokerChild *child);

#endif
