/* brvlink: the broker link. Once, during start-up, the broker names the transports to open; the link creates and
 * registers one listener per name for program 300272 version 2 and answers with the address of agent_signal and
 * the listeners' ports. The two forms (a socket the agent creates, or descriptors inherited from the broker) are
 * described in brvlink.cpp.
 *
 *   broker_connect            the whole exchange, in the form the platform mode selects
 *   broker_watch              body of the watcher thread of the inherited-descriptor form
 *   broker_set_timeout        the limit of each wait for the broker (10000 ms unless changed)
 *   brvlink_socket_path       the socket path "%sbrvagent%u" for a process id
 *   brvlink_install           listeners for a request text, and the reply text
 *
 * Everything here runs on the main thread before the server loop, except broker_watch. */
#ifndef BRV_BRVLINK_H
#define BRV_BRVLINK_H

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    BROKER_REQUEST_MAX = 60,   /* request bytes, a NUL included when the broker sends one */
    BROKER_REPLY_MAX = 128,    /* reply bytes with the terminating NUL */
    BROKER_TIMEOUT_MS = 10000,
};

/* 1 when the listeners run and the broker has the reply; 0 on any failure, after logging the reason at
 * level 3. Reads the platform mode, the internal option and the engine descriptor's version word. */
uint32_t broker_connect();

/* Waits until the watched descriptor reports end of file or a hang-up (the broker is gone), then calls
 * agent_signal(15). Any other failure of the wait just returns. */
void broker_watch(int32_t fd);

/* A negative limit waits without end. */
void broker_set_timeout(int32_t ms);

/* Writes the socket path of the process pid into out (room bytes); -1 when it does not fit a Unix-domain
 * socket address or room. */
int brvlink_socket_path(char *out, size_t room, uint32_t pid);

/* Creates and registers a listener for every item of request (a NUL-terminated text) and writes the reply
 * text, NUL-terminated, into reply (room bytes, at most BROKER_REPLY_MAX counts). 1 on success; 0 after
 * logging "unable to install %s protocol (%d)" for the item that failed. Listeners created before a failure
 * stay. */
uint32_t brvlink_install(const char *request, char *reply, size_t room);

#endif
